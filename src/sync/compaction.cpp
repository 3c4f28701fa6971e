#include "sync/compaction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <map>
#include <tuple>
#include <unistd.h>

namespace Compaction {

namespace {
using Checkpoint::Covered;
using Checkpoint::Found;

// A checkpoint passed over: every change in it is held already.
constexpr quint32 PassedOver = std::numeric_limits<quint32>::max();

QString nameOf(ComputerId computer, quint64 epoch, quint32 segment)
{
    return JournalFormat::computerFolderName(computer) + u'/' + JournalFormat::segmentName(epoch, segment);
}

// A segment's identity from its name (a segment a checkpoint covered, never read here itself).
std::optional<Covered> parseName(const QString& name)
{
    const qsizetype slash = name.indexOf(u'/');
    const std::optional<ComputerId> computer =
        JournalFormat::computerOfFolderName(QStringView(name).left(slash));
    const QStringView file = QStringView(name).sliced(slash + 1);
    if (slash < 0 || !computer || file.size() != 16 + 1 + 8 + JournalFormat::Suffix.size() ||
        file[16] != u'-')
        return std::nullopt;
    bool epochOk = false, indexOk = false;
    Covered c;
    c.computer = *computer;
    c.epoch = file.left(16).toULongLong(&epochOk, 16);
    c.segment = file.sliced(17, 8).toUInt(&indexOk, 10);
    if (!epochOk || !indexOk)
        return std::nullopt;
    return c;
}

// The records of a segment that hold changes: a Close record holds none.
quint32 changesOf(quint32 records, bool closed)
{
    return closed && records > 0 ? records - 1 : records;
}

const Covered* findCovered(const std::vector<Covered>& covered, ComputerId computer, quint64 epoch,
                           quint32 segment)
{
    const auto it = std::find_if(covered.begin(), covered.end(), [&](const Covered& c) {
        return c.computer == computer && c.epoch == epoch && c.segment == segment;
    });
    return it == covered.end() ? nullptr : &*it;
}

// Whether a checkpoint's coverage holds every change of a segment of `records` records.
bool coversWhole(const std::vector<Covered>& covered, const JournalFormat::SegmentHeader& h, quint32 records,
                 bool closed)
{
    const Covered* c = findCovered(covered, h.computer, h.epoch, h.index);
    return c && c->records >= changesOf(records, closed);
}

QSet<ComputerId> computersWithFolders(const QString& syncFolder)
{
    QSet<ComputerId> known;
    for (const QString& folder : QDir(syncFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (const std::optional<ComputerId> computer = JournalFormat::computerOfFolderName(folder))
            known.insert(*computer);
    }
    return known;
}

QStringList segmentFiles(const QString& syncFolder, const QString& folder)
{
    QStringList out;
    const QDir dir(syncFolder + u'/' + folder);
    for (const QString& file :
         dir.entryList({QStringLiteral("*") + JournalFormat::Suffix}, QDir::Files, QDir::Name)) {
        if (!file.startsWith(u'.'))
            out << folder + u'/' + file;
    }
    return out;
}

// This computer's segments as they are now: from `progress` where it read one to its Close, else
// read here.
std::vector<std::pair<QString, SegmentProgress>> ownSegments(const QString& syncFolder, ComputerId self,
                                                             const JournalProgress& progress)
{
    std::vector<std::pair<QString, SegmentProgress>> out;
    for (const QString& name : segmentFiles(syncFolder, JournalFormat::computerFolderName(self))) {
        const auto known = progress.segments.constFind(name);
        if (known != progress.segments.cend() && known->closed && known->header.computer == self) {
            out.emplace_back(name, *known);
            continue;
        }
        QFile f(syncFolder + u'/' + name);
        if (!f.open(QIODevice::ReadOnly))
            continue;
        SegmentProgress p;
        // Only how far it goes is wanted: its records are counted, not handed on (a checkpoint
        // just written, unpacked, is the whole diary's changes again: 220 MB for a 100 MB log).
        p.skip = PassedOver;
        JournalScan ignored;
        JournalReader::readSegment(f.readAll(), name, self, p, ignored);
        p.skip = 0;
        if (!p.rejected && p.header.computer == self)
            out.emplace_back(name, p);
    }
    return out;
}

std::optional<Found> newestOf(const std::vector<Found>& newest, ComputerId computer)
{
    const auto it =
        std::find_if(newest.begin(), newest.end(), [&](const Found& f) { return f.computer == computer; });
    return it == newest.end() ? std::nullopt : std::optional<Found>(*it);
}

} // namespace

bool holds(const JournalProgress& progress, const Covered& covered)
{
    QString name = nameOf(covered.computer, covered.epoch, covered.segment);
    auto it = progress.segments.constFind(name);
    if (it == progress.segments.cend()) {
        // A mark, by its own name: it holds no changes, but it was read, or it is not there.
        name.insert(name.size() - JournalFormat::Suffix.size(), Checkpoint::MarkTag);
        it = progress.segments.constFind(name);
    }
    if (it == progress.segments.cend())
        return covered.records == 0;
    if (it->rejected)
        return false;
    return std::max(it->records, it->skip) >= changesOf(covered.records, covered.closed);
}

std::vector<Covered> coverage(const QString& syncFolder, ComputerId self, const JournalProgress& progress)
{
    std::map<std::tuple<ComputerId, quint64, quint32>, Covered> byId;
    const auto add = [&](const Covered& c) {
        Covered& known = byId[{c.computer, c.epoch, c.segment}];
        if (known.computer == 0) {
            known = c;
            return;
        }
        known.records = std::max(known.records, c.records);
        known.closed = known.closed || c.closed;
    };
    for (auto it = progress.segments.cbegin(); it != progress.segments.cend(); ++it) {
        const SegmentProgress& p = it.value();
        if (p.rejected)
            continue;
        const quint32 fromCheckpoint = p.skip == PassedOver ? 0 : p.skip;
        if (p.header.computer != 0) {
            const quint32 records = std::max(p.records, fromCheckpoint);
            if (records > 0)
                add({p.header.computer, p.header.epoch, p.header.index, records, p.closed});
        } else if (fromCheckpoint > 0) {
            // Taken through the checkpoint this computer started from, never read itself.
            if (std::optional<Covered> c = parseName(it.key())) {
                c->records = fromCheckpoint;
                add(*c);
            }
        }
    }
    for (const auto& [name, p] : ownSegments(syncFolder, self, progress))
        add({self, p.header.epoch, p.header.index, p.records, p.closed});
    std::vector<Covered> out;
    out.reserve(byId.size());
    for (auto& [id, c] : byId)
        out.push_back(c);
    return out;
}

namespace {
// Starts from the checkpoint that covers the most among `found`; its file, empty when none.
QString startFromBest(const std::vector<Found>& found, JournalProgress& progress)
{
    const auto total = [](const Found& f) {
        quint64 n = 0;
        for (const Covered& c : f.covered)
            n += c.records;
        return n;
    };
    const auto best = std::max_element(found.begin(), found.end(), [&](const Found& a, const Found& b) {
        return std::make_tuple(total(a), a.createdMs, a.file) <
               std::make_tuple(total(b), b.createdMs, b.file);
    });
    if (best == found.end())
        return {};
    Checkpoint::startFrom(*best, progress);
    // Read whole, never passed over (what it covers counts as held because of it): its entry is
    // marked by a header known before anything of it was read, which no scan leaves behind.
    if (std::optional<Covered> c = parseName(best->file)) {
        SegmentProgress& p = progress.segments[best->file];
        p.header.computer = c->computer;
        p.header.epoch = c->epoch;
        p.header.index = c->segment;
    }
    return best->file;
}
} // namespace

bool startFromNewest(const QString& syncFolder, JournalProgress& progress)
{
    return !startFromBest(Checkpoint::find(syncFolder), progress).isEmpty();
}

QString startFromShown(const QString& syncFolder, const JournalProgress& shown, JournalProgress& progress,
                       bool* whole)
{
    const std::vector<Found> found = Checkpoint::find(syncFolder);
    // One the store took records of: what it shows of it, and of the segments it covers after it,
    // is told by that progress record by record.
    std::vector<Found> read;
    std::copy_if(found.begin(), found.end(), std::back_inserter(read), [&](const Found& f) {
        const auto p = shown.segments.constFind(f.file);
        return p != shown.segments.cend() && !p->rejected && p->records > 0;
    });
    *whole = false;
    if (!read.empty())
        return startFromBest(read, progress);
    // Else one whose every record the store took from the segments themselves (records passed
    // over for a checkpoint may still wait in it, not shown): all of it is what the store shows.
    std::vector<Found> held;
    std::copy_if(found.begin(), found.end(), std::back_inserter(held), [&](const Found& f) {
        return std::all_of(f.covered.begin(), f.covered.end(), [&](const Covered& c) {
            const auto p = shown.segments.constFind(nameOf(c.computer, c.epoch, c.segment));
            if (p == shown.segments.cend())
                return c.records == 0;
            return !p->rejected && p->skip == 0 && p->records >= changesOf(c.records, c.closed);
        });
    });
    QString start = startFromBest(held, progress);
    *whole = !start.isEmpty();
    return start;
}

JournalScan scan(const QString& syncFolder, JournalProgress& progress)
{
    // Checkpoints not read yet wait until every other segment is read: after that, most of them
    // hold nothing new (the others' checkpoints written while this computer kept up).
    std::vector<std::pair<QString, std::vector<Covered>>> held;
    for (const QString& folder : QDir(syncFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!JournalFormat::computerOfFolderName(folder))
            continue;
        for (const QString& name : segmentFiles(syncFolder, folder)) {
            const auto known = progress.segments.constFind(name);
            if (known != progress.segments.cend() &&
                (known->records > 0 || known->closed || known->rejected ||
                 (known->offset == 0 && known->header.computer != 0)))
                continue;
            if (std::optional<Found> checkpoint = Checkpoint::look(syncFolder, name);
                checkpoint && checkpoint->merge) {
                held.emplace_back(name, std::move(checkpoint->covered));
                progress.segments[name].closed = true; // not read by the scan below
            }
        }
    }
    JournalScan out = JournalReader::scan(syncFolder, 0, progress);
    if (held.empty())
        return out;
    for (const auto& [name, covered] : held) {
        SegmentProgress& p = progress.segments[name];
        p.closed = false;
        if (std::all_of(covered.begin(), covered.end(), [&](const Covered& c) { return holds(progress, c); }))
            p.skip = PassedOver;
    }
    JournalScan rest = JournalReader::scan(syncFolder, 0, progress);
    std::move(rest.records.begin(), rest.records.end(), std::back_inserter(out.records));
    std::move(rest.skipped.begin(), rest.skipped.end(), std::back_inserter(out.skipped));
    out.waiting = std::move(rest.waiting);
    return out;
}

Decision decide(const QString& syncFolder, ComputerId self, const JournalProgress& progress, qint64 nowMs,
                const Policy& policy)
{
    const std::vector<Found> found = Checkpoint::findWithMarks(syncFolder);
    std::vector<Found> checkpoints;
    std::copy_if(found.begin(), found.end(), std::back_inserter(checkpoints),
                 [](const Found& f) { return f.merge; });
    const std::vector<Found> newest = Checkpoint::newestOfEach(found);
    const std::optional<Found> own = newestOf(Checkpoint::newestOfEach(checkpoints), self);
    const std::optional<Found> ownSaid = newestOf(newest, self); // its checkpoint or its mark
    QSet<QString> published;
    for (const Found& f : found)
        published.insert(f.file);

    // A checkpoint being read whole (the one this computer started from, or one that held
    // something new) and not yet at its end: what it covers is counted as held, but not all of it
    // has arrived. A checkpoint or a mark now would say it holds what it does not.
    for (const Found& f : checkpoints) {
        const auto read = progress.segments.constFind(f.file);
        if (read != progress.segments.cend() && !read->closed && !read->rejected && read->skip != PassedOver)
            return {false, false, false, QStringLiteral("the checkpoint %1 is still arriving").arg(f.file)};
    }

    // This computer's changes that no file of the folder holds any more (its folder was removed,
    // the computer retired while it was away): a checkpoint now, whatever the rest says, so that
    // they reach the others again.
    for (auto it = progress.segments.cbegin(); it != progress.segments.cend(); ++it) {
        const SegmentProgress& p = it.value();
        if (p.rejected || p.header.computer != self || p.records == 0 || published.contains(it.key()) ||
            Checkpoint::isMarkName(it.key()))
            continue;
        if (!QFileInfo::exists(syncFolder + u'/' + it.key()) &&
            !(own && coversWhole(own->covered, p.header, p.records, p.closed)))
            return {true, false, true,
                    QStringLiteral("this computer's segment %1 is gone, uncovered").arg(it.key())};
    }

    // A checkpoint once this computer's own segments since the last hold at least as much as it
    // takes (the merge's size, which the last one tells): it lets them go, and nothing else (the
    // others' segments are theirs to let go). Not more often than `every`, and not while another
    // computer has not read the last one, which would then lie beside the new one.
    qint64 since = 0;
    for (auto it = progress.segments.cbegin(); it != progress.segments.cend(); ++it) {
        const SegmentProgress& p = it.value();
        if (p.rejected || p.header.computer != self || published.contains(it.key()) ||
            Checkpoint::isMarkName(it.key()))
            continue;
        if (own && coversWhole(own->covered, p.header, p.records, p.closed))
            continue;
        since += p.offset;
    }
    const qint64 size = own ? QFileInfo(syncFolder + u'/' + own->file).size() : 0;
    const qint64 needed = std::max(policy.atLeastBytes, size);
    const bool recent = own && std::abs(nowMs - own->createdMs) < policy.every.count();
    QString waitsFor;
    if (own) {
        const auto read = progress.segments.constFind(own->file);
        if (read == progress.segments.cend() || read->header.computer != self) {
            waitsFor = QStringLiteral("itself");
        } else {
            for (const ComputerId other : computersWithFolders(syncFolder)) {
                const std::optional<Found> theirs = newestOf(newest, other);
                if (other != self &&
                    (!theirs || !coversWhole(theirs->covered, read->header, read->records, read->closed)))
                    waitsFor = JournalFormat::computerFolderName(other);
            }
        }
    }
    if (since >= needed && !recent && waitsFor.isEmpty())
        return {true, false, false,
                QStringLiteral("%1 bytes of its own since the last checkpoint").arg(since)};

    // Otherwise a mark, when this computer has read what it has not said it read (the others
    // wait for it to remove theirs), at most as often.
    if (ownSaid && std::abs(nowMs - ownSaid->createdMs) < policy.every.count())
        return {false, false, false, QStringLiteral("said what it read not long ago")};
    for (auto it = progress.segments.cbegin(); it != progress.segments.cend(); ++it) {
        const SegmentProgress& p = it.value();
        if (p.rejected || p.header.computer == 0 || p.header.computer == self || p.records == 0)
            continue;
        if (Checkpoint::isMarkName(it.key()))
            continue; // another's mark: nobody waits for it to be read
        if (!ownSaid || !coversWhole(ownSaid->covered, p.header, p.records, p.closed))
            return {false, true, false, QStringLiteral("has read %1 and not said so").arg(it.key())};
    }
    return {false, false, false,
            QStringLiteral("%1 bytes of its own since the last checkpoint, below %2%3")
                .arg(since)
                .arg(needed)
                .arg(waitsFor.isEmpty() ? QString() : QStringLiteral("; waits for %1").arg(waitsFor))};
}

QStringList removable(const QString& syncFolder, ComputerId self, quint64 currentEpoch,
                      const JournalProgress& progress)
{
    const std::vector<Found> found = Checkpoint::findWithMarks(syncFolder);
    std::vector<Found> checkpoints;
    std::copy_if(found.begin(), found.end(), std::back_inserter(checkpoints),
                 [](const Found& f) { return f.merge; });
    const std::vector<Found> newest = Checkpoint::newestOfEach(found);
    const std::optional<Found> own = newestOf(Checkpoint::newestOfEach(checkpoints), self);
    const std::optional<Found> ownSaid = newestOf(newest, self);
    const QSet<ComputerId> known = computersWithFolders(syncFolder);
    QStringList out;
    for (const auto& segment : ownSegments(syncFolder, self, progress)) {
        // (No structured binding: clang 14, which builds the fuzzers, cannot capture one.)
        const QString& name = segment.first;
        const SegmentProgress& p = segment.second;
        // Closed, or of an earlier run: that one's writer is gone, its segment never grows again
        // (a torn record at its end included, which no one will ever read).
        if (!p.closed && p.header.epoch == currentEpoch)
            continue;
        if ((own && own->file == name) || (ownSaid && ownSaid->file == name))
            continue;
        const auto published =
            std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.file == name; });
        if (published != found.end() && !published->merge) {
            out << name; // an older mark: the newest says more
            continue;
        }
        // Carried on by the newest checkpoint, and read by every computer with a folder.
        if (!own || !coversWhole(own->covered, p.header, p.records, p.closed))
            continue;
        const bool everywhere = std::all_of(known.begin(), known.end(), [&](ComputerId computer) {
            const std::optional<Found> theirs = newestOf(newest, computer);
            return theirs && coversWhole(theirs->covered, p.header, p.records, p.closed);
        });
        if (everywhere)
            out << name;
    }
    return out;
}

namespace {
template <typename Snapshot>
Outcome runWith(JournalWriter& writer, const QString& syncFolder, const JournalProgress& progress,
                const std::optional<Snapshot>& snapshot, qint64 createdMs, const Checkpoint::Gate& gate,
                bool mark)
{
    Outcome out;
    const ComputerId self = writer.computer();
    const QString ownFolder = syncFolder + u'/' + JournalFormat::computerFolderName(self);
    if (snapshot || mark) {
        // Later than this computer's newest checkpoint or mark, whatever its clock did meanwhile:
        // the newest is the one others start from and the one kept.
        const std::vector<Found> mine = Checkpoint::newestOfEach(Checkpoint::findWithMarks(syncFolder));
        if (const std::optional<Found> own = newestOf(mine, self))
            createdMs = std::max(createdMs, own->createdMs + 1);
        const std::vector<Covered> covered = coverage(syncFolder, self, progress);
        out.result = snapshot
                         ? Checkpoint::write(writer, covered, *snapshot, createdMs, &out.checkpoint, gate)
                         : Checkpoint::writeMark(writer, covered, createdMs, &out.mark);
        if (!out.result.ok())
            return out;
    }
    if (!QFileInfo(ownFolder).isDir())
        return out;
    for (const QString& name : removable(syncFolder, self, writer.epoch(), progress)) {
        if (gate)
            gate(Checkpoint::Step::Removing);
        if (QFile::remove(syncFolder + u'/' + name))
            out.removed << name;
    }
    // What a compaction killed before its rename left behind: hidden, never read, only in the way.
    // (The open segment's own temporary file exists only within an append, on this same thread.)
    const QDir own(ownFolder);
    for (const QString& file :
         own.entryList({QStringLiteral(".*") + JournalFormat::Suffix + QStringLiteral(".tmp")},
                       QDir::Files | QDir::Hidden))
        QFile::remove(own.filePath(file));
    if (!out.removed.isEmpty())
        flushFolder(ownFolder);
    return out;
}
} // namespace

Outcome run(JournalWriter& writer, const QString& syncFolder, const JournalProgress& progress,
            const std::optional<std::vector<SyncOp>>& snapshot, qint64 createdMs,
            const Checkpoint::Gate& gate, bool mark)
{
    return runWith(writer, syncFolder, progress, snapshot, createdMs, gate, mark);
}

Outcome run(JournalWriter& writer, const QString& syncFolder, const JournalProgress& progress,
            const std::optional<QList<QByteArray>>& encoded, qint64 createdMs, const Checkpoint::Gate& gate,
            bool mark)
{
    return runWith(writer, syncFolder, progress, encoded, createdMs, gate, mark);
}

} // namespace Compaction
