#include "sync/journalformat.h"
#include "sync/mergesnapshot.h"
#include "sync/storesync.h"

#include "base/prefstore.h"

#include "support/fixedclock.h"

#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute), Qt::UTC);
}

QString entry(const QString& message, const QDateTime& time)
{
    return message + time.toString(u"yyyy年MM月dd日 HH時mm分ss秒"_s) + u'\n';
}

// One computer: its store, as the windows edit it, and the sync beside it.
struct Computer
{
    Computer(ComputerId id, quint64 epoch, const QString& log)
        : clock(at(9, 0))
        , hlc(clock)
        , maker(id, epoch, hlc)
    {
        if (!log.isEmpty())
            store.setText(Keys::ActivityLog, log);
        store.takeBatch();
        sync = std::make_unique<StoreSync>(store, DiaryKeys::ofTable(), maker, hlc);
        sync->join();
    }
    // What the journal would carry, through its bytes.
    std::vector<SyncOp> journal()
    {
        const QByteArray bytes = SyncOpCodec::encode(sync->takeChanges(), maker.computer(), maker.epoch());
        return *SyncOpCodec::decode(QByteArrayView(bytes).sliced(1), maker.computer(), maker.epoch());
    }

    // As resume(), the merge made apart (as on the session's reader thread) while `typing` edits
    // the store; then taken over.
    void resumeWhile(const std::function<void(PrefStore&)>& typing)
    {
        const std::vector<SyncOp> snapshot = sync->merge().snapshot();
        sync.reset();
        sync = std::make_unique<StoreSync>(store, DiaryKeys::ofTable(), maker, hlc);
        const QHash<QString, QString> texts = sync->hold();
        typing(store);
        sync->adopt(StoreSync::prepareResume(DiaryKeys::ofTable(), texts, snapshot));
    }

    // The end of a run and a new one on the same store, from the merge the last one kept.
    void resume()
    {
        const std::vector<SyncOp> snapshot = sync->merge().snapshot();
        sync.reset();
        const QByteArray bytes = SyncOpCodec::encode(snapshot, maker.computer(), maker.epoch());
        sync = std::make_unique<StoreSync>(store, DiaryKeys::ofTable(), maker, hlc);
        sync->resume(*SyncOpCodec::decode(QByteArrayView(bytes).sliced(1), maker.computer(), maker.epoch()));
    }

    FixedClock clock;
    HybridClock hlc;
    OpMaker maker;
    PrefStore store;
    std::unique_ptr<StoreSync> sync;
};

int editor; // stands for a window's editor, the origin of what is typed

const IntKey Toggle{u"IntKeyToggle0", 0};

// A log kept before sync: entries, and a note after every third.
QString longLog(int entries)
{
    QString log;
    for (int i = 0; i < entries; ++i) {
        log += entry(u"記録%1 "_s.arg(i), at(7, 0).addSecs(-86400 + 60 * i));
        if (i % 3 == 0)
            log += u"メモ%1\n"_s.arg(i);
    }
    return log;
}

using StoreChange = std::function<void(PrefStore&)>;
} // namespace


Q_DECLARE_METATYPE(StoreChange)

class StoreSyncTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two diaries joined, then written on both: the entries of both in time order on both, the
    // switch of the later writer, and the windows' places of each computer its own.
    void twoStoresBecomeOne()
    {
        Computer desk(0xD, 0xDE,
                      entry(u"出席しました。 "_s, at(8, 0)) + entry(u"離席しました。"_s, at(12, 0)));
        Computer laptop(0x1A, 0x1A, entry(u"出席しました。 "_s, at(9, 0)));
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        const QString joined = entry(u"出席しました。 "_s, at(8, 0)) + entry(u"出席しました。 "_s, at(9, 0)) +
                               entry(u"離席しました。"_s, at(12, 0));
        QCOMPARE(desk.store.text(Keys::ActivityLog), joined);
        QCOMPARE(laptop.store.text(Keys::ActivityLog), joined);

        QSignalSpy ready(desk.sync.get(), &StoreSync::changesReady);
        desk.clock.set(at(13, 0));
        desk.store.appendText(Keys::ActivityLog, entry(u"着席しました。"_s, at(13, 0)));
        desk.store.appendText(Keys::ActivityLog, u"メ"_s, &editor);
        desk.store.appendText(Keys::ActivityLog, u"モ"_s, &editor);
        QCOMPARE(ready.count(), 1);
        desk.store.setText(Keys::PanelPlacement, u"AdnQyw=="_s);
        laptop.clock.set(at(13, 30));
        laptop.store.appendText(Keys::ActivityLog, entry(u"退席しました。 "_s, at(13, 30)));
        laptop.store.setInteger(Keys::Toggle2, 1);
        laptop.store.setText(Keys::Bookmark, u"p. 40"_s);

        const std::vector<SyncOp> fromDesk = desk.journal();
        QCOMPARE(fromDesk.size(), size_t(3)); // the entry, the new line and its last version
        laptop.sync->take(fromDesk);
        desk.sync->take(laptop.journal());
        // The desk's unfinished line keeps its place and gets a line of its own.
        const QString after = joined + entry(u"着席しました。"_s, at(13, 0)) + u"メモ\n"_s +
                              entry(u"退席しました。 "_s, at(13, 30));
        QCOMPARE(desk.store.text(Keys::ActivityLog), after);
        QCOMPARE(laptop.store.text(Keys::ActivityLog), after);
        QCOMPARE(desk.store.integer(Keys::Toggle2), 1);
        QCOMPARE(desk.store.text(Keys::Bookmark), u"p. 40"_s);
        QCOMPARE(laptop.store.text(Keys::PanelPlacement), QString());
        // Taking the others' changes makes no changes of this computer's.
        QVERIFY(!desk.sync->hasChanges());
        QVERIFY(!laptop.sync->hasChanges());
    }

    // Random edits of two stores as windows make them (keys typed and removed anywhere, line
    // breaks, entries appended, a text replaced whole, switches), the journals exchanged at random
    // moments: in the end both stores hold the same values and every entry once. QT_SYNC_SEED
    // replays a run.
    void randomStores()
    {
        const QByteArray seedText = qgetenv("QT_SYNC_SEED");
        const quint32 first = seedText.isEmpty() ? QRandomGenerator::global()->generate() : seedText.toUInt();
        const int runs = seedText.isEmpty() ? 30 : 1;
        for (int run = 0; run < runs; ++run) {
            const quint32 seed = first + quint32(run);
            if (!randomRun(seed))
                QFAIL(qPrintable(u"failed with QT_SYNC_SEED=%1"_s.arg(seed)));
        }
    }

    // A backup restored on the desk while both sync: the backup's lines come back (a line the
    // laptop removed since, too), nothing written since on either computer is lost, and the
    // backup's switch is written anew.
    void restoreIsAJoin()
    {
        Computer desk(0xD, 0xDE, entry(u"出席しました。 "_s, at(8, 0)) + u"古いメモ\n"_s);
        Computer laptop(0x1A, 0x1A, QString());
        laptop.sync->take(desk.journal());
        desk.sync->take(laptop.journal());
        desk.store.setInteger(Keys::Toggle4, 1);
        const QString backup = desk.store.text(Keys::ActivityLog);
        StoredValues values;
        values.texts.insert(Keys::ActivityLog.name.toString(), {{1, backup}});
        values.integers.insert(Keys::Toggle4.name.toString(), 1);

        desk.clock.set(at(10, 0));
        desk.store.appendText(Keys::ActivityLog, entry(u"離席しました。"_s, at(10, 0)));
        desk.store.setInteger(Keys::Toggle4, 0);
        laptop.clock.set(at(10, 5));
        laptop.store.appendText(Keys::ActivityLog, entry(u"着席しました。"_s, at(10, 5)));
        const qsizetype memo = laptop.store.text(Keys::ActivityLog).indexOf(u"古いメモ"_s);
        laptop.store.editText(Keys::ActivityLog, memo, 5, QString(), &editor);
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        QVERIFY(!desk.store.text(Keys::ActivityLog).contains(u"古いメモ"_s));

        desk.sync->beginRestore();
        desk.store.replaceAll(values);
        desk.sync->endRestore();
        const QString expected = entry(u"出席しました。 "_s, at(8, 0)) + u"古いメモ\n"_s +
                                 entry(u"離席しました。"_s, at(10, 0)) +
                                 entry(u"着席しました。"_s, at(10, 5));
        QCOMPARE(desk.store.text(Keys::ActivityLog), expected);
        QCOMPARE(desk.store.integer(Keys::Toggle4), 1);
        laptop.sync->take(desk.journal());
        QCOMPARE(laptop.store.text(Keys::ActivityLog), expected);
        QCOMPARE(laptop.store.integer(Keys::Toggle4), 1);
    }

    // A run killed after the store saved two edits far apart (a line above, a line at the end)
    // that its journal never took: the next run finds them by the store's difference from the
    // merge it kept. Only those two lines are new; the lines between stay the lines they are, so
    // that an edit of one of them on the other computer meanwhile applies as made, with no
    // conflict (a difference taken as one run rewrote every line between, each with the text of
    // the line above it, against the other computer's edit).
    void resumeFindsEditsFarApart()
    {
        Computer desk(0xD, 0xDE, QString()), laptop(0x1A, 0x1A, QString());
        desk.store.setText(Keys::NotesText, u"一\n二\n三\n四\n"_s, &editor);
        laptop.sync->take(desk.journal());
        desk.sync->take(laptop.journal());
        QCOMPARE(laptop.store.text(Keys::NotesText), u"一\n二\n三\n四\n"_s);

        const QByteArray kept =
            SyncOpCodec::encode(desk.sync->merge().snapshot(), desk.maker.computer(), desk.maker.epoch());
        desk.sync.reset(); // killed: what follows reached the store only
        desk.store.editText(Keys::NotesText, 0, 0, u"前\n"_s, &editor);
        desk.store.appendText(Keys::NotesText, u"五\n"_s, &editor);
        desk.sync = std::make_unique<StoreSync>(desk.store, DiaryKeys::ofTable(), desk.maker, desk.hlc);
        desk.sync->resume(
            *SyncOpCodec::decode(QByteArrayView(kept).sliced(1), desk.maker.computer(), desk.maker.epoch()));

        laptop.store.editText(Keys::NotesText, 5, 0, u"・ノート"_s, &editor); // after 三
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        const QString both = u"前\n一\n二\n三・ノート\n四\n五\n"_s;
        QCOMPARE(desk.store.text(Keys::NotesText), both);
        QCOMPARE(laptop.store.text(Keys::NotesText), both);
    }

    // One line typed into on both: both versions in both stores, the older marked; a load that
    // replaces the notes is a replacement of their lines.
    void conflictAndLoad()
    {
        Computer desk(0xD, 0xDE, u"メモ\n"_s), laptop(0x1A, 0x1A, QString());
        laptop.sync->take(desk.journal());
        desk.sync->take(laptop.journal());
        desk.sync->take({NameWrite{u"机のPC"_s, {0xDE, 900}, Hlc::of(1), 0xD}});
        laptop.sync->take({NameWrite{u"机のPC"_s, {0xDE, 900}, Hlc::of(1), 0xD}});
        desk.clock.set(at(10, 0));
        desk.store.editText(Keys::ActivityLog, 2, 0, u"：机"_s, &editor);
        laptop.clock.set(at(10, 5));
        laptop.store.editText(Keys::ActivityLog, 2, 0, u"：膝"_s, &editor);
        laptop.store.setText(Keys::NotesText, u"読んだ本\n"_s);
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        const QString both = u"メモ：膝\n【競合：机のPCの版】メモ：机\n"_s;
        QCOMPARE(desk.store.text(Keys::ActivityLog), both);
        QCOMPARE(laptop.store.text(Keys::ActivityLog), both);
        QCOMPARE(desk.store.text(Keys::NotesText), u"読んだ本\n"_s);

        desk.store.setText(Keys::NotesText, u"別の本\n第一章\n"_s);
        laptop.sync->take(desk.journal());
        QCOMPARE(laptop.store.text(Keys::NotesText), u"別の本\n第一章\n"_s);
    }

    // The merge reads the lines it keeps no copy of from the store, which has made an edit by the
    // time the merge hears of it: an edit that takes away a line's "\n" joins to it the next line
    // shown, also where a line removed on the other computer lies between them.
    void joinAcrossARemovedLine()
    {
        Computer desk(0xD, 0xDE, u"一\n二\n三\n四\n"_s), laptop(0x1A, 0x1A, QString());
        laptop.sync->take(desk.journal());
        desk.sync->take(laptop.journal());
        laptop.store.editText(Keys::ActivityLog, 2, 2, QString(), &editor); // 二 removed
        desk.sync->take(laptop.journal());
        QCOMPARE(desk.store.text(Keys::ActivityLog), u"一\n三\n四\n"_s);
        desk.store.editText(Keys::ActivityLog, 1, 1, QString(), &editor); // 一 and 三 joined
        QCOMPARE(desk.store.text(Keys::ActivityLog), u"一三\n四\n"_s);
        QCOMPARE(desk.sync->merge().text(Keys::ActivityLog.name.toString())->text(), u"一三\n四\n"_s);
        laptop.sync->take(desk.journal());
        QCOMPARE(laptop.store.text(Keys::ActivityLog), u"一三\n四\n"_s);
    }

    // A run resumed from the merge the last one kept, its lines read from the store: the merge
    // is the store's (nothing to send), and an entry appended on each computer meanwhile is placed
    // by its time on both.
    void resumeThenAppendOnBoth()
    {
        Computer desk(0xD, 0xDE, entry(u"出席しました。 "_s, at(8, 0)));
        Computer laptop(0x1A, 0x1A, entry(u"出席しました。 "_s, at(8, 30)));
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        desk.clock.set(at(10, 0));
        desk.store.appendText(Keys::ActivityLog, entry(u"離席しました。"_s, at(10, 0)));
        laptop.sync->take(desk.journal());
        const QString before = desk.store.text(Keys::ActivityLog);
        QCOMPARE(laptop.store.text(Keys::ActivityLog), before);

        desk.resume();
        QCOMPARE(desk.sync->merge().text(Keys::ActivityLog.name.toString())->text(), before);
        QVERIFY(!desk.sync->hasChanges());
        laptop.clock.set(at(11, 0));
        laptop.store.appendText(Keys::ActivityLog, entry(u"着席しました。"_s, at(11, 0)));
        desk.clock.set(at(11, 5));
        desk.store.appendText(Keys::ActivityLog, entry(u"離席しました。"_s, at(11, 5)));
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        const QString expected =
            before + entry(u"着席しました。"_s, at(11, 0)) + entry(u"離席しました。"_s, at(11, 5));
        QCOMPARE(desk.store.text(Keys::ActivityLog), expected);
        QCOMPARE(laptop.store.text(Keys::ActivityLog), expected);
    }

    // The merge kept between runs (MergeSnapshot) names its seeded lines by where the store shows
    // them and reads them back: the next run's merge is the store's, compact again, with nothing to
    // send unless the store changed since; lines moved by edits saved after it are found near
    // where they stood; a seeded line the store no longer shows makes the snapshot unreadable (the
    // merge is then made again from the journals), never a line taken with another's text.
    void mergeSnapshotReadsTheStore_data()
    {
        QTest::addColumn<StoreChange>("change");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("changes");
        QTest::newRow("the store as it was") << StoreChange([](PrefStore&) {}) << true << false;
        QTest::newRow("an entry appended since") << StoreChange([](PrefStore& s) {
            s.appendText(Keys::ActivityLog, entry(u"出席しました。 "_s, at(9, 30)));
        }) << true << true;
        QTest::newRow("lines typed above since, the rest moved") << StoreChange([](PrefStore& s) {
            s.editText(Keys::ActivityLog, 0, 0, u"上の行\nもう一行\n"_s, &editor);
        }) << true << true;
        QTest::newRow("a seeded line removed since") << StoreChange([](PrefStore& s) {
            const QString log = s.text(Keys::ActivityLog);
            const qsizetype at = log.indexOf(u"メモ0\n"_s);
            s.editText(Keys::ActivityLog, at, 4, QString(), &editor);
        }) << false << false;
        QTest::newRow("a seeded line edited since") << StoreChange([](PrefStore& s) {
            const QString log = s.text(Keys::ActivityLog);
            s.editText(Keys::ActivityLog, log.indexOf(u"メモ3"_s) + 3, 0, u"追記"_s, &editor);
        }) << false << false;
    }
    void mergeSnapshotReadsTheStore()
    {
        QFETCH(StoreChange, change);
        QFETCH(bool, readable);
        QFETCH(bool, changes);
        Computer desk(0xD, 0xDE, longLog(300));
        Computer laptop(0x1A, 0x1A, entry(u"着席しました。"_s, at(8, 30)));
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        // Lines that stay whole in the snapshot beside the seeded ones: an edited seeded line and
        // a conflict.
        const QString log = desk.store.text(Keys::ActivityLog);
        desk.store.editText(Keys::ActivityLog, log.indexOf(u"メモ6"_s) + 3, 0, u"机"_s, &editor);
        laptop.clock.set(at(9, 10));
        laptop.store.editText(Keys::ActivityLog, log.indexOf(u"メモ6"_s) + 3, 0, u"膝"_s, &editor);
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        QVERIFY(desk.sync->merge().text(Keys::ActivityLog.name.toString())->conflictCount() > 0);
        QVERIFY(!desk.sync->hasChanges());

        const QByteArray kept = MergeSnapshot::encode(desk.sync->merge(), 0xD, 0xDE);
        const QByteArray whole = SyncOpCodec::encode(desk.sync->merge().snapshot(), 0xD, 0xDE);
        QVERIFY2(kept.size() * 4 < whole.size(),
                 qPrintable(u"%1 against %2"_s.arg(kept.size()).arg(whole.size())));
        const QString before = desk.store.text(Keys::ActivityLog);
        desk.sync.reset();
        change(desk.store);
        const auto storedText = [&](const QString& key) {
            return desk.store.storedText(key).value_or(QString());
        };
        const auto decoded = MergeSnapshot::decode(kept, 0xD, 0xDE, storedText);
        QCOMPARE(decoded.has_value(), readable);
        // Read a slice at a time, as the program resumes: the changes the merge kept, in its
        // order, whatever the slices' size and wherever the store's edits moved the lines.
        for (const size_t most : {size_t(1), size_t(7), size_t(300), size_t(100000)}) {
            MergeSnapshot::Reader reader(kept, 0xD, 0xDE, storedText);
            QCOMPARE(reader.check(), readable);
            if (!readable)
                continue;
            std::vector<SyncOp> sliced;
            size_t slices = 1;
            for (; reader.next(sliced, most); ++slices)
                QCOMPARE_LE(sliced.size(), slices * most);
            QCOMPARE(reader.size(), sliced.size());
            QCOMPARE(SyncOpCodec::encode(sliced, 0xD, 0xDE), whole);
            QCOMPARE(SyncOpCodec::encode(*decoded, 0xD, 0xDE), whole);
        }
        if (!decoded)
            return;
        desk.sync = std::make_unique<StoreSync>(desk.store, DiaryKeys::ofTable(), desk.maker, desk.hlc);
        MergeSnapshot::Reader reader(kept, 0xD, 0xDE, storedText);
        QVERIFY(reader.check());
        desk.sync->resume([&](std::vector<SyncOp>& out, size_t most) {
            return reader.next(out, std::min<size_t>(most, 7));
        });
        const LineSequence& merged = *desk.sync->merge().text(Keys::ActivityLog.name.toString());
        QCOMPARE(merged.text(), desk.store.text(Keys::ActivityLog));
        QCOMPARE(desk.sync->hasChanges(), changes);
        QVERIFY(merged.compactCount() > 300);
        // The other computer takes what changed and shows the same.
        laptop.sync->take(desk.journal());
        QCOMPARE(laptop.store.text(Keys::ActivityLog), desk.store.text(Keys::ActivityLog));
        if (!changes)
            QCOMPARE(desk.store.text(Keys::ActivityLog), before);
    }

    // A long log's seed goes to the journal in parts of the size asked (one record of a 100 MB
    // log's seed would pass the journal's limit of a record, and readers would take it for
    // damage): the same changes in the same order as taken at once, and another computer taking
    // the parts shows the log.
    void seedGoesOutInParts()
    {
        const QString log = longLog(2000);
        Computer parted(0xD, 0xDE, log), whole(0xD, 0xDE, log);
        std::vector<SyncOp> parts;
        int count = 0;
        while (parted.sync->hasChanges()) {
            const std::vector<SyncOp> part = parted.sync->takeChanges(500);
            QVERIFY(!part.empty());
            QVERIFY(part.size() <= 500);
            parts.insert(parts.end(), part.begin(), part.end());
            ++count;
        }
        QVERIFY(count >= 2667 / 500); // 2000 entries and 667 notes
        QCOMPARE(SyncOpCodec::encode(parts, 0xD, 0xDE),
                 SyncOpCodec::encode(whole.sync->takeChanges(), 0xD, 0xDE));
        Computer laptop(0x1A, 0x1A, QString());
        laptop.sync->take(parts);
        QCOMPARE(laptop.store.text(Keys::ActivityLog), log);
        QCOMPARE(laptop.sync->merge().text(Keys::ActivityLog.name.toString())->compactCount(), 2667);
    }

    // What is typed while a run's merge is made apart is taken after it, in its order: the merge
    // shows the store, and the other computer gets every edit. Typed into a conflict's marked
    // line, the version shows elsewhere than typed, and the rest is taken as the difference.
    void typedWhileTheMergeIsMade_data()
    {
        QTest::addColumn<StoreChange>("typing");
        QTest::addColumn<QString>("log");
        const QString both = u"メモ：膝\n【競合：机のPCの版】メモ：机\n"_s;
        QTest::newRow("an entry, a word in the first line, the notes, a switch")
            << StoreChange([](PrefStore& store) {
                   store.appendText(Keys::ActivityLog, entry(u"離席しました。"_s, at(11, 0)), &editor);
                   store.editText(Keys::ActivityLog, 2, 0, u"（訂正）"_s, &editor);
                   store.setText(Keys::NotesText, u"読んだ本\n"_s, &editor);
                   store.editText(Keys::NotesText, 4, 0, u"：三冊"_s, &editor);
                   store.setInteger(Toggle, 1);
               })
            << u"メモ（訂正）：膝\n【競合：机のPCの版】メモ：机\n"_s + entry(u"離席しました。"_s, at(11, 0));
        QTest::newRow("into the conflict's marked line, then an entry")
            << StoreChange([both](PrefStore& store) {
                   store.editText(Keys::ActivityLog, both.indexOf(u"メモ：机"_s) + 4, 0, u"上"_s, &editor);
                   store.appendText(Keys::ActivityLog, entry(u"離席しました。"_s, at(11, 0)), &editor);
               })
            << QString(); // as the merge shows it: checked against the other computer
        QTest::newRow("the log loaded whole") << StoreChange([](PrefStore& store) {
            store.setText(Keys::ActivityLog, u"読み込んだ\n"_s, &editor);
        }) << u"読み込んだ\n"_s;
    }
    void typedWhileTheMergeIsMade()
    {
        QFETCH(StoreChange, typing);
        QFETCH(QString, log);
        Computer desk(0xD, 0xDE, u"メモ\n"_s), laptop(0x1A, 0x1A, QString());
        laptop.sync->take(desk.journal());
        desk.sync->take(laptop.journal());
        desk.sync->take({NameWrite{u"机のPC"_s, {0xDE, 900}, Hlc::of(1), 0xD}});
        laptop.sync->take({NameWrite{u"机のPC"_s, {0xDE, 900}, Hlc::of(1), 0xD}});
        desk.clock.set(at(10, 0));
        desk.store.editText(Keys::ActivityLog, 2, 0, u"：机"_s, &editor);
        laptop.clock.set(at(10, 5));
        laptop.store.editText(Keys::ActivityLog, 2, 0, u"：膝"_s, &editor);
        desk.sync->take(laptop.journal());
        laptop.sync->take(desk.journal());
        QCOMPARE(desk.store.text(Keys::ActivityLog), u"メモ：膝\n【競合：机のPCの版】メモ：机\n"_s);

        desk.clock.set(at(11, 0));
        desk.resumeWhile(typing);
        QCOMPARE(desk.sync->merge().text(Keys::ActivityLog.name.toString())->text(),
                 desk.store.text(Keys::ActivityLog));
        QCOMPARE(desk.sync->merge().text(Keys::NotesText.name.toString())->text(),
                 desk.store.text(Keys::NotesText));
        if (!log.isEmpty())
            QCOMPARE(desk.store.text(Keys::ActivityLog), log);
        laptop.sync->take(desk.journal());
        QCOMPARE(laptop.store.text(Keys::ActivityLog), desk.store.text(Keys::ActivityLog));
        QCOMPARE(laptop.store.text(Keys::NotesText), desk.store.text(Keys::NotesText));
        QCOMPARE(laptop.store.integer(Toggle), desk.store.integer(Toggle));
        // And the merge goes on reading the store as it shows it.
        desk.store.appendText(Keys::ActivityLog, u"最後\n"_s, &editor);
        laptop.sync->take(desk.journal());
        QCOMPARE(laptop.store.text(Keys::ActivityLog), desk.store.text(Keys::ActivityLog));
    }

private:
    bool randomRun(quint32 seed)
    {
        QRandomGenerator random(seed);
        Computer a(0xA, 0xA0, entry(u"出席しました。 "_s, at(8, 0)) + u"メモ\n"_s);
        Computer b(0xB, 0xB0, QString());
        Computer* both[] = {&a, &b};
        QStringList entries;
        const QString alphabet = u"あい\nx"_s;
        for (int step = 0; step < 150; ++step) {
            Computer& c = *both[random.bounded(2)];
            Computer& other = &c == &a ? b : a;
            c.clock.set(at(9, 0).addSecs(60 * step + random.bounded(40)));
            const TextKey key = random.bounded(4) == 0 ? Keys::NotesText : Keys::ActivityLog;
            const qsizetype length = c.store.textLength(key);
            switch (random.bounded(8)) {
            case 0:
            case 1: {
                const QString e = u"記録%1 "_s.arg(step);
                entries << e;
                const qsizetype logLength = c.store.textLength(Keys::ActivityLog);
                const bool newline =
                    logLength == 0 || c.store.textMid(Keys::ActivityLog, logLength - 1, 1) == u"\n"_s;
                c.store.appendText(Keys::ActivityLog,
                                   QString((newline ? QString() : u"\n"_s) + entry(e, c.clock.now())));
                break;
            }
            case 2:
            case 3: {
                // Keys typed or removed somewhere away from the entries.
                const qsizetype pos = random.bounded(length + 1);
                const qsizetype removed = random.bounded(std::min<qsizetype>(3, length - pos) + 1);
                if (c.store.textMid(key, pos - 40, removed + 80).contains(u"記録"_s))
                    break;
                QString added;
                for (int k = int(random.bounded(3)); k > 0; --k)
                    added += alphabet[random.bounded(alphabet.size())];
                c.store.editText(key, pos, removed, added, &editor);
                break;
            }
            case 4:
                c.store.setText(Keys::NotesText, u"読込%1\n二行目\n"_s.arg(step));
                break;
            case 5:
                c.store.setInteger(Keys::Toggle3, random.bounded(3));
                break;
            default:
                other.sync->take(c.journal());
                break;
            }
        }
        a.sync->take(b.journal());
        b.sync->take(a.journal());
        a.sync->take(b.journal());
        for (const TextKey& key : {Keys::ActivityLog, Keys::NotesText}) {
            if (a.store.text(key) != b.store.text(key)) {
                qWarning().noquote() << "the stores differ:\n"
                                     << a.store.text(key) << "\n---\n"
                                     << b.store.text(key);
                return false;
            }
        }
        if (a.store.integer(Keys::Toggle3) != b.store.integer(Keys::Toggle3))
            return false;
        const QString log = a.store.text(Keys::ActivityLog);
        for (const QString& e : std::as_const(entries)) {
            if (log.count(e) != 1) {
                qWarning().noquote() << e << "appears" << log.count(e) << "times in\n" << log;
                return false;
            }
        }
        return true;
    }
};

QTEST_GUILESS_MAIN(StoreSyncTest)
#include "storesync_test.moc"
