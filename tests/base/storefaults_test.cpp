// The store when its file or its disk goes wrong: another program's or a damaged file at its
// place, a folder that turns read-only, a disk that fills up. Each time the user keeps every
// character typed, sees what happened where the program says so, and the store heals by itself.
#include "app/application.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "panel/buttonview.h"
#include "support/filebytes_support.h"

#include "support/scriptedseams.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

QString joined(const QList<StoredChunk>& chunks)
{
    QString out;
    for (const StoredChunk& c : chunks)
        out += c.body;
    return out;
}

bool runSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// A text as the file holds it, read without writing anything: the disk may be full or read-only.
QString textOnDisk(const QString& path, const QString& key)
{
    sqlite3* db = nullptr;
    QString out;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, "SELECT body FROM text_chunk WHERE key = ?1 ORDER BY seq", -1, &stmt, nullptr);
        const QByteArray utf8 = key.toUtf8();
        sqlite3_bind_text(stmt, 1, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(stmt) == SQLITE_ROW)
            out += QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return out;
}

// What a later run finds.
StoredValues reopen(const QString& path)
{
    StoreDatabase db;
    return db.open(path).values;
}

// A store as the program writes it, with a text long enough to fill many pages.
bool writeRealStore(const QString& path)
{
    PrefStore store;
    StorePersistence persistence(store, path);
    persistence.start();
    store.setText(Keys::ActivityLog, u"出席しました。 2024年03月05日 09時00分00秒\n"_s.repeated(4000));
    store.setInteger(Keys::Toggle2, 1);
    persistence.flush();
    return persistence.problem().isEmpty();
}

using Damage = std::function<bool(const QString& path)>;

} // namespace

Q_DECLARE_METATYPE(Damage)

class StoreFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void foreignOrDamagedFileIsKeptAside_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::newRow("another program's database") << Damage([](const QString& path) {
            return runSql(path, "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                                "INSERT INTO notes(body) VALUES ('not a diary');");
        });
        QTest::newRow("version that is not a number") << Damage([](const QString& path) {
            return runSql(path, "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                "INSERT INTO meta VALUES ('schema_version', 'beta');");
        });
        QTest::newRow("our tables without their columns") << Damage([](const QString& path) {
            return runSql(path, "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
                                "INSERT INTO meta VALUES ('schema_version', '1');"
                                "CREATE TABLE pref(key TEXT PRIMARY KEY);");
        });
        QTest::newRow("store cut in half") << Damage([](const QString& path) {
            if (!writeRealStore(path))
                return false;
            const QByteArray whole = bytesOf(path);
            return writeBytes(path, whole.first(whole.size() / 2));
        });
        QTest::newRow("pages after the first overwritten") << Damage([](const QString& path) {
            if (!writeRealStore(path))
                return false;
            QByteArray bytes = bytesOf(path);
            for (qsizetype i = 4096; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919) >> 3);
            return writeBytes(path, bytes);
        });
    }
    void foreignOrDamagedFileIsKeptAside()
    {
        QFETCH(Damage, damage);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        QVERIFY(damage(path));
        QFile::remove(path + u"-wal"_s);
        QFile::remove(path + u"-shm"_s);
        const QByteArray before = bytesOf(path);

        PrefStore store;
        StorePersistence persistence(store, path);
        const StoreDatabase::OpenResult opened = persistence.start();
        QCOMPARE(opened.status, StoreDatabase::OpenStatus::MovedAside);
        QCOMPARE(bytesOf(opened.movedTo), before);
        QVERIFY(opened.movedTo.startsWith(path + u".unreadable-"_s));
        QVERIFY(!store.holdsValue(u"StringKeyST90"));
        store.appendText(Keys::ActivityLog, u"新しい記録\n");
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());
        QCOMPARE(joined(reopen(path).texts.value(u"StringKeyST90"_s)), u"新しい記録\n"_s);
    }

    // Files the fuzzer found: each once made the store write into the file before finding it
    // unreadable, or hand on values read from it before it failed.
    void damagedFixtureIsKeptAsItWas_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("meta table without a version, pref columns garbled") << u"meta-without-version.db"_s;
        QTest::newRow("version 1, then malformed pages") << u"malformed-after-the-version.db"_s;
    }
    void damagedFixtureIsKeptAsItWas()
    {
        QFETCH(QString, fixture);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        const QByteArray before = bytesOf(QStringLiteral(OSTRELIN_TEST_DATA) + u'/' + fixture);
        QVERIFY(!before.isEmpty());
        QVERIFY(writeBytes(path, before));

        StoreDatabase db;
        const StoreDatabase::OpenResult opened = db.open(path);
        QCOMPARE(opened.status, StoreDatabase::OpenStatus::MovedAside);
        QCOMPARE(bytesOf(opened.movedTo), before);
        QVERIFY(opened.values.integers.isEmpty());
        QVERIFY(opened.values.texts.isEmpty());
    }

    // The program creates the file, then makes the store in it: killed in between, it leaves an
    // empty file, which the next start must take as its store rather than as someone else's.
    void emptyFileBecomesTheStore()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        QVERIFY(writeBytes(path, {}));
        PrefStore store;
        StorePersistence persistence(store, path);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Opened);
        store.setText(Keys::NotesText, u"メモ"_s);
        persistence.flush();
        QCOMPARE(joined(reopen(path).texts.value(u"StringKeyST7"_s)), u"メモ"_s);
    }

    // Another program holds the store as Ostrelin starts. Holding it for writing leaves it
    // readable: the diary is shown and what is typed joins it once the lock is gone. Holding it
    // exclusively leaves nothing to read: the program must then never write to it, or the first
    // line typed into the empty log would replace the whole diary.
    void storeLockedAtStart_data()
    {
        QTest::addColumn<bool>("exclusive");
        QTest::newRow("locked for writing") << false;
        QTest::newRow("locked against reading too") << true;
    }
    void storeLockedAtStart()
    {
        QFETCH(bool, exclusive);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        const QString diary = u"出席しました。 2024年03月04日 09時00分00秒\n"_s.repeated(2000);
        {
            PrefStore store;
            StorePersistence persistence(store, path);
            persistence.start();
            store.setText(Keys::ActivityLog, diary);
        }
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &other), SQLITE_OK);
        if (exclusive)
            QCOMPARE(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr),
                     SQLITE_OK);
        QCOMPARE(
            sqlite3_exec(other, exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE", nullptr, nullptr, nullptr),
            SQLITE_OK);

        PrefStore store;
        StorePersistence persistence(store, path);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Failed);
        QVERIFY(!persistence.problem().isEmpty());
        QCOMPARE(store.text(Keys::ActivityLog), exclusive ? QString() : diary);
        store.appendText(Keys::ActivityLog, u"退席しました。\n"_s);

        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        if (exclusive) {
            QTest::qWait(3500); // past the first retries
            QVERIFY(!persistence.problem().isEmpty());
            QCOMPARE(store.text(Keys::ActivityLog), u"退席しました。\n"_s);
            QCOMPARE(textOnDisk(path, u"StringKeyST90"_s), diary);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(persistence.problem().isEmpty(), 40000);
            QCOMPARE(joined(reopen(path).texts.value(u"StringKeyST90"_s)), diary + u"退席しました。\n"_s);
        }
    }

    // The store's disk is read-only as the program starts (a folder cannot turn read-only under
    // files open for writing). SQLite cannot open its log there, so nothing is read: the program
    // runs on empty values with the warning, and leaves the file alone for the rest of the run
    // even once the disk is writable again, so the diary cannot be replaced by what is typed.
    void existingStoreOnAReadOnlyDisk()
    {
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "16m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        const QString path = dir.path() + u"/ostrelin.db"_s;
        {
            PrefStore store;
            StorePersistence persistence(store, path);
            persistence.start();
            store.setText(Keys::NotesText, u"前の内容"_s);
        }
        QVERIFY(fs.setReadOnly(true));

        PrefStore store;
        StorePersistence persistence(store, path);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Failed);
        QVERIFY(!persistence.problem().isEmpty());
        store.appendText(Keys::NotesText, u"書いたメモ"_s);
        QVERIFY(fs.setReadOnly(false));
        QTest::qWait(3500); // past the first retries
        QCOMPARE(persistence.problem(),
                 u"the store could not be read at start (unable to open database file); "
                 u"it is left as it is until Ostrelin starts again"_s);
        QCOMPARE(store.text(Keys::NotesText), u"書いたメモ"_s);
        QCOMPARE(textOnDisk(path, u"StringKeyST7"_s), u"前の内容"_s);
    }

    // No store can be made at all: the program runs on memory, says so, and makes the store
    // with everything typed as soon as it can.
    void startsWhereNoStoreCanBeMade()
    {
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "16m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        QVERIFY(fs.setReadOnly(true));
        const QString path = dir.path() + u"/ostrelin.db"_s;
        PrefStore store;
        StorePersistence persistence(store, path);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Failed);
        QVERIFY(!persistence.problem().isEmpty());
        store.appendText(Keys::ActivityLog, u"出席しました。\n"_s);
        store.setInteger(Keys::Toggle6, 1);
        QTest::qWait(500);
        QCOMPARE(store.text(Keys::ActivityLog), u"出席しました。\n"_s);

        QVERIFY(fs.setReadOnly(false));
        QTRY_VERIFY_WITH_TIMEOUT(persistence.problem().isEmpty(), 40000);
        const StoredValues disk = reopen(path);
        QCOMPARE(joined(disk.texts.value(u"StringKeyST90"_s)), u"出席しました。\n"_s);
        QCOMPARE(disk.integers.value(u"IntKeyToggle6"_s), 1);
    }

    // A full disk refuses the batch as a whole: the old text stays on disk, the new one in memory,
    // and it is written once there is room again.
    void diskFills()
    {
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "1m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        const QString path = dir.path() + u"/ostrelin.db"_s;
        PrefStore store;
        StorePersistence persistence(store, path);
        persistence.start();
        store.setText(Keys::ReadingText, u"短い本文"_s);
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());

        const QString big = u"長い本文の一行です。\n"_s.repeated(100000);
        QSignalSpy problems(&persistence, &StorePersistence::problemChanged);
        store.setText(Keys::ReadingText, big);
        QVERIFY(problems.wait(10000));
        QCOMPARE(persistence.problem(), u"database or disk is full"_s);
        QCOMPARE(store.text(Keys::ReadingText), big);
        QCOMPARE(textOnDisk(path, u"StringKeyST70"_s), u"短い本文"_s);

        QVERIFY(fs.resize("64m"));
        QTRY_VERIFY_WITH_TIMEOUT(persistence.problem().isEmpty(), 40000);
        QCOMPARE(joined(reopen(path).texts.value(u"StringKeyST70"_s)), big);
    }

    // The whole program on a disk that fills: the main window shows the warning line, the log
    // keeps what was typed, and the line goes away when the write succeeds.
    void fullDiskShowsTheWarningLine()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + u"/data"_s));
        TmpfsMount fs(dir.path() + u"/data"_s, "1m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        ScriptedSeams seams;
        AppEnvironment env = seams.environment(dir.path() + u"/data"_s);
        env.manualPath = u"/nonexistent/Ostrelin.pdf"_s;
        Application app(env);
        app.start();

        const QString typed = u"手で書いた長い日誌の一行。\n"_s.repeated(80000);
        app.store().setText(Keys::ActivityLog, typed);
        QTRY_VERIFY_WITH_TIMEOUT(!app.persistence().problem().isEmpty(), 10000);
        const QString line =
            u"記録を保存できません（database or disk is full）。入力した内容はこのまま保持し、保存を再試行しています。"_s;
        QLabel* shown = nullptr;
        for (QLabel* label : app.panel()->findChildren<QLabel*>())
            if (label->text() == line)
                shown = label;
        QVERIFY(shown);
        QVERIFY(shown->isVisibleTo(app.panel()));
        QCOMPARE(app.store().text(Keys::ActivityLog), typed);

        QVERIFY(fs.resize("64m"));
        QTRY_VERIFY_WITH_TIMEOUT(!shown->isVisibleTo(app.panel()), 40000);
        QVERIFY(seams.dialogs.alerts.isEmpty());
    }

    // A damaged store at start-up: the program says once where the old file was kept.
    void damagedStoreAtStartIsReported()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + u"/data"_s));
        QVERIFY(writeBytes(dir.path() + u"/data/ostrelin.db"_s,
                           QByteArray("SQLite format 3").append('\0').append(4000, '\x7f')));
        ScriptedSeams seams;
        AppEnvironment env = seams.environment(dir.path() + u"/data"_s);
        env.manualPath = u"/nonexistent/Ostrelin.pdf"_s;
        Application app(env);
        app.start();
        QCOMPARE(seams.dialogs.alerts.size(), 1);
        const QStringList kept = QDir(env.dataDir).entryList({u"ostrelin.db.unreadable-*"_s});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(seams.dialogs.alerts.front(),
                 u"記録ファイルを読み込めなかったため、新しい記録ファイルを作成しました。\n"
                 u"読み込めなかったファイルは次の名前で残しています:\n"_s +
                     env.dataDir + u'/' + kept.front());
        QVERIFY(app.persistence().problem().isEmpty());
    }
};

QTEST_MAIN(StoreFaultsTest)
#include "storefaults_test.moc"
