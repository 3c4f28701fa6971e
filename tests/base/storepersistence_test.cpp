#include "base/linebreaks.h"
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"

#include "support/failedwrites.h"
#include "support/filebytes_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

QString dbPath(const QTemporaryDir& dir)
{
    return dir.path() + u"/data/ostrelin.db"_s;
}

// What a later run of the program finds on disk.
StoredValues reopen(const QString& path)
{
    // Uses a database object of its own, so it can run while a StorePersistence still has the file
    // open. The open status is dropped; a failed open shows up as wrong values in the caller.
    StoreDatabase db;
    return db.open(path).values;
}

QString joined(const QList<StoredChunk>& chunks)
{
    // Bodies are joined in list order and the sequence numbers are ignored, so comparing the
    // result also checks the order in which chunks come back.
    QString out;
    for (const StoredChunk& c : chunks)
        out += c.body;
    return out;
}

mode_t modeOf(const QString& path)
{
    // Zeroed so that a failed stat yields mode 0, which matches none of the modes expected by the
    // callers.
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    // Drops the file type bits but keeps setuid, setgid and sticky, so the comparisons are exact.
    return st.st_mode & 07777;
}

} // namespace

class StorePersistenceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void valuesComeBackAfterARestart()
    {
        QTemporaryDir dir;
        // 3,145,728 characters of three UTF-8 bytes each, plus a tail with a line break, so losing
        // the end or miscounting bytes as characters would show.
        const QString big = QString(3 * 1024 * 1024, u'日') + u"\r\n末尾"_s;
        {
            // The store is declared before its persistence object, so it is destroyed after it and
            // is still there when the last flush reads from it. The other tests keep this order
            // too.
            PrefStore store;
            StorePersistence persistence(store, dbPath(dir));
            QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Created);
            store.appendText(Keys::ActivityLog, u"出席しました。 2024年03月05日 09時00分00秒\n");
            store.setText(Keys::ReadingText, big);
            // Replaces three characters at index 1000 with two, leaving the text one character
            // shorter; the same replacement is made on the expected string below.
            store.editText(Keys::ReadingText, 1000, 3, u"月曜");
            store.setText(Keys::Bookmark, QString());
            store.setInteger(Keys::Toggle4, 1);
            store.setInteger(Keys::Toggle5, 1);
            store.setInteger(Keys::Toggle5, 0);
        } // leaving flushes, as quitting does
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Opened);
        QCOMPARE(store.text(Keys::ActivityLog), u"出席しました。 2024年03月05日 09時00分00秒\n"_s);
        QString expected = big;
        expected.replace(1000, 3, u"月曜"_s);
        QCOMPARE(store.text(Keys::ReadingText), expected);
        // A text set to a null string must come back as a value that is present and empty, unlike
        // the keys never set, which have no value at all.
        QCOMPARE(store.storedText(u"SioriField"), std::optional<QString>(u""_s));
        QCOMPARE(store.storedInteger(u"IntKeyToggle4"), std::optional<qint64>(1));
        // The later of two writes to one key wins, and a stored 0 stays distinct from a missing
        // value.
        QCOMPARE(store.storedInteger(u"IntKeyToggle5"), std::optional<qint64>(0));
        QVERIFY(!store.storedInteger(u"IntKeyToggle6"));
        QVERIFY(!store.storedText(u"StringKeyST7"));
    }

    // A text read back chunk by chunk keeps its counts, with a "\r\n" cut between two chunks.
    void countsComeBackWithTheText()
    {
        QTemporaryDir dir;
        {
            StoreDatabase db;
            QCOMPARE(db.open(dbPath(dir)).status, StoreDatabase::OpenStatus::Created);
            StoreBatch::TextWrite log;
            log.key = u"StringKeyST90"_s;
            log.rewrite = true;
            // The first pair is cut between chunks 1 and 2, the second lies inside chunk 2 and the
            // third is cut between chunks 3 and 4. Counting each chunk alone would find only one
            // of the three.
            log.chunks = {{1, u"出席\r"_s}, {2, u"\n着席\r\n"_s}, {3, u"\r"_s}, {4, u"\n\n"_s}};
            StoreBatch batch;
            batch.texts << log;
            QCOMPARE(db.write(batch), QString());
        }
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Opened);
        QCOMPARE(store.text(Keys::ActivityLog), u"出席\r\n着席\r\n\r\n\n"_s);
        QCOMPARE(store.crlfPairs(Keys::ActivityLog), 3);
        QCOMPARE(store.lineCount(Keys::ActivityLog), 8); // each of the seven break characters cuts
        // Index 3 is the first "\n", after two characters and "\r". The insertion splits a pair
        // that was itself joined from two chunks, so the count has to drop from 3 to 2.
        store.editText(Keys::ActivityLog, 3, 0, u"x"_s); // between "\r" and "\n"
        QCOMPARE(store.crlfPairs(Keys::ActivityLog), 2);
    }

    // A long diary: its preview holds every value and the log's end from a line on; start() brings
    // in the rest, told as inserted before it, and what comes next lands after the whole log.
    void aLongLogIsPreviewedThenReadWhole()
    {
        QTemporaryDir dir;
        // 31 characters with its "\r\n". The log below is 40000 of these plus a last line of 4,
        // which makes 1,240,004 characters.
        const QString line = u"出席しました。 2024年03月05日 09時00分00秒\r\n"_s;
        const QString log = line.repeated(40000) + u"最後の行"_s;
        {
            PrefStore store;
            StorePersistence persistence(store, dbPath(dir));
            persistence.start();
            store.setText(Keys::ActivityLog, log);
            store.setText(Keys::NotesText, u"メモ"_s);
            store.setInteger(Keys::Toggle2, 1);
        }
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        persistence.readAhead();
        QVERIFY(persistence.loadPreview(1000));
        QVERIFY(store.isPartial(Keys::ActivityLog.name));
        const QString part = *store.textAsHeld(Keys::ActivityLog.name);
        QVERIFY(log.endsWith(part));
        // The character just before the preview ends a line, so the preview starts at the
        // beginning of one.
        QCOMPARE(log[log.size() - part.size() - 1], u'\n');
        // Whole lines from the end give 4 + 31 * n characters. 32 lines make 996, too few, and 33
        // make 1027, the only length within these bounds.
        QVERIFY(part.size() >= 1000 && part.size() < 1000 + line.size() + 4);
        QCOMPARE(store.crlfPairs(Keys::ActivityLog), countCrlfPairs(part));
        QCOMPARE(store.text(Keys::NotesText), u"メモ"_s);
        QCOMPARE(store.integer(Keys::Toggle2), 1);

        // Attached after the preview, so it records only what start() reports.
        QSignalSpy told(&store, &PrefStore::textEdited);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Opened);
        QCOMPARE(told.size(), 1);
        // Key, position, characters removed and characters inserted: 1,240,004 - 1027 = 1,238,977
        // characters go in at position 0 and nothing is removed, so a listener can keep the end it
        // already shows.
        QCOMPARE(told.front().mid(0, 4), (QVariantList{u"StringKeyST90"_s, 0, 0, log.size() - part.size()}));
        QVERIFY(!store.isPartial(Keys::ActivityLog.name));
        QCOMPARE(store.text(Keys::ActivityLog), log);
        QCOMPARE(store.crlfPairs(Keys::ActivityLog), 40000);
        // "\r" and "\n" each count as a break: 40000 * 2 + 1 = 80001.
        QCOMPARE(store.lineCount(Keys::ActivityLog), 80001);
        store.appendText(Keys::ActivityLog, u"\n着席"_s);
        persistence.flush();
        QCOMPARE(reopen(dbPath(dir)).texts.contains(u"StringKeyST90"_s), true);
        QCOMPARE(joined(reopen(dbPath(dir)).texts.value(u"StringKeyST90"_s)), log + u"\n着席"_s);
    }

    // No preview where it would not help or could not be right; the store then starts as ever.
    void noPreviewWithoutALongTextToShowTheEndOf_data()
    {
        QTest::addColumn<QString>("log"); // written before the start; "-" writes no store at all
        QTest::addColumn<bool>("foreign");
        const QString line = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;
        QTest::newRow("no store yet") << u"-"_s << false;
        // 3000 characters, which is more than the 1000 asked for below, and still no preview is
        // expected.
        QTest::newRow("a short log") << line.repeated(100) << false;
        // The last 1000 characters hold no line start, so there is no line from which a preview of
        // that size could begin.
        QTest::newRow("a long log whose last line is longer than the view")
            << line.repeated(40000) + QString(40000, u'録') << false;
        QTest::newRow("another program's database") << u"-"_s << true;
    }
    void noPreviewWithoutALongTextToShowTheEndOf()
    {
        QFETCH(QString, log);
        QFETCH(bool, foreign);
        QTemporaryDir dir;
        if (log != u"-") {
            PrefStore store;
            StorePersistence persistence(store, dbPath(dir));
            persistence.start();
            store.setText(Keys::ActivityLog, log);
        }
        if (foreign) {
            // SQLite creates a missing database file but not the directory it belongs in.
            QVERIFY(QDir().mkpath(dir.path() + u"/data"_s));
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(dbPath(dir)).constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db, "CREATE TABLE text_chunk(key, seq, body)", nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_close(db);
        }
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        persistence.readAhead();
        QVERIFY(!persistence.loadPreview(1000));
        persistence.start();
        QVERIFY(!store.isPartial(Keys::ActivityLog.name));
        QCOMPARE(store.text(Keys::ActivityLog), log == u"-" ? QString() : log);
    }

    void writesHappenWithoutAFlush()
    {
        QTemporaryDir dir;
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        persistence.start();
        store.appendText(Keys::NotesText, u"メモ"_s);
        QTRY_COMPARE_WITH_TIMEOUT(joined(reopen(dbPath(dir)).texts.value(u"StringKeyST7"_s)), u"メモ"_s,
                                  60000);
    }

    // The test never creates the data directory itself, so its mode is the one persistence gave
    // it. SQLite normally deletes the "-wal" file when the last connection closes, so the modes
    // are read while the store is still open.
    void storeIsPrivateToTheUser()
    {
        QTemporaryDir dir;
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        persistence.start();
        store.setInteger(Keys::Toggle2, 1);
        persistence.flush();
        QCOMPARE(modeOf(dir.path() + u"/data"_s), mode_t(0700));
        QCOMPARE(modeOf(dbPath(dir)), mode_t(0600));
        QCOMPARE(modeOf(dbPath(dir) + u"-wal"_s), mode_t(0600));
    }

    void unreadableFileIsMovedAsideNeverOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("sqlite");
        QTest::newRow("not a database") << QByteArray("これは記録ではありません\n").repeated(200) << false;
        // The content stays empty because the test builds this file with SQL: a valid database
        // whose recorded schema version is 99.
        QTest::newRow("newer schema") << QByteArray() << true;
    }
    void unreadableFileIsMovedAsideNeverOverwritten()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, sqlite);
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + u"/data"_s);
        if (sqlite) {
            sqlite3* db = nullptr;
            sqlite3_open(QFile::encodeName(dbPath(dir)).constData(), &db);
            sqlite3_exec(db,
                         "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                         "INSERT INTO meta VALUES('schema_version', '99');",
                         nullptr, nullptr, nullptr);
            sqlite3_close(db);
        } else {
            QFile file(dbPath(dir));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        QFile original(dbPath(dir));
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Taken before start(), to prove that the file moved aside is the old one byte for byte.
        const QByteArray before = original.readAll();
        original.close();

        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        const StoreDatabase::OpenResult opened = persistence.start();
        QCOMPARE(opened.status, StoreDatabase::OpenStatus::MovedAside);
        QFile aside(opened.movedTo);
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), before);
        // The original path must now hold a fresh store that takes writes and contains only the
        // new entry.
        store.appendText(Keys::ActivityLog, u"新しい記録\n");
        persistence.flush();
        QCOMPARE(joined(reopen(dbPath(dir)).texts.value(u"StringKeyST90"_s)), u"新しい記録\n"_s);
    }

    // Another process holds the database: writes fail, the user is told once, nothing typed is lost,
    // and the store heals by itself once the database is free again.
    void failedWritesWarnKeepTheTextAndRetry()
    {
        QTemporaryDir dir;
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        persistence.start();
        store.setText(Keys::NotesText, u"前の内容"_s);
        persistence.flush();

        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(dbPath(dir)).constData(), &other), SQLITE_OK);
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

        QSignalSpy problems(&persistence, &StorePersistence::problemChanged);
        store.setText(Keys::NotesText, u"書きかけのメモ"_s);
        QVERIFY(problems.wait(10000));
        QVERIFY(!persistence.problem().isEmpty());
        QCOMPARE(store.text(Keys::NotesText), u"書きかけのメモ"_s);
        store.appendText(Keys::NotesText, u"、続き"_s);
        const FailedWrites retries(store);
        QTRY_VERIFY_WITH_TIMEOUT(retries.count() >= 1, 40000); // a retry has failed as well
        QVERIFY(!persistence.problem().isEmpty());
        QCOMPARE(problems.size(), 1); // told once, not at every retry

        sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        QTRY_VERIFY_WITH_TIMEOUT(persistence.problem().isEmpty(), 40000);
        QCOMPARE(joined(reopen(dbPath(dir)).texts.value(u"StringKeyST7"_s)), u"書きかけのメモ、続き"_s);
    }

    // Another file put in the store's place while it runs: the swap sees the store closed with its
    // log folded in; after it the values are the new file's, nothing of before is written into it
    // and new edits go there. A failed swap leaves the store as it was, still taking writes.
    void replacingTheFileWhileRunning_data()
    {
        QTest::addColumn<bool>("swapWorks");
        QTest::newRow("swap works") << true;
        QTest::newRow("swap fails") << false;
    }
    void replacingTheFileWhileRunning()
    {
        QFETCH(bool, swapWorks);
        QTemporaryDir dir;
        const QString other = dir.path() + u"/other.db"_s;
        {
            PrefStore store;
            StorePersistence persistence(store, other);
            persistence.start();
            store.setText(Keys::ActivityLog, u"ほかの記録\n"_s);
        }
        PrefStore store;
        StorePersistence persistence(store, dbPath(dir));
        persistence.start();
        store.setText(Keys::ActivityLog, u"いまの記録\n"_s);
        store.setText(Keys::NotesText, u"メモ"_s);
        persistence.flush();
        store.appendText(Keys::ActivityLog, u"書きかけ\n"_s);

        qint64 logLeft = -1;
        const QString error = persistence.replaceFile([&](const QString& path) {
            logLeft = QFileInfo(path + u"-wal"_s).size();
            if (!swapWorks)
                return u"no room"_s;
            QFile::remove(path);
            return QFile::rename(other, path) ? QString() : u"rename failed"_s;
        });
        QCOMPARE(logLeft, 0);
        QCOMPARE(error, swapWorks ? QString() : u"no room"_s);
        const QString log = swapWorks ? u"ほかの記録\n"_s : u"いまの記録\n書きかけ\n"_s;
        QCOMPARE(store.text(Keys::ActivityLog), log);
        QCOMPARE(store.storedText(u"StringKeyST7"), swapWorks ? std::nullopt : std::optional(u"メモ"_s));
        // Whatever the swap left unsaved is written by itself, into the new file.
        QTRY_VERIFY_WITH_TIMEOUT(!store.hasUnsavedChanges(), 10000);
        persistence.flush();
        QCOMPARE(joined(reopen(dbPath(dir)).texts.value(u"StringKeyST90"_s)), log);
        QCOMPARE(reopen(dbPath(dir)).texts.contains(u"StringKeyST7"_s), !swapWorks);
        store.appendText(Keys::ActivityLog, u"あとの行\n"_s);
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());
        QCOMPARE(joined(reopen(dbPath(dir)).texts.value(u"StringKeyST90"_s)), log + u"あとの行\n"_s);
    }

    // The store's file changes under the running program. SQLite would go on writing into the file
    // it has open, which nobody reads again: the program makes the store anew at its path with
    // every value it holds, a file it finds there is kept aside byte for byte (with a log of its
    // own), and the user is told once. Each time the user types after the change, and once nothing
    // is typed before the quit's flush.
    void theFileChangesUnderTheProgram_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("typedAfter");
        QTest::newRow("file deleted") << u"delete"_s << true;
        QTest::newRow("file deleted, nothing typed before the quit") << u"delete"_s << false;
        QTest::newRow("file renamed away") << u"rename away"_s << true;
        QTest::newRow("another file renamed over it") << u"rename over"_s << true;
        QTest::newRow("another database renamed over it, with its log") << u"rename over with log"_s << true;
        QTest::newRow("the folder removed") << u"remove folder"_s << true;
    }
    void theFileChangesUnderTheProgram()
    {
        QFETCH(QString, change);
        QFETCH(bool, typedAfter);
        QTemporaryDir dir;
        const QString path = dbPath(dir);
        const QString before = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;
        const QString after = u"離席しました。 2024年03月05日 12時00分00秒\n"_s;
        // Another program's file, to be put in the store's place.
        const QString other = dir.path() + u"/other.db"_s;
        const bool withLog = change == u"rename over with log";
        if (withLog) {
            // Closed without folding its log in, as a copy taken from a running program is.
            sqlite3* db = nullptr;
            QCOMPARE(sqlite3_open(QFile::encodeName(other).constData(), &db), SQLITE_OK);
            QCOMPARE(sqlite3_exec(db,
                                  "PRAGMA journal_mode = WAL; CREATE TABLE t(x);"
                                  "INSERT INTO t VALUES('ほかの記録');",
                                  nullptr, nullptr, nullptr),
                     SQLITE_OK);
            sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
            sqlite3_close(db);
            QVERIFY(QFileInfo(other + u"-wal"_s).size() > 0);
        } else {
            QVERIFY(writeBytes(other, QByteArray("ほかのファイル\n").repeated(500)));
        }
        const QByteArray otherBytes = bytesOf(other);
        const QByteArray otherLog = bytesOf(other + u"-wal"_s);

        PrefStore store;
        StorePersistence persistence(store, path);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Created);
        store.setText(Keys::ActivityLog, before);
        store.setText(Keys::NotesText, u"メモ"_s);
        store.setInteger(Keys::Toggle4, 1);
        persistence.flush();

        const QString renamedTo = dir.path() + u"/renamed.db"_s;
        if (change == u"delete")
            QVERIFY(QFile::remove(path));
        else if (change == u"rename away")
            QVERIFY(QFile::rename(path, renamedTo));
        else if (change.startsWith(u"rename over")) {
            QCOMPARE(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
            if (withLog)
                QCOMPARE(::rename(QFile::encodeName(other + u"-wal"_s).constData(),
                                  QFile::encodeName(path + u"-wal"_s).constData()),
                         0);
        } else
            QVERIFY(QDir(dir.path() + u"/data"_s).removeRecursively());

        QSignalSpy notices(&persistence, &StorePersistence::noticeChanged);
        QString log = before;
        if (typedAfter) {
            QSignalSpy saved(&persistence, &StorePersistence::saved);
            store.appendText(Keys::ActivityLog, after);
            store.setInteger(Keys::Toggle5, 1);
            log += after;
            QVERIFY(saved.wait(60000));
        }
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());

        const StoredValues disk = reopen(path);
        QCOMPARE(joined(disk.texts.value(u"StringKeyST90"_s)), log);
        QCOMPARE(joined(disk.texts.value(u"StringKeyST7"_s)), u"メモ"_s);
        QCOMPARE(disk.integers.value(u"IntKeyToggle4"_s), 1);
        QCOMPARE(disk.integers.contains(u"IntKeyToggle5"_s), typedAfter);
        const QStringList aside =
            QDir(dir.path() + u"/data"_s).entryList({u"ostrelin.db.*"_s}, QDir::Files | QDir::Hidden);
        if (change.startsWith(u"rename over")) {
            const QString& kept = aside.front();
            QVERIFY2(kept.startsWith(u"ostrelin.db.put-in-place-"_s), qPrintable(kept));
            QCOMPARE(aside, withLog ? (QStringList{kept, kept + u"-wal"_s}) : QStringList(kept));
            QCOMPARE(bytesOf(dir.path() + u"/data/"_s + kept), otherBytes);
            if (withLog)
                QCOMPARE(bytesOf(dir.path() + u"/data/"_s + kept + u"-wal"_s), otherLog);
            QCOMPARE(
                persistence.notice(),
                u"記録ファイルの場所に別のファイルが置かれていたため、そのファイルは「"_s + kept +
                    u"」という名前で同じフォルダに残し、記録ファイルを作り直して、いまの記録をすべて保存しました。"_s);
        } else {
            QCOMPARE(aside, QStringList());
            QCOMPARE(persistence.notice(),
                     u"記録ファイルが削除されたか移動されたため、同じ場所に記録ファイルを作り直し、"
                     u"いまの記録をすべて保存しました。"_s);
        }
        QCOMPARE(notices.size(), 1);
        // A file renamed away keeps what was saved in it before, whole.
        if (change == u"rename away")
            QCOMPARE(joined(reopen(renamedTo).texts.value(u"StringKeyST90"_s)), before);
    }

    // No store can be made at the path again (a file now lies where the folder was): an ordinary
    // failed write. The reason is told, every value stays in memory and counts as unsaved (what
    // the quit's question and a rescue file take), the retries go on, and once the folder can be
    // made the new store gets every value.
    void aStoreThatCannotBeMadeAgainFailsAsAnyWrite()
    {
        QTemporaryDir dir;
        const QString folder = dir.path() + u"/data"_s;
        const QString path = dbPath(dir);
        const QString before = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;
        const QString after = u"離席しました。 2024年03月05日 12時00分00秒\n"_s;
        PrefStore store;
        StorePersistence persistence(store, path);
        persistence.start();
        store.setText(Keys::ActivityLog, before);
        store.setInteger(Keys::Toggle4, 1);
        persistence.flush();
        QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(writeBytes(folder, "not a folder"));

        QSignalSpy problems(&persistence, &StorePersistence::problemChanged);
        store.appendText(Keys::ActivityLog, after);
        QVERIFY(problems.wait(60000));
        const QString reason = u"フォルダ「%1」の場所にファイルがあります"_s.arg(folder);
        QCOMPARE(persistence.problem(), reason);
        QCOMPARE(store.text(Keys::ActivityLog), before + after);
        QCOMPARE(persistence.notice(), QString());
        const QList<RescuedValue> unsaved = persistence.unsavedValues();
        QCOMPARE(unsaved, (QList<RescuedValue>{{u"StringKeyST90"_s, before + after, RescuedValue::None{}},
                                               {u"IntKeyToggle4"_s, qint64(1), RescuedValue::None{}}}));
        const FailedWrites retries(store);
        QTRY_VERIFY_WITH_TIMEOUT(retries.count() >= 1, 40000);
        QCOMPARE(persistence.problem(), reason);
        QCOMPARE(problems.size(), 1);

        QVERIFY(QFile::remove(folder));
        QSignalSpy saved(&persistence, &StorePersistence::saved);
        QVERIFY(saved.wait(60000));
        QCOMPARE(persistence.problem(), QString());
        const StoredValues disk = reopen(path);
        QCOMPARE(joined(disk.texts.value(u"StringKeyST90"_s)), before + after);
        QCOMPARE(disk.integers.value(u"IntKeyToggle4"_s), 1);
        QCOMPARE(persistence.notice(),
                 u"記録ファイルが削除されたか移動されたため、同じ場所に記録ファイルを作り直し、"
                 u"いまの記録をすべて保存しました。"_s);
    }

    // A writer killed at moments it announces leaves a whole earlier state on disk: the log is
    // exactly its first k entries, and the other values written in the same moment say k too;
    // nothing that the writer had reported saved is missing. Each run is killed after one to three
    // saves, either at once (between two batches) or as it hands the next batch to its writer
    // (the batch then reaches the disk whole or not at all).
    void killedWriterLeavesAWholeRecentState()
    {
        QTemporaryDir dir;
        QDir().mkpath(dir.path() + u"/data"_s);
        QRandomGenerator rng(7);
        qint64 previous = 0;
        for (int round = 0; round < 12; ++round) {
            const int savesBeforeKill = 1 + int(rng.bounded(3));
            const bool killAsABatchIsHanded = rng.bounded(2) == 1;
            QProcess child;
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QStringLiteral(STORECHILD_PATH), {dir.path() + u"/data"_s});
            QVERIFY(child.waitForStarted());
            qint64 promised = previous; // entries the child knows to be on disk
            int saves = 0;
            // Takes in one announcement; true at the moment to kill the child.
            const auto hear = [&](const QByteArray& line) {
                if (line.startsWith("saved ")) {
                    promised = std::max(promised, line.mid(6).trimmed().toLongLong());
                    return ++saves >= savesBeforeKill && !killAsABatchIsHanded;
                }
                return line.startsWith("writing ") && saves >= savesBeforeKill;
            };
            for (bool killNow = false; !killNow;) {
                if (child.canReadLine())
                    killNow = hear(child.readLine());
                else
                    QVERIFY2(child.waitForReadyRead(60000), "the writer stopped announcing");
            }
            child.kill();
            QVERIFY(child.waitForFinished());
            while (child.canReadLine()) // what it said before the kill reached it
                hear(child.readLine());
            QVERIFY2(promised > previous, "a run saved nothing new");

            const StoredValues disk = reopen(dbPath(dir));
            const qint64 k = disk.integers.value(u"IntKeyToggle3"_s, 0);
            QString log;
            for (qint64 i = 0; i < k; ++i)
                log += u"entry "_s + QString::number(i) + u'\n';
            QCOMPARE(joined(disk.texts.value(u"StringKeyST90"_s)), log);
            const QString reading = joined(disk.texts.value(u"StringKeyST70"_s));
            QCOMPARE(reading.size(), 100012);
            QCOMPARE(reading.mid(50000, 12).toLongLong(), k);

            QVERIFY2(k >= promised,
                     qPrintable(u"lost what was saved: on disk %1, saved %2"_s.arg(k).arg(promised)));
            previous = k;
        }
        QVERIFY(previous > 0);
    }
};

QTEST_GUILESS_MAIN(StorePersistenceTest)
#include "storepersistence_test.moc"
