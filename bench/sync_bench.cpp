// Merging a week of another computer's changes into a 100 MB activity log: about 400 entries and
// 50 hand edits, read from its journal (the reader, the changes' bytes, the line merge, and the
// store taking each resulting edit as PrefStore::editText, shown in the panel's log editor),
// beside the same entries and edits made here as the panel's buttons and an editor make them
// (PrefStore::appendText and editText, the same editor showing them).
// Target: ratio <= 2. Also the same entries made here with sync on (the store, then the merge
// turning the edit into changes and their bytes, without the journal's fsync), the journal's
// bytes per entry and per hand edit, and what the 100 MB log costs the merge to hold (its
// seeding from the log, once, when sync is turned on, and the memory), and turning sync on as the
// program does (StoreSync::join, its changes encoded for the journal): its time and the
// process's peak resident size meanwhile, beside its resident size before.
//
// And the synced folder's size after a simulated year of two computers (250 working days, about
// 40 entries and 5 hand edits typed key by key a day, each day a run of its own on each computer),
// with the program's compaction, beside the same year without it.
//
//   bench_sync [--runs N] [--log-mb M]

#include "base/prefstore.h"
#include "benchlog.h"
#include "resultline.h"
#include "sync/compaction.h"
#include "sync/diarymerge.h"
#include "sync/hlc.h"
#include "sync/journalreader.h"
#include "sync/journalwriter.h"
#include "sync/linesequence.h"
#include "sync/mergesnapshot.h"
#include "sync/storesync.h"
#include "sync/syncops.h"
#include "ui/boundtextedit.h"

#include "support/fixedclock.h"

#include <QApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <deque>
#include <fstream>
#include <malloc.h>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString LogKey = u"StringKeyST90"_s;
constexpr int Entries = 400;
constexpr int HandEdits = 50;

// Bytes the program's heap holds now (glibc's count, exact where the resident size is not: freed
// memory stays resident).
qint64 heapBytes()
{
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks) + qint64(info.hblkhd);
}

// The process's resident size now, or its peak since the last resetPeak() ("VmRSS", "VmHWM"),
// in MB.
double residentMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0)
            return double(std::stoll(line.substr(line.find(':') + 1))) / 1024.0;
    }
    return 0;
}
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

QString entryAt(int i, const QDateTime& time)
{
    static const QString messages[] = {u"出席しました。 "_s, u"離席しました。"_s, u"着席しました。"_s,
                                       u"退席しました。 "_s};
    return messages[i % 4] + time.toString(u"yyyy年MM月dd日 HH時mm分ss秒"_s) + u'\n';
}

// What the other computer did in a week: its changes, batch by batch, and the same actions as
// (position in the log, removed, added) for the peer. The other computer holds only the log's
// last lines: the seeded lines' identities are the same everywhere, so its changes name lines of
// the whole log here.
struct Week
{
    std::vector<std::vector<SyncOp>> batches;
    struct Action
    {
        bool append;
        qsizetype fromEnd; // a hand edit's place, counted from the log's end
        qsizetype removed;
        QString added;
    };
    std::vector<Action> actions;
    qsizetype journalBytesEntries = 0;
    qsizetype journalBytesEdits = 0;
};

Week makeWeek(const std::deque<SyncOp>& tailSeed, quint64 epoch, const QDateTime& start, quint32 seed)
{
    Week week;
    LineSequence other(LogKey);
    for (const SyncOp& op : tailSeed)
        other.apply(op);
    FixedClock clock(start);
    HybridClock hlc(clock);
    OpMaker maker(0x0DE5C, epoch, hlc);
    QRandomGenerator random(seed);
    int edits = 0;
    for (int i = 0; i < Entries; ++i) {
        clock.advance(std::chrono::seconds(7 * 24 * 3600 / Entries));
        const QString e = entryAt(i, clock.now());
        auto local = other.edit(other.length(), 0, e, maker);
        week.journalBytesEntries +=
            SyncOpCodec::encode(local.ops, 0x0DE5C, epoch).size() + JournalFormat::FrameSize;
        week.batches.push_back(std::move(local.ops));
        week.actions.push_back({true, 0, 0, e});
        if (i % (Entries / HandEdits) == 0 && edits < HandEdits) {
            // A word typed into a line near the end, as someone corrects the day's notes.
            const QString text = other.text();
            const qsizetype lineStart = text.lastIndexOf(u'\n', text.size() - 2 - random.bounded(20000)) + 1;
            const qsizetype pos = lineStart + 2;
            auto hand = other.edit(pos, 1, u"（訂正）"_s, maker);
            week.journalBytesEdits +=
                SyncOpCodec::encode(hand.ops, 0x0DE5C, epoch).size() + JournalFormat::FrameSize;
            week.batches.push_back(std::move(hand.ops));
            week.actions.push_back({false, text.size() - pos, 1, u"（訂正）"_s});
            ++edits;
        }
    }
    return week;
}

double ms(const QElapsedTimer& t)
{
    return double(t.nsecsElapsed()) / 1e6;
}

struct Folder
{
    qint64 bytes = 0;
    int files = 0;
};
Folder measure(const QString& path)
{
    Folder f;
    QDirIterator it(path, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        f.bytes += it.fileInfo().size();
        ++f.files;
    }
    return f;
}

// One computer through the simulated year: its merge kept between runs, a journal writer and an
// epoch for each day's run, its own journal read back after each append as the program does.
struct YearComputer
{
    YearComputer(const QString& folder, ComputerId id, const QDateTime& start)
        : folder(folder)
        , id(id)
        , clock(start)
        , hlc(clock)
        , merge(DiaryKeys::ofTable(), &hlc)
    {
    }
    void startDay(int day)
    {
        previous = epoch;
        epoch = (quint64(id) << 32) | quint64(day + 1);
        maker = std::make_unique<OpMaker>(id, epoch, hlc);
        writer = std::make_unique<JournalWriter>(folder, id, epoch, previous, clock);
    }
    void endDay() { writer->closeSegment(); }
    void write(const std::vector<SyncOp>& ops) { writer->append(SyncOpCodec::encode(ops, id, epoch)); }
    void read()
    {
        const JournalScan scan = Compaction::scan(folder, progress);
        for (const JournalRecord& r : scan.records) {
            if (const auto ops = SyncOpCodec::decode(r.payload, r.computer, r.epoch))
                merge.apply(*ops);
        }
    }
    void compact()
    {
        read();
        const qint64 now = clock.now().toMSecsSinceEpoch();
        const Compaction::Decision d = Compaction::decide(folder, id, progress, now, Compaction::Policy{});
        std::optional<std::vector<SyncOp>> snapshot;
        if (d.write)
            snapshot = merge.snapshot();
        const Compaction::Outcome outcome =
            Compaction::run(*writer, folder, progress, snapshot, now, {}, d.mark);
        marks += outcome.mark.isEmpty() ? 0 : 1;
        checkpoints += outcome.checkpoint.isEmpty() ? 0 : 1;
        read();
    }
    QString folder;
    ComputerId id;
    FixedClock clock;
    HybridClock hlc;
    DiaryMerge merge;
    quint64 epoch = 0, previous = 0;
    std::unique_ptr<OpMaker> maker;
    std::unique_ptr<JournalWriter> writer;
    JournalProgress progress;
    int checkpoints = 0;
    int marks = 0;
};

struct YearResult
{
    Folder folder;
    int checkpoints = 0;
    int marks = 0;
    qsizetype logBytes = 0;
};

// The desk writes 30 entries and 3 hand edits a day, the laptop 10 and 2; each edit is a word
// of six characters typed key by key into one of the last lines (each key a record, as keys
// typed at a person's pace are). At the end of each day both read everything and, with
// compaction on, do what the program does at its hourly check.
YearResult simulateYear(bool compaction)
{
    QTemporaryDir folder;
    const QDateTime first(QDate(2025, 1, 6), QTime(8, 0), Qt::UTC);
    YearComputer desk(folder.path(), 0xDE5C, first), laptop(folder.path(), 0x1A97, first);
    QRandomGenerator random(20250106);
    const QString word = u"（訂正した）"_s;
    for (int day = 0; day < 250; ++day) {
        const QDateTime morning = first.addDays(day / 5 * 7 + day % 5);
        for (auto [c, entries, edits] : {std::tuple{&desk, 30, 3}, std::tuple{&laptop, 10, 2}}) {
            c->clock.set(morning);
            c->startDay(day);
            c->read();
            LineSequence& log = *c->merge.text(LogKey);
            for (int i = 0; i < entries; ++i) {
                c->clock.advance(std::chrono::seconds(9 * 3600 / entries));
                c->write(log.edit(log.length(), 0, entryAt(i, c->clock.now()), *c->maker).ops);
                if (i % (entries / edits) == 0 && i / (entries / edits) < edits) {
                    const QString text = log.text();
                    const qsizetype line =
                        text.lastIndexOf(u'\n',
                                         text.size() - 2 -
                                             random.bounded(std::min<qsizetype>(text.size() - 1, 2000))) +
                        1;
                    for (qsizetype k = 0; k < word.size(); ++k) {
                        c->clock.advance(std::chrono::seconds(1));
                        c->write(log.edit(line + 2 + k, 0, word.mid(k, 1), *c->maker).ops);
                    }
                }
                c->read();
            }
        }
        for (YearComputer* c : {&desk, &laptop}) {
            c->clock.set(morning.addSecs(10 * 3600));
            c->read();
            if (compaction)
                c->compact();
            c->endDay();
        }
    }
    desk.read();
    laptop.read();
    if (desk.merge.text(LogKey)->text() != laptop.merge.text(LogKey)->text())
        std::fprintf(stderr, "the simulated year's two computers part\n");
    return {measure(folder.path()), desk.checkpoints + laptop.checkpoints, desk.marks + laptop.marks,
            desk.merge.text(LogKey)->text().toUtf8().size()};
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 5;
    qsizetype logMb = 100;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--runs") == 0)
            runs = std::max(1, atoi(argv[i + 1]));
        if (qstrcmp(argv[i], "--log-mb") == 0)
            logMb = std::max(1, atoi(argv[i + 1]));
    }
    // The year first: it needs no log of its own, and its figures do not depend on the machine.
    const YearResult compacted = simulateYear(true);
    const YearResult kept = simulateYear(false);
    std::printf(
        "a simulated year: the log %.2f MB; compacted %.2f MB in %d files (%d checkpoints and %d marks "
        "written), without compaction %.2f MB in %d files\n",
        double(compacted.logBytes) / 1e6, double(compacted.folder.bytes) / 1e6, compacted.folder.files,
        compacted.checkpoints, compacted.marks, double(kept.folder.bytes) / 1e6, kept.folder.files);
    ResultLine::print("Sync: the synced folder after a simulated year of two computers (250 days, 40 entries "
                      "and 5 typed hand edits a day), compacted",
                      "MB", {double(compacted.folder.bytes) / 1e6}, "ratio <= 1",
                      "the same year without compaction", {double(kept.folder.bytes) / 1e6});

    const QString log = BenchLog::make(logMb * 1024 * 1024);
    std::printf("log: %lld MB of UTF-8, %lld characters\n", qlonglong(logMb), qlonglong(log.size()));

    // Turning sync on as the program does: the store's log seeded into a StoreSync, its changes
    // taken part by part and encoded as the journal's records.
    std::vector<double> turnOnMs, turnOnPeakMb, turnOnBeforeMb, turnOnHeldMb;
    std::vector<double> keptMb, wholeMb, loadKeptMs, loadWholeMs, loadKeptPeakMb, loadDecodedPeakMb,
        loadBeforeMb;
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, log);
        store.takeBatch();
        DiaryKeys keys;
        keys.texts = QStringList{LogKey};
        keys.log = LogKey;
        for (int run = 0; run < runs; ++run) {
            FixedClock clock(QDateTime(QDate(2025, 1, 6), QTime(8, 0), Qt::UTC));
            HybridClock hlc(clock);
            OpMaker maker(0x5E1F, 0x2000 + quint64(run), hlc);
            malloc_trim(0);
            resetPeak();
            turnOnBeforeMb.push_back(residentMb("VmRSS"));
            const qint64 heapBefore = heapBytes();
            QElapsedTimer t;
            t.start();
            auto sync = std::make_unique<StoreSync>(store, keys, maker, hlc);
            sync->join();
            // As the session holds them: a few megabytes of records ahead of the writer, which has
            // taken the ones before.
            QList<QByteArray> records;
            qsizetype ahead = 0;
            while (sync->hasChanges()) {
                records << SyncOpCodec::encode(sync->takeChanges(8192), 0x5E1F, 0x2000 + quint64(run));
                ahead += records.constLast().size();
                if (ahead >= 4 * 1024 * 1024) {
                    records.clear();
                    ahead = 0;
                }
            }
            turnOnMs.push_back(ms(t));
            turnOnPeakMb.push_back(residentMb("VmHWM"));
            records.clear();
            turnOnHeldMb.push_back(double(heapBytes() - heapBefore) / (1024 * 1024));

            // The merge kept between runs (sync-merge.bin) and the next run's start from it, beside
            // the same kept with every line's text (as before MergeSnapshot).
            const QByteArray kept = MergeSnapshot::encode(sync->merge(), 0x5E1F, 0x2000 + quint64(run));
            const QByteArray whole =
                SyncOpCodec::encode(sync->merge().snapshot(), 0x5E1F, 0x2000 + quint64(run));
            keptMb.push_back(double(kept.size()) / 1e6);
            wholeMb.push_back(double(whole.size()) / 1e6);
            sync.reset();
            const auto storedText = [&](const QString& key) {
                return store.storedText(key).value_or(QString());
            };
            // As the session reads it: checked whole, then taken a slice at a time.
            malloc_trim(0);
            resetPeak();
            loadBeforeMb.push_back(residentMb("VmRSS"));
            t.restart();
            {
                MergeSnapshot::Reader reader(kept, 0x5E1F, 0x2000 + quint64(run), storedText);
                if (!reader.check()) {
                    std::fprintf(stderr, "the kept merge does not read back\n");
                    return 1;
                }
                StoreSync again(store, keys, maker, hlc);
                again.resume([&](std::vector<SyncOp>& out, size_t most) { return reader.next(out, most); });
                loadKeptMs.push_back(ms(t));
                loadKeptPeakMb.push_back(residentMb("VmHWM"));
                if (again.hasChanges() || again.merge().text(LogKey)->text() != log) {
                    std::fprintf(stderr, "the kept merge does not read back as the log\n");
                    return 1;
                }
            }
            // The same decoded whole before the merge takes it (as the session did before).
            malloc_trim(0);
            resetPeak();
            {
                const auto ops = MergeSnapshot::decode(kept, 0x5E1F, 0x2000 + quint64(run), storedText);
                StoreSync again(store, keys, maker, hlc);
                again.resume(*ops);
                loadDecodedPeakMb.push_back(residentMb("VmHWM"));
            }
            malloc_trim(0);
            t.restart();
            {
                const auto ops =
                    SyncOpCodec::decode(QByteArrayView(whole).sliced(1), 0x5E1F, 0x2000 + quint64(run));
                StoreSync again(store, keys, maker, hlc);
                again.resume(*ops);
                loadWholeMs.push_back(ms(t));
            }
        }
    }
    malloc_trim(0);

    // Here: the store and the merge both hold the log, seeded as when sync is turned on.
    PrefStore here;
    here.setText(Keys::ActivityLog, log);
    here.takeBatch();
    const qint64 before = heapBytes();
    QElapsedTimer seeding;
    seeding.start();
    LineSequence merged(LogKey);
    // As StoreSync keeps it: lines read from the store's text where both show the same.
    merged.setTextSource(
        [&here](qsizetype pos, qsizetype length) { return here.textMid(Keys::ActivityLog, pos, length); });
    // A slice at a time, each settled, as StoreSync::join() seeds.
    {
        LineSequence::Seeder seeder(LogKey, log, SeedOrder::ByEntryTime);
        std::vector<SyncOp> slice;
        for (bool more = true; more;) {
            slice.clear();
            more = seeder.next(slice, 16384);
            for (const SyncOp& op : slice)
                merged.apply(op);
            merged.settle();
        }
        merged.compact();
    }
    const double seedMs = ms(seeding);
    const qsizetype lines = merged.lineCount();
    const qsizetype compactLines = merged.compactCount();
    const qint64 after = heapBytes();
    // The other computer holds the log's last lines only: seeded lines have the same identities
    // everywhere, so its changes name lines of the whole log here.
    std::deque<SyncOp> tailSeed;
    {
        LineSequence::Seeder seeder(LogKey, log, SeedOrder::ByEntryTime);
        std::vector<SyncOp> slice;
        for (bool more = true; more;) {
            slice.clear();
            more = seeder.next(slice, 16384);
            for (SyncOp& op : slice) {
                tailSeed.push_back(std::move(op));
                if (tailSeed.size() > 4000)
                    tailSeed.pop_front();
            }
        }
    }
    if (merged.text() != log) {
        std::fprintf(stderr, "the seeded log does not read back as the log\n");
        return 1;
    }
    // The peer: the same log in a store of its own, written by the buttons.
    PrefStore peer;
    peer.setText(Keys::ActivityLog, log);
    peer.takeBatch();
    // Each store shown in the panel's log editor, as in the program: an entry costs its editor too.
    BoundTextEdit hereEditor(here, Keys::ActivityLog), peerEditor(peer, Keys::ActivityLog);
    for (BoundTextEdit* editor : {&hereEditor, &peerEditor}) {
        editor->resize(600, 400);
        editor->show();
    }
    QApplication::processEvents();

    std::vector<double> mergeMs, readMs, buttonsMs, syncedButtonsMs;
    qsizetype entryBytes = 0, editBytes = 0;
    QTemporaryDir folder;
    SystemClock wall;
    for (int run = 0; run < runs; ++run) {
        const quint64 epoch = 0x1000 + quint64(run);
        const QDateTime start = QDateTime(QDate(2025, 1, 6), QTime(8, 0), Qt::UTC).addDays(7 * run);
        const Week week = makeWeek(tailSeed, epoch, start, quint32(run));
        entryBytes = week.journalBytesEntries;
        editBytes = week.journalBytesEdits;
        {
            // The other computer's journal as it arrives in the synced folder.
            JournalWriter writer(folder.path(), 0x0DE5C, epoch, 0, wall, JournalLimits{});
            QList<QByteArray> records;
            for (const auto& batch : week.batches)
                records << SyncOpCodec::encode(batch, 0x0DE5C, epoch);
            writer.append(records);
            writer.closeSegment();
        }
        static JournalProgress progress;
        QElapsedTimer t;
        t.start();
        const JournalScan scan = JournalReader::scan(folder.path(), 0x5E1F, progress);
        std::vector<std::vector<SyncOp>> decoded;
        for (const JournalRecord& record : scan.records)
            decoded.push_back(*SyncOpCodec::decode(record.payload, record.computer, record.epoch));
        readMs.push_back(ms(t));
        std::vector<TextEdit> edits;
        for (const auto& ops : decoded) {
            for (const SyncOp& op : ops) {
                edits.clear();
                merged.apply(op, &edits);
                for (const TextEdit& e : edits)
                    here.editText(Keys::ActivityLog, e.pos, e.removed, e.added);
            }
        }
        merged.settle();
        here.takeBatch();
        QApplication::processEvents();
        mergeMs.push_back(ms(t));

        t.restart();
        for (const Week::Action& a : week.actions) {
            if (a.append)
                peer.appendText(Keys::ActivityLog, a.added);
            else
                peer.editText(Keys::ActivityLog, peer.textLength(Keys::ActivityLog) - a.fromEnd, a.removed,
                              a.added);
        }
        peer.takeBatch();
        QApplication::processEvents();
        buttonsMs.push_back(ms(t));

        // The same made here with sync on: the store's edit, then the merge's changes and bytes.
        FixedClock clock(start.addDays(7));
        HybridClock hlc(clock);
        OpMaker maker(0x5E1F, epoch + 0x100, hlc);
        t.restart();
        for (const Week::Action& a : week.actions) {
            const qsizetype pos = a.append ? here.textLength(Keys::ActivityLog)
                                           : here.textLength(Keys::ActivityLog) - a.fromEnd;
            const QString removedText = here.textMid(Keys::ActivityLog, pos, a.removed);
            here.editText(Keys::ActivityLog, pos, a.removed, a.added);
            const auto local = merged.edited(pos, removedText, a.added, maker);
            merged.settle();
            const QByteArray bytes = SyncOpCodec::encode(local.ops, 0x5E1F, epoch + 0x100);
            if (bytes.isEmpty() || !local.corrections.empty()) {
                std::fprintf(stderr, "the merge did not take an edit as made here\n");
                if (qEnvironmentVariableIsSet("BENCH_SYNC_DEBUG")) {
                    const TextEdit& c = local.corrections.front();
                    std::fprintf(stderr, "append=%d pos=%lld removed=%lld corr=%lld,%lld [%s] around [%s]\n",
                                 a.append, qlonglong(pos), qlonglong(a.removed), qlonglong(c.pos),
                                 qlonglong(c.removed), qPrintable(c.added),
                                 qPrintable(here.textMid(Keys::ActivityLog, c.pos - 60, 200)));
                }
                return 1;
            }
        }
        here.takeBatch();
        QApplication::processEvents();
        syncedButtonsMs.push_back(ms(t));
    }
    if (here.text(Keys::ActivityLog) != merged.text()) {
        std::fprintf(stderr, "the store and the merge part\n");
        return 1;
    }

    ResultLine::print("Sync: merging a week from another computer (400 entries, 50 hand edits) into a " +
                          std::to_string(logMb) + " MB log",
                      "ms", mergeMs, "ratio <= 2", "the same made here by the buttons", buttonsMs);
    ResultLine::print("Sync: of the merge, reading the journal and decoding its changes", "ms", readMs, "-");
    ResultLine::print("Sync: the same week made here with sync on (store, merge, changes' bytes)", "ms",
                      syncedButtonsMs, "-", "the same without sync", buttonsMs);
    ResultLine::print("Sync: journal bytes per entry", "bytes", {double(entryBytes) / Entries}, "-");
    ResultLine::print("Sync: journal bytes per hand edit", "bytes", {double(editBytes) / HandEdits}, "-");
    ResultLine::print("Sync: seeding the merge from a " + std::to_string(logMb) + " MB log (turning sync on)",
                      "ms", {seedMs}, "-");
    ResultLine::print("Sync: turning sync on with a " + std::to_string(logMb) +
                          " MB log (seeding, its changes encoded for the journal)",
                      "ms", turnOnMs, "-");
    ResultLine::print("Sync: turning sync on with a " + std::to_string(logMb) + " MB log, peak resident size",
                      "MB", turnOnPeakMb, "-", "the resident size before", turnOnBeforeMb);
    ResultLine::print("Sync: turning sync on with a " + std::to_string(logMb) +
                          " MB log, memory the merge holds afterwards",
                      "MiB", turnOnHeldMb, "-");
    ResultLine::print("Sync: the merge kept between runs (sync-merge.bin) for a " + std::to_string(logMb) +
                          " MB log",
                      "MB", keptMb, "-", "every line's text kept", wholeMb);
    ResultLine::print(
        "Sync: the next run's start from the kept merge (read, checked against the store, resumed)", "ms",
        loadKeptMs, "-", "from every line's text kept", loadWholeMs);
    ResultLine::print("Sync: the next run's start from the kept merge, peak resident size", "MB",
                      loadKeptPeakMb, "-", "the kept merge decoded whole first", loadDecodedPeakMb);
    ResultLine::print("Sync: the resident size before the next run's start from the kept merge", "MB",
                      loadBeforeMb, "-");
    std::printf("lines: %lld, of them compact: %lld\n", qlonglong(lines), qlonglong(compactLines));
    ResultLine::print("Sync: memory the merge takes per line of the log", "bytes",
                      {double(after - before) / double(std::max<qsizetype>(1, lines))}, "-");
    ResultLine::print("Sync: memory the merge takes for a " + std::to_string(logMb) + " MB log", "MiB",
                      {double(after - before) / (1024 * 1024)}, "-");
    return 0;
}
