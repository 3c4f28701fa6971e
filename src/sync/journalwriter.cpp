#include "sync/journalwriter.h"

#include "base/clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool flushFolder(const QString& folder)
{
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

JournalWriter::JournalWriter(QString syncFolder, ComputerId computer, quint64 epoch, quint64 previousEpoch,
                             const Clock& clock, JournalLimits limits)
    : m_root(std::move(syncFolder))
    , m_folder(m_root + u'/' + JournalFormat::computerFolderName(computer))
    , m_computer(computer)
    , m_epoch(epoch)
    , m_previousEpoch(previousEpoch)
    , m_clock(clock)
    , m_limits(limits)
{
}

JournalWriter::~JournalWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QString JournalWriter::openSegmentPath() const
{
    return m_fd >= 0 ? m_folder + u'/' + JournalFormat::segmentName(m_epoch, m_index) : QString();
}

JournalResult JournalWriter::failure(int error, const QString& what) const
{
    JournalResult r;
    r.error = error;
    r.detail = what + u": " + QString::fromLocal8Bit(std::strerror(error));
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        r.code = JournalResult::Code::DiskFull;
        break;
    case EACCES:
    case EPERM:
    case EROFS:
        r.code = JournalResult::Code::NotWritable;
        break;
    case ENOENT:
    case ENOTDIR:
        r.code =
            QFileInfo(m_root).isDir() ? JournalResult::Code::IoError : JournalResult::Code::FolderMissing;
        break;
    default:
        r.code = JournalResult::Code::IoError;
    }
    return r;
}

JournalResult JournalWriter::openSegment()
{
    // The synced folder itself is never made here: its absence means the medium is not there,
    // and a folder made in its place would only hide that (and fill the wrong disk).
    if (!QFileInfo(m_root).isDir())
        return failure(ENOENT, m_root);
    const QByteArray folder = QFile::encodeName(m_folder);
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return failure(errno, m_folder);
    ::chmod(folder.constData(), 0700);

    JournalFormat::SegmentHeader header;
    header.computer = m_computer;
    header.epoch = m_epoch;
    header.previousEpoch = m_previousEpoch;
    header.index = m_index;
    header.createdMs = m_clock.now().toMSecsSinceEpoch();
    const QByteArray bytes = JournalFormat::encodeHeader(header);

    const QString name = JournalFormat::segmentName(m_epoch, m_index);
    const QString temporary = m_folder + u"/." + name + u".tmp";
    const QString final = m_folder + u'/' + name;
    const QByteArray tmp = QFile::encodeName(temporary);
    ::unlink(tmp.constData()); // a leftover of this very epoch cannot be, but costs nothing to clear
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return failure(errno, temporary);
    m_fd = fd;
    m_size = 0;
    JournalResult written = writeAll(bytes);
    if (written.ok() && ::fsync(fd) != 0)
        written = failure(errno, temporary);
    if (written.ok() && ::rename(tmp.constData(), QFile::encodeName(final).constData()) != 0)
        written = failure(errno, final);
    if (written.ok() && !flushFolder(m_folder))
        written = failure(errno, m_folder);
    if (!written.ok()) {
        ::close(fd);
        m_fd = -1;
        ::unlink(tmp.constData());
        return written;
    }
    m_size = bytes.size();
    m_openedMs = header.createdMs;
    m_records = 0;
    m_written.clear();
    return {};
}

JournalResult JournalWriter::writeAll(QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_fd, bytes.data() + done, size_t(bytes.size() - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            // Whatever part did reach the file is cut back off: a segment holds whole records.
            if (done > 0 && ::ftruncate(m_fd, m_size) != 0) {
                // It cannot be cut: nothing more goes into this segment, so its torn tail stays
                // its end, which readers wait at and never misread.
                ::close(m_fd);
                m_fd = -1;
                ++m_index;
            }
            return failure(error, openSegmentPath().isEmpty() ? m_folder : openSegmentPath());
        }
        done += n;
    }
    return {};
}

JournalResult JournalWriter::append(const QList<QByteArray>& payloads)
{
    if (payloads.isEmpty())
        return {};
    QList<QByteArray> again;
    if (m_fd >= 0 && !stillAtItsName()) {
        // Deleted or replaced under it (a cleaner, an engine restoring an older copy): whatever
        // is at the name now is not written into, and the segment's records are written again
        // into a new one with these (a reader takes each change once, however often it comes).
        ::close(m_fd);
        m_fd = -1;
        ++m_index;
        again = std::exchange(m_written, {});
    }
    if (m_fd >= 0) {
        const qint64 age = m_clock.now().toMSecsSinceEpoch() - m_openedMs;
        if (m_size >= m_limits.segmentBytes || age >= qint64(m_limits.segmentAge.count()) * 1000 || age < 0) {
            if (JournalResult closed = closeSegment(); !closed.ok())
                return closed;
        }
    }
    if (m_fd < 0) {
        if (JournalResult opened = openSegment(); !opened.ok())
            return opened;
    }
    QByteArray bytes;
    for (const QByteArray& payload : std::as_const(again))
        bytes += JournalFormat::frameRecord(payload);
    for (const QByteArray& payload : payloads)
        bytes += JournalFormat::frameRecord(payload);
    if (JournalResult written = writeAll(bytes); !written.ok())
        return written;
    if (::fdatasync(m_fd) != 0) {
        const int error = errno;
        // The records may or may not be on the disk: they are taken back, and the segment is
        // left, so that nothing another computer might already have read is ever written again.
        if (::ftruncate(m_fd, m_size) != 0) {
            ::close(m_fd);
            m_fd = -1;
            ++m_index;
        }
        return failure(error, openSegmentPath());
    }
    m_size += bytes.size();
    m_records += quint32(again.size() + payloads.size());
    m_written += again;
    m_written += payloads;
    return {};
}

bool JournalWriter::stillAtItsName() const
{
    struct stat open
    {
    }, named{};
    if (::fstat(m_fd, &open) != 0 || ::stat(QFile::encodeName(openSegmentPath()).constData(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

JournalResult JournalWriter::closeSegment()
{
    if (m_fd < 0)
        return {};
    ByteWriter close;
    close.u8(quint8(JournalFormat::RecordType::Close));
    close.u32(m_records);
    const QByteArray bytes = JournalFormat::frameRecord(close.result());
    JournalResult written = writeAll(bytes);
    if (written.ok() && ::fdatasync(m_fd) != 0)
        written = failure(errno, openSegmentPath());
    if (!written.ok())
        return written;
    ::close(m_fd);
    m_fd = -1;
    ++m_index;
    m_written.clear();
    return {};
}

JournalResult JournalWriter::reserveSegment(quint32& index)
{
    if (JournalResult closed = closeSegment(); !closed.ok())
        return closed;
    index = m_index++;
    return {};
}

qint64 JournalWriter::nowMs() const
{
    return m_clock.now().toMSecsSinceEpoch();
}
