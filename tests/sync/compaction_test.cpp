// Compaction: computers on one plain folder write checkpoints and remove what every computer with
// a folder has read. Whatever was compacted away, a computer new to the folder, one that was away
// while it happened, and one retired and come back all end with the same text as the others,
// every entry once. QT_SYNC_SEED replays a randomised run.
#include "sync/compaction.h"
#include "sync/diarymerge.h"
#include "sync/storesync.h"
#include "sync/syncsession.h"

#include "base/prefkeys.h"
#include "base/prefstore.h"

#include "support/courier.h"
#include "support/fixedclock.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString Log = u"StringKeyST90"_s;

QDateTime start()
{
    return QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
}

// Compacting whenever anything was read or written since: the policy's figures are the program's
// business; here every chance to remove something is taken.
Compaction::Policy eager()
{
    Compaction::Policy p;
    p.every = std::chrono::milliseconds(0);
    p.atLeastBytes = 1;
    return p;
}

qint64 folderBytes(const QString& folder)
{
    qint64 bytes = 0;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        bytes += it.fileInfo().size();
    }
    return bytes;
}

// A computer on the shared folder: its merge, its journal, how far it read the folder.
struct Computer
{
    Computer(const QString& folder, ComputerId id, quint64 epoch)
        : folder(folder)
        , clock(start())
        , hlc(clock)
        , maker(id, epoch, hlc)
        , merge(DiaryKeys::ofTable(), &hlc)
        , writer(folder, id, epoch, 0, clock, limits())
    {
    }
    static JournalLimits limits()
    {
        JournalLimits l;
        l.segmentBytes = 500; // a few records a segment: many segments to cover and remove
        return l;
    }
    ComputerId id() const { return maker.computer(); }
    // Written, then read back, as the program reads its own journal after each append.
    bool write(const std::vector<SyncOp>& ops, bool readBack = true)
    {
        if (ops.empty())
            return true;
        if (!writer.append(SyncOpCodec::encode(ops, maker.computer(), maker.epoch())).ok())
            return false;
        return !readBack || read() >= 0;
    }
    bool append(const QString& line)
    {
        clock.advance(std::chrono::minutes(3));
        LineSequence& text = *merge.text(Log);
        return write(text.edit(text.length(), 0, line, maker).ops);
    }
    // A word typed into a line, one key a record, as the program writes a key typed alone.
    bool type(qsizetype at, const QString& word)
    {
        for (qsizetype i = 0; i < word.size(); ++i) {
            clock.advance(std::chrono::seconds(1));
            // (Read back once the word is typed: what another computer did would move the place.)
            if (!write(merge.text(Log)->edit(at + i, 0, word.mid(i, 1), maker).ops, false))
                return false;
        }
        return read() >= 0;
    }
    bool removeLine(qsizetype lineStart, qsizetype length)
    {
        return write(merge.text(Log)->edit(lineStart, length, QString(), maker).ops);
    }
    // Reads the whole folder as the program does; the changes handed on, or -1 on damage.
    int read()
    {
        const JournalScan scan = Compaction::scan(folder, progress);
        if (!scan.skipped.empty()) {
            qWarning() << "passed over" << scan.skipped.front().file << scan.skipped.front().offset;
            return -1;
        }
        int changes = 0;
        for (const JournalRecord& r : scan.records) {
            const auto ops = SyncOpCodec::decode(r.payload, r.computer, r.epoch);
            if (!ops)
                return -1;
            merge.apply(*ops);
            changes += int(ops->size());
        }
        return changes;
    }
    // What the program does at its compaction's check: everything read first, as the session's
    // own journal is read back after each append.
    Compaction::Outcome compact(const Compaction::Policy& policy = eager())
    {
        read();
        const Compaction::Decision decision =
            Compaction::decide(folder, id(), progress, clock.now().toMSecsSinceEpoch(), policy);
        std::optional<std::vector<SyncOp>> snapshot;
        if (decision.write)
            snapshot = merge.snapshot();
        Compaction::Outcome outcome = Compaction::run(writer, folder, progress, snapshot,
                                                      clock.now().toMSecsSinceEpoch(), {}, decision.mark);
        read();
        return outcome;
    }
    QString text() const { return merge.text(Log)->text(); }

    QString folder;
    FixedClock clock;
    HybridClock hlc;
    OpMaker maker;
    DiaryMerge merge;
    JournalWriter writer;
    JournalProgress progress;
};

// Every entry in `text` once, in the order given.
bool eachOnce(const QString& text, const QStringList& entries)
{
    qsizetype last = -1;
    for (const QString& e : entries) {
        if (text.count(e) != 1) {
            qWarning().noquote() << e.trimmed() << "appears" << text.count(e) << "times in\n" << text;
            return false;
        }
        const qsizetype at = text.indexOf(e);
        if (at < last) {
            qWarning().noquote() << e.trimmed() << "out of order in\n" << text;
            return false;
        }
        last = at;
    }
    return true;
}

QStringList filesOf(const QString& folder, ComputerId computer)
{
    return QDir(folder + u'/' + JournalFormat::computerFolderName(computer))
        .entryList(QDir::Files, QDir::Name);
}
} // namespace

class CompactionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two computers keep writing and compacting; each one's folder comes down to its newest
    // checkpoint and what came after. A computer new to the folder reads the newest checkpoint
    // and the rest, not the changes that made them, and shows the same.
    void twoComputersAndANewcomer()
    {
        QTemporaryDir shared;
        Computer desk(shared.path(), 0xD, 0xDE), laptop(shared.path(), 0x1A, 0x1A);
        QStringList entries;
        for (int round = 0; round < 4; ++round) {
            for (int i = 0; i < 10; ++i) {
                const QString d = u"机%1-%2\n"_s.arg(round).arg(i), l = u"膝%1-%2\n"_s.arg(round).arg(i);
                QVERIFY(desk.append(d));
                laptop.clock.set(desk.clock.now().addSecs(60 - 180));
                QVERIFY(laptop.append(l));
                entries << d << l;
            }
            QVERIFY(desk.type(0, u"メモ"_s));
            QVERIFY(desk.compact().result.ok());
            QVERIFY(laptop.compact().result.ok());
            QVERIFY(desk.compact().result.ok());
            QVERIFY(desk.read() >= 0 && laptop.read() >= 0);
            QCOMPARE(desk.text(), laptop.text());
        }
        QVERIFY(eachOnce(desk.text(), entries));
        // What is left of each: its newest checkpoint or mark, and the segments since, fewer than a
        // checkpoint's worth; the first segments are gone.
        for (const ComputerId id : {ComputerId(0xD), ComputerId(0x1A)}) {
            const QStringList files = filesOf(shared.path(), id);
            QVERIFY2(files.size() <= 6 &&
                         !files.contains(JournalFormat::segmentName(id == 0xD ? 0xDE : 0x1A, 0)),
                     qPrintable(files.join(u' ')));
        }

        // Up to date, a computer passes the other's new checkpoint over: nothing in it is new.
        // (As many as the checkpoint is large: one is written only when it lets go as much.)
        for (int i = 0; i < 100; ++i) {
            entries << u"後から%1\n"_s.arg(i);
            QVERIFY(desk.append(entries.back()));
        }
        QVERIFY(laptop.read() > 0);
        QVERIFY(!desk.compact().checkpoint.isEmpty());
        QCOMPARE(laptop.read(), 0);

        Computer newcomer(shared.path(), 0x3, 0x33);
        QVERIFY(Compaction::startFromNewest(shared.path(), newcomer.progress));
        const int changes = newcomer.read();
        QCOMPARE(newcomer.text(), laptop.text());
        QVERIFY(eachOnce(newcomer.text(), entries));
        // One snapshot's changes and what came after it, not both checkpoints' nor every entry's.
        QVERIFY2(changes <= int(desk.merge.snapshot().size()) + 4, qPrintable(QString::number(changes)));
    }

    // A computer whose folder stays holds back what it has not read, however long it is silent;
    // once its folder is removed (retired), the others compact without it, and what it wrote that
    // they read lives on in their checkpoints.
    void silentHoldsBackUntilRetired()
    {
        QTemporaryDir shared;
        Computer desk(shared.path(), 0xD, 0xDE), laptop(shared.path(), 0x1A, 0x1A),
            old(shared.path(), 0x01, 0x01);
        QVERIFY(old.append(u"古いPC\n"_s));
        QVERIFY(old.compact().result.ok());
        QStringList entries{u"古いPC\n"_s};
        for (int i = 0; i < 12; ++i) {
            entries << u"机%1\n"_s.arg(i);
            QVERIFY(desk.append(entries.back()));
        }
        for (int i = 0; i < 3; ++i) {
            QVERIFY(desk.compact().result.ok());
            QVERIFY(laptop.compact().result.ok());
        }
        // The old computer never read the desk's entries: they all stay.
        const QStringList held = filesOf(shared.path(), 0xD);
        QVERIFY2(held.size() >= 3 && held.contains(JournalFormat::segmentName(0xDE, 0)),
                 qPrintable(held.join(u' ')));
        QVERIFY(Compaction::removable(shared.path(), 0xD, 0xDE, desk.progress).isEmpty());

        // Retired: its folder removed, as the manual says.
        QVERIFY(QDir(shared.filePath(JournalFormat::computerFolderName(0x01))).removeRecursively());
        QVERIFY(desk.compact().result.ok());
        QVERIFY(laptop.compact().result.ok());
        QVERIFY(desk.compact().result.ok());
        QVERIFY2(!filesOf(shared.path(), 0xD).contains(JournalFormat::segmentName(0xDE, 0)),
                 qPrintable(filesOf(shared.path(), 0xD).join(u' ')));
        Computer newcomer(shared.path(), 0x3, 0x33);
        QVERIFY(Compaction::startFromNewest(shared.path(), newcomer.progress));
        QVERIFY(newcomer.read() > 0);
        QCOMPARE(newcomer.text(), desk.text());
        QVERIFY(eachOnce(newcomer.text(), entries));
    }

    // Away (its folder not in the others' view: a computer whose sync engine has not delivered
    // it yet) while the others compact past segments it never read; it converges from their
    // checkpoints, and what it wrote meanwhile reaches them.
    void awayWhileCompactedAway()
    {
        QTemporaryDir shared, away;
        Computer desk(shared.path(), 0xD, 0xDE), laptop(shared.path(), 0x1A, 0x1A);
        Computer returning(shared.path(), 0x7, 0x77);
        QStringList entries;
        entries << u"最初\n"_s;
        QVERIFY(desk.append(entries.back()));
        QVERIFY(returning.read() > 0);
        QVERIFY(returning.append(u"戻る前\n"_s));
        entries << u"戻る前\n"_s;
        QVERIFY(desk.read() > 0);
        const QString mine = shared.filePath(JournalFormat::computerFolderName(0x7));
        QVERIFY(QDir().rename(mine, away.filePath(u"mine"_s)));
        for (int i = 0; i < 10; ++i) {
            entries << u"机%1\n"_s.arg(i) << u"膝%1\n"_s.arg(i);
            QVERIFY(desk.append(entries[entries.size() - 2]));
            laptop.clock.set(desk.clock.now().addSecs(30 - 180));
            QVERIFY(laptop.append(entries.back()));
            if (i % 3 == 2) {
                QVERIFY(desk.compact().result.ok());
                QVERIFY(laptop.compact().result.ok());
            }
        }
        QVERIFY(desk.compact().result.ok());
        // The segments the returning computer read are gone, and so are some it never read.
        QVERIFY(!filesOf(shared.path(), 0xD).contains(JournalFormat::segmentName(0xDE, 0)));

        QVERIFY(QDir().rename(away.filePath(u"mine"_s), mine));
        returning.clock.set(desk.clock.now());
        const int before = returning.read(); // the others' checkpoints and what came after them
        QVERIFY(before > 0);
        QVERIFY(returning.append(u"戻った\n"_s));
        entries << u"戻った\n"_s;
        QVERIFY(desk.read() >= 0 && laptop.read() >= 0);
        QCOMPARE(returning.text(), desk.text());
        QCOMPARE(laptop.text(), desk.text());
        QVERIFY(eachOnce(desk.text(), entries));
    }

    // Retired while it was away, with entries nobody read: its folder is gone, so its changes are
    // in no file. It writes a checkpoint at once, and the others take what they never saw.
    void retiredWhileAwayComesBack()
    {
        QTemporaryDir shared;
        Computer desk(shared.path(), 0xD, 0xDE), laptop(shared.path(), 0x1A, 0x1A);
        QVERIFY(desk.append(u"机\n"_s));
        QVERIFY(laptop.read() > 0);
        QVERIFY(laptop.append(u"膝、誰も読まない\n"_s));
        QVERIFY(QDir(shared.filePath(JournalFormat::computerFolderName(0x1A))).removeRecursively());
        QVERIFY(desk.compact().result.ok());
        QVERIFY(desk.append(u"机、その後\n"_s));
        QVERIFY(desk.compact().result.ok());

        QVERIFY(laptop.read() > 0);
        const Compaction::Decision decision =
            Compaction::decide(shared.path(), 0x1A, laptop.progress, laptop.clock.now().toMSecsSinceEpoch(),
                               Compaction::Policy{});
        QVERIFY2(decision.write && decision.forced, qPrintable(decision.why));
        QVERIFY(!laptop.compact(Compaction::Policy{}).checkpoint.isEmpty());
        QVERIFY(desk.read() > 0);
        QCOMPARE(desk.text(), laptop.text());
        QVERIFY(eachOnce(desk.text(), {u"机\n"_s, u"膝、誰も読まない\n"_s, u"机、その後\n"_s}));
        // Nothing more to force: the checkpoint carries it.
        QVERIFY(!Compaction::decide(shared.path(), 0x1A, laptop.progress,
                                    laptop.clock.now().toMSecsSinceEpoch(), Compaction::Policy{})
                     .forced);
    }

    // The policy: a checkpoint no more often than `every`, not while another computer has not read
    // the last one, and not before the segments it lets go outweigh it.
    void policy()
    {
        QTemporaryDir shared;
        Computer desk(shared.path(), 0xD, 0xDE), laptop(shared.path(), 0x1A, 0x1A);
        Compaction::Policy daily;
        daily.atLeastBytes = 10000;
        QVERIFY(laptop.append(u"膝\n"_s)); // a folder of its own: it counts
        for (int i = 0; i < 5; ++i)
            QVERIFY(desk.append(u"机%1\n"_s.arg(i)));
        QVERIFY(laptop.read() > 0 && desk.read() >= 0);
        const auto decide = [&](Computer& c) {
            return Compaction::decide(shared.path(), c.id(), c.progress, c.clock.now().toMSecsSinceEpoch(),
                                      daily);
        };
        QVERIFY2(!decide(desk).write, qPrintable(decide(desk).why)); // too little to let go
        for (int i = 5; i < 240; ++i)
            QVERIFY(desk.append(u"机%1\n"_s.arg(i)));
        QVERIFY(desk.read() >= 0);
        QVERIFY2(decide(desk).write, qPrintable(decide(desk).why));
        QVERIFY(!desk.compact(daily).checkpoint.isEmpty());
        for (int i = 240; i < 480; ++i)
            QVERIFY(desk.append(u"机%1\n"_s.arg(i)));
        QVERIFY(desk.read() >= 0);
        QVERIFY(!decide(desk).write); // within the day
        desk.clock.advance(std::chrono::hours(25));
        QVERIFY2(!decide(desk).write, qPrintable(decide(desk).why)); // the laptop has not read it
        QVERIFY(laptop.read() > 0);
        // Its own journal is small: it says what it read in a mark, not a checkpoint.
        const Compaction::Outcome said = laptop.compact(daily);
        QVERIFY(said.checkpoint.isEmpty() && !said.mark.isEmpty());
        QVERIFY(desk.read() >= 0);
        QVERIFY2(decide(desk).write, qPrintable(decide(desk).why));
    }

    void randomised_data()
    {
        QTest::addColumn<bool>("courier");
        QTest::newRow("one plain folder, computers away") << false;
        QTest::newRow("a view each, carried by a courier") << true;
    }
    void randomised()
    {
        QFETCH(bool, courier);
        const QByteArray seedText = qgetenv("QT_SYNC_SEED");
        const quint32 first = seedText.isEmpty() ? QRandomGenerator::global()->generate() : seedText.toUInt();
        const int runs = seedText.isEmpty() ? 25 : 1;
        qInfo("QT_SYNC_SEED=%u (first of %d)", first, runs);
        Tally tally;
        for (int run = 0; run < runs; ++run) {
            if (!randomRun(first + quint32(run), courier, tally))
                QFAIL(qPrintable(u"failed with QT_SYNC_SEED=%1"_s.arg(first + quint32(run))));
        }
        qInfo("%d checkpoints, %d segments removed, %d computers joined, %d away", tally.checkpoints,
              tally.removed, tally.newcomers, tally.away);
        // The runs did what they claim to test.
        if (runs > 1) {
            QVERIFY(tally.checkpoints > runs && tally.removed > 0 && tally.newcomers > 0);
            QVERIFY(courier || tally.away > 0);
        }
    }

    // The program's side: two sessions compact on their own, after their first scan and when
    // asked; a session new to the folder then starts from a checkpoint, and a restart after
    // compaction takes up where it was.
    void sessions()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        struct Side
        {
            Side(const QString& dir, const QString& name)
                : dataDir(dir)
                , clock(start())
                , name(name)
            {
                QDir().mkpath(dir);
            }
            void open()
            {
                SyncSession::Options options;
                options.scanEvery = std::chrono::hours(1);
                options.compactCheckEvery = std::chrono::hours(1);
                options.compaction = eager();
                session = std::make_unique<SyncSession>(store, dataDir, clock, name, options);
                session->start();
            }
            bool written()
            {
                return QTest::qWaitFor([this] { return session->isWritten(); }, 60000);
            }
            bool compact()
            {
                if (!written())
                    return false;
                session->scanNow();
                if (!written())
                    return false;
                QSignalSpy done(session.get(), &SyncSession::compacted);
                session->compactNow();
                return done.wait(60000);
            }
            QString dataDir;
            FixedClock clock;
            QString name;
            PrefStore store;
            std::unique_ptr<SyncSession> session;
        };
        Side desk(work.filePath(u"desk"_s), u"机のPC"_s), laptop(work.filePath(u"laptop"_s), u"ノートPC"_s);
        desk.open();
        laptop.open();
        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        QStringList entries;
        for (int i = 0; i < 20; ++i) {
            desk.clock.set(start().addSecs(120 * i));
            laptop.clock.set(start().addSecs(120 * i + 60));
            entries << u"机%1\n"_s.arg(i) << u"膝%1\n"_s.arg(i);
            desk.store.appendText(Keys::ActivityLog, entries[entries.size() - 2]);
            laptop.store.appendText(Keys::ActivityLog, entries.back());
            if (i % 5 == 4) {
                QVERIFY(desk.compact());
                QVERIFY(laptop.compact());
            }
        }
        QVERIFY(desk.compact() && laptop.compact() && desk.compact());
        QCOMPARE(desk.store.text(Keys::ActivityLog), laptop.store.text(Keys::ActivityLog));
        QVERIFY(eachOnce(desk.store.text(Keys::ActivityLog), entries));
        QVERIFY(!Checkpoint::find(shared).empty());
        const std::optional<SyncIdentity> deskIdentity =
            SyncIdentity::restore(QByteArray::fromBase64(desk.store.text(Keys::SyncComputer).toLatin1()));
        QVERIFY(deskIdentity);
        // The desk's first segment (its join) is gone: both checkpoints cover it.
        QVERIFY(!filesOf(shared, deskIdentity->computer).isEmpty());
        QVERIFY(!filesOf(shared, deskIdentity->computer)
                     .contains(JournalFormat::segmentName(deskIdentity->epochs.front(), 0)));

        // A restart after compaction: nothing twice, and it goes on.
        desk.session.reset();
        desk.open();
        desk.clock.set(start().addSecs(7200));
        desk.store.appendText(Keys::ActivityLog, u"再起動後\n"_s);
        entries << u"再起動後\n"_s;
        QVERIFY(desk.compact() && laptop.compact());
        QCOMPARE(laptop.store.text(Keys::ActivityLog), desk.store.text(Keys::ActivityLog));
        QVERIFY(eachOnce(laptop.store.text(Keys::ActivityLog), entries));

        // A third computer joins with an empty diary: it starts from a checkpoint.
        Side third(work.filePath(u"third"_s), u"三台目"_s);
        third.open();
        third.session->setFolder(shared);
        QVERIFY(third.written());
        third.session->scanNow();
        QCOMPARE(third.store.text(Keys::ActivityLog), desk.store.text(Keys::ActivityLog));
    }

    // A checkpoint's packed records: a whole one reads as its changes; one that claims more than
    // a record may hold, or does not unpack whole, is damage, passed over, and the rest is read.
    void packedRecords_data()
    {
        QTest::addColumn<int>("damage");
        QTest::newRow("whole") << 0;
        QTest::newRow("claims a gigabyte") << 1;
        QTest::newRow("cut short") << 2;
        QTest::newRow("claims a byte less") << 3;
    }
    void packedRecords()
    {
        QFETCH(int, damage);
        QTemporaryDir shared;
        Computer desk(shared.path(), 0xD, 0xDE);
        LineSequence& text = *desk.merge.text(Log);
        const QByteArray changes = SyncOpCodec::encode(text.edit(0, 0, u"机\n"_s, desk.maker).ops, 0xD, 0xDE);
        QByteArray packed = JournalFormat::pack(changes);
        QCOMPARE(JournalFormat::unpack(QByteArrayView(packed).sliced(1)), std::optional(changes.sliced(1)));
        if (damage == 1)
            packed[1] = char(0x40);
        if (damage == 2)
            packed.chop(3);
        if (damage == 3)
            packed[4] = char(quint8(packed[4]) - 1);
        const QByteArray after =
            SyncOpCodec::encode(text.edit(text.length(), 0, u"後\n"_s, desk.maker).ops, 0xD, 0xDE);
        QVERIFY(desk.writer.append(QList<QByteArray>{packed, after}).ok());
        Computer reader(shared.path(), 0x3, 0x33);
        const JournalScan scan = Compaction::scan(shared.path(), reader.progress);
        QCOMPARE(scan.records.size(), size_t(damage == 0 ? 2 : 1));
        QCOMPARE(scan.skipped.size(), size_t(damage == 0 ? 0 : 1));
        if (damage != 0)
            QCOMPARE(scan.skipped.front().reason, JournalSkip::DamagedRecord);
        for (const JournalRecord& r : scan.records)
            reader.merge.apply(*SyncOpCodec::decode(r.payload, r.computer, r.epoch));
        QCOMPARE(reader.text(), damage == 0 ? u"机\n後\n"_s : u"後\n"_s);
    }

    // kill -9 in the middle of a compaction, at each step: nothing announced is lost, no file
    // is misread (a reader that had read everything, a computer new to the folder), and the
    // program started again compacts to the end.
    void killedWhileCompacting_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("checkpoint in its temporary file") << u"temporary"_s;
        QTest::newRow("checkpoint at its name") << u"renamed"_s;
        QTest::newRow("between two removals") << u"removing"_s;
    }
    void killedWhileCompacting()
    {
        QFETCH(QString, step);
        QTemporaryDir shared;
        QProcess child;
        child.start(QStringLiteral(COMPACTIONCHILD_PATH), {shared.path(), step});
        QVERIFY(child.waitForStarted());
        QStringList entries;
        const auto waitFor = [&](const QByteArray& line) {
            for (;;) {
                while (child.canReadLine()) {
                    const QByteArray got = child.readLine().trimmed();
                    if (got.startsWith("announced "))
                        entries << u"記録%1\n"_s.arg(QString::fromLatin1(got.mid(10)));
                    if (got == line)
                        return true;
                }
                if (!child.waitForReadyRead(60000))
                    return false;
            }
        };
        QVERIFY(waitFor("ready"));
        QCOMPARE(entries.size(), 40);
        Computer before(shared.path(), 0x3, 0x33);
        QVERIFY(before.read() > 0);
        QVERIFY(eachOnce(before.text(), entries));
        const QStringList segments = filesOf(shared.path(), 0x1A2B3C4D5E6F7081);

        child.write("c\n");
        QVERIFY(waitFor("gate " + step.toLatin1()));
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);

        const std::vector<Checkpoint::Found> found = Checkpoint::find(shared.path());
        QCOMPARE(found.size(), size_t(step == u"temporary"_s ? 0 : 1));
        const QStringList left = filesOf(shared.path(), 0x1A2B3C4D5E6F7081);
        if (step == u"removing"_s)
            QCOMPARE(left.size(), segments.size() + 1 - 1); // one removed before the kill
        else
            QCOMPARE(left.size(), segments.size() + (step == u"renamed"_s ? 1 : 0));
        QCOMPARE(before.read(), 0);
        QVERIFY(eachOnce(before.text(), entries));
        Computer newcomer(shared.path(), 0x4, 0x44);
        QCOMPARE(Compaction::startFromNewest(shared.path(), newcomer.progress), step != u"temporary"_s);
        QVERIFY(newcomer.read() > 0);
        QCOMPARE(newcomer.text(), before.text());

        // Started again (a new run of the same computer): it reads its folder and compacts to the end.
        Computer again(shared.path(), 0x1A2B3C4D5E6F7081, 0xC1);
        Compaction::startFromNewest(shared.path(), again.progress);
        QVERIFY(again.read() > 0);
        QCOMPARE(again.text(), before.text());
        // Nothing new since a checkpoint that reached its name: only the removals are left to do.
        const Compaction::Outcome outcome = again.compact();
        QVERIFY(outcome.result.ok());
        QCOMPARE(outcome.checkpoint.isEmpty(), step != u"temporary"_s);
        const std::vector<Checkpoint::Found> kept = Checkpoint::find(shared.path());
        QCOMPARE(kept.size(), size_t(1));
        QCOMPARE(QDir(shared.filePath(JournalFormat::computerFolderName(0x1A2B3C4D5E6F7081)))
                     .entryList(QDir::Files | QDir::Hidden),
                 QStringList{kept.front().file.section(u'/', 1)});
        Computer later(shared.path(), 0x5, 0x55);
        QVERIFY(Compaction::startFromNewest(shared.path(), later.progress));
        QVERIFY(later.read() > 0);
        QCOMPARE(later.text(), before.text());
        QCOMPARE(before.read(), 0);
    }

private:
    struct Tally
    {
        int checkpoints = 0;
        int removed = 0;
        int newcomers = 0;
        int away = 0;
    };

    // One run: 2-3 computers, more joining on the way, writing, typing, removing hand lines,
    // reading and compacting at random. On one plain folder (`courier` false), where a computer's
    // folder is now and then out of the others' view (its engine has not delivered it); or each
    // computer on a view of its own, a courier carrying files between the views partly, twice,
    // late, out of order, deletions too. In the end every computer shows the same text, every
    // entry once, and so does a computer new to the folder.
    bool randomRun(quint32 seed, bool courier, Tally& tally)
    {
        QRandomGenerator random(seed);
        QTemporaryDir root, aside;
        const int count = 2 + int(random.bounded(2));
        const int most = count + 2;
        QStringList views;
        for (int i = 0; i < most; ++i) {
            views << (courier ? root.filePath(u"view%1"_s.arg(i)) : root.path());
            QDir().mkpath(views.back());
        }
        Courier carrier(courier ? views : QStringList{}, seed);
        std::vector<std::unique_ptr<Computer>> computers;
        std::vector<bool> away(most, false); // its folder out of the others' view
        const auto join = [&] {
            const int n = int(computers.size());
            computers.push_back(std::make_unique<Computer>(views[n], ComputerId(n + 1), 0x100 + quint64(n)));
        };
        for (int i = 0; i < count; ++i)
            join();
        QStringList entries;
        const auto folderOf = [&](int i) -> QString {
            return views[i] + u'/' + JournalFormat::computerFolderName(computers[i]->id());
        };
        const auto asideOf = [&](int i) -> QString { return aside.filePath(QString::number(i)); };
        // Its files delivered again beside whatever it wrote meanwhile (which made its folder anew).
        const auto bringBack = [&](int i) {
            QDir().mkpath(folderOf(i));
            for (const QString& file : QDir(asideOf(i)).entryList(QDir::Files))
                QFile::rename(asideOf(i) + u'/' + file, folderOf(i) + u'/' + file);
            QDir(asideOf(i)).removeRecursively();
            away[i] = false;
        };
        const auto compact = [&](Computer& c) {
            const Compaction::Outcome outcome = c.compact();
            tally.checkpoints += outcome.checkpoint.isEmpty() ? 0 : 1;
            tally.removed += int(outcome.removed.size());
            return outcome.result.ok();
        };
        QDateTime now = start();
        for (int step = 0; step < 160; ++step) {
            const int i = int(random.bounded(int(computers.size())));
            Computer& c = *computers[i];
            now = now.addSecs(20 + random.bounded(100));
            c.clock.set(now);
            const int action = int(random.bounded(20));
            bool ok = true;
            if (courier && random.bounded(2) == 0) {
                carrier.collect();
                for (int k = int(random.bounded(6)); k > 0; --k)
                    carrier.step();
            }
            if (away[i] && action < 3) {
                bringBack(i);
            } else if (action < 7) {
                entries << u"記録%1-%2\n"_s.arg(c.id()).arg(step);
                ok = c.append(entries.back());
            } else if (action < 8) {
                // Keys typed into a hand line (entries' lines are not edited here: each must be
                // found once, and a line edited on two computers at once shows twice, marked).
                const QString text = c.text();
                const qsizetype memo = text.indexOf(u"メモ"_s, random.bounded(text.size() + 1));
                if (memo >= 0)
                    ok = c.type(memo + 2, u"あい"_s);
            } else if (action < 9) {
                // A hand line typed above a line.
                const QString text = c.text();
                qsizetype at = random.bounded(text.size() + 1);
                at = at == 0 ? 0 : text.lastIndexOf(u'\n', at - 1) + 1;
                ok = c.write(c.merge.text(Log)->edit(at, 0, u"メモ%1\n"_s.arg(step), c.maker).ops);
            } else if (action < 10) {
                // A hand line removed whole.
                const QString text = c.text();
                const qsizetype memo = text.indexOf(u"メモ"_s, random.bounded(text.size() + 1));
                if (memo >= 0 && (memo == 0 || text[memo - 1] == u'\n')) {
                    const qsizetype end = text.indexOf(u'\n', memo);
                    if (end > memo)
                        ok = c.removeLine(memo, end + 1 - memo);
                }
            } else if (action < 14) {
                ok = c.read() >= 0;
            } else if (action < 18) {
                ok = compact(c) || away[i];
            } else if (action < 19 && !courier && !away[i] && QFileInfo::exists(folderOf(i))) {
                // Away: its folder moved out of the others' view, written to there by no one
                // (its own writes start a new folder, which joins the old one on its return).
                ok = QDir().rename(folderOf(i), asideOf(i));
                away[i] = ok;
                ++tally.away;
            } else if (computers.size() < size_t(most)) {
                join();
                ++tally.newcomers;
                computers.back()->clock.set(now);
                Compaction::startFromNewest(computers.back()->folder, computers.back()->progress);
                ok = computers.back()->read() >= 0;
            }
            if (!ok) {
                qWarning() << "step" << step << "action" << action << "failed on computer" << i;
                return false;
            }
        }
        // Everyone back, everything carried and read, a few last rounds of compaction.
        for (size_t i = 0; i < computers.size(); ++i) {
            if (away[i])
                bringBack(int(i));
        }
        for (int round = 0; round < 4; ++round) {
            if (courier)
                carrier.finish();
            for (auto& c : computers) {
                if (c->read() < 0 || !compact(*c))
                    return false;
            }
        }
        if (courier)
            carrier.finish();
        for (auto& c : computers) {
            if (c->read() < 0)
                return false;
        }
        if (!carrier.conflicts().isEmpty()) {
            qWarning() << "two writers of one file:" << carrier.conflicts();
            return false;
        }
        const QString text = computers.front()->text();
        for (auto& c : computers) {
            if (c->text() != text) {
                qWarning().noquote() << "computers differ:\n" << text << "\n---\n" << c->text();
                return false;
            }
        }
        // Entries carry each computer's own order; the merge puts them by time, which the
        // steps' clock makes the order written.
        if (!eachOnce(text, entries))
            return false;
        Computer last(views.front(), 0x99, 0x999);
        Compaction::startFromNewest(views.front(), last.progress);
        if (last.read() < 0 || last.text() != text) {
            qWarning().noquote() << "newcomer differs:\n" << text << "\n---\n" << last.text();
            return false;
        }
        return true;
    }
};

QTEST_GUILESS_MAIN(CompactionTest)
#include "compaction_test.moc"
