// Every key of the table (base/prefkeys.h) goes through each path that goes over the keys: the
// quit's question and the rescue file while it is not written, the store's file, a backup, a
// restore from it (with the value and, from a backup without it, with its fallback), and salvage
// from an intact and from a damaged file. The rows come from the table itself, so a key added
// there is covered here at once.
#include "backup/backupcommands.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"
#include "base/storerescue.h"
#include "base/storesalvage.h"

#include "support/filebytes_support.h"
#include "support/fixedclock.h"
#include "support/scripteddialogs.h"
#include "support/storefiles.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <algorithm>
#include <variant>

using namespace Qt::Literals::StringLiterals;

namespace {

using Value = std::variant<QString, qint64>;

QString describe(const std::optional<Value>& value)
{
    if (!value)
        return u"nothing"_s;
    if (const auto* text = std::get_if<QString>(&*value))
        return u"text \""_s + *text + u'"';
    return u"integer "_s + QString::number(std::get<qint64>(*value));
}

// A value unlike the key's fallback; `n` tells two of them apart.
Value valueFor(const StoredKey& key, int n)
{
    if (key.type == KeyType::Text)
        return u"%1 の値 %2\n二行目"_s.arg(key.name.toString()).arg(n);
    return qint64(40 + n);
}

Value fallbackOf(const StoredKey& key)
{
    if (key.type == KeyType::Text)
        return key.textFallback.toString();
    return key.intFallback;
}

void put(PrefStore& store, const StoredKey& key, const Value& value)
{
    if (key.type == KeyType::Text)
        store.setText(key.text(), std::get<QString>(value));
    else
        store.setInteger(key.integer(), std::get<qint64>(value));
}

// What a field bound to the key shows.
Value shown(const PrefStore& store, const StoredKey& key)
{
    if (key.type == KeyType::Text)
        return store.text(key.text());
    return store.integer(key.integer());
}

std::optional<Value> heldIn(const StoredValues& values, const StoredKey& key)
{
    const QString name = key.name.toString();
    if (key.type == KeyType::Integer) {
        if (const auto it = values.integers.constFind(name); it != values.integers.cend())
            return *it;
        return std::nullopt;
    }
    if (const auto it = values.joinedTexts.constFind(name); it != values.joinedTexts.cend())
        return it->text;
    if (const auto it = values.texts.constFind(name); it != values.texts.cend())
        return joinedChunks(*it);
    return std::nullopt;
}

std::optional<Value> inFile(const QString& path, const StoredKey& key)
{
    const StoreDatabase::Inspection found = StoreDatabase::inspect(path);
    if (!found.sound())
        return std::nullopt;
    return heldIn(found.values, key);
}

StoreSalvage salvaged(const QString& path)
{
    sqlite3* db = nullptr;
    StoreSalvage out;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        out = salvageStore(db);
    sqlite3_close_v2(db);
    return out;
}

// A copy of the store at `from` whose page of key rows no longer reads: salvage then looks each
// key up on its own and reads every text from its chunks.
bool copyWithKeyRowsLost(const QString& from, const QString& to)
{
    const qint64 page = askFile(from, "SELECT rootpage FROM sqlite_master WHERE name = 'pref'");
    const qint64 size = askFile(from, "PRAGMA page_size");
    QByteArray bytes = bytesOf(from);
    if (page < 1 || size <= 0 || page * size > bytes.size())
        return false;
    for (qint64 i = 0; i < size; ++i)
        bytes[(page - 1) * size + i] = char((i * 7919) >> 3);
    return writeBytes(to, bytes);
}

// The value of `key` that the last change signal of `store` told a bound field, as the field reads
// it then; nothing when none was told.
struct Told
{
    QSignalSpy texts;
    QSignalSpy integers;
    const PrefStore& store;

    explicit Told(const PrefStore& s)
        : texts(&s, &PrefStore::textEdited)
        , integers(&s, &PrefStore::integerChanged)
        , store(s)
    {
    }
    bool about(const StoredKey& key) const
    {
        const QSignalSpy& spy = key.type == KeyType::Text ? texts : integers;
        return std::any_of(spy.cbegin(), spy.cend(),
                           [&key](const QList<QVariant>& args) { return args.at(0).toString() == key.name; });
    }
    // The integer value carried by the last signal about `key`, or the length of text it tells.
    std::optional<qint64> lastTold(const StoredKey& key) const
    {
        const QSignalSpy& spy = key.type == KeyType::Text ? texts : integers;
        for (auto it = spy.crbegin(); it != spy.crend(); ++it) {
            if (it->at(0).toString() == key.name)
                return key.type == KeyType::Text ? it->at(3).toLongLong() : it->at(1).toLongLong();
        }
        return std::nullopt;
    }
};

qint64 toldForm(const Value& value)
{
    if (const auto* text = std::get_if<QString>(&value))
        return text->size();
    return std::get<qint64>(value);
}

} // namespace

class StoredKeysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyKeyGoesThroughEveryPath_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < int(std::size(Keys::all)); ++i)
            QTest::newRow(Keys::all[i].name.toString().toUtf8().constData()) << i;
    }
    void everyKeyGoesThroughEveryPath()
    {
        QFETCH(int, row);
        const StoredKey& key = Keys::all[row];
        const bool diary = key.scope == KeyScope::Diary;
        QCOMPARE(Keys::scope(key.name), key.scope);
        QCOMPARE(Keys::isDiary(key.name), diary);

        QTemporaryDir dir;
        const QString dataDir = dir.path() + u"/data"_s;
        const QString storePath = dataDir + u"/ostrelin.db"_s;
        const QString documents = dir.path() + u"/documents"_s;
        QVERIFY(QDir().mkpath(documents));
        PrefStore store;
        StorePersistence persistence(store, storePath);
        persistence.start();
        FixedClock clock(QDateTime({2024, 3, 5}, {9, 0, 0}));
        ScriptedDialogs dialogs;
        BackupCommands commands(
            {persistence, dialogs, clock, storePath, documents, dataDir + u"/backups"_s, {}});
        auto backUp = [&](const QString& name) {
            dialogs.saveAnswers << documents + u'/' + name;
            commands.saveBackup();
            const QString path = documents + u'/' + name;
            const bool saved =
                dialogs.alerts.value(dialogs.alerts.size() - 1) == u"バックアップを保存しました。\n"_s + path;
            return saved ? path : QString();
        };
        auto restore = [&](const QString& backup) {
            dialogs.fileAnswers << backup;
            dialogs.confirmAnswers << true;
            commands.restoreBackup();
            return dialogs.alerts.value(dialogs.alerts.size() - 1)
                .startsWith(u"バックアップから復元しました。"_s);
        };

        QCOMPARE(shown(store, key), fallbackOf(key));
        const QString before = backUp(u"before.db"_s);
        QVERIFY(!before.isEmpty());
        QCOMPARE(describe(inFile(before, key)), describe(std::nullopt));

        // Until it is written, a diary's value is what the quit asks about and a rescue file
        // keeps, under a name the user knows; this computer's is no loss worth either.
        const Value first = valueFor(key, 1);
        put(store, key, first);
        const QList<RescuedValue> unsaved = persistence.unsavedValues();
        if (diary) {
            QCOMPARE(unsaved, (QList<RescuedValue>{{key.name.toString(), first, RescuedValue::None{}}}));
            QVERIFY(!StoreRescue::namesIn(unsaved).contains(key.name.toString()));
        } else {
            QVERIFY(unsaved.isEmpty());
        }

        // Saved, backed up.
        persistence.flush();
        QVERIFY(persistence.unsavedValues().isEmpty());
        QCOMPARE(describe(inFile(storePath, key)), describe(first));
        const QString backup = backUp(u"backup.db"_s);
        QVERIFY(!backup.isEmpty());
        QCOMPARE(describe(inFile(backup, key)), describe(first));

        // Restored over a later value: the field shows the backup's and is told so.
        put(store, key, valueFor(key, 2));
        persistence.flush();
        {
            const Told told(store);
            QVERIFY(restore(backup));
            QCOMPARE(shown(store, key), first);
            QCOMPARE(told.lastTold(key).value_or(-1), toldForm(first));
        }
        QCOMPARE(describe(inFile(storePath, key)), describe(first));

        // Salvaged from the backup as it is, and with its page of key rows lost: a diary's text
        // still reads from its chunks, a diary's integer is named among the losses, and this
        // computer's values are not looked for.
        QCOMPARE(describe(heldIn(salvaged(backup).values, key)), describe(first));
        const QString damaged = dir.path() + u"/damaged.db"_s;
        QVERIFY(copyWithKeyRowsLost(backup, damaged));
        const StoreSalvage rest = salvaged(damaged);
        if (diary && key.type == KeyType::Text) {
            QCOMPARE(describe(heldIn(rest.values, key)), describe(first));
            QVERIFY(!rest.lostKeys.contains(key.name.toString()));
        } else if (diary) {
            QCOMPARE(describe(heldIn(rest.values, key)), describe(std::nullopt));
            QCOMPARE(rest.lostKeys, QStringList{key.name.toString()});
            QCOMPARE(describeLosses(rest), QStringList{u"・設定の一部"_s});
        } else {
            QCOMPARE(describe(heldIn(rest.values, key)), describe(std::nullopt));
            QVERIFY(rest.lostKeys.isEmpty());
        }

        // Restored from a backup that did not hold it: the field reads its fallback, and is told
        // that, not 0 or an empty text.
        {
            const Told told(store);
            QVERIFY(restore(before));
            QCOMPARE(shown(store, key), fallbackOf(key));
            QVERIFY(told.about(key));
            QCOMPARE(told.lastTold(key).value_or(-1), toldForm(fallbackOf(key)));
        }
        QCOMPARE(describe(inFile(storePath, key)), describe(std::nullopt));
        QVERIFY(dialogs.saveAnswers.isEmpty() && dialogs.fileAnswers.isEmpty() &&
                dialogs.confirmAnswers.isEmpty());
    }

    // A diary text lost whole is named to the user by what it is, never by its key.
    void everyDiaryTextHasAName_data()
    {
        QTest::addColumn<QString>("key");
        for (const TextKey& key : Keys::diaryTexts)
            QTest::newRow(key.name.toString().toUtf8().constData()) << key.name.toString();
    }
    void everyDiaryTextHasAName()
    {
        QFETCH(QString, key);
        StoreSalvage lost;
        lost.lostKeys = {key};
        const QStringList lines = describeLosses(lost);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(!lines.front().contains(key), qPrintable(lines.front()));
        QVERIFY(StoreRescue::nameOf(key) != key);
    }
};

QTEST_MAIN(StoredKeysTest)
#include "storedkeys_test.moc"
