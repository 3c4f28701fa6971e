// The daily backup: one a day whatever the number of starts, the newest seven kept, private like
// the store; and when it cannot be made (a full disk, a folder that refuses writes) a warning line,
// nothing half made, and the store and the earlier backups untouched.
#include "backup/autobackup.h"
#include "backup/dailybackup.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"

#include "support/filebytes_support.h"
#include "support/fixedclock.h"
#include "support/storefiles.h"
#include "support/tmpfsmount.h"
#include "support/unprivilegedchild.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QDateTime firstMorning({2024, 3, 5}, {9, 0, 0});

// The program's store and its daily backup, on a clock the test moves.
struct Fixture
{
    QString dataDir;
    QString storePath = dataDir + u"/ostrelin.db"_s;
    QString folder = DailyBackup::folder(dataDir);
    PrefStore store;
    StorePersistence persistence{store, storePath};
    FixedClock clock{firstMorning};
    AutoBackup backup{storePath, folder, clock};

    explicit Fixture(QString data)
        : dataDir(std::move(data))
    {
        persistence.start();
    }
    // Looks for today's backup as the hourly timer does, and waits for the outcome.
    void runIfDue()
    {
        backup.runIfDue();
        backup.waitForFinished();
        QCoreApplication::sendPostedEvents();
    }
    QStringList files() const { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }
};

} // namespace

class DailyBackupTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Eight days with a start in the morning and another in the afternoon: one backup a day, each
    // holding its day's diary, and the newest seven kept.
    void oneADayTheNewestSevenKept()
    {
        QTemporaryDir dir;
        Fixture f(dir.path() + u"/data"_s);
        QSignalSpy outcomes(&f.backup, &AutoBackup::finished);
        for (int day = 1; day <= 8; ++day) {
            f.store.setText(Keys::ActivityLog, u"%1日目の記録\n"_s.arg(day));
            f.persistence.flush();
            f.runIfDue();
            f.clock.advance(std::chrono::hours(6));
            f.runIfDue();
            f.clock.advance(std::chrono::hours(18));
        }
        QCOMPARE(outcomes.size(), 8); // the afternoon found the morning's and started nothing
        QStringList expected;
        for (int day = 8; day >= 2; --day)
            expected << u"ostrelin-2024-03-%1.db"_s.arg(4 + day, 2, 10, QChar(u'0'));
        QStringList files = f.files();
        std::sort(files.begin(), files.end(), std::greater<>());
        QCOMPARE(files, expected);
        QCOMPARE(textIn(f.folder + u"/ostrelin-2024-03-12.db"_s, Keys::ActivityLog), u"8日目の記録\n"_s);
        QCOMPARE(textIn(f.folder + u"/ostrelin-2024-03-06.db"_s, Keys::ActivityLog), u"2日目の記録\n"_s);
        const auto last = outcomes.constLast().front().value<DailyBackup::Outcome>();
        QCOMPARE(last.pruned, QStringList{f.folder + u"/ostrelin-2024-03-05.db"_s});
        QVERIFY(f.backup.warning().isEmpty());
    }

    // The folder tells the day of the last backup: a second start that day makes none, and files
    // that are not daily backups are neither counted nor removed.
    void theFolderTellsTheDay()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + u"/backups"_s;
        QVERIFY(QDir().mkpath(folder));
        const QString store = dir.path() + u"/ostrelin.db"_s;
        QVERIFY(writeStore(store, u"記録\n"_s));
        for (const QString& name :
             {u"notes.txt"_s, u"ostrelin-2024-13-45.db"_s, u"ostrelin-backup-2024-01-01.db"_s})
            QVERIFY(writeBytes(folder + u'/' + name, "keep"));
        QVERIFY(writeBytes(folder + u"/ostrelin-2024-02-01.db.partial"_s, "half made by a killed run"));
        std::atomic<bool> cancel{false};
        for (int day = 1; day <= 9; ++day) {
            const DailyBackup::Outcome made = DailyBackup::make(store, folder, QDate(2024, 3, day), cancel);
            QCOMPARE(made.kind, DailyBackup::Outcome::Kind::Made);
        }
        const DailyBackup::Outcome again = DailyBackup::make(store, folder, QDate(2024, 3, 9), cancel);
        QCOMPARE(again.kind, DailyBackup::Outcome::Kind::AlreadyMade);
        QCOMPARE(DailyBackup::days(folder).size(), 7);
        QCOMPARE(DailyBackup::days(folder).front(), QDate(2024, 3, 9));
        QCOMPARE(DailyBackup::days(folder).back(), QDate(2024, 3, 3));
        for (const QString& name :
             {u"notes.txt"_s, u"ostrelin-2024-13-45.db"_s, u"ostrelin-backup-2024-01-01.db"_s})
            QVERIFY(QFileInfo::exists(folder + u'/' + name));
        QVERIFY(!QFileInfo::exists(folder + u"/ostrelin-2024-02-01.db.partial"_s));
    }

    // Like the store: the folder for the owner alone, each backup too, whatever the umask.
    void backupsArePrivate()
    {
        QTemporaryDir dir;
        const mode_t umask = ::umask(0);
        Fixture f(dir.path() + u"/data"_s);
        f.store.setText(Keys::NotesText, u"メモ"_s);
        f.persistence.flush();
        f.runIfDue();
        ::umask(umask);
        QCOMPARE(modeOf(f.folder), mode_t(0700));
        QCOMPARE(modeOf(f.folder + u"/ostrelin-2024-03-05.db"_s), mode_t(0600));
    }

    // The disk has no room for the copy: a warning line, nothing half made, the earlier backups
    // and the store as they were, the store still writable; and a later success takes the line away.
    void fullDiskIsAWarningNotALoss()
    {
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "64m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        Fixture f(dir.path());
        const QString log = u"出席しました。 2024年03月05日 09時00分00秒\n"_s.repeated(20000);
        f.store.setText(Keys::ActivityLog, log);
        f.persistence.flush();
        QVERIFY(QDir().mkpath(f.folder));
        QVERIFY(writeBytes(f.folder + u"/ostrelin-2024-03-04.db"_s, "yesterday's"));
        const qint64 used = usedBytes(dir.path());
        QVERIFY(fs.resize(QByteArray::number((used + storeBytes(f.storePath) / 2) / 1024) + "k"));
        QSignalSpy warnings(&f.backup, &AutoBackup::warningChanged);

        f.runIfDue();
        const QString line =
            u"自動バックアップを作成できませんでした（ディスクがいっぱいです）。記録ファイルには影響ありません。"_s;
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings.front().front().toString(), line);
        QCOMPARE(f.backup.warning(), line);
        QCOMPARE(f.files(), QStringList{u"ostrelin-2024-03-04.db"_s});
        QCOMPARE(bytesOf(f.folder + u"/ostrelin-2024-03-04.db"_s), QByteArray("yesterday's"));
        f.store.appendText(Keys::ActivityLog, u"退席しました。\n"_s);
        f.persistence.flush();
        QVERIFY(f.persistence.problem().isEmpty());
        QCOMPARE(textIn(f.storePath, Keys::ActivityLog), log + u"退席しました。\n"_s);

        QVERIFY(fs.resize("64m"));
        f.clock.advance(std::chrono::hours(1)); // the next hourly look
        f.runIfDue();
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings.back().front().toString(), QString());
        QCOMPARE(textIn(f.folder + u"/ostrelin-2024-03-05.db"_s, Keys::ActivityLog),
                 log + u"退席しました。\n"_s);
    }

    // The backups folder refuses writes (checked by a child that is not root, for which the modes
    // hold): the day's backup fails with the system's words and leaves the store alone.
    void folderThatRefusesWritesIsAWarning()
    {
        QTemporaryDir dir;
        const Unprivileged who = Unprivileged::lookUp();
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        const QString dataDir = dir.path() + u"/data"_s;
        const QString store = dataDir + u"/ostrelin.db"_s;
        const QString folder = DailyBackup::folder(dataDir);
        QVERIFY(writeStore(store, u"記録\n"_s));
        QVERIFY(QDir().mkpath(folder));
        for (const QString& path : {dataDir, store, folder})
            QVERIFY(handOver(path, who.uid, who.gid));
        QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        const QByteArray before = bytesOf(store);

        const std::optional<QByteArray> reply = runInChild([&] {
            std::atomic<bool> cancel{false};
            const DailyBackup::Outcome made = DailyBackup::make(store, folder, QDate(2024, 3, 5), cancel);
            const bool failed = made.kind == DailyBackup::Outcome::Kind::Failed;
            return (failed ? DailyBackup::warningLine(made.error) : u"not failed"_s).toUtf8();
        });
        QVERIFY(reply);
        QCOMPARE(
            QString::fromUtf8(*reply),
            u"自動バックアップを作成できませんでした（書き込む権限がありません）。記録ファイルには影響ありません。"_s);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(bytesOf(store), before);
    }

    // A file where the folder should be: the warning says so.
    void fileInThePlaceOfTheFolder()
    {
        QTemporaryDir dir;
        Fixture f(dir.path() + u"/data"_s);
        QVERIFY(writeBytes(f.folder, "not a folder"));
        f.runIfDue();
        QCOMPARE(
            f.backup.warning(),
            u"自動バックアップを作成できませんでした（フォルダではありません）。記録ファイルには影響ありません。"_s);
        QCOMPARE(bytesOf(f.folder), QByteArray("not a folder"));
    }
};

QTEST_GUILESS_MAIN(DailyBackupTest)
#include "dailybackup_test.moc"
