/*
 * Turns the segment files other computers leave in a synced folder into records, and remembers how
 * far each file was read. A scan walks the folders in name order and passes each unfinished file's
 * bytes to the segment reader, which appends records, skips and waiting names to one result. The
 * segment progress, passed by reference, is the only state carried between scans: its offset says
 * where to resume and its header who wrote the records. Saving and restoring that progress carries
 * it across runs, and a per-computer summary is worked out from it alone.
 */
#include "sync/journalreader.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <map>
#include <set>

namespace {
using namespace JournalFormat;

// Called for a rejected header only: None and Incomplete are dealt with before it, so the default
// covers the remaining header problems.
JournalSkip skipOf(HeaderProblem problem)
{
    switch (problem) {
    case HeaderProblem::NotAJournal:
        return JournalSkip::NotAJournal;
    case HeaderProblem::NewerVersion:
        return JournalSkip::NewerVersion;
    default:
        return JournalSkip::DamagedHeader;
    }
}

// The first offset after `from` where a whole record starts, or -1.
qsizetype nextWholeRecord(QByteArrayView bytes, qsizetype from)
{
    const char first = char(RecordMarker & 0xFF);
    // A matching first byte is only a candidate, since payload bytes can hold it too; decodeFrame
    // decides. Starting at from + 1 keeps the frame that just failed from being tried again.
    for (qsizetype at = bytes.indexOf(first, from + 1); at >= 0; at = bytes.indexOf(first, at + 1)) {
        if (decodeFrame(bytes.sliced(at)).problem == FrameProblem::None)
            return at;
    }
    return -1;
}
} // namespace

namespace JournalReader {

void readSegment(QByteArrayView bytes, const QString& name, ComputerId folderComputer,
                 SegmentProgress& progress, JournalScan& out)
{
    if (progress.closed || progress.rejected)
        return;
    // Offset 0 means the header has not been taken yet. An incomplete header leaves it at 0, so
    // the next scan decodes the header again from the start.
    if (progress.offset == 0) {
        const HeaderRead header = decodeHeader(bytes);
        if (header.problem == HeaderProblem::Incomplete) {
            out.waiting.push_back(name);
            return;
        }
        JournalSkip reason{};
        bool rejected = header.problem != HeaderProblem::None;
        if (rejected)
            reason = skipOf(header.problem);
        else if (folderComputer != 0 && header.header.computer != folderComputer)
            rejected = true, reason = JournalSkip::MisplacedSegment;
        if (rejected) {
            progress.rejected = true;
            progress.problem = reason;
            out.skipped.push_back({name, 0, reason});
            return;
        }
        progress.header = header.header;
        progress.offset = header.size;
    }
    qsizetype at = progress.offset;
    while (at < bytes.size()) {
        const FrameRead frame = decodeFrame(bytes.sliced(at));
        if (frame.problem != FrameProblem::None) {
            // A record not whole yet, or damaged: only a whole record after it tells which. Until
            // one comes, this is where the file is still being delivered.
            const qsizetype next = nextWholeRecord(bytes, at);
            if (next < 0) {
                // The offset stays at the start of this frame, so the next scan tries the same
                // frame again with whatever has arrived since.
                out.waiting.push_back(name);
                break;
            }
            out.skipped.push_back({name, at, JournalSkip::DamagedRecord});
            at = next;
            // Stored at once, so that a scan that ends waiting right after this does not report
            // the same damage again.
            progress.offset = at;
            continue;
        }
        at += frame.size;
        progress.offset = at;
        // Counts every whole record, whatever its type, before the filters below. `skip` is
        // compared with this count: with skip = 3, records 1 to 3 are held back and the fourth is
        // handed on.
        ++progress.records;
        const auto type = RecordType(quint8(frame.payload.isEmpty() ? 0 : frame.payload[0]));
        // Tested before `skip`, so a segment whose records are all held by a checkpoint still
        // becomes closed.
        if (type == RecordType::Close) {
            progress.closed = true;
            break;
        }
        if (type == RecordType::Checkpoint || type == RecordType::Read || progress.records <= progress.skip)
            continue; // a checkpoint's own record or a mark (Checkpoint::look reads them), or records it
                      // holds
        if (type != RecordType::Changes && type != RecordType::PackedChanges) {
            // `at` is already past the frame: a 40-byte record at 100 has moved it to 140, and 140
            // - 40 reports 100.
            out.skipped.push_back({name, at - frame.size, JournalSkip::UnknownRecord});
            continue;
        }
        JournalRecord record;
        // Taken from the stored header, because a resumed read starts after the header and does
        // not decode it again.
        record.computer = progress.header.computer;
        record.epoch = progress.header.epoch;
        record.segment = progress.header.index;
        // Packed records are unpacked here, so callers see a single type and a plain payload.
        record.type = RecordType::Changes;
        if (type == RecordType::PackedChanges) {
            std::optional<QByteArray> changes = unpack(frame.payload.sliced(1));
            if (!changes) {
                out.skipped.push_back({name, at - frame.size, JournalSkip::DamagedRecord});
                continue;
            }
            record.payload = std::move(*changes);
        } else {
            // A copy, because the frame's payload is a view into the file's bytes, which scan
            // drops after each file.
            record.payload = frame.payload.sliced(1).toByteArray();
        }
        out.records.push_back(std::move(record));
    }
}

JournalScan scan(const QString& syncFolder, ComputerId self, JournalProgress& progress)
{
    JournalScan out;
    const QDir root(syncFolder);
    const QStringList folders = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& folder : folders) {
        const std::optional<ComputerId> computer = computerOfFolderName(folder);
        if (!computer || *computer == self)
            continue;
        const QDir dir(root.filePath(folder));
        // Segment names sort in the order written; other names ending the same way are the
        // copies sync engines make of a file changed in two places.
        const QStringList files = dir.entryList({QStringLiteral("*") + Suffix}, QDir::Files, QDir::Name);
        for (const QString& file : files) {
            if (file.startsWith(u'.'))
                continue;
            const QString name = folder + u'/' + file;
            // Makes the entry on first sight. The reference holds only while nothing else is
            // inserted into the hash, and readSegment inserts nothing.
            SegmentProgress& p = progress.segments[name];
            if (p.closed || p.rejected)
                continue;
            QFile f(dir.filePath(file));
            if (!f.open(QIODevice::ReadOnly)) {
                out.skipped.push_back({name, 0, JournalSkip::Unreadable});
                continue;
            }
            // A file delivered again shorter than what was read of it (an older copy put back)
            // holds nothing new: what was read stays read.
            if (f.size() <= p.offset && p.offset > 0)
                continue;
            // Segments are closed at a megabyte or so: reading one whole is cheap, and keeps
            // the offsets the file's own.
            const QByteArray bytes = f.readAll();
            // readAll returns what it got even when reading fails, so the error is checked before
            // those bytes can move the offset.
            if (f.error() != QFileDevice::NoError) {
                out.skipped.push_back({name, 0, JournalSkip::Unreadable});
                continue;
            }
            readSegment(bytes, name, *computer, p, out);
        }
    }
    return out;
}

} // namespace JournalReader

// The fields have no tags: restore must read them in exactly this order, and a change of layout
// needs a new version number. Closed is bit 1 and rejected bit 2 of the flags.
QByteArray JournalProgress::save() const
{
    ByteWriter w;
    w.u8(1); // this layout's version
    w.varint(quint64(segments.size()));
    for (auto it = segments.begin(); it != segments.end(); ++it) {
        const SegmentProgress& p = it.value();
        w.text(it.key());
        w.varint(quint64(p.offset));
        w.varint(p.records);
        w.varint(p.skip);
        w.u8(quint8((p.closed ? 1 : 0) | (p.rejected ? 2 : 0)));
        w.u8(quint8(p.problem));
        w.u64(p.header.computer);
        w.u64(p.header.epoch);
        w.u64(p.header.previousEpoch);
        w.u32(p.header.index);
        w.u64(quint64(p.header.createdMs));
    }
    return w.result();
}

// All or nothing: an unknown version, a short input or bytes left over give empty progress, with
// which the next scan reads every segment from its start and hands its records on again.
JournalProgress JournalProgress::restore(QByteArrayView bytes)
{
    JournalProgress progress;
    ByteReader r(bytes);
    if (r.u8() != 1)
        return {};
    const quint64 count = r.varint();
    // Stopping at the first failed read keeps a damaged count from running the loop on.
    for (quint64 i = 0; i < count && !r.failed(); ++i) {
        const QString name = r.text();
        SegmentProgress p;
        p.offset = qint64(r.varint());
        p.records = quint32(r.varint());
        p.skip = quint32(r.varint());
        const quint8 flags = r.u8();
        p.closed = flags & 1;
        p.rejected = flags & 2;
        p.problem = JournalSkip(r.u8());
        p.header.computer = r.u64();
        p.header.epoch = r.u64();
        p.header.previousEpoch = r.u64();
        p.header.index = r.u32();
        p.header.createdMs = qint64(r.u64());
        progress.segments.insert(name, p);
    }
    if (r.failed() || !r.atEnd())
        return {};
    return progress;
}

std::vector<JournalProgress::Computer> JournalProgress::computers() const
{
    std::map<ComputerId, Computer> byId;
    std::map<ComputerId, std::map<quint64, quint64>> previousOf; // computer → epoch → previous
    for (const SegmentProgress& p : segments) {
        // A computer of 0 is an entry whose header was never read.
        if (p.rejected || p.header.computer == 0)
            continue;
        Computer& c = byId[p.header.computer];
        c.id = p.header.computer;
        c.records += p.records;
        c.lastSegmentMs = std::max(c.lastSegmentMs, p.header.createdMs);
        // Keyed by epoch, so the many segments of one epoch count as one continuation and do not
        // look like a fork.
        previousOf[c.id][p.header.epoch] = p.header.previousEpoch;
    }
    std::vector<Computer> out;
    for (auto& [id, c] : byId) {
        std::set<quint64> continued;
        for (const auto& [epoch, previous] : previousOf[id]) {
            // Epochs 7 and 9 that both continue 5 mark a fork, as the second insert of 5 fails; 7
            // after 5 and 9 after 7 do not. A previous epoch of 0 is left out, so several epochs
            // may have it.
            if (previous != 0 && !continued.insert(previous).second)
                c.forked = true;
        }
        out.push_back(c);
    }
    return out;
}
