#pragma once

#include "sync/journalreader.h"
#include "sync/journalwriter.h"
#include "sync/syncops.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class DiaryMerge;

// Checkpoints and compaction (docs/sync.md): a computer that has read the others' journals writes
// the whole merge (DiaryMerge::snapshot) into a segment of its own, opened by a Checkpoint record
// that names every segment whose records the snapshot holds. A computer new to the folder starts
// from the newest checkpoint and reads only what it does not cover; a segment that every known
// computer's newest checkpoint covers is needed by nobody and is removed by the computer that
// wrote it. Taking a checkpoint's changes again is harmless: they are the same changes, with the
// versions they replaced.
namespace Checkpoint {

// Everything of segment `segment` of `epoch` of `computer` up to its first `records` records
// (counted as JournalReader counts them), and whether that is the whole segment.
struct Covered
{
    ComputerId computer = 0;
    quint64 epoch = 0;
    quint32 segment = 0;
    quint32 records = 0;
    bool closed = false;
    friend bool operator==(const Covered&, const Covered&) = default;
};

// The record's payload, its kind first (a checkpoint's, or a mark's).
QByteArray encode(const std::vector<Covered>& covered,
                  JournalFormat::RecordType kind = JournalFormat::RecordType::Checkpoint);
std::optional<std::vector<Covered>> decode(QByteArrayView payload); // without the kind's byte

// What a checkpoint written now covers: every other computer's segment as far as `progress`
// read it, and every segment in this computer's own folder.
std::vector<Covered> coverage(const QString& syncFolder, ComputerId self, const JournalProgress& progress);

// The moments of a compaction where a kill must leave a folder every computer reads rightly: the
// tests stop a child process there and kill it.
enum class Step {
    TemporaryWritten, // the checkpoint whole in its hidden temporary file, flushed
    Renamed,          // at its name, the folder flushed
    Removing,         // before each covered segment is removed
};
using Gate = std::function<void(Step)>;

// Writes the checkpoint: the open segment closed, then a segment of the Checkpoint record and
// `snapshot` in records of at most about a megabyte, closed, made whole as a hidden temporary
// file, flushed, and only then renamed to its name (and the folder flushed): no computer ever
// sees a checkpoint in part that this computer made (a sync engine may still deliver one in part,
// which a reader waits at like any segment). `file`, when given, gets its name within the synced
// folder.
JournalResult write(JournalWriter& writer, const std::vector<Covered>& covered,
                    const std::vector<SyncOp>& snapshot, qint64 createdMs, QString* file = nullptr,
                    const Gate& gate = {});
JournalResult write(JournalWriter& writer, const std::vector<Covered>& covered,
                    const std::vector<SyncOp>& snapshot, ComputerId computer, quint64 epoch);
// The same with the snapshot's changes encoded already (encodeSnapshot), each packed into a record.
JournalResult write(JournalWriter& writer, const std::vector<Covered>& covered,
                    const QList<QByteArray>& encoded, qint64 createdMs, QString* file = nullptr,
                    const Gate& gate = {});
// The merge's snapshot (DiaryMerge::snapshotTo) as the changes of a checkpoint's records of
// `computer` and `epoch`, encoded a record's worth at a time, unpacked: what the window's thread
// hands the journal's. A long diary's snapshot is then held as its bytes (about 150 MB for a
// 100 MB log) and never as two million changes with their texts (about 430 MB).
QList<QByteArray> encodeSnapshot(const DiaryMerge& merge, ComputerId computer, quint64 epoch);
// A mark's name: a segment's, with this before its suffix (so that a mark removed is still known
// for one from its name: it held no changes).
inline constexpr QStringView MarkTag = u"-read";
bool isMarkName(QStringView file);
// A mark: a segment of one Read record (what `covered` says) and its Close, made whole the same way.
JournalResult writeMark(JournalWriter& writer, const std::vector<Covered>& covered, qint64 createdMs,
                        QString* file = nullptr);

struct Found
{
    QString file; // within the synced folder
    ComputerId computer = 0;
    qint64 createdMs = 0;
    std::vector<Covered> covered;
    // A checkpoint: the merge follows. Otherwise a mark: only how far its computer has read
    // (Compaction), no changes.
    bool merge = true;
};
// The checkpoints in the synced folder: each segment's first record looked at, nothing more.
std::vector<Found> find(const QString& syncFolder);
// Whether one file (within the synced folder) is a checkpoint or a mark, by its first record.
std::optional<Found> look(const QString& syncFolder, const QString& file);
// The checkpoints and the marks.
std::vector<Found> findWithMarks(const QString& syncFolder);
// The newest checkpoint of each computer.
std::vector<Found> newestOfEach(const std::vector<Found>& found);

// A computer new to the folder starting from `checkpoint`: what it covers is taken as read, so
// that only the rest is read (the checkpoint's own segment is read whole).
void startFrom(const Found& checkpoint, JournalProgress& progress);

// This computer's closed segments that the newest checkpoint of every computer with a folder in
// the synced folder covers whole: no one needs them any more.
QStringList removable(const QString& syncFolder, ComputerId self);

} // namespace Checkpoint
