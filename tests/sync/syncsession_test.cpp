// Sync as the program runs it (SyncSession): two computers, each a store and a data folder of its
// own, pointing at one plain folder. Turning sync on joins both diaries; entries written on both
// reach the other; a computer that ends its run and starts again takes up where it was, with
// nothing twice; a folder that goes away or refuses files is said in Japanese, and once it is
// back the journal catches up. The merge of a run is made on the reader's thread: what is typed
// meanwhile is merged after it, and other computers' changes reach the store a few at a time,
// with typing in between.
#include "sync/checkpoint.h"
#include "sync/storesync.h"
#include "sync/syncsession.h"

#include "base/prefkeys.h"
#include "base/prefstore.h"

#include "support/fixedclock.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {

QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute));
}

QString entry(const QString& message, const QDateTime& time)
{
    return message + time.toString(u"yyyy年MM月dd日 HH時mm分ss秒"_s) + u'\n';
}

// One computer: its store, its data folder, its clock and its session.
struct Computer
{
    Computer(const QString& dataDir, const QString& name, const QString& log)
        : dataDir(dataDir)
        , clock(at(9, 0))
        , name(name)
    {
        QDir().mkpath(dataDir);
        store.setText(Keys::ActivityLog, log);
        open();
    }
    void open()
    {
        SyncSession::Options options;
        options.scanEvery = std::chrono::hours(1); // the tests read when they mean to
        options.changesPerTurn = changesPerTurn;
        if (compactEagerly) {
            // Every chance to write a checkpoint is taken (the policy's figures are the program's).
            options.compaction.every = std::chrono::milliseconds(0);
            options.compaction.atLeastBytes = 1;
        }
        if (holdMerge) {
            // The reader's thread says it is there, then waits until the test lets it go on.
            options.beforeMerge = [this] {
                atMerge.release();
                mergeMayGo.acquire();
            };
        }
        session = std::make_unique<SyncSession>(store, dataDir, clock, name, options);
        session->start();
    }
    // The end of a run and a new one on the same store and data folder.
    void restart()
    {
        session.reset();
        open();
    }
    void write(const QString& message, const QDateTime& time)
    {
        clock.set(time);
        store.appendText(Keys::ActivityLog, entry(message, time));
    }
    // Everything of this computer in its journal.
    bool written()
    {
        return QTest::qWaitFor([this] { return session->isWritten(); }, 60000);
    }
    QString log() const { return store.text(Keys::ActivityLog); }

    // A checkpoint written now, if one is due (compacted() when done).
    bool compact()
    {
        if (!written())
            return false;
        QSignalSpy done(session.get(), &SyncSession::compacted);
        session->compactNow();
        return done.wait(60000);
    }

    // Compacts until a checkpoint of this computer is in `folder` (a compaction asked for while
    // another is on its way is that one).
    bool checkpointed(const QString& folder)
    {
        for (int i = 0; i < 5; ++i) {
            if (!compact())
                return false;
            const std::vector<Checkpoint::Found> found = Checkpoint::find(folder);
            if (std::any_of(found.begin(), found.end(), [&](const Checkpoint::Found& f) {
                    return f.file.startsWith(JournalFormat::computerFolderName(computer()));
                }))
                return true;
        }
        return false;
    }
    ComputerId computer() const
    {
        return SyncIdentity::restore(QByteArray::fromBase64(store.text(Keys::SyncComputer).toLatin1()))
            ->computer;
    }

    bool holdMerge = false;
    bool compactEagerly = false;
    int changesPerTurn = 200;
    QSemaphore atMerge;
    QSemaphore mergeMayGo;
    QString dataDir;
    FixedClock clock;
    QString name;
    PrefStore store;
    std::unique_ptr<SyncSession> session;
};

} // namespace

class SyncSessionTest : public QObject
{
    Q_OBJECT

    // Both read everything: each writes, then each reads the other, until both stores agree.
    static bool exchange(Computer& a, Computer& b)
    {
        if (!a.written() || !b.written())
            return false;
        a.session->scanNow();
        b.session->scanNow();
        // What reading brought is not written back, but a computer's own name and a resume's
        // differences may be: read once more after they are.
        if (!a.written() || !b.written())
            return false;
        a.session->scanNow();
        b.session->scanNow();
        if (a.log() == b.log())
            return true;
        qWarning().noquote() << "one:\n" << a.log() << "\nother:\n" << b.log();
        return false;
    }

private Q_SLOTS:
    void joinWriteRestart()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, entry(u"出席しました。 "_s, at(8, 0)));
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, entry(u"出席しました。 "_s, at(8, 30)));
        QCOMPARE(desk.session->state(), SyncSession::State::Off);
        QCOMPARE(desk.session->stateText(), u"同期していません"_s);

        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        QCOMPARE(desk.session->stateText(), u"同期中"_s);
        QVERIFY(exchange(desk, laptop));
        QCOMPARE(desk.log(), entry(u"出席しました。 "_s, at(8, 0)) + entry(u"出席しました。 "_s, at(8, 30)));
        // Each sees the other by its name; the settings are this computer's keys, never the journal's.
        QCOMPARE(desk.session->otherComputers().size(), size_t(1));
        QCOMPARE(desk.session->otherComputers().front().name, u"ノートPC"_s);
        QCOMPARE(desk.store.text(Keys::SyncFolder), shared);
        QVERIFY(!desk.store.text(Keys::SyncComputer).isEmpty());

        QStringList entries;
        for (int i = 0; i < 3; ++i) {
            desk.write(u"離席しました。"_s, at(10, 2 * i));
            laptop.write(u"着席しました。"_s, at(10, 2 * i + 1));
            entries << entry(u"離席しました。"_s, at(10, 2 * i))
                    << entry(u"着席しました。"_s, at(10, 2 * i + 1));
        }
        QVERIFY(exchange(desk, laptop));

        // The desk's run ends and a new one begins; the laptop writes meanwhile.
        desk.session.reset();
        laptop.write(u"離席しました。"_s, at(11, 0));
        entries << entry(u"離席しました。"_s, at(11, 0));
        desk.open();
        QCOMPARE(desk.session->stateText(), u"同期中"_s);
        desk.write(u"着席しました。"_s, at(11, 5));
        entries << entry(u"着席しました。"_s, at(11, 5));
        QVERIFY(exchange(desk, laptop));
        for (const QString& e : std::as_const(entries))
            QCOMPARE(desk.log().count(e), 1);
        for (qsizetype i = 1; i < entries.size(); ++i)
            QVERIFY(desk.log().indexOf(entries[i - 1]) < desk.log().indexOf(entries[i]));

        // "同期をやめる": nothing more goes out; the folder keeps what it holds.
        desk.session->stop();
        QCOMPARE(desk.session->stateText(), u"同期していません"_s);
        QVERIFY(desk.store.text(Keys::SyncFolder).isEmpty());
        desk.write(u"退席しました。 "_s, at(17, 0));
        laptop.session->scanNow();
        QVERIFY(!laptop.log().contains(u"退席しました。"_s));
    }

    // A run killed right after it took up sync: the store on disk holds what the store had when it
    // was last saved (here: when the session asks it to be, as the program's store is asked), so the
    // epoch this run drew must be on disk before the journal writes with it. Otherwise the next run
    // finds a segment of its own computer with an epoch it never drew, takes itself for a cloned
    // home and joins again as a new computer: its whole diary came out twice.
    void killedRightAfterTakingUp()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        laptop.session->setFolder(shared);

        // The desk's store as its file holds it: what was there at each save.
        const QStringList keys{Keys::ActivityLog.name.toString(), Keys::SyncFolder.name.toString(),
                               Keys::SyncComputer.name.toString(), Keys::SyncProgress.name.toString()};
        QHash<QString, QString> disk;
        PrefStore* live = nullptr;
        const auto save = [&] {
            for (const QString& key : keys)
                disk[key] = live->storedText(key).value_or(QString());
        };
        const QString deskData = work.filePath(u"desk"_s);
        QDir().mkpath(deskData);
        FixedClock clock(at(9, 0));
        SyncSession::Options options;
        options.scanEvery = std::chrono::hours(1);
        options.flushStore = [&] { save(); };
        auto first = std::make_unique<PrefStore>();
        live = first.get();
        first->setText(Keys::ActivityLog, entry(u"出席しました。 "_s, at(8, 0)));
        auto run = std::make_unique<SyncSession>(*first, deskData, clock, u"机のPC"_s, options);
        run->start();
        run->setFolder(shared);
        QVERIFY(QTest::qWaitFor([&] { return run->isWritten(); }, 60000));
        run.reset(); // a clean end: the merge kept, the store saved
        save();

        // The next run takes up sync, writes its name with its new epoch, and is killed.
        auto killed = std::make_unique<SyncSession>(*first, deskData, clock, u"机のPC"_s, options);
        killed->start();
        QVERIFY(QTest::qWaitFor([&] { return killed->isWritten(); }, 60000));
        auto second = std::make_unique<PrefStore>();
        for (const QString& key : keys)
            second->setText(TextKey{key}, disk.value(key));
        live = second.get();
        auto again = std::make_unique<SyncSession>(*second, deskData, clock, u"机のPC"_s, options);
        again->start();
        QVERIFY(QTest::qWaitFor([&] { return again->isWritten(); }, 60000));
        again->scanNow();
        QVERIFY(QTest::qWaitFor([&] { return again->isWritten(); }, 60000));
        QVERIFY(laptop.written());
        laptop.session->scanNow();

        // Still two computers, and the diary once on each.
        QCOMPARE(QDir(shared).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), 2);
        QCOMPARE(second->text(Keys::ActivityLog), entry(u"出席しました。 "_s, at(8, 0)));
        QCOMPARE(laptop.log(), entry(u"出席しました。 "_s, at(8, 0)));
        killed.reset();
    }

    // A run that kept no merge (killed before its first) starts from the newest checkpoint: the
    // records of a segment that the checkpoint holds are passed over, and the ones after them are
    // counted from there. The other computer's entries written while this one was away are then
    // new to its store, never taken as shown already: a store that does not show them would
    // otherwise remove them, on every computer.
    void resumedFromACheckpointWithoutItsMerge()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, QString());
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        laptop.compactEagerly = true;
        laptop.restart();
        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        desk.write(u"出席しました。 "_s, at(9, 10));
        QVERIFY(exchange(desk, laptop));
        // The laptop's checkpoint holds the desk's open segment as far as it was read.
        QVERIFY(laptop.checkpointed(shared));
        desk.write(u"着席しました。"_s, at(9, 20));
        desk.write(u"退席しました。 "_s, at(9, 30));
        QVERIFY(exchange(desk, laptop));

        // The laptop's run ends as one killed before it kept its merge; the desk goes on meanwhile.
        laptop.session.reset();
        QVERIFY(QFile::remove(QDir(laptop.dataDir).filePath(u"sync-merge.bin"_s)));
        desk.write(u"読書を予定しました。"_s, at(9, 40));
        desk.write(u"離席しました。"_s, at(9, 50));
        QVERIFY(desk.written());
        laptop.open();
        QVERIFY(exchange(desk, laptop));
        const QString all = entry(u"出席しました。 "_s, at(9, 10)) + entry(u"着席しました。"_s, at(9, 20)) +
                            entry(u"退席しました。 "_s, at(9, 30)) +
                            entry(u"読書を予定しました。"_s, at(9, 40)) +
                            entry(u"離席しました。"_s, at(9, 50));
        QCOMPARE(laptop.log(), all);
        QCOMPARE(desk.log(), all);
    }

    // The same start without a kept merge, from another computer's checkpoint this one never read
    // although its store shows everything the checkpoint holds: the checkpoint's changes are what
    // the store shows, never new lines to add again beside the same ones.
    void resumedFromACheckpointItsStoreShows()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, QString());
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        desk.compactEagerly = true;
        desk.restart();
        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        desk.write(u"出席しました。 "_s, at(9, 10));
        laptop.write(u"着席しました。"_s, at(9, 20));
        QVERIFY(exchange(desk, laptop));
        QVERIFY(desk.checkpointed(shared));

        laptop.session.reset();
        QVERIFY(QFile::remove(QDir(laptop.dataDir).filePath(u"sync-merge.bin"_s)));
        desk.write(u"退席しました。 "_s, at(9, 30));
        QVERIFY(desk.written());
        laptop.open();
        QVERIFY(exchange(desk, laptop));
        const QString all = entry(u"出席しました。 "_s, at(9, 10)) + entry(u"着席しました。"_s, at(9, 20)) +
                            entry(u"退席しました。 "_s, at(9, 30));
        QCOMPARE(laptop.log(), all);
        QCOMPARE(desk.log(), all);
    }

    // A computer starts again while the other's segment is still arriving (an engine copying it
    // anew, cut short for now): its store shows records of that segment that the folder holds only
    // in part. They must not be taken for this computer's own edits: once the whole file is back,
    // each entry is there once, on both.
    void startedWhileASegmentArrives()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, QString());
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        QVERIFY(exchange(desk, laptop));
        // The merge the desk keeps between runs, as a run killed before it kept a later one leaves it.
        desk.session.reset();
        const QString snapshot = QDir(desk.dataDir).filePath(u"sync-merge.bin"_s);
        QFile kept(snapshot);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray older = kept.readAll();
        kept.close();
        desk.open();
        laptop.write(u"出席しました。 "_s, at(9, 10));
        laptop.write(u"離席しました。"_s, at(9, 20));
        QVERIFY(exchange(desk, laptop));
        const QString both = entry(u"出席しました。 "_s, at(9, 10)) + entry(u"離席しました。"_s, at(9, 20));
        QCOMPARE(desk.log(), both);

        // The laptop's segments, each cut to its header and a byte, as a copy in progress leaves them.
        QHash<QString, QByteArray> whole;
        for (const QString& sub : QDir(shared).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QDir dir(QDir(shared).filePath(sub));
            for (const QString& name : dir.entryList({u"*.ojl"_s}, QDir::Files)) {
                QFile file(dir.filePath(name));
                QVERIFY(file.open(QIODevice::ReadOnly));
                const QByteArray bytes = file.readAll();
                if (!bytes.contains(u"ノートPC"_s.toUtf8()) && !bytes.contains(u"離席"_s.toUtf8()))
                    continue; // the desk's own
                whole.insert(file.fileName(), bytes);
            }
        }
        QVERIFY(!whole.isEmpty());
        desk.session.reset();
        QVERIFY(kept.open(QIODevice::WriteOnly | QIODevice::Truncate));
        kept.write(older);
        kept.close();
        for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
            QFile file(it.key());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(it.value().left(53));
        }
        desk.open();
        QVERIFY(desk.written());
        for (auto it = whole.cbegin(); it != whole.cend(); ++it) {
            QFile file(it.key());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(it.value());
        }
        QVERIFY(exchange(desk, laptop));
        QCOMPARE(desk.log(), both);
        QCOMPARE(laptop.log(), both);
    }

    // The reader's thread is held before it makes the merge (a long diary's takes seconds) while
    // the user types an entry, edits the first line by hand and types at the end; then it goes on.
    // Everything typed is merged after the merge made, in its order: nothing is lost, nothing
    // overwritten, and the other computer gets it.
    void typingWhileTheMergeIsMade_data()
    {
        QTest::addColumn<bool>("joining");
        QTest::newRow("joining: the diary seeded") << true;
        QTest::newRow("resuming: the snapshot and the other computer's entry since") << false;
    }
    void typingWhileTheMergeIsMade()
    {
        QFETCH(bool, joining);
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, entry(u"出席しました。 "_s, at(8, 0)));
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, entry(u"出席しました。 "_s, at(8, 30)));
        laptop.session->setFolder(shared);
        QVERIFY(laptop.written());
        QString expected = entry(u"出席しました。 "_s, at(8, 0)) + entry(u"出席しました。 "_s, at(8, 30));
        if (!joining) {
            desk.session->setFolder(shared);
            QVERIFY(exchange(desk, laptop));
            desk.session.reset();
            laptop.write(u"離席しました。"_s, at(9, 0));
            QVERIFY(laptop.written());
            expected += entry(u"離席しました。"_s, at(9, 0));
        }
        desk.holdMerge = true;
        desk.restart();
        if (joining)
            desk.session->setFolder(shared);
        QVERIFY(desk.atMerge.tryAcquire(1, 60000));
        QVERIFY(desk.session->isPreparing());
        QVERIFY(!desk.session->isWritten());

        desk.write(u"離席しました。"_s, at(9, 10));
        desk.store.editText(Keys::ActivityLog, 0, 2, u"遅刻"); // "出席" of the first entry
        desk.write(u"着席しました。"_s, at(9, 20));
        desk.store.editText(Keys::ActivityLog, desk.log().size() - 1, 0, u"（会議）"); // before the last "\n"
        const QString typed = desk.log();
        desk.mergeMayGo.release();
        QTRY_VERIFY_WITH_TIMEOUT(!desk.session->isPreparing(), 60000);
        // Taken over: the store shows what was typed, and the merge shows the store.
        QVERIFY(desk.log().endsWith(entry(u"着席しました。"_s, at(9, 20)).chopped(1) + u"（会議）\n"_s));
        QCOMPARE(desk.session->storeSync()->merge().text(Keys::ActivityLog.name.toString())->text(),
                 desk.log());

        QVERIFY(exchange(desk, laptop));
        expected.replace(0, 2, u"遅刻"_s);
        expected += entry(u"離席しました。"_s, at(9, 10)) + entry(u"着席しました。"_s, at(9, 20)).chopped(1) +
                    u"（会議）\n"_s;
        QCOMPARE(laptop.log(), expected);
        QCOMPARE(desk.log(), expected);
        if (joining)
            QCOMPARE(typed, desk.log().remove(entry(u"出席しました。 "_s, at(8, 30))));
    }

    // Other computers' changes reach the store record by record, each turn of the event loop a
    // few: a key pressed after the first of them is handled before the last arrives, and is
    // merged with them.
    void othersChangesBetweenKeys()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, QString());
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        QVERIFY(exchange(desk, laptop));
        desk.session.reset();
        QStringList laptops;
        for (int i = 0; i < 3; ++i) { // a record each
            laptop.write(u"着席しました。"_s, at(10, i));
            laptops << entry(u"着席しました。"_s, at(10, i));
            QVERIFY(laptop.written());
        }
        desk.changesPerTurn = 1;
        int shownWhenTyped = -1;
        bool first = true;
        const auto typeOnce = [&](const QString& key, qsizetype, qsizetype, qsizetype, const void* origin) {
            if (!first || key != Keys::ActivityLog.name || !desk.session || !origin ||
                origin != desk.session->storeSync())
                return;
            first = false;
            // A key of the user's: the next event, after the change that just came.
            QTimer::singleShot(0, &desk.store, [&] {
                shownWhenTyped = int(laptops.count() -
                                     std::count_if(laptops.cbegin(), laptops.cend(), [&](const QString& e) {
                                         return !desk.log().contains(e);
                                     }));
                desk.write(u"離席しました。"_s, at(10, 30));
            });
        };
        connect(&desk.store, &PrefStore::textEdited, &desk.store, typeOnce);
        desk.open();
        QTRY_VERIFY_WITH_TIMEOUT(shownWhenTyped >= 0 && !desk.session->isTaking(), 60000);
        QVERIFY2(shownWhenTyped >= 1 && shownWhenTyped < 3, qPrintable(QString::number(shownWhenTyped)));
        QVERIFY(exchange(desk, laptop));
        QCOMPARE(desk.log(), laptops.join(QString()) + entry(u"離席しました。"_s, at(10, 30)));
        QCOMPARE(laptop.log(), desk.log());
    }

    // A long diary's seed is encoded for the journal as the journal takes it, a few megabytes
    // ahead, never queued whole (about 150 MB for a 100 MB log); it all arrives, in order.
    void longSeedQueuedAsWritten()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        QString log;
        for (int i = 0; i < 150000; ++i)
            log += entry(u"記録%1 "_s.arg(i), at(6, 0).addSecs(-i));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, log);
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        // What waits once the merge is taken over: everything the seed makes, encoded, is several
        // times what may.
        qsizetype queued = -1;
        connect(desk.session.get(), &SyncSession::prepared, this,
                [&] { queued = desk.session->queuedBytes(); });
        desk.session->setFolder(shared);
        QVERIFY(desk.written());
        const qsizetype most = 4 * 1024 * 1024 + 2 * 1024 * 1024; // a record over the limit at most
        QVERIFY2(queued >= 0 && queued <= most, qPrintable(QString::number(queued)));
        laptop.session->setFolder(shared);
        QVERIFY(exchange(desk, laptop));
        QCOMPARE(laptop.log().size(), desk.log().size());
        QCOMPARE(laptop.log(), desk.log());
    }

    // The folder goes away (a stick pulled out) while both write, then comes back.
    void folderMissingThenBack()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, QString());
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        QVERIFY(exchange(desk, laptop));

        QVERIFY(QDir().rename(shared, shared + u".away"_s));
        desk.write(u"離席しました。"_s, at(10, 0));
        QTRY_COMPARE_WITH_TIMEOUT(desk.session->state(), SyncSession::State::FolderMissing, 60000);
        QCOMPARE(desk.session->stateText(), u"フォルダが見つかりません"_s);
        QVERIFY(
            desk.session->stateDetail().startsWith(u"同期フォルダ「%1」が見つかりません。"_s.arg(shared)));
        QCOMPARE(desk.session->statusLine(), u"同期：フォルダが見つかりません"_s);
        // Ending the run now keeps what the journal did not take for the next run.
        desk.restart();
        desk.session->scanNow();
        QCOMPARE(desk.session->state(), SyncSession::State::FolderMissing);
        QVERIFY(!QFileInfo::exists(shared)); // never made: a missing stick stays missing

        QVERIFY(QDir().rename(shared + u".away"_s, shared));
        desk.session->scanNow();
        QVERIFY(exchange(desk, laptop));
        QCOMPARE(desk.session->state(), SyncSession::State::Syncing);
        QVERIFY(desk.session->statusLine().isEmpty());
        QCOMPARE(laptop.log().count(entry(u"離席しました。"_s, at(10, 0))), 1);

        // A run that kept no merge (killed before its first snapshot) starting while the folder
        // is away waits for it: the diary does not go out again as new lines.
        desk.session.reset();
        QVERIFY(QFile::remove(QDir(desk.dataDir).filePath(u"sync-merge.bin"_s)));
        QVERIFY(QDir().rename(shared, shared + u".away"_s));
        desk.open();
        QCOMPARE(desk.session->state(), SyncSession::State::FolderMissing);
        QVERIFY(desk.session->isOn());
        QVERIFY(QDir().rename(shared + u".away"_s, shared));
        desk.session->scanNow();
        QCOMPARE(desk.session->state(), SyncSession::State::Syncing);
        desk.write(u"着席しました。"_s, at(10, 30));
        QVERIFY(exchange(desk, laptop));
        QCOMPARE(laptop.log(),
                 entry(u"離席しました。"_s, at(10, 0)) + entry(u"着席しました。"_s, at(10, 30)));
    }

    // The folder turns read-only (a medium locked, a share mounted read-only), then writable again.
    void unwritableThenBack()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        TmpfsMount mount(shared, "8m");
        if (!mount.mounted())
            QSKIP("needs the right to mount a tmpfs (root, as in CI)");
        Computer desk(work.filePath(u"desk"_s), u"机のPC"_s, QString());
        Computer laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, QString());
        desk.session->setFolder(shared);
        laptop.session->setFolder(shared);
        QVERIFY(exchange(desk, laptop));

        // A file open for writing keeps the medium writable: both runs end, the medium turns
        // read-only, and both start again on it.
        desk.session.reset();
        laptop.session.reset();
        QVERIFY(mount.setReadOnly(true));
        desk.open();
        laptop.open();
        desk.write(u"離席しました。"_s, at(10, 0));
        QTRY_COMPARE_WITH_TIMEOUT(desk.session->state(), SyncSession::State::NotWritable, 60000);
        QCOMPARE(desk.session->stateText(), u"フォルダに書き込めません"_s);
        QVERIFY(desk.session->stateDetail().contains(u"書き込む権限がありません。"_s));
        QCOMPARE(desk.session->statusLine(), u"同期：フォルダに書き込めません"_s);

        QVERIFY(mount.setReadOnly(false));
        desk.session->scanNow();
        QVERIFY(exchange(desk, laptop));
        QCOMPARE(desk.session->state(), SyncSession::State::Syncing);
        QCOMPARE(laptop.log().count(entry(u"離席しました。"_s, at(10, 0))), 1);
    }
};

QTEST_GUILESS_MAIN(SyncSessionTest)
#include "syncsession_test.moc"
