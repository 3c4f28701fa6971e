// The store when its file or its disk goes wrong: another program's or a damaged file at its
// place, a folder that turns read-only, a disk that fills up. Each time the user keeps every
// character typed, sees what happened where the program says so, and the store heals by itself.
#include "app/application.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "panel/buttonview.h"
#include "support/filebytes_support.h"
#include "ui/boundtextedit.h"

#include "support/failedwrites.h"
#include "support/scriptedseams.h"
#include "support/storefiles.h"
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
// A table row's count that depends on the file written: asked of it once it is there.
constexpr int askLater = -2;
using Integers = QHash<QString, qint64>;

// Overwrites one page of the file with bytes that are no b-tree page.
bool wipePage(const QString& path, qint64 page)
{
    const qint64 size = askFile(path, "PRAGMA page_size");
    QByteArray bytes = bytesOf(path);
    if (page < 1 || size <= 0 || page * size > bytes.size())
        return false;
    for (qint64 i = 0; i < size; ++i)
        bytes[(page - 1) * size + i] = char((i * 7919) >> 3);
    return writeBytes(path, bytes);
}

// A diary of many chunks, the notes and two settings, as the program writes them.
const QString diaryLine = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;

bool writeDiary(const QString& path)
{
    PrefStore store;
    StorePersistence persistence(store, path);
    persistence.start();
    store.setText(Keys::ActivityLog, diaryLine.repeated(20000));
    store.setText(Keys::NotesText, u"メモの一行目\nメモの二行目"_s);
    store.setInteger(Keys::Toggle2, 1);
    store.setInteger(Keys::Toggle5, 7);
    persistence.flush();
    return persistence.problem().isEmpty();
}

// The log's chunks as written: seq order, laid out afresh by setText.
QList<StoredChunk> diaryChunks()
{
    PrefStore store;
    store.setText(Keys::ActivityLog, diaryLine.repeated(20000));
    const StoreBatch batch = store.takeBatch();
    return batch.texts.front().chunks;
}

// The program's environment for a start on `dataDir`: every seam scripted, no manual.
AppEnvironment startEnvironment(ScriptedSeams& seams, const QString& dataDir)
{
    AppEnvironment env = seams.environment(dataDir);
    env.manualPath = u"/nonexistent/Ostrelin.pdf"_s;
    return env;
}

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
        QCOMPARE(joinedChunks(reopen(path).texts.value(u"StringKeyST90"_s)), u"新しい記録\n"_s);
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

    // Damaged stores that SQLite opens without complaint: a page of chunks whose rows are out of key
    // order (once with its header's free-byte count wrong too). Used as they were, they took a
    // write of the notes and then read back another text than was written. They are moved aside as
    // they are, what still reads is carried over, and the new store gives back what it was given.
    void damagedStoreThatStillOpensIsNotWrittenInto_data()
    {
        QTest::addColumn<QString>("fixture");
        QTest::newRow("chunk rows out of key order") << u"chunk-rows-out-of-key-order.db"_s;
        QTest::newRow("chunk rows out of key order, page header miscounted")
            << u"chunk-page-with-a-miscounted-header.db"_s;
    }
    void damagedStoreThatStillOpensIsNotWrittenInto()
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
        QVERIFY(opened.salvaged);
        QCOMPARE(opened.values.integers, (QHash<QString, qint64>{{u"IntKeyToggle0"_s, 1}}));
        QCOMPARE(joinedChunks(opened.values.texts.value(u"StringKeyST90"_s)), u"出席しました。\n"_s);

        StoreBatch batch;
        StoreBatch::TextWrite notes;
        notes.key = u"StringKeyST7"_s;
        notes.rewrite = true;
        notes.chunks = {{0, u"メモ"_s}};
        batch.texts.append(notes);
        QCOMPARE(db.write(batch), QString());
        db.close();
        StoreDatabase again;
        const StoreDatabase::OpenResult reread = again.open(path);
        QCOMPARE(reread.status, StoreDatabase::OpenStatus::Opened);
        QCOMPARE(reread.values.texts.value(u"StringKeyST7"_s).size(), 1);
        QCOMPARE(joinedChunks(reread.values.texts.value(u"StringKeyST7"_s)), u"メモ"_s);
        QCOMPARE(joinedChunks(reread.values.texts.value(u"StringKeyST90"_s)), u"出席しました。\n"_s);
        QCOMPARE(reread.values.integers.value(u"IntKeyToggle0"_s), 1);
    }

    // A damaged page costs the rows on it, not the diary: every key is read on its own and every
    // text chunk by chunk, and what reads is in the new store, with its line count, at once.
    // `lostChunks` is how many of the log's chunks the damage takes (-1: as many as the cut file
    // no longer holds, at least one).
    void damagedStoreKeepsWhatStillReads_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<int>("lostChunks");
        QTest::addColumn<int>("logGaps");
        QTest::addColumn<QStringList>("lostKeys");
        QTest::addColumn<QString>("notes");
        QTest::addColumn<Integers>("integers");
        const QString notes = u"メモの一行目\nメモの二行目"_s;
        const Integers both{{u"IntKeyToggle2"_s, 1}, {u"IntKeyToggle5"_s, 7}};
        // The leaf in the middle of the chunks' b-tree, and how many rows it holds.
        static const char* middleLeaf =
            "SELECT pageno FROM dbstat WHERE name = 'text_chunk' AND pagetype = 'leaf' "
            "ORDER BY path LIMIT 1 OFFSET 1";
        QTest::newRow("a leaf of the log's chunks")
            << Damage([](const QString& path) { return wipePage(path, askFile(path, middleLeaf)); })
            << int(askLater) << 1 << QStringList() << notes << both;
        QTest::newRow("the page of the settings and text rows") << Damage([](const QString& path) {
            return wipePage(path, askFile(path, "SELECT rootpage FROM sqlite_master WHERE name = 'pref'"));
        }) << 0 << 0 << QStringList{u"IntKeyToggle2"_s, u"IntKeyToggle5"_s}
                                                                << notes << Integers();
        QTest::newRow("store cut in half") << Damage([](const QString& path) {
            const QByteArray whole = bytesOf(path);
            return writeBytes(path, whole.first(whole.size() / 2));
        }) << -1 << 1 << QStringList() << notes
                                           << both;
    }
    void damagedStoreKeepsWhatStillReads()
    {
        QFETCH(Damage, damage);
        QFETCH(int, lostChunks);
        QFETCH(int, logGaps);
        QFETCH(QStringList, lostKeys);
        QFETCH(QString, notes);
        QFETCH(Integers, integers);
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        QVERIFY(writeDiary(path));
        if (lostChunks == askLater)
            lostChunks =
                int(askFile(path, "SELECT ncell FROM dbstat WHERE pageno = (SELECT pageno FROM dbstat "
                                  "WHERE name = 'text_chunk' AND pagetype = 'leaf' ORDER BY path "
                                  "LIMIT 1 OFFSET 1)"));
        QVERIFY(damage(path));
        const QByteArray before = bytesOf(path);

        PrefStore store;
        StoredValues onDisk;
        StoreDatabase::OpenResult opened;
        {
            StorePersistence persistence(store, path);
            opened = persistence.start();
            QVERIFY(persistence.problem().isEmpty());
        }
        QCOMPARE(opened.status, StoreDatabase::OpenStatus::MovedAside);
        QCOMPARE(bytesOf(opened.movedTo), before);
        QVERIFY(opened.salvaged);
        QVERIFY(opened.carriedOver);
        QCOMPARE(opened.lostKeys, lostKeys);
        QCOMPARE(opened.textGaps.value(u"StringKeyST90"_s), logGaps);
        QCOMPARE(store.text(Keys::NotesText), notes);
        QCOMPARE(opened.values.integers, integers);

        // The log is the written one less one run of whole chunks: those on the damaged page.
        const QList<StoredChunk> written = diaryChunks();
        const QList<StoredChunk> kept = opened.values.texts.value(u"StringKeyST90"_s);
        qsizetype at = 0;
        while (at < kept.size() && kept[at].seq == written[at].seq && kept[at].body == written[at].body)
            ++at;
        const qsizetype missing = written.size() - kept.size();
        if (lostChunks >= 0)
            QCOMPARE(missing, lostChunks);
        else
            QVERIFY(missing > 0);
        for (qsizetype i = at; i < kept.size(); ++i) {
            QCOMPARE(kept[i].seq, written[i + missing].seq);
            QCOMPARE(kept[i].body, written[i + missing].body);
        }
        QString log;
        for (const StoredChunk& c : kept)
            log += c.body;
        QCOMPARE(store.text(Keys::ActivityLog), log);
        QCOMPARE(store.lineCount(Keys::ActivityLog), log.count(u'\n') + 1);

        // Carried into the new file: a later start reads the same values from a sound store.
        StoreDatabase again;
        const StoreDatabase::OpenResult reread = again.open(path);
        QCOMPARE(reread.status, StoreDatabase::OpenStatus::Opened);
        QCOMPARE(joinedChunks(reread.values.texts.value(u"StringKeyST90"_s)), log);
        QCOMPARE(joinedChunks(reread.values.texts.value(u"StringKeyST7"_s)), notes);
        QCOMPARE(reread.values.integers, integers);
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
        QCOMPARE(joinedChunks(reopen(path).texts.value(u"StringKeyST7"_s)), u"メモ"_s);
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
        const FailedWrites tries(store);
        QSignalSpy saved(&persistence, &StorePersistence::saved);

        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        if (exclusive) {
            // The first try and two retries, all with the file free.
            QTRY_VERIFY_WITH_TIMEOUT(tries.count() >= 3 || !saved.isEmpty(), 40000);
            QVERIFY(saved.isEmpty());
            QVERIFY(!persistence.problem().isEmpty());
            QCOMPARE(store.text(Keys::ActivityLog), u"退席しました。\n"_s);
            QCOMPARE(textOnDisk(path, u"StringKeyST90"_s), diary);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(persistence.problem().isEmpty(), 40000);
            QCOMPARE(joinedChunks(reopen(path).texts.value(u"StringKeyST90"_s)),
                     diary + u"退席しました。\n"_s);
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
        const FailedWrites tries(store);
        QSignalSpy saved(&persistence, &StorePersistence::saved);
        QVERIFY(fs.setReadOnly(false));
        // The first try and two retries, all on a writable disk.
        QTRY_VERIFY_WITH_TIMEOUT(tries.count() >= 3 || !saved.isEmpty(), 40000);
        QVERIFY(saved.isEmpty());
        QCOMPARE(persistence.problem(), u"ディスクが読み取り専用です"_s);
        QCOMPARE(store.text(Keys::NotesText), u"書いたメモ"_s);
        QCOMPARE(textOnDisk(path, u"StringKeyST7"_s), u"前の内容"_s);
    }

    // The same through the whole program: the panel's line and the quit's question say that the
    // store is not written in this run and why, and promise no retry.
    void unreadStoreAtStartIsToldAsNotWritten()
    {
        QTemporaryDir dir;
        const QString dataDir = dir.path() + u"/data"_s;
        QVERIFY(QDir().mkpath(dataDir));
        TmpfsMount fs(dataDir, "16m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        {
            PrefStore store;
            StorePersistence persistence(store, dataDir + u"/ostrelin.db"_s);
            persistence.start();
            store.setText(Keys::NotesText, u"前の内容"_s);
        }
        QVERIFY(fs.setReadOnly(true));
        ScriptedSeams seams;
        Application app(startEnvironment(seams, dataDir));
        app.start();
        QVERIFY(app.persistence().storeUnread());
        const QString line = u"起動時に記録ファイルを読み込めませんでした（ディスクが読み取り専用です）。"
                             u"記録ファイルの内容を守るため、今回は保存しません。"
                             u"原因を取り除いてから Ostrelin を起動し直してください。"_s;
        QLabel* shown = nullptr;
        for (QLabel* label : app.panel()->findChildren<QLabel*>())
            if (label->text() == line)
                shown = label;
        QVERIFY(shown);
        QVERIFY(shown->isVisibleTo(app.panel()));

        app.store().setText(Keys::NotesText, u"書いたメモ"_s);
        seams.dialogs.choiceAnswers << Choice::Safe;
        app.requestQuit();
        QCOMPARE(seams.dialogs.choiceRequests.size(), 1);
        QCOMPARE(
            seams.dialogs.choiceRequests.front().informative,
            u"保存できていない内容: メモ\n理由: "
            u"起動時に記録ファイルを読み込めませんでした（ディスクが読み取り専用です）\n"
            u"記録ファイルの内容を守るため、今回は保存しません。このまま終了すると、これらの内容は失われます。"_s);
        QVERIFY(shown->isVisibleTo(app.panel()));
        QVERIFY(seams.dialogs.allUsed());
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
        const FailedWrites tries(store);
        QTRY_VERIFY_WITH_TIMEOUT(tries.count() >= 1, 40000);
        QVERIFY(!persistence.problem().isEmpty());
        QCOMPARE(store.text(Keys::ActivityLog), u"出席しました。\n"_s);

        QVERIFY(fs.setReadOnly(false));
        QTRY_VERIFY_WITH_TIMEOUT(persistence.problem().isEmpty(), 40000);
        const StoredValues disk = reopen(path);
        QCOMPARE(joinedChunks(disk.texts.value(u"StringKeyST90"_s)), u"出席しました。\n"_s);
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
        QCOMPARE(persistence.problem(), u"ディスクがいっぱいです"_s);
        QCOMPARE(store.text(Keys::ReadingText), big);
        QCOMPARE(textOnDisk(path, u"StringKeyST70"_s), u"短い本文"_s);

        QVERIFY(fs.resize("64m"));
        QTRY_VERIFY_WITH_TIMEOUT(persistence.problem().isEmpty(), 40000);
        QCOMPARE(joinedChunks(reopen(path).texts.value(u"StringKeyST70"_s)), big);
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
        const AppEnvironment env = startEnvironment(seams, dir.path() + u"/data"_s);
        Application app(env);
        app.start();

        const QString typed = u"手で書いた長い日誌の一行。\n"_s.repeated(80000);
        app.store().setText(Keys::ActivityLog, typed);
        QTRY_VERIFY_WITH_TIMEOUT(!app.persistence().problem().isEmpty(), 10000);
        const QString line =
            u"記録を保存できません（ディスクがいっぱいです）。入力した内容はこのまま保持し、保存を再試行しています。"_s;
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
        const AppEnvironment env = startEnvironment(seams, dir.path() + u"/data"_s);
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

    // A damaged store at start-up: the program says that it carried over what it could read, what
    // it could not, and where the old file was kept.
    void salvagedStoreAtStartIsReported()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + u"/data"_s));
        const QString path = dir.path() + u"/data/ostrelin.db"_s;
        QVERIFY(writeDiary(path));
        QVERIFY(wipePage(path, askFile(path, "SELECT pageno FROM dbstat WHERE name = 'text_chunk' AND "
                                             "pagetype = 'leaf' ORDER BY path LIMIT 1 OFFSET 1")));
        ScriptedSeams seams;
        const AppEnvironment env = startEnvironment(seams, dir.path() + u"/data"_s);
        Application app(env);
        app.start();
        QCOMPARE(seams.dialogs.alerts.size(), 1);
        const QStringList kept = QDir(env.dataDir).entryList({u"ostrelin.db.unreadable-*[0-9]"_s});
        QCOMPARE(kept.size(), 1);
        QCOMPARE(seams.dialogs.alerts.front(),
                 u"記録ファイルが破損していたため、読み取れた内容を新しい記録ファイルに移しました。\n"
                 u"次の内容は読み取れませんでした:\n"
                 u"・メイン画面の記録の一部（1か所）\n"
                 u"破損したファイルは次の名前で残しています:\n"_s +
                     env.dataDir + u'/' + kept.front());
        QVERIFY(app.persistence().problem().isEmpty());
        QCOMPARE(app.store().text(Keys::NotesText), u"メモの一行目\nメモの二行目"_s);
        QVERIFY(app.store().text(Keys::ActivityLog).startsWith(diaryLine));
    }

    // A long diary whose damage only the check finds: its end is shown first, read on its own, and
    // then the check fails. The salvaged store takes its place in the windows; nothing of the
    // preview stays or is written.
    void damageFoundAfterTheEndWasShown()
    {
        QTemporaryDir dir;
        QVERIFY(QDir().mkpath(dir.path() + u"/data"_s));
        const QString path = dir.path() + u"/data/ostrelin.db"_s;
        {
            PrefStore store;
            StorePersistence persistence(store, path);
            persistence.start();
            store.setText(Keys::ActivityLog, diaryLine.repeated(60000));
            store.setText(Keys::NotesText, u"メモの一行目\nメモの二行目"_s);
        }
        QVERIFY(wipePage(path, askFile(path, "SELECT pageno FROM dbstat WHERE name = 'text_chunk' AND "
                                             "pagetype = 'overflow' ORDER BY path LIMIT 1 OFFSET 200")));
        QVERIFY(StoreDatabase::readPreview(path, BoundTextEdit::EndWindow));
        ScriptedSeams seams;
        const AppEnvironment env = startEnvironment(seams, dir.path() + u"/data"_s);
        Application app(env);
        app.start();
        QCOMPARE(seams.dialogs.alerts.size(), 1);
        QVERIFY(seams.dialogs.alerts.front().startsWith(
            u"記録ファイルが破損していたため、読み取れた内容を新しい記録ファイルに移しました。\n"
            u"次の内容は読み取れませんでした:\n"
            u"・メイン画面の記録の一部（1か所）\n"_s));
        QVERIFY(!app.store().isPartial(Keys::ActivityLog.name));
        const QString salvaged = app.store().text(Keys::ActivityLog);
        QVERIFY(salvaged.startsWith(diaryLine));
        QVERIFY(salvaged.size() < diaryLine.size() * 60000);
        QCOMPARE(app.store().text(Keys::NotesText), u"メモの一行目\nメモの二行目"_s);
        auto* editor = app.panel()->findChild<BoundTextEdit*>();
        QCOMPARE(editor->toPlainText(), salvaged.sliced(editor->storedFrom()));
        app.flush();
        QCOMPARE(textOnDisk(path, u"StringKeyST90"_s), salvaged);
    }
};

QTEST_MAIN(StoreFaultsTest)
#include "storefaults_test.moc"
