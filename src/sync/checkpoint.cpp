/*
 * Writes, reads and compares checkpoint segments: journal files whose first record lists how far
 * other segments were read, followed by a snapshot of changes, or by none in a mark. The writing
 * functions differ in where the changes come from and all end in writeWhole, which fills a
 * temporary file and renames it. For reading, look() examines one file and the find functions
 * apply it to each computer's folder. startFrom turns a checkpoint's list into records to skip,
 * and removable uses the newest checkpoints to tell which of this computer's segments everyone has
 * covered.
 */
#include "sync/checkpoint.h"

#include "sync/diarymerge.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace Checkpoint {

namespace {
constexpr qsizetype RecordBytes = 1024 * 1024;

// True when the list holds this very segment as closed with at least as many records as it has
// now. An entry made while the segment was still open does not count, even if its record count
// matches, because more could have been appended afterwards.
bool covers(const std::vector<Covered>& covered, const SegmentProgress& segment)
{
    return std::any_of(covered.begin(), covered.end(), [&](const Covered& c) {
        return c.computer == segment.header.computer && c.epoch == segment.header.epoch &&
               c.segment == segment.header.index && c.closed && c.records >= segment.records;
    });
}

// Every segment of `computer`'s folder read whole: its header, records and whether it is closed.
std::vector<std::pair<QString, SegmentProgress>> readFolder(const QString& syncFolder, ComputerId computer)
{
    std::vector<std::pair<QString, SegmentProgress>> out;
    const QString name = JournalFormat::computerFolderName(computer);
    const QDir dir(syncFolder + u'/' + name);
    for (const QString& file :
         dir.entryList({QStringLiteral("*") + JournalFormat::Suffix}, QDir::Files, QDir::Name)) {
        // Names with a leading dot are work in progress: writeWhole gives its temporary files such
        // names.
        if (file.startsWith(u'.'))
            continue;
        QFile f(dir.filePath(file));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        SegmentProgress progress;
        JournalScan ignored;
        JournalReader::readSegment(f.readAll(), name + u'/' + file, computer, progress, ignored);
        // A segment counts only when its header names the computer whose folder it lies in, so a
        // file copied into the wrong folder is left out.
        if (!progress.rejected && progress.header.computer == computer)
            out.emplace_back(name + u'/' + file, progress);
    }
    return out;
}
} // namespace

// The kind byte comes first, and decode() does not expect it: a caller has to strip it, as look()
// does with sliced(1). The two functions must keep the same field order and widths.
QByteArray encode(const std::vector<Covered>& covered, JournalFormat::RecordType kind)
{
    ByteWriter w;
    w.u8(quint8(kind));
    w.varint(covered.size());
    for (const Covered& c : covered) {
        w.u64(c.computer);
        w.u64(c.epoch);
        w.varint(c.segment);
        w.varint(c.records);
        w.u8(c.closed ? 1 : 0);
    }
    return w.result();
}

std::optional<std::vector<Covered>> decode(QByteArrayView payload)
{
    ByteReader r(payload);
    const quint64 count = r.varint();
    // An entry takes at least 19 bytes (two of 8, two varints and a flag), so a count above the
    // payload's size cannot be true. A 20-byte payload that claims 1000 entries is refused before
    // the loop starts.
    if (count > quint64(payload.size()))
        return std::nullopt;
    std::vector<Covered> covered;
    for (quint64 i = 0; i < count && !r.failed(); ++i) {
        Covered c;
        c.computer = r.u64();
        c.epoch = r.u64();
        c.segment = quint32(r.varint());
        c.records = quint32(r.varint());
        // Any value but 1 reads as not closed, the cautious side: covers() then does not let the
        // segment be removed.
        c.closed = r.u8() == 1;
        covered.push_back(c);
    }
    // Bytes left over are refused as well as missing ones, so a list is accepted only when it
    // fills the payload exactly.
    if (r.failed() || !r.atEnd())
        return std::nullopt;
    return covered;
}

std::vector<Covered> coverage(const QString& syncFolder, ComputerId self, const JournalProgress& progress)
{
    std::vector<Covered> covered;
    for (const SegmentProgress& p : progress.segments) {
        // This computer's own segments are left out here because the loop below takes them from
        // disk; taking both would list them twice. A segment with no records read has nothing to
        // cover.
        if (p.rejected || p.header.computer == 0 || p.header.computer == self || p.records == 0)
            continue;
        covered.push_back({p.header.computer, p.header.epoch, p.header.index, p.records, p.closed});
    }
    for (const auto& [file, p] : readFolder(syncFolder, self))
        covered.push_back({self, p.header.epoch, p.header.index, p.records, p.closed});
    return covered;
}

namespace {
// `error` has to be an errno value saved right after the failing call. ENOENT is reported as a
// missing folder: mkdir() makes one level only, so it fails this way when the folder above the
// journal's is gone.
JournalResult failed(int error, const QString& what)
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
        r.code = JournalResult::Code::FolderMissing;
        break;
    default:
        r.code = JournalResult::Code::IoError;
    }
    return r;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, size_t(bytes.size() - done));
        // A signal can interrupt write() before anything is written; that is no failure, so the
        // same bytes are tried again. A short write moves `done` on and the loop sends the rest.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

namespace {
// Gathers changes into records' worth of changes (about RecordBytes once encoded), each handed
// to `take` encoded.
class Chunker
{
public:
    Chunker(ComputerId computer, quint64 epoch, std::function<void(QByteArray&&)> take)
        : m_computer(computer)
        , m_epoch(epoch)
        , m_take(std::move(take))
    {
    }
    void add(SyncOp&& op)
    {
        // An estimate that avoids encoding twice: a UTF-16 unit needs at most 3 bytes in UTF-8,
        // and 64 allows for the other fields. A line of 100 units counts as 364; changes without
        // text fill a record after 16384 of them.
        if (const auto* insert = std::get_if<LineInsert>(&op))
            m_bytes += insert->content.size() * 3 + 64;
        else
            m_bytes += 64;
        m_chunk.push_back(std::move(op));
        if (m_bytes >= RecordBytes)
            flush();
    }
    // Must be called after the last add(), or the changes still below the limit are lost. With
    // nothing gathered it does nothing, so `take` never gets an empty chunk.
    void flush()
    {
        if (m_chunk.empty())
            return;
        m_take(SyncOpCodec::encode(m_chunk, m_computer, m_epoch));
        m_chunk.clear();
        m_bytes = 0;
    }

private:
    ComputerId m_computer;
    quint64 m_epoch;
    std::function<void(QByteArray&&)> m_take;
    std::vector<SyncOp> m_chunk;
    qsizetype m_bytes = 0;
};

// `snapshot` hands out the checkpoint's records' changes, encoded, one a call (false when none is
// left); null for a mark.
using Encoded = std::function<bool(QByteArray& payload)>;

JournalResult writeWhole(JournalWriter& writer, const std::vector<Covered>& covered, const Encoded* snapshot,
                         qint64 createdMs, QString* file, const Gate& gate)
{
    quint32 index = 0;
    // The index is reserved before anything is written, since both the header and the file name
    // carry it.
    if (JournalResult reserved = writer.reserveSegment(index); !reserved.ok())
        return reserved;
    JournalFormat::SegmentHeader header;
    header.computer = writer.computer();
    header.epoch = writer.epoch();
    header.previousEpoch = writer.previousEpoch();
    header.index = index;
    header.createdMs = createdMs;
    QString name = JournalFormat::segmentName(header.epoch, index);
    // The tag goes just before the suffix, where isMarkName looks for it, so a mark can be told by
    // its name without opening the file.
    if (!snapshot)
        name.insert(name.size() - JournalFormat::Suffix.size(), MarkTag);
    const QString temporary = writer.folder() + u"/." + name + u".tmp";
    const QString final = writer.folder() + u'/' + name;
    const QByteArray tmp = QFile::encodeName(temporary);
    // The journal's own folder exists once anything was appended; a checkpoint may come first.
    if (::mkdir(QFile::encodeName(writer.folder()).constData(), 0700) != 0 && errno != EEXIST)
        return failed(errno, writer.folder());
    ::chmod(QFile::encodeName(writer.folder()).constData(), 0700);
    ::unlink(tmp.constData());
    // O_EXCL fails on an existing file, which is why a leftover temporary of the same name is
    // unlinked first.
    const int fd = ::open(tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return failed(errno, temporary);
    // Written as it is encoded, a record of about a megabyte at a time: a checkpoint of a long
    // diary is never a second copy of it in memory.
    quint32 records = 1;
    // Each failure stores errno at once, because the close() and unlink() that follow may
    // overwrite it.
    int error = 0;
    const auto kind = snapshot ? JournalFormat::RecordType::Checkpoint : JournalFormat::RecordType::Read;
    bool ok = writeAll(fd, JournalFormat::encodeHeader(header)) &&
              writeAll(fd, JournalFormat::frameRecord(encode(covered, kind)));
    if (!ok)
        error = errno;
    QByteArray changes;
    while (ok && snapshot && (*snapshot)(changes)) {
        ok = writeAll(fd, JournalFormat::frameRecord(JournalFormat::pack(changes)));
        if (!ok)
            error = errno;
        // The count began at 1 for the coverage record, so with three snapshot records the closing
        // record says 4. It does not count itself.
        ++records;
    }
    ByteWriter close;
    close.u8(quint8(JournalFormat::RecordType::Close));
    close.u32(records);
    if (ok && !writeAll(fd, JournalFormat::frameRecord(close.result())))
        ok = false, error = errno;
    // The contents must be on disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (ok && ::fsync(fd) != 0)
        ok = false, error = errno;
    ::close(fd);
    if (!ok) {
        ::unlink(tmp.constData());
        // write() may return 0 without setting errno, so an error of 0 is reported as EIO.
        return failed(error ? error : EIO, temporary);
    }
    if (gate)
        gate(Step::TemporaryWritten);
    if (::rename(tmp.constData(), QFile::encodeName(final).constData()) != 0) {
        const int renameError = errno;
        ::unlink(tmp.constData());
        return failed(renameError, final);
    }
    // The new name is an entry in the folder, and syncing the file alone need not make that entry
    // durable.
    if (!flushFolder(writer.folder()))
        return failed(errno, writer.folder());
    if (gate)
        gate(Step::Renamed);
    // The path relative to the sync folder, in the form that look() takes and Found holds.
    if (file)
        *file = JournalFormat::computerFolderName(header.computer) + u'/' + name;
    return {};
}
} // namespace

JournalResult write(JournalWriter& writer, const std::vector<Covered>& covered,
                    const std::vector<SyncOp>& snapshot, qint64 createdMs, QString* file, const Gate& gate)
{
    size_t at = 0;
    const Encoded next = [&](QByteArray& payload) {
        payload.clear();
        // A fresh Chunker for each call: it takes changes from `at` on until one record is full,
        // and `at` remembers where the next call goes on. When add() has already handed over a
        // record, the flush below finds nothing left and cannot overwrite the payload.
        Chunker chunker(writer.computer(), writer.epoch(),
                        [&](QByteArray&& bytes) { payload = std::move(bytes); });
        while (payload.isEmpty() && at < snapshot.size())
            chunker.add(SyncOp(snapshot[at++]));
        chunker.flush();
        return !payload.isEmpty();
    };
    return writeWhole(writer, covered, &next, createdMs, file, gate);
}

JournalResult write(JournalWriter& writer, const std::vector<Covered>& covered,
                    const QList<QByteArray>& encoded, qint64 createdMs, QString* file, const Gate& gate)
{
    qsizetype at = 0;
    const Encoded next = [&](QByteArray& payload) {
        if (at >= encoded.size())
            return false;
        // The entries are encoded but not yet packed; writeWhole packs and frames them. Each
        // becomes one record, so their division is kept as given.
        payload = encoded[at++];
        return true;
    };
    return writeWhole(writer, covered, &next, createdMs, file, gate);
}

QList<QByteArray> encodeSnapshot(const DiaryMerge& merge, ComputerId computer, quint64 epoch)
{
    QList<QByteArray> out;
    Chunker chunker(computer, epoch, [&](QByteArray&& payload) { out.append(std::move(payload)); });
    // The changes go straight from the merge into the Chunker, so only the encoded records are
    // gathered, never the full list of changes beside them.
    merge.snapshotTo([&](SyncOp&& op) { chunker.add(std::move(op)); });
    chunker.flush();
    return out;
}

JournalResult writeMark(JournalWriter& writer, const std::vector<Covered>& covered, qint64 createdMs,
                        QString* file)
{
    // The null snapshot is what makes it a mark: the record kind becomes Read, the name gets
    // MarkTag and no changes are written.
    return writeWhole(writer, covered, nullptr, createdMs, file, {});
}

JournalResult write(JournalWriter& writer, const std::vector<Covered>& covered,
                    const std::vector<SyncOp>& snapshot, ComputerId computer, quint64 epoch)
{
    // The writer puts its own computer and epoch into the header and the changes, so the two
    // arguments only confirm that the caller means the same ones.
    Q_ASSERT(computer == writer.computer() && epoch == writer.epoch());
    return write(writer, covered, snapshot, writer.nowMs());
}

std::optional<Found> look(const QString& syncFolder, const QString& file)
{
    const qsizetype slash = file.indexOf(u'/');
    const std::optional<ComputerId> computer =
        JournalFormat::computerOfFolderName(QStringView(file).left(slash));
    // Without a slash, left(-1) gives the whole string, which might still pass as a folder name,
    // so the slash is checked too.
    if (slash < 0 || !computer)
        return std::nullopt;
    QFile f(syncFolder + u'/' + file);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    // The header and the first record's frame, then the record itself when it is one (only that
    // record: the snapshot after it may be as long as the diary).
    QByteArray head = f.read(JournalFormat::HeaderSize + JournalFormat::FrameSize + 1);
    const JournalFormat::HeaderRead header = JournalFormat::decodeHeader(head);
    // The last condition makes sure that the record's first byte was really read, since the next
    // step indexes it.
    if (header.problem != JournalFormat::HeaderProblem::None || header.header.computer != *computer ||
        head.size() <= header.size + JournalFormat::FrameSize)
        return std::nullopt;
    const quint8 kind = quint8(head[header.size + JournalFormat::FrameSize]);
    if (kind != quint8(JournalFormat::RecordType::Checkpoint) &&
        kind != quint8(JournalFormat::RecordType::Read))
        return std::nullopt;
    // The record's length is a four-byte field that starts two bytes into the frame. It is held
    // against MaxRecordLength before use, so a damaged length cannot ask for a huge read.
    ByteReader length(QByteArrayView(head).sliced(header.size + 2, 4));
    const quint32 payload = length.u32();
    if (payload > JournalFormat::MaxRecordLength)
        return std::nullopt;
    // Reads only what is still missing. One payload byte is already in `head`, so when the header
    // has HeaderSize bytes, a payload of 100 needs 99 more.
    head += f.read(qint64(header.size + JournalFormat::FrameSize + payload) - head.size());
    const JournalFormat::FrameRead frame =
        JournalFormat::decodeFrame(QByteArrayView(head).sliced(header.size));
    if (frame.problem != JournalFormat::FrameProblem::None)
        return std::nullopt;
    std::optional<std::vector<Covered>> covered = decode(frame.payload.sliced(1));
    if (!covered)
        return std::nullopt;
    return Found{file, *computer, header.header.createdMs, std::move(*covered),
                 kind == quint8(JournalFormat::RecordType::Checkpoint)};
}

bool isMarkName(QStringView file)
{
    return file.endsWith(JournalFormat::Suffix) &&
           file.chopped(JournalFormat::Suffix.size()).endsWith(MarkTag);
}

std::vector<Found> find(const QString& syncFolder)
{
    std::vector<Found> found = findWithMarks(syncFolder);
    found.erase(std::remove_if(found.begin(), found.end(), [](const Found& f) { return !f.merge; }),
                found.end());
    return found;
}

std::vector<Found> findWithMarks(const QString& syncFolder)
{
    std::vector<Found> found;
    const QDir root(syncFolder);
    for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!JournalFormat::computerOfFolderName(folder))
            continue;
        const QDir dir(root.filePath(folder));
        for (const QString& file :
             dir.entryList({QStringLiteral("*") + JournalFormat::Suffix}, QDir::Files, QDir::Name)) {
            if (file.startsWith(u'.'))
                continue;
            // A file that look() cannot use is passed over, so ordinary segments and damaged
            // checkpoints do not end the search.
            if (std::optional<Found> f = look(syncFolder, folder + u'/' + file))
                found.push_back(std::move(*f));
        }
    }
    return found;
}

std::vector<Found> newestOfEach(const std::vector<Found>& found)
{
    std::map<ComputerId, Found> newest;
    for (const Found& f : found) {
        auto it = newest.find(f.computer);
        // On equal times the greater file name wins, so the choice does not depend on the order of
        // `found`. The map also returns the result sorted by computer.
        if (it == newest.end() ||
            std::tie(f.createdMs, f.file) > std::tie(it->second.createdMs, it->second.file))
            newest[f.computer] = f;
    }
    std::vector<Found> out;
    out.reserve(newest.size());
    for (auto& [id, f] : newest)
        out.push_back(std::move(f));
    return out;
}

void startFrom(const Found& checkpoint, JournalProgress& progress)
{
    for (const Covered& c : checkpoint.covered) {
        const QString name = JournalFormat::computerFolderName(c.computer) + u'/' +
                             JournalFormat::segmentName(c.epoch, c.segment);
        // The checkpoint's own segment must be read from its start, because the snapshot that
        // replaces the skipped records is in it.
        if (name == checkpoint.file)
            continue;
        SegmentProgress& p = progress.segments[name];
        // Never lowers a skip already set: with 5 there and 3 in the checkpoint it stays 5.
        p.skip = std::max(p.skip, c.records);
    }
}

QStringList removable(const QString& syncFolder, ComputerId self)
{
    const std::vector<Found> newest = newestOfEach(find(syncFolder));
    // Each computer with a folder has a say, this one included. One that has no checkpoint yet
    // therefore keeps every segment from being removed.
    QSet<ComputerId> known;
    for (const QString& folder : QDir(syncFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (const std::optional<ComputerId> computer = JournalFormat::computerOfFolderName(folder))
            known.insert(*computer);
    }
    QStringList out;
    for (const auto& read : readFolder(syncFolder, self)) {
        // (No structured binding: clang 14, which builds the fuzzers, cannot capture one.)
        const QString& file = read.first;
        const SegmentProgress& segment = read.second;
        // An open segment may still grow, so no checkpoint can have covered all of it.
        if (!segment.closed)
            continue;
        // A checkpoint's own segment stays while it is its computer's newest: others start from it.
        const bool newestCheckpoint =
            std::any_of(newest.begin(), newest.end(), [&](const Found& f) { return f.file == file; });
        if (newestCheckpoint)
            continue;
        bool everywhere = true;
        for (const ComputerId computer : std::as_const(known)) {
            const auto it = std::find_if(newest.begin(), newest.end(),
                                         [&](const Found& f) { return f.computer == computer; });
            // Marks do not help here, since find() drops them: a computer must have written a full
            // checkpoint that covers the segment.
            if (it == newest.end() || !covers(it->covered, segment)) {
                everywhere = false;
                break;
            }
        }
        if (everywhere)
            out << file;
    }
    return out;
}

} // namespace Checkpoint
