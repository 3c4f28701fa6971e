#pragma once

#include "sync/checkpoint.h"
#include "sync/journalreader.h"
#include "sync/journalwriter.h"
#include "sync/syncops.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

// Compaction as the program runs it (docs/sync.md, "Compaction and retiring a computer"): when a
// computer writes a checkpoint, what its segments hold that every known computer has read is
// removed, and how a computer reads a folder that holds checkpoints.
//
// A checkpoint's first record says what it covers: every segment this computer has taken, as far
// as it took it. That is also how a computer tells the others how far it has read them: a segment
// is removed by the computer that wrote it once the newest checkpoint of every computer with a
// folder in the synced folder covers it whole, its own newest included (which carries it on for
// any computer that comes later or was away). A retired computer (its folder removed) therefore no
// longer holds anything back; one whose folder stays, however long silent, holds back what it has
// not read until it reads again or is retired.
namespace Compaction {

struct Policy
{
    // At most one checkpoint this often (by the session's clock, against its newest checkpoint's date).
    std::chrono::milliseconds every = std::chrono::hours(24);
    // And only once the segments it would let go hold at least this much, and at least as much as
    // the checkpoint would take: compaction never makes the folder larger than it lets go.
    qint64 atLeastBytes = 256 * 1024;
};

// Whether `progress` holds everything of `covered` (a segment's Close record aside: it holds no change).
bool holds(const JournalProgress& progress, const Checkpoint::Covered& covered);

// What a checkpoint written now covers: every segment this computer took (its own read back
// included, and its own that are no longer in the folder: their changes are in the merge), and
// what its own folder holds besides.
std::vector<Checkpoint::Covered> coverage(const QString& syncFolder, ComputerId self,
                                          const JournalProgress& progress);

// A computer that has read nothing of the folder starts from the checkpoint that covers the most
// (what it covers counts as read; the checkpoint itself is read whole). False when there is none.
bool startFromNewest(const QString& syncFolder, JournalProgress& progress);
// A run that kept no merge starts from the checkpoint that covers the most of those its store
// took records of (`shown`, the progress the store saved): what the store shows of it, and of the
// segments it covers after it, is then told by that progress record by record. With none, from
// the one covering the most of those whose every record the store took from the segments
// themselves: the store shows all of it (`whole`). Its file, within the synced folder; empty when
// there is none (the run then reads the folder from its start).
QString startFromShown(const QString& syncFolder, const JournalProgress& shown, JournalProgress& progress,
                       bool* whole);

// JournalReader::scan over the whole folder (this computer's own journal too), with checkpoints:
// a checkpoint not read yet is looked at after every other segment, and passed over when `progress`
// holds everything it covers (reading its changes again would change nothing), else read whole.
JournalScan scan(const QString& syncFolder, JournalProgress& progress);

struct Decision
{
    bool write = false;  // a checkpoint is due
    bool mark = false;   // else a mark: how far this computer has read, for the others to remove theirs
    bool forced = false; // this computer's changes are in no file of the folder (its folder removed)
    QString why;         // for the log of the tests and the note: what decided it
};
Decision decide(const QString& syncFolder, ComputerId self, const JournalProgress& progress, qint64 nowMs,
                const Policy& policy);

// This computer's segments that nobody needs any more: closed (or of an earlier run, never to grow),
// covered whole by the newest checkpoint of every computer with a folder, and not its own newest
// checkpoint. `progress` saves reading the segments it knows whole.
QStringList removable(const QString& syncFolder, ComputerId self, quint64 currentEpoch,
                      const JournalProgress& progress);

struct Outcome
{
    JournalResult result;
    QString checkpoint;  // written, within the synced folder; empty if none
    QString mark;        // the same for a mark
    QStringList removed; // within the synced folder
};
// On the journal's thread: the checkpoint written when `snapshot` is given (DiaryMerge::snapshot,
// taken when everything of this computer was in its journal, with `progress` as it was then), and
// then the removable segments removed, the folder flushed. A kill at any moment leaves every file
// either whole or gone, and nothing removed that no kept checkpoint carries.
// With `mark` (and no snapshot), a mark is written instead of a checkpoint.
Outcome run(JournalWriter& writer, const QString& syncFolder, const JournalProgress& progress,
            const std::optional<std::vector<SyncOp>>& snapshot, qint64 createdMs,
            const Checkpoint::Gate& gate = {}, bool mark = false);
// The same with the snapshot encoded already (Checkpoint::encodeSnapshot, of the writer's computer
// and epoch): what the session hands its journal's thread.
Outcome run(JournalWriter& writer, const QString& syncFolder, const JournalProgress& progress,
            const std::optional<QList<QByteArray>>& encoded, qint64 createdMs,
            const Checkpoint::Gate& gate = {}, bool mark = false);

} // namespace Compaction
