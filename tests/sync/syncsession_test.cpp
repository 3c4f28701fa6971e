// Sync as the program runs it (SyncSession): two computers, each a store and a data folder of its
// own, pointing at one plain folder. Turning sync on joins both diaries; entries written on both
// reach the other; a computer that ends its run and starts again takes up where it was, with
// nothing twice; a folder that goes away or refuses files is said in Japanese, and once it is
// back the journal catches up.
#include "sync/storesync.h"
#include "sync/syncsession.h"

#include "base/prefkeys.h"
#include "base/prefstore.h"

#include "support/fixedclock.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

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
        desk.session->setFolder(shared);
        // Everything the seed makes, encoded, is several times what may wait.
        const qsizetype most = 4 * 1024 * 1024 + 2 * 1024 * 1024; // a record over the limit at most
        QVERIFY(desk.session->queuedBytes() <= most);
        QVERIFY(!desk.session->isWritten());
        QVERIFY(desk.written());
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
