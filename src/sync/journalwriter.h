#pragma once

#include "sync/journalformat.h"
#include "sync/syncids.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>

class Clock;

// Why a journal write did not happen, for the status line.
struct JournalResult
{
    enum class Code {
        Ok,
        FolderMissing, // the synced folder itself is not there (a stick not plugged in, a share down)
        NotWritable,   // the folder refuses files (permissions, a read-only medium)
        DiskFull,
        IoError,
    };
    Code code = Code::Ok;
    int error = 0; // errno
    QString detail;

    bool ok() const { return code == Code::Ok; }
};

// Flushes a folder's entries (files made, renamed or removed in it) to the disk: a rename is only
// lasting once its folder is. False when the folder cannot be opened or flushed.
bool flushFolder(const QString& folder);

struct JournalLimits
{
    qint64 segmentBytes = 1024 * 1024;                        // a segment is closed once it holds this much
    std::chrono::seconds segmentAge = std::chrono::hours(24); // or once it is this old
};

// Appends this computer's records to its own folder of the synced folder, and nothing else: no
// other computer writes there, so no sync engine ever sees two writers of one file.
//
// Each run is an epoch of its own (a random number drawn by the caller) and writes new segments;
// a segment of an earlier run is never opened again, so a run killed in the middle of a record
// leaves that torn tail at the end of a segment nobody appends to. A segment appears whole: made
// as a hidden temporary file holding its header, flushed, then renamed to its name. Each append
// is one write and an fsync before it returns, and a write that fails half way is cut back off,
// so a segment holds whole records only. An open segment deleted or replaced while it is written
// is noticed at the next append, whose new segment holds its records again. A segment is closed (a Close
// record, then never written again) at a size or an age; readers may then forget it once read.
class JournalWriter
{
public:
    JournalWriter(QString syncFolder, ComputerId computer, quint64 epoch, quint64 previousEpoch,
                  const Clock& clock, JournalLimits limits = {});
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    // Appends records (each a payload starting with its RecordType) with one fsync. When it
    // returns Ok every record is on disk; otherwise none was added.
    JournalResult append(const QList<QByteArray>& payloads);
    JournalResult append(const QByteArray& payload) { return append(QList<QByteArray>{payload}); }
    // Closes the open segment, if any (at the end of a run, or before a compaction).
    JournalResult closeSegment();
    // Closes the open segment and hands out the next segment's number to a segment written
    // whole elsewhere (a checkpoint, made as a temporary file and renamed): appends go on after it.
    JournalResult reserveSegment(quint32& index);

    QString folder() const { return m_folder; } // this computer's folder in the synced folder
    QString openSegmentPath() const;            // empty while no segment is open
    quint32 nextIndex() const { return m_index; }
    ComputerId computer() const { return m_computer; }
    quint64 epoch() const { return m_epoch; }
    quint64 previousEpoch() const { return m_previousEpoch; }
    qint64 nowMs() const; // by the clock that dates its segments

private:
    JournalResult openSegment();
    JournalResult writeAll(QByteArrayView bytes);
    JournalResult failure(int error, const QString& what) const;
    bool stillAtItsName() const;

    QString m_root;
    QString m_folder;
    ComputerId m_computer;
    quint64 m_epoch;
    quint64 m_previousEpoch;
    const Clock& m_clock;
    JournalLimits m_limits;
    int m_fd = -1;
    qint64 m_size = 0;
    qint64 m_openedMs = 0;
    quint32 m_index = 0;
    quint32 m_records = 0;
    QList<QByteArray> m_written; // the open segment's records, to write again if it is lost
};
