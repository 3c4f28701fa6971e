// The menu's backup commands as the user meets them: the save chooser's proposal, every message
// word for word, the restore that refuses what is no sound store of this program and changes
// nothing, and the one that makes a backup the store, keeping the old file and writing nothing old
// into the new one.
#include "backup/backupcommands.h"
#include "backup/storeswap.h"
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"

#include "support/filebytes_support.h"
#include "support/fixedclock.h"
#include "support/scripteddialogs.h"
#include "support/storefiles.h"
#include "support/unprivilegedchild.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The two logs differ in date, wording and length, so a mix-up or a partial replacement shows in
// any comparison.
const QString nowLog = u"出席しました。 2024年03月05日 09時00分00秒\nいまの記録\n"_s;
const QString backupLog = u"出席しました。 2024年03月01日 09時00分00秒\nバックアップの記録\n"_s;

// The program's store in `root`/data, with the commands on it, as the application wires them.
struct Fixture
{
    // The order of the members matters: the paths are built from root, and the persistence and the
    // commands refer to members above them. Destruction runs the other way, so the commands go
    // before what they use.
    QString root;
    QString dataDir = root + u"/data"_s;
    QString storePath = dataDir + u"/ostrelin.db"_s;
    PrefStore store;
    StorePersistence persistence{store, storePath};
    // Every date in a file name comes from this clock: "2024-03-05" in a proposed backup name,
    // "20240305-090000" in the name of a store put aside.
    FixedClock clock{QDateTime({2024, 3, 5}, {9, 0, 0})};
    ScriptedDialogs dialogs;
    // Neither the documents nor the backups folder is created here; a test that needs one makes
    // it, and the chooser tests rely on their absence.
    BackupCommands commands{
        {persistence, dialogs, clock, storePath, root + u"/documents"_s, dataDir + u"/backups"_s, {}}};

    explicit Fixture(QString folder)
        : root(std::move(folder))
    {
        persistence.start();
    }
};

// A sound backup with a log of many chunk rows (a b-tree of several leaves), then one of its leaves
// overwritten.
bool damagedBackup(const QString& path)
{
    // Leaving WAL mode brings the whole content into the one file, so the bytes read and
    // overwritten below are the complete database.
    if (!writeStore(path, backupLog.repeated(20000)) || !runSql(path, "PRAGMA journal_mode = DELETE"))
        return false;
    // OFFSET 1 picks the second leaf of the table. The header, the schema and the root of the tree
    // stay intact, so the damage shows only to a check that reads the content. Where SQLite has no
    // dbstat table the answer is -1 and the function gives up.
    const qint64 page = askFile(path, "SELECT pageno FROM dbstat WHERE name = 'text_chunk' AND "
                                      "pagetype = 'leaf' ORDER BY path LIMIT 1 OFFSET 1");
    const qint64 size = askFile(path, "PRAGMA page_size");
    QByteArray bytes = bytesOf(path);
    // Pages count from 1: page 3 of 4096 bytes covers bytes 8192 to 12287, so page * size is its
    // end and must lie within the file.
    if (page < 1 || size <= 0 || page * size > bytes.size())
        return false;
    // A fixed pattern, the same in each run: byte 0 becomes 0, byte 1 becomes 7919 >> 3 = 989, cut
    // to 221. A leading 0 is not a valid type for a b-tree page.
    for (qint64 i = 0; i < size; ++i)
        bytes[(page - 1) * size + i] = char((i * 7919) >> 3);
    return writeBytes(path, bytes);
}

using Make = std::function<bool(const QString& path)>;

// The files in the data folder, with SQLite's side files of the open store left out.
QStringList dataFiles(const QString& dataDir)
{
    // Hidden files are listed as well, so a leftover temporary file makes a comparison fail.
    // Folders are not listed. The names come sorted, which the expected lists rely on.
    QStringList names = QDir(dataDir).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(u"ostrelin.db-wal"_s);
    names.removeAll(u"ostrelin.db-shm"_s);
    return names;
}

ino_t inodeOf(const QString& path)
{
    // Stays zero when the file is missing, which cannot equal the inode of an existing store.
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

} // namespace

// Lets a test table carry functions in a column. The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(Make)

class BackupCommandsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The chooser proposes today's name in the documents folder; what the windows show, typed a
    // moment ago and not yet written, is in the copy.
    void saveCopiesWhatTheWindowsShow()
    {
        // The folder is declared before the fixture in each test, so the store is closed before
        // its folder is removed.
        QTemporaryDir dir;
        Fixture f(dir.path());
        f.store.setText(Keys::ActivityLog, nowLog);
        f.persistence.flush();
        // After the flush, so that these words exist in memory alone. They can reach the copy only
        // if the command writes pending changes first.
        f.store.appendText(Keys::ActivityLog, u"書きかけ"_s);
        const QString target = dir.path() + u"/documents/ostrelin-backup-2024-03-05.db"_s;
        QVERIFY(QDir().mkpath(dir.path() + u"/documents"_s));
        // Answers are queued before the command runs; the scripted chooser takes one for each
        // request and records what it was asked.
        f.dialogs.saveAnswers << target;

        f.commands.saveBackup();
        QCOMPARE(f.dialogs.saveRequests.size(), 1);
        const SaveChooserSpec& asked = f.dialogs.saveRequests.front();
        QCOMPARE(asked.title, u"バックアップを保存"_s);
        QCOMPARE(asked.folder, dir.path() + u"/documents"_s);
        QCOMPARE(asked.fileName, u"ostrelin-backup-2024-03-05.db"_s);
        QCOMPARE(asked.nameFilters, QStringList{u"Ostrelin のバックアップ (*.db)"_s});
        QCOMPARE(f.dialogs.backgroundLabels, QStringList{u"バックアップを保存しています…"_s});
        QCOMPARE(f.dialogs.alerts, QStringList{u"バックアップを保存しました。\n"_s + target});
        QCOMPARE(textIn(target, Keys::ActivityLog), nowLog + u"書きかけ"_s);
        // A diary is private: only the owner may read or write the copy.
        QCOMPARE(modeOf(target), mode_t(0600));
    }

    // Where the choosers open: the save chooser in the documents folder (home without one), the
    // restore chooser among the automatic backups once there are any, the documents beside them.
    void choosersOpenWhereTheBackupsAre_data()
    {
        QTest::addColumn<bool>("documents");
        QTest::addColumn<bool>("daily");
        QTest::addColumn<QString>("saveFolder");    // "documents", "home"
        QTest::addColumn<QString>("restoreFolder"); // "documents", "home", "backups"
        // The folder columns hold names rather than paths, because the temporary folder is not
        // known until the test itself runs.
        QTest::newRow("documents, no daily backup yet") << true << false << u"documents"_s << u"documents"_s;
        QTest::newRow("documents and daily backups") << true << true << u"documents"_s << u"backups"_s;
        QTest::newRow("no documents folder") << false << false << u"home"_s << u"home"_s;
    }
    void choosersOpenWhereTheBackupsAre()
    {
        QFETCH(bool, documents);
        QFETCH(bool, daily);
        QFETCH(QString, saveFolder);
        QFETCH(QString, restoreFolder);
        QTemporaryDir dir;
        Fixture f(dir.path());
        if (documents)
            QVERIFY(QDir().mkpath(dir.path() + u"/documents"_s));
        if (daily) {
            // A backup from the day before, placed where the automatic ones go, is what makes the
            // restore chooser open there.
            QVERIFY(QDir().mkpath(f.dataDir + u"/backups"_s));
            QVERIFY(writeStore(f.dataDir + u"/backups/ostrelin-2024-03-04.db"_s, backupLog));
        }
        const QHash<QString, QString> folders{{u"documents"_s, dir.path() + u"/documents"_s},
                                              {u"home"_s, QDir::homePath()},
                                              {u"backups"_s, f.dataDir + u"/backups"_s}};
        // An empty answer is a cancelled chooser. The request is still recorded, and its folder is
        // all this test needs.
        f.dialogs.saveAnswers << std::nullopt;
        f.commands.saveBackup();
        f.dialogs.fileAnswers << std::nullopt;
        f.commands.restoreBackup();
        QCOMPARE(f.dialogs.saveRequests.front().folder, folders[saveFolder]);
        const FileChooserSpec& restore = f.dialogs.fileRequests.front();
        QCOMPARE(restore.title, u"バックアップから復元"_s);
        QCOMPARE(restore.nameFilters,
                 (QStringList{u"Ostrelin のバックアップ (*.db)"_s, u"すべてのファイル (*)"_s}));
        QCOMPARE(restore.folder, folders[restoreFolder]);
        // The documents folder is offered as an extra place only when the chooser opens elsewhere,
        // among the daily backups. In the other rows the list must be empty.
        QCOMPARE(restore.places, daily ? QStringList{folders[u"documents"_s]} : QStringList());
    }

    void cancelledSaveDoesNothing()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        f.dialogs.saveAnswers << std::nullopt;
        f.commands.saveBackup();
        QVERIFY(f.dialogs.alerts.isEmpty());
        // No label means that no background work was even begun.
        QVERIFY(f.dialogs.backgroundLabels.isEmpty());
    }

    // The copy would take the store's own name (its file or a side file), or cannot be written:
    // the user is told, nothing is written and the store is as it was.
    void saveThatCannotBeMadeIsExplained_data()
    {
        QTest::addColumn<QString>("target"); // relative to the test's folder
        QTest::addColumn<QString>("reason");
        const QString itself = u"記録ファイルそのものには保存できません。別の場所を選んでください。"_s;
        QTest::newRow("the store itself") << u"data/ostrelin.db"_s << itself;
        QTest::newRow("the store's log") << u"data/ostrelin.db-wal"_s << itself;
        QTest::newRow("the store, named through another path") << u"data/../data/ostrelin.db"_s << itself;
        QTest::newRow("a folder that is gone")
            << u"gone/backup.db"_s << u"ファイルを書き込めませんでした（フォルダが見つかりません）。"_s;
    }
    void saveThatCannotBeMadeIsExplained()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        Fixture f(dir.path());
        f.store.setText(Keys::ActivityLog, nowLog);
        f.persistence.flush();
        f.dialogs.saveAnswers << dir.path() + u'/' + target;
        f.commands.saveBackup();
        QCOMPARE(f.dialogs.alerts, QStringList{u"バックアップを保存できませんでした。\n"_s + reason});
        QCOMPARE(dataFiles(f.dataDir), QStringList{u"ostrelin.db"_s});
        QCOMPARE(textIn(f.storePath, Keys::ActivityLog), nowLog);
        f.store.appendText(Keys::ActivityLog, u"退席しました。\n"_s);
        f.persistence.flush();
        QCOMPARE(textIn(f.storePath, Keys::ActivityLog), nowLog + u"退席しました。\n"_s);
    }

    // Another process holds the store: what the windows show is not on disk, so neither a backup
    // nor a restore goes ahead.
    void nothingIsDoneWhileTheStoreCannotBeWritten()
    {
        QTemporaryDir dir;
        Fixture f(dir.path());
        f.store.setText(Keys::ActivityLog, nowLog);
        f.persistence.flush();
        const QString backup = dir.path() + u"/backup.db"_s;
        QVERIFY(writeStore(backup, backupLog));
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(f.storePath).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        f.store.appendText(Keys::ActivityLog, u"書きかけ"_s);

        f.dialogs.saveAnswers << dir.path() + u"/copy.db"_s;
        f.commands.saveBackup();
        f.dialogs.fileAnswers << backup;
        f.dialogs.confirmAnswers << true;
        f.commands.restoreBackup();
        const QString reason =
            u"記録ファイルに書き込めないため、いま表示している内容を残せません（ほかのプログラムが記録ファイルを使用中です）。"_s;
        QCOMPARE(f.dialogs.alerts, (QStringList{u"バックアップを保存できませんでした。\n"_s + reason,
                                                u"復元できませんでした。\n"_s + reason}));
        QVERIFY(!QFileInfo::exists(dir.path() + u"/copy.db"_s));
        QCOMPARE(f.store.text(Keys::ActivityLog), nowLog + u"書きかけ"_s);

        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        f.persistence.flush();
        QCOMPARE(dataFiles(f.dataDir), QStringList{u"ostrelin.db"_s});
        QCOMPARE(textIn(f.storePath, Keys::ActivityLog), nowLog + u"書きかけ"_s);
    }

    // A file that is no sound store of this program is refused with its reason, and nothing
    // changes. Each row runs in a child that is not root, so that an unreadable file is one.
    void restoreRefusesWhatIsNoSoundStore_data()
    {
        // Each row carries a function that makes its file, since the path exists only while the
        // test runs.
        QTest::addColumn<Make>("make");
        QTest::addColumn<QString>("reason");
        QTest::newRow("random bytes") << Make([](const QString& path) {
            return writeBytes(path, QByteArray("これは記録ではありません\n").repeated(300));
        }) << u"Ostrelin のバックアップではありません（データベースのファイルではありません）。"_s;
        // SQLite itself would accept a file of no bytes as an empty database, so this case needs a
        // check and a reason of its own.
        QTest::newRow("empty file") << Make([](const QString& path) { return writeBytes(path, {}); })
                                    << u"ファイルが空です。"_s;
        QTest::newRow("another program's database") << Make([](const QString& path) {
            return runSql(path, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                                "INSERT INTO notes(body) VALUES ('not a diary');");
        }) << u"Ostrelin のバックアップではありません（ほかのプログラムのデータベースです）。"_s;
        // Setting the version makes SQLite write a real header. Without any write the file would
        // stay empty and be the row above.
        QTest::newRow("a database without tables")
            << Make([](const QString& path) { return runSql(path, "PRAGMA user_version = 7;"); })
            << u"Ostrelin のバックアップではありません（ほかのプログラムのデータベースです）。"_s;
        // The table names and the schema version are right here; only the columns give it away.
        QTest::newRow("our tables without their columns") << Make([](const QString& path) {
            return runSql(path, "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                "INSERT INTO meta VALUES ('schema_version', '1');"
                                "CREATE TABLE pref(key TEXT PRIMARY KEY);");
        }) << u"Ostrelin のバックアップではありません（記録の形式が違います）。"_s;
        QTest::newRow("no schema version") << Make([](const QString& path) {
            return runSql(path, "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);");
        }) << u"Ostrelin のバックアップではありません（記録の形式が違います）。"_s;
        // A sound store in every other respect, so the version alone must cause the refusal, and
        // with a message that does not call the file damaged.
        QTest::newRow("newer schema") << Make([](const QString& path) {
            return writeStore(path, backupLog) && runSql(path, "UPDATE meta SET value = '2' WHERE "
                                                               "name = 'schema_version';"
                                                               "PRAGMA journal_mode = DELETE;");
        }) << u"新しい版の Ostrelin で作られたバックアップのため、この版では読めません。"_s;
        QTest::newRow("a damaged page") << Make(damagedBackup) << u"ファイルが壊れています。"_s;
        // The start of the file, with its header, is intact, but the pages of the second half are
        // gone. The log is repeated so that the file is large enough for the cut to take whole
        // pages.
        QTest::newRow("cut in half") << Make([](const QString& path) {
            if (!writeStore(path, backupLog.repeated(3000)) || !runSql(path, "PRAGMA journal_mode = DELETE"))
                return false;
            const QByteArray whole = bytesOf(path);
            return writeBytes(path, whole.first(whole.size() / 2));
        }) << u"ファイルが壊れています。"_s;
        QTest::newRow("a folder") << Make([](const QString& path) { return QDir().mkpath(path); })
                                  << u"ふつうのファイルではありません。"_s;
        // Opening a fifo for reading waits until somebody writes to it, so the kind of file has to
        // be found out before it is opened.
        QTest::newRow("a fifo") << Make([](const QString& path) {
            return ::mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
        }) << u"ふつうのファイルではありません。"_s;
        QTest::newRow("no right to read it") << Make([](const QString& path) {
            return writeStore(path, backupLog) && runSql(path, "PRAGMA journal_mode = DELETE") &&
                   ::chmod(QFile::encodeName(path).constData(), 0) == 0;
        }) << u"このファイルを読む権限がありません。"_s;
    }
    void restoreRefusesWhatIsNoSoundStore()
    {
        QFETCH(Make, make);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const Unprivileged who = Unprivileged::lookUp();
        const QString candidate = dir.path() + u"/candidate.db"_s;
        QVERIFY(make(candidate));
        // Opens the ordinary candidates to the child's user. The row that took all rights away
        // must keep mode 0, and folders and fifos are left as made.
        if (QFileInfo(candidate).isFile() && modeOf(candidate) != 0)
            QVERIFY(::chmod(QFile::encodeName(candidate).constData(), 0644) == 0);
        const QString dataDir = dir.path() + u"/data"_s;
        QVERIFY(writeStore(dataDir + u"/ostrelin.db"_s, nowLog));
        // The child reaches the candidate and owns the store, as a user does theirs.
        QVERIFY(::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);
        // The folder is handed over along with the file, because SQLite creates its side files
        // there.
        for (const QString& path : QStringList{dataDir, dataDir + u"/ostrelin.db"_s})
            QVERIFY(handOver(path, who.uid, who.gid));
        const QByteArray before = bytesOf(dataDir + u"/ostrelin.db"_s);

        // The checks stay in the parent: the child only sends back its alerts, the log it shows
        // and the number of questions asked. They are joined by a control character, as the
        // messages contain line breaks themselves.
        const std::optional<QByteArray> reply = runInChild([&] {
            Fixture f(dir.path());
            f.dialogs.fileAnswers << candidate;
            f.commands.restoreBackup();
            QStringList report = f.dialogs.alerts;
            report << f.store.text(Keys::ActivityLog) << QString::number(f.dialogs.confirmRequests.size());
            return report.join(u'\x1f').toUtf8();
        });
        QVERIFY(reply);
        const QStringList report = QString::fromUtf8(*reply).split(u'\x1f');
        // Exactly one alert, the log as before, and "0": the file is refused before the user is
        // asked to confirm anything.
        QCOMPARE(report, (QStringList{u"このファイルからは復元できません。\n"_s + reason +
                                          u"\n記録は変わっていません。"_s,
                                      nowLog, u"0"_s}));
        QCOMPARE(dataFiles(dataDir), QStringList{u"ostrelin.db"_s});
        // Byte for byte, so even a rewrite with the same content would be noticed.
        QCOMPARE(bytesOf(dataDir + u"/ostrelin.db"_s), before);
    }

    // A sound backup becomes the store: the windows are told of every value that changes, the
    // old file is kept under its new name (the same file, not a copy) and named, and nothing
    // that was in memory before is written into the new file.
    void restoreMakesTheBackupTheStore()
    {
        QTemporaryDir dir;
        const QString backup = dir.path() + u"/backup.db"_s;
        // The backup has a toggle and a bookmark but no notes, while the store below has notes:
        // the restore must add values as well as remove one.
        QVERIFY(writeStore(backup, backupLog, 1, u"p.10"_s));
        Fixture f(dir.path());
        f.store.setText(Keys::ActivityLog, nowLog);
        f.store.setText(Keys::NotesText, u"メモ"_s);
        f.persistence.flush();
        f.store.appendText(Keys::ActivityLog, u"書きかけ\n"_s); // typed, not yet written
        // Taken before the restore. A rename keeps the inode and a copy gets a new one, which is
        // how the two are told apart below.
        const ino_t storeFile = inodeOf(f.storePath);
        QStringList told;
        connect(
            &f.store, &PrefStore::textEdited, this,
            [&](const QString& key, qsizetype pos, qsizetype removed, qsizetype added, const void* origin) {
                // Written as key, position, characters removed, characters added and who made the
                // change; a null origin stands for the store itself.
                told << u"%1 %2 %3 %4 %5"_s.arg(key).arg(pos).arg(removed).arg(added).arg(
                    origin ? u"editor"_s : u"store"_s);
            });
        connect(&f.store, &PrefStore::integerChanged, this,
                [&](const QString& key, qint64 value) { told << u"%1 %2"_s.arg(key).arg(value); });
        f.dialogs.fileAnswers << backup;
        f.dialogs.confirmAnswers << true;

        f.commands.restoreBackup();
        QCOMPARE(f.dialogs.confirmRequests.size(), 1);
        const ConfirmSpec& asked = f.dialogs.confirmRequests.front();
        QCOMPARE(asked.message, u"「backup.db」から復元しますか？"_s);
        QCOMPARE(
            asked.informative,
            u"活動記録、読書の本文、メモ、しおり、設定のすべてが、このバックアップの内容に置き換わります。"
            u"いまの記録ファイルは消さずに、別の名前で残します。"_s);
        QCOMPARE(asked.acceptLabel, u"復元"_s);
        QCOMPARE(asked.rejectLabel, u"キャンセル"_s);
        QCOMPARE(f.dialogs.backgroundLabels,
                 (QStringList{u"バックアップを確かめています…"_s, u"バックアップを読み込んでいます…"_s}));
        const QString aside = f.dataDir + u"/ostrelin.db.before-restore-20240305-090000"_s;
        QCOMPARE(f.dialogs.alerts, QStringList{u"バックアップから復元しました。\n"
                                               u"復元する前の記録ファイルは次の名前で残しています:\n"_s +
                                               aside});

        QCOMPARE(f.store.text(Keys::ActivityLog), backupLog);
        QCOMPARE(f.store.text(Keys::NotesText), u""_s);
        QCOMPARE(f.store.text(Keys::Bookmark), u"p.10"_s);
        QCOMPARE(f.store.integer(Keys::Toggle1), 1);
        // Two lines, each ended by a line break, and the empty one after the last break make
        // three.
        QCOMPARE(f.store.lineCount(Keys::ActivityLog), 3);
        // Loaded values do not count as edits; otherwise the next flush would write them all
        // again.
        QVERIFY(!f.store.hasUnsavedChanges());
        // Each once, as a whole-text replacement or a new integer.
        told.sort();
        // The notes go from 2 characters to 0, and the bookmark from the 9 shown while none was
        // set to the 4 of "p.10". The log's lengths are computed, with the words typed last
        // included in the removed part. Sorting makes the order of the signals irrelevant.
        QCOMPARE(told, (QStringList{
                           u"IntKeyToggle1 1"_s, u"SioriField 0 9 4 store"_s, u"StringKeyST7 0 2 0 store"_s,
                           u"StringKeyST90 0 %1 %2 store"_s.arg(QString(nowLog + u"書きかけ\n"_s).size())
                               .arg(backupLog.size())}));

        // The old store, the very file, with what was typed just before.
        QCOMPARE(inodeOf(aside), storeFile);
        QCOMPARE(textIn(aside, Keys::ActivityLog), nowLog + u"書きかけ\n"_s);
        QCOMPARE(textIn(aside, Keys::NotesText), u"メモ"_s);
        QCOMPARE(dataFiles(f.dataDir),
                 (QStringList{u"ostrelin.db"_s, u"ostrelin.db.before-restore-20240305-090000"_s}));

        // Nothing of before is written later; what is typed now goes into the restored store.
        QTest::qWait(2 * StorePersistence::CoalesceMs);
        // Two coalescing intervals have passed, so a write still scheduled from before would have
        // run by now; the flush brings out anything left.
        f.persistence.flush();
        const StoreDatabase::Inspection now = StoreDatabase::inspect(f.storePath);
        QVERIFY(now.sound());
        QCOMPARE(joinedChunks(now.values.texts.value(u"StringKeyST90"_s)), backupLog);
        // The key is absent altogether, not stored as an empty text.
        QVERIFY(!now.values.texts.contains(u"StringKeyST7"_s));
        f.store.appendText(Keys::ActivityLog, u"復元のあとの行\n"_s);
        f.persistence.flush();
        QCOMPARE(textIn(f.storePath, Keys::ActivityLog), backupLog + u"復元のあとの行\n"_s);
        // Every queued answer was taken, so no expected question was skipped.
        QVERIFY(f.dialogs.allUsed());
    }

    // Two restores within one second keep both earlier stores.
    void restoresInOneSecondKeepEveryEarlierStore()
    {
        QTemporaryDir dir;
        const QString backup = dir.path() + u"/backup.db"_s;
        QVERIFY(writeStore(backup, backupLog));
        Fixture f(dir.path());
        // Not flushed: the restore has to write it before putting the file aside, or the first
        // kept store would lack it.
        f.store.setText(Keys::ActivityLog, nowLog);
        // The clock stands still, so both rounds arrive at the same name and the second has to
        // take the suffix "-2".
        for (int i = 0; i < 2; ++i) {
            f.dialogs.fileAnswers << backup;
            f.dialogs.confirmAnswers << true;
            f.commands.restoreBackup();
        }
        QCOMPARE(f.dialogs.alerts.size(), 2);
        QVERIFY(f.dialogs.alerts[1].endsWith(u"/ostrelin.db.before-restore-20240305-090000-2"_s));
        QCOMPARE(textIn(f.dataDir + u"/ostrelin.db.before-restore-20240305-090000"_s, Keys::ActivityLog),
                 nowLog);
        // What the second restore put aside is the store the first one had made, hence the
        // backup's text.
        QCOMPARE(textIn(f.dataDir + u"/ostrelin.db.before-restore-20240305-090000-2"_s, Keys::ActivityLog),
                 backupLog);
    }

    void declinedRestoreChangesNothing()
    {
        QTemporaryDir dir;
        const QString backup = dir.path() + u"/backup.db"_s;
        QVERIFY(writeStore(backup, backupLog));
        Fixture f(dir.path());
        f.store.setText(Keys::ActivityLog, nowLog);
        f.dialogs.fileAnswers << backup;
        // The backup has passed its checks by now; the user's refusal alone stops the restore.
        f.dialogs.confirmAnswers << false;
        f.commands.restoreBackup();
        QVERIFY(f.dialogs.alerts.isEmpty());
        QCOMPARE(f.store.text(Keys::ActivityLog), nowLog);
        f.persistence.flush();
        // Nothing that was prepared for the restore remains in the folder.
        QCOMPARE(dataFiles(f.dataDir), QStringList{u"ostrelin.db"_s});
    }

    // The swap itself: the old file kept byte for byte, the copy in its place, and on failure
    // everything where it was.
    void swapKeepsTheOldFileOrChangesNothing_data()
    {
        QTest::addColumn<bool>("prepared");
        QTest::newRow("copy ready") << true;
        QTest::newRow("copy missing") << false;
    }
    void swapKeepsTheOldFileOrChangesNothing()
    {
        QFETCH(bool, prepared);
        QTemporaryDir dir;
        const QString store = dir.path() + u"/ostrelin.db"_s;
        QVERIFY(writeStore(store, nowLog));
        // The copy lies in the store's own folder, so putting it in place needs no move between
        // file systems.
        QVERIFY(writeStore(dir.path() + u"/ostrelin.db.restoring"_s, backupLog));
        // Taking the copy away makes the swap fail, which is the case where the old file must end
        // up under its own name.
        if (!prepared)
            QVERIFY(QFile::remove(dir.path() + u"/ostrelin.db.restoring"_s));
        const QByteArray before = bytesOf(store);
        const QByteArray copy = bytesOf(dir.path() + u"/ostrelin.db.restoring"_s);
        const QString aside = dir.path() + u"/ostrelin.db.before-restore-20240305-090000"_s;

        // An empty answer means success; otherwise it is the error text.
        const QString error = swapInStore(store, dir.path() + u"/ostrelin.db.restoring"_s, aside);
        QCOMPARE(error.isEmpty(), prepared);
        QCOMPARE(bytesOf(store), prepared ? copy : before);
        // After a failure no file may remain under the new name, which would mean the store had
        // been left aside.
        QCOMPARE(QFileInfo::exists(aside), prepared);
        if (prepared)
            QCOMPARE(bytesOf(aside), before);
        // Holds in both rows: a successful swap has moved the copy into place, and in the other
        // there was none.
        QVERIFY(!QFileInfo::exists(dir.path() + u"/ostrelin.db.restoring"_s));
    }
};

// The dialogs are scripted, so a core application is enough and no display is needed.
QTEST_GUILESS_MAIN(BackupCommandsTest)
#include "backupcommands_test.moc"
