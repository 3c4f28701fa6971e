#pragma once

#include "sync/journalformat.h"
#include "sync/syncids.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

// Why a journal file or a record was passed over.
enum class JournalSkip {
    NotAJournal,      // a file named like a segment that is not one
    NewerVersion,     // written by a newer Ostrelin: read once this one is updated
    DamagedHeader,    // the header does not check out
    MisplacedSegment, // a segment of one computer in another computer's folder
    DamagedRecord,    // a record that does not check out, with whole records after it
    UnknownRecord,    // a kind of record this Ostrelin does not know (a newer one's), passed over
    Unreadable,       // the file cannot be opened or read
};

// How far one segment file has been read; kept between scans and between runs (save/restore),
// so that each record is handed on once and a file is read again only from where it was left.
struct SegmentProgress
{
    qint64 offset = 0; // bytes read: the header and every whole record so far
    quint32 records = 0;
    bool closed = false;   // its Close record was read: nothing more will come
    bool rejected = false; // passed over whole (see `problem`)
    quint32 skip = 0;      // records a checkpoint started from holds already: not handed on
    JournalSkip problem = JournalSkip::Unreadable;
    JournalFormat::SegmentHeader header; // once read
};

struct JournalProgress
{
    QHash<QString, SegmentProgress> segments; // by path within the synced folder

    QByteArray save() const;
    static JournalProgress restore(QByteArrayView bytes); // empty on anything it cannot read

    // What is known of each other computer: the epochs it wrote, and the ones of those that
    // continue the same earlier epoch (two installations writing as one computer).
    struct Computer
    {
        ComputerId id = 0;
        quint32 records = 0;
        qint64 lastSegmentMs = 0;
        bool forked = false;
    };
    std::vector<Computer> computers() const;
};

struct JournalRecord
{
    ComputerId computer = 0;
    quint64 epoch = 0;
    quint32 segment = 0;
    JournalFormat::RecordType type = JournalFormat::RecordType::Changes;
    QByteArray payload; // without its type byte
};

struct JournalSkipped
{
    QString file;
    qint64 offset = 0;
    JournalSkip reason = JournalSkip::Unreadable;
};

struct JournalScan
{
    std::vector<JournalRecord> records;  // new since the last scan, in file order
    std::vector<JournalSkipped> skipped; // told once each
    std::vector<QString> waiting;        // files whose end is not yet whole (still arriving)
};

// Reads the other computers' journals in a synced folder. Tolerant of how sync engines deliver:
// a file's end that is not yet a whole record is left until it is (and read from there next
// time); a damaged record is passed over to the next whole one; files arrive in any order and
// more than once (a conflict copy is read like any other segment: records are changes with
// identities of their own, and the merge takes each once). Temporary files (names starting with
// a dot) are not looked at.
namespace JournalReader {

JournalScan scan(const QString& syncFolder, ComputerId self, JournalProgress& progress);

// One segment's bytes from `progress.offset` on: what scan does with each file, apart for the
// fuzzer and the tests. `folderComputer` is the computer whose folder holds it (0: any).
void readSegment(QByteArrayView bytes, const QString& name, ComputerId folderComputer,
                 SegmentProgress& progress, JournalScan& out);

} // namespace JournalReader
