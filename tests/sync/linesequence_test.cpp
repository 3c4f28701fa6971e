#include "sync/linesequence.h"

#include "support/synccomputer.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <ctime>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr ComputerId Desk = 0xD1, Laptop = 0x1A;

QDateTime at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute, second), Qt::UTC);
}

QString entry(const QString& message, const QDateTime& time)
{
    return message + time.toString(u"yyyy年MM月dd日 HH時mm分ss秒"_s) + u'\n';
}

// Every batch of `from` that `to` has not had yet, in order.
bool deliver(SyncComputer& from, SyncComputer& to)
{
    for (const auto& batch : from.journal) {
        if (!to.receive(batch))
            return false;
    }
    return true;
}

using Scenario = std::function<bool(SyncComputer& desk, SyncComputer& laptop)>;
} // namespace

Q_DECLARE_METATYPE(Scenario)

class LineSequenceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two computers offline, each writing; then each reads the other's journal. Both show the
    // expected text, and so does a third computer that reads both journals in the other order,
    // each batch twice.
    void merge_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("expected");

        const QString base =
            entry(u"出席しました。 "_s, at(8, 0)) + u"メモ\n"_s + entry(u"着席しました。"_s, at(8, 5));

        QTest::newRow("entries of both interleave by time")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.append(entry(u"離席しました。"_s, at(9, 0)));
                   l.clock.set(at(9, 10));
                   ok = ok && l.append(entry(u"読書を予定しました。"_s, at(9, 10)));
                   d.clock.set(at(9, 20));
                   ok = ok && d.append(entry(u"着席しました。"_s, at(9, 20)));
                   l.clock.set(at(9, 30));
                   return ok && l.append(entry(u"退席しました。 "_s, at(9, 30)));
               })
            << base + entry(u"離席しました。"_s, at(9, 0)) + entry(u"読書を予定しました。"_s, at(9, 10)) +
                   entry(u"着席しました。"_s, at(9, 20)) + entry(u"退席しました。 "_s, at(9, 30));

        QTest::newRow("a line typed between two lines stays between them")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   const qsizetype afterFirst = d.store.indexOf(u'\n') + 1;
                   bool ok = d.edit(afterFirst, 0, u"差し込み\n"_s);
                   l.clock.set(at(9, 1));
                   return ok && l.append(entry(u"離席しました。"_s, at(9, 1)));
               })
            << entry(u"出席しました。 "_s, at(8, 0)) + u"差し込み\nメモ\n"_s +
                   entry(u"着席しました。"_s, at(8, 5)) + entry(u"離席しました。"_s, at(9, 1));

        QTest::newRow("edits of different lines both apply")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.edit(d.store.indexOf(u"メモ"_s) + 2, 0, u"を書いた"_s);
                   l.clock.set(at(9, 0));
                   return ok && l.edit(0, 2, u"遅刻"_s);
               })
            << u"遅刻しました。 2024年03月05日 08時00分00秒\nメモを書いた\n"_s +
                   entry(u"着席しました。"_s, at(8, 5));

        QTest::newRow("one line edited on both keeps both, the older marked with its computer")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.edit(d.store.indexOf(u"メモ"_s) + 2, 0, u"：机"_s);
                   l.clock.set(at(9, 5));
                   return ok && l.edit(l.store.indexOf(u"メモ"_s) + 2, 0, u"：膝"_s);
               })
            << entry(u"出席しました。 "_s, at(8, 0)) + u"メモ：膝\n【競合：机のPCの版】メモ：机\n"_s +
                   entry(u"着席しました。"_s, at(8, 5));

        QTest::newRow("an edit against a deletion keeps the edit")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   const qsizetype memo = d.store.indexOf(u"メモ"_s);
                   bool ok = d.edit(memo, 3, QString());
                   l.clock.set(at(8, 30)); // earlier, yet kept: an edit is never lost to a removal
                   return ok && l.edit(l.store.indexOf(u"メモ"_s) + 2, 0, u"だけ"_s);
               })
            << entry(u"出席しました。 "_s, at(8, 0)) + u"メモだけ\n"_s + entry(u"着席しました。"_s, at(8, 5));

        QTest::newRow("a line removed on both is gone")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   bool ok = d.edit(d.store.indexOf(u"メモ"_s), 3, QString());
                   return ok && l.edit(l.store.indexOf(u"メモ"_s), 3, QString());
               })
            << entry(u"出席しました。 "_s, at(8, 0)) + entry(u"着席しました。"_s, at(8, 5));

        QTest::newRow("a last line without its newline is never glued to the other's entry")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.append(u"書きかけ"_s);
                   l.clock.set(at(9, 1));
                   return ok && l.append(entry(u"離席しました。"_s, at(9, 1)));
               })
            << base + u"書きかけ\n"_s + entry(u"離席しました。"_s, at(9, 1));
        QTest::newRow("the lines after a line without its newline removed: the newline stays")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.append(u"書きかけ"_s);
                   l.clock.set(at(9, 1));
                   ok = ok && l.append(entry(u"離席しました。"_s, at(9, 1))) && deliver(l, d);
                   const qsizetype from = d.store.indexOf(u"離席"_s);
                   return ok && d.edit(from, d.store.size() - from, QString());
               })
            << base + u"書きかけ\n"_s;

        QTest::newRow("a line split in two on one computer and edited on the other")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.edit(d.store.indexOf(u"メモ"_s) + 1, 0, u"\n"_s);
                   l.clock.set(at(9, 5));
                   return ok && l.edit(l.store.indexOf(u"メモ"_s), 2, u"ノート"_s);
               })
            << entry(u"出席しました。 "_s, at(8, 0)) + u"ノート\n【競合：机のPCの版】メ\nモ\n"_s +
                   entry(u"着席しました。"_s, at(8, 5));

        QTest::newRow("a line joined to the next by removing its line break")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.edit(d.store.indexOf(u"メモ"_s) + 2, 1, u"："_s);
                   l.clock.set(at(9, 1));
                   return ok && l.append(entry(u"離席しました。"_s, at(9, 1)));
               })
            << entry(u"出席しました。 "_s, at(8, 0)) + u"メモ："_s + entry(u"着席しました。"_s, at(8, 5)) +
                   entry(u"離席しました。"_s, at(9, 1));

        QTest::newRow("a whole new value taken by its difference: only the changed lines change")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   QString value = d.store;
                   value.replace(u"メモ\n"_s, u"メモ\n追記\n"_s);
                   bool ok = d.setWhole(value);
                   l.clock.set(at(9, 1));
                   // The laptop's edit of the first line stays: the desk did not replace that line.
                   return ok && l.edit(0, 2, u"遅刻"_s);
               })
            << u"遅刻しました。 2024年03月05日 08時00分00秒\nメモ\n追記\n"_s +
                   entry(u"着席しました。"_s, at(8, 5));

        QTest::newRow("a load replaces every line; a line edited meanwhile stays")
            << u"一\n二\n三\n"_s << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.replaceAll(u"新しい本\n第一章\n"_s);
                   l.clock.set(at(9, 1));
                   return ok && l.edit(l.store.indexOf(u"二"_s) + 1, 0, u"と半"_s);
               })
            << u"二と半\n新しい本\n第一章\n"_s;

        QTest::newRow("a conflict settled on one computer by removing the marked line")
            << base << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(9, 0));
                   bool ok = d.edit(d.store.indexOf(u"メモ"_s) + 2, 0, u"：机"_s);
                   l.clock.set(at(9, 5));
                   ok = ok && l.edit(l.store.indexOf(u"メモ"_s) + 2, 0, u"：膝"_s);
                   ok = ok && deliver(d, l);
                   const qsizetype mark = l.store.indexOf(u"【競合"_s);
                   return ok && l.edit(mark, l.store.indexOf(u'\n', mark) + 1 - mark, QString());
               })
            << entry(u"出席しました。 "_s, at(8, 0)) + u"メモ：膝\n"_s + entry(u"着席しました。"_s, at(8, 5));
    }

    void merge()
    {
        QFETCH(QString, start);
        QFETCH(Scenario, scenario);
        QFETCH(QString, expected);

        SyncComputer desk(Desk, 0xDE5C, at(7, 0));
        SyncComputer laptop(Laptop, 0x1A97, at(7, 0));
        SyncComputer third(0x3, 0x3333, at(7, 0));
        for (SyncComputer* c : {&desk, &laptop, &third}) {
            c->name(Desk, u"机のPC"_s);
            c->name(Laptop, u"ノートPC"_s);
        }
        // The text both began with, written on the desk before the laptop read it.
        QVERIFY(desk.append(start));
        QVERIFY(deliver(desk, laptop));
        const size_t shared = desk.journal.size();

        QVERIFY(scenario(desk, laptop));
        const auto since = [shared](const SyncComputer& c, size_t from) {
            return std::vector<std::vector<SyncOp>>(c.journal.begin() + qsizetype(from), c.journal.end());
        };
        const auto deskNew = since(desk, shared);
        const auto laptopNew = since(laptop, 0);
        for (const auto& batch : laptopNew)
            QVERIFY(desk.receive(batch));
        for (const auto& batch : deskNew)
            QVERIFY(laptop.receive(batch));
        QCOMPARE(desk.store, expected);
        QCOMPARE(laptop.store, expected);

        // Another order, and every batch twice.
        std::vector<std::vector<SyncOp>> all = since(laptop, 0);
        all.insert(all.end(), desk.journal.begin(), desk.journal.end());
        std::reverse(all.begin(), all.end());
        for (const auto& batch : all) {
            QVERIFY(third.receive(batch));
            QVERIFY(third.receive(batch));
        }
        QCOMPARE(third.store, expected);
    }

    // Two diaries kept apart before sync: every line of both, each diary's lines in their own
    // order, the entries interleaved by their times; the same diary on both joins as one.
    void join_data()
    {
        QTest::addColumn<QString>("desk");
        QTest::addColumn<QString>("laptop");
        QTest::addColumn<QString>("expected");
        const QString a1 = entry(u"出席しました。 "_s, at(8, 0)), a2 = entry(u"離席しました。"_s, at(12, 0));
        const QString b1 = entry(u"出席しました。 "_s, at(9, 0)), b2 = entry(u"退席しました。 "_s, at(18, 0));
        QTest::newRow("two logs") << a1 + u"机でのメモ\n"_s + a2 << b1 + b2 + u"膝でのメモ"_s
                                  << a1 + u"机でのメモ\n"_s + b1 + a2 + b2 + u"膝でのメモ"_s;
        QTest::newRow("one log copied to both") << a1 + a2 + b1 << a1 + a2 + b1 << a1 + a2 + b1;
        QTest::newRow("a copy that went on") << a1 + a2 << a1 + a2 + b2 << a1 + a2 + b2;
        QTest::newRow("only one has a log") << QString() << b1 + b2 << b1 + b2;
        const QString note = u"メモ 2024年03月05日 09時30分00秒 から10秒\n"_s; // its stamp is not at its end
        QTest::newRow("a stamp inside a line") << a1 + a2 << note << a1 + note + a2;
    }

    void join()
    {
        QFETCH(QString, desk);
        QFETCH(QString, laptop);
        QFETCH(QString, expected);
        const QString key = u"StringKeyST90"_s;
        const std::vector<SyncOp> fromDesk = LineSequence::seed(key, desk, SeedOrder::ByEntryTime);
        const std::vector<SyncOp> fromLaptop = LineSequence::seed(key, laptop, SeedOrder::ByEntryTime);
        LineSequence one(key), other(key);
        for (const SyncOp& op : fromDesk)
            one.apply(op);
        for (const SyncOp& op : fromLaptop)
            one.apply(op);
        for (auto it = fromLaptop.rbegin(); it != fromLaptop.rend(); ++it)
            other.apply(*it);
        for (auto it = fromDesk.rbegin(); it != fromDesk.rend(); ++it)
            other.apply(*it);
        QCOMPARE(one.text(), expected);
        QCOMPARE(other.text(), expected);
    }

    // In Tokyo, a diary joined and then written on both computers the same morning: the entries
    // made after the join come in the order of their times, after the joined ones.
    void joinedThenWrittenInTokyo()
    {
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        const auto restore = qScopeGuard([&] {
            zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
            tzset();
        });
        const auto local = [](int hour, int minute) {
            return QDateTime(QDate(2024, 3, 5), QTime(hour, minute));
        };
        const QString joined =
            entry(u"出席しました。 "_s, local(8, 0)) + entry(u"離席しました。"_s, local(9, 0));
        // The desk's epoch the smaller: were the two appends ordered by count, its 9:20 would
        // come before the laptop's 9:10.
        SyncComputer desk(Desk, 0x1111, local(9, 5)), laptop(Laptop, 0x9999, local(9, 5));
        const std::vector<SyncOp> seed =
            LineSequence::seed(u"StringKeyST90"_s, joined, SeedOrder::ByEntryTime);
        for (SyncComputer* c : {&desk, &laptop}) {
            for (const SyncOp& op : seed)
                c->text.apply(op);
            c->store = c->text.text();
        }
        QCOMPARE(desk.store, joined);
        laptop.clock.set(local(9, 10));
        QVERIFY(laptop.append(entry(u"着席しました。"_s, local(9, 10))));
        desk.clock.set(local(9, 20));
        QVERIFY(desk.append(entry(u"退席しました。 "_s, local(9, 20))));
        laptop.clock.set(local(9, 30));
        QVERIFY(laptop.append(entry(u"出席しました。 "_s, local(9, 30))));
        QVERIFY(deliver(laptop, desk));
        QVERIFY(deliver(desk, laptop));
        const QString expected = joined + entry(u"着席しました。"_s, local(9, 10)) +
                                 entry(u"退席しました。 "_s, local(9, 20)) +
                                 entry(u"出席しました。 "_s, local(9, 30));
        QCOMPARE(desk.store, expected);
        QCOMPARE(laptop.store, expected);
    }

    void joinNotesKeepsEachTextWhole()
    {
        const QString key = u"StringKeyST7"_s;
        const QString desk = u"机の一\n机の二\n"_s, laptop = u"膝の一\n膝の二"_s;
        LineSequence one(key), same(key);
        for (const SyncOp& op : LineSequence::seed(key, desk, SeedOrder::AsOneBlock))
            one.apply(op);
        for (const SyncOp& op : LineSequence::seed(key, laptop, SeedOrder::AsOneBlock))
            one.apply(op);
        const QString text = one.text();
        QVERIFY2(text == desk + laptop || text == laptop + u'\n' + desk, qPrintable(text));
        for (const SyncOp& op : LineSequence::seed(key, desk, SeedOrder::AsOneBlock))
            same.apply(op);
        for (const SyncOp& op : LineSequence::seed(key, desk, SeedOrder::AsOneBlock))
            same.apply(op);
        QCOMPARE(same.text(), desk);
    }

    // A line typed key by key makes a version per key; folded, one batch carries the line's
    // insertion and its last version only, and later edits made here still replace that version
    // on the other computer (no conflict appears).
    void foldedVersions()
    {
        SyncComputer desk(Desk, 0xDE5C, at(9, 0)), laptop(Laptop, 0x1A97, at(9, 0));
        QVERIFY(desk.append(u"一行目\n"_s));
        for (const QChar c : u"メモを書いた"_s)
            QVERIFY(desk.append(QString(c)));
        std::vector<SyncOp> batch;
        for (const auto& b : desk.journal)
            batch.insert(batch.end(), b.begin(), b.end());
        const size_t unfolded = batch.size();
        foldVersions(batch);
        QCOMPARE(unfolded, size_t(7));
        QCOMPARE(batch.size(), size_t(3)); // the first line, the second's insertion, its last version
        QVERIFY(laptop.receive(batch));
        QCOMPARE(laptop.store, u"一行目\nメモを書いた"_s);
        desk.journal.clear();
        QVERIFY(desk.edit(desk.store.size() - 3, 3, u"読んだ"_s));
        QVERIFY(laptop.receive(desk.journal.front()));
        QCOMPARE(laptop.store, u"一行目\nメモを読んだ"_s);
        QCOMPARE(laptop.text.conflictCount(), 0);
    }

    // A place between two paths is strictly between them, also where they leave no room.
    void between_data()
    {
        QTest::addColumn<Position>("left");
        QTest::addColumn<Position>("right");
        QTest::newRow("room at the top") << Position{{10, 1}} << Position{{1000, 1}};
        QTest::newRow("neighbouring majors") << Position{{10, 1}} << Position{{11, 1}};
        QTest::newRow("same major, other tie") << Position{{10, 1}} << Position{{10, 2}};
        QTest::newRow("right extends left") << Position{{10, 1}} << Position{{10, 1}, {5, 3}};
        QTest::newRow("right extends left, no room below") << Position{{10, 1}} << Position{{10, 1}, {-5, 3}};
        QTest::newRow("from the start") << Position{} << Position{{10, 1}};
        QTest::newRow("left is deeper") << Position{{10, 1}, {7, 2}, {3, 3}} << Position{{11, 1}};
    }

    void between()
    {
        QFETCH(Position, left);
        QFETCH(Position, right);
        const Position made = LineSequence::between(left.empty() ? nullptr : &left, &right, 9, 0);
        QVERIFY(left < made);
        QVERIFY(made < right);
    }

    // The property runs: several computers editing at random (entries, hand edits across lines,
    // removals, line breaks), exchanging their journals at random moments, in random order, with
    // batches delivered twice and late. After everyone has read everything, all show one text;
    // every entry appears exactly once, whole, on a line of its own, and entries that no one edited
    // come in the order of their times. QT_SYNC_SEED replays a run.
    // Another computer's entries, older than the last few lines written here, land among the
    // last lines of a long text: only the line lengths' sums from there on are made again, and
    // every position after that (the entries' own, a later edit's, the text's end) still holds.
    void entriesArrivingNearTheEnd()
    {
        SyncComputer desk(Desk, 0xD00, at(8, 0));
        SyncComputer laptop(Laptop, 0x1A0, at(8, 0));
        QStringList expected;
        for (int i = 0; i < 300; ++i) {
            desk.clock.set(at(8, 0).addSecs(10 * i));
            const QString e = entry(u"出席しました。 "_s, desk.clock.now());
            QVERIFY(desk.append(e));
            expected << e;
        }
        for (int i = 0; i < 4; ++i) { // between the desk's 297th and 298th entries
            laptop.clock.set(at(8, 0).addSecs(10 * 296 + 1 + i));
            const QString e = entry(u"離席しました。"_s, laptop.clock.now());
            QVERIFY(laptop.append(e));
            expected.insert(297 + i, e);
        }
        QVERIFY(deliver(laptop, desk));
        QCOMPARE(desk.text.text(), expected.join(QString()));
        // An edit of the last line, one of the middle, and an entry at the end, after it.
        const qsizetype last = desk.store.lastIndexOf(u'\n', desk.store.size() - 2) + 1;
        QVERIFY(desk.edit(last, 2, u"遅刻"_s));
        QVERIFY(desk.edit(desk.store.indexOf(expected[150]), 2, u"早退"_s));
        desk.clock.set(at(9, 0));
        QVERIFY(desk.append(entry(u"着席しました。"_s, at(9, 0))));
        QVERIFY(deliver(desk, laptop));
        QCOMPARE(laptop.text.text(), desk.text.text());
        QCOMPARE(desk.text.length(), desk.store.size());
    }

    void randomRuns()
    {
        const QByteArray seedText = qgetenv("QT_SYNC_SEED");
        const quint32 first = seedText.isEmpty() ? QRandomGenerator::global()->generate() : seedText.toUInt();
        const int runs = seedText.isEmpty() ? 60 : 1;
        for (int run = 0; run < runs; ++run) {
            const quint32 seed = first + quint32(run);
            if (!randomRun(seed))
                QFAIL(qPrintable(u"failed with QT_SYNC_SEED=%1"_s.arg(seed)));
        }
    }

    // The compact form of a seeded line (its place alone, its text read from the store) meets
    // each kind of change: a table of named cases, each played by computers whose merge reads the
    // store and again by computers whose merge keeps every line itself (the plain form). Both
    // must show the same, and write the same changes, byte for byte.
    void compactMeetsEachChange_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::addColumn<QString>("expected");
        QTest::newRow("a seeded line edited") << Scenario([](SyncComputer& d, SyncComputer& l) {
            return d.edit(d.store.indexOf(u"メモ一"_s) + 3, 0, u"追記"_s) && deliver(d, l);
        }) << seededLog().replace(u"メモ一\n"_s, u"メモ一追記\n"_s);
        QTest::newRow("a seeded line removed") << Scenario([](SyncComputer& d, SyncComputer& l) {
            return d.edit(d.store.indexOf(u"メモ一"_s), 4, QString()) && deliver(d, l);
        }) << seededLog().remove(u"メモ一\n"_s);
        QTest::newRow("a line typed after a seeded line") << Scenario([](SyncComputer& d, SyncComputer& l) {
            return d.edit(d.store.indexOf(u"メモ一"_s) + 4, 0, u"新しい行\n"_s) && deliver(d, l);
        }) << seededLog().replace(u"メモ一\n"_s, u"メモ一\n新しい行\n"_s);
        QTest::newRow("a seeded line split and joined") << Scenario([](SyncComputer& d, SyncComputer& l) {
            const qsizetype at = d.store.indexOf(u"メモ二"_s);
            return d.edit(at + 2, 0, u"\n"_s) && d.edit(at - 1, 1, QString()) && deliver(d, l);
        }) << seededLog().replace(u"メモ一\nメモ二\n"_s, u"メモ一メモ\n二\n"_s);
        QTest::newRow("a seeded line edited on both: a conflict")
            << Scenario([](SyncComputer& d, SyncComputer& l) {
                   l.clock.set(at(12, 0));
                   return d.edit(d.store.indexOf(u"メモ一"_s) + 3, 0, u"机"_s) &&
                          l.edit(l.store.indexOf(u"メモ一"_s) + 3, 0, u"膝"_s) && deliver(d, l) &&
                          deliver(l, d);
               })
            << seededLog().replace(u"メモ一\n"_s,
                                   u"メモ一膝\n"_s + LineSequence::conflictMark(u"d1"_s) + u"メモ一机\n"_s);
        QTest::newRow("a seeded line edited against its removal") << Scenario([](SyncComputer& d,
                                                                                 SyncComputer& l) {
            return d.edit(d.store.indexOf(u"メモ一"_s) + 3, 0, u"机"_s) &&
                   l.edit(l.store.indexOf(u"メモ一"_s), 4, QString()) && deliver(d, l) && deliver(l, d);
        }) << seededLog().replace(u"メモ一\n"_s, u"メモ一机\n"_s);
        QTest::newRow("entries appended on both among seeded ones")
            << Scenario([](SyncComputer& d, SyncComputer& l) {
                   d.clock.set(at(11, 0));
                   l.clock.set(at(10, 0));
                   return d.append(entry(u"退席しました。 "_s, at(11, 0))) &&
                          l.append(entry(u"着席しました。"_s, at(10, 0))) && deliver(d, l) && deliver(l, d);
               })
            << seededLog() + entry(u"着席しました。"_s, at(10, 0)) + entry(u"退席しました。 "_s, at(11, 0));
        QTest::newRow("a load replacing every seeded line") << Scenario([](SyncComputer& d, SyncComputer& l) {
            return d.replaceAll(u"読み込んだ\n"_s) && deliver(d, l);
        }) << u"読み込んだ\n"_s;
        QTest::newRow("a restore while the store shows the backup")
            << Scenario([](SyncComputer& d, SyncComputer& l) {
                   // The merge keeps the text itself meanwhile, as StoreSync's does while a backup
                   // is restored; a seeded line removed since comes back.
                   const QString backup = d.store;
                   if (!d.edit(d.store.indexOf(u"メモ二"_s), 4, QString()))
                       return false;
                   const bool sourced = d.readsFromStore();
                   if (sourced)
                       d.text.setTextSource({});
                   d.store = backup;
                   const std::vector<SyncOp> ops = d.text.unite(backup, d.maker);
                   d.store = d.text.text();
                   if (sourced)
                       d.readFromStore();
                   d.journal.push_back(ops);
                   return d.agrees() && deliver(d, l);
               })
            << seededLog();
        QTest::newRow("resumed from a snapshot, then entries appended on both")
            << Scenario([](SyncComputer& d, SyncComputer& l) {
                   // The desk's merge made again from its snapshot through the journal's bytes, as
                   // the next run takes it; it goes on like the one it replaces.
                   const auto snapshot = SyncOpCodec::decode(
                       QByteArrayView(SyncOpCodec::encode(d.text.snapshot(), 0x42, 0x4242)).sliced(1), 0x42,
                       0x4242);
                   if (!snapshot)
                       return false;
                   SyncComputer again(d.id(), 0xD2, at(10, 30));
                   again.store = d.store;
                   if (d.readsFromStore())
                       again.readFromStore();
                   for (const SyncOp& op : *snapshot)
                       again.text.apply(op);
                   again.text.compact();
                   if (!again.agrees() || (d.readsFromStore() && again.text.compactCount() == 0))
                       return false;
                   l.clock.set(at(11, 0));
                   again.clock.set(at(11, 5));
                   if (!l.append(entry(u"着席しました。"_s, at(11, 0))) ||
                       !again.append(entry(u"離席しました。"_s, at(11, 5))))
                       return false;
                   if (!deliver(l, again) || !deliver(again, l))
                       return false;
                   d.store = again.store;
                   std::move(again.journal.begin(), again.journal.end(), std::back_inserter(d.journal));
                   return true;
               })
            << seededLog() + entry(u"着席しました。"_s, at(11, 0)) + entry(u"離席しました。"_s, at(11, 5));
    }
    void compactMeetsEachChange()
    {
        QFETCH(Scenario, scenario);
        QFETCH(QString, expected);
        std::vector<std::vector<QByteArray>> written;
        for (const bool sourced : {true, false}) {
            SyncComputer d(Desk, 0xDE, at(9, 0)), l(Laptop, 0x1A, at(9, 0));
            d.name(Desk, u"d1"_s);
            l.name(Desk, u"d1"_s);
            // The same log on both before sync, seeded on both: it joins as one.
            for (SyncComputer* c : {&d, &l}) {
                c->store = seededLog();
                if (sourced)
                    c->readFromStore();
                for (const SyncOp& op : LineSequence::seed(c->text.key(), c->store, SeedOrder::ByEntryTime))
                    c->text.apply(op);
                c->text.compact();
                QVERIFY(c->agrees());
                QCOMPARE(c->text.compactCount(), sourced ? c->text.lineCount() : 0);
            }
            QVERIFY(scenario(d, l));
            QCOMPARE(d.store, expected);
            QCOMPARE(l.store, expected);
            QVERIFY(l.agrees());
            std::vector<QByteArray> bytes;
            for (const SyncComputer* c : {&d, &l}) {
                for (const auto& batch : c->journal)
                    bytes.push_back(SyncOpCodec::encode(batch, c->id(), 1));
            }
            written.push_back(std::move(bytes));
        }
        QVERIFY(written[0] == written[1]);
    }

    // The compact form against the plain one at random: each computer twice, its merge reading the
    // store (seeded lines compact) and keeping every line itself, both making the same edits at the
    // same times (entries, hand edits of seeded and other lines, removals, lines typed after
    // others, a whole new value, a load, a restore, a resume from a snapshot) and taking the same
    // batches, late, twice, out of order. After every step both forms show the same and have
    // written the same changes, byte for byte; at the end every computer shows the same and both
    // forms keep the same snapshot. QT_SYNC_SEED replays a run.
    void compactAgainstPlain()
    {
        const QByteArray seedText = qgetenv("QT_SYNC_SEED");
        const quint32 first = seedText.isEmpty() ? QRandomGenerator::global()->generate() : seedText.toUInt();
        const int runs = seedText.isEmpty() ? 40 : 1;
        qsizetype touched = 0; // compact lines that changes made Lines again, over all runs
        for (int run = 0; run < runs; ++run) {
            const quint32 seed = first + quint32(run);
            if (!compactRun(seed, touched))
                QFAIL(qPrintable(u"failed with QT_SYNC_SEED=%1"_s.arg(seed)));
        }
        QVERIFY(touched > 0);
    }

private:
    // A log kept before sync: entries and notes between them.
    static QString seededLog()
    {
        return entry(u"出席しました。 "_s, at(8, 0)) + u"メモ一\nメモ二\n"_s +
               entry(u"着席しました。"_s, at(8, 5)) + u"メモ三\n"_s + entry(u"離席しました。"_s, at(8, 40));
    }

    struct Twin
    {
        Twin(ComputerId id, quint64 epoch, const QDateTime& start)
            : compact(std::make_unique<SyncComputer>(id, epoch, start))
            , plain(std::make_unique<SyncComputer>(id, epoch, start))
        {
            compact->readFromStore();
        }
        std::unique_ptr<SyncComputer> compact, plain;
        SyncComputer& form(bool sourced) { return sourced ? *compact : *plain; }
        // Both forms show the same and have written the same.
        bool same() const
        {
            if (compact->store != plain->store || compact->text.text() != plain->text.text() ||
                compact->journal.size() != plain->journal.size()) {
                qWarning().noquote() << "the forms differ:\n" << compact->store << "\n---\n" << plain->store;
                return false;
            }
            // The comparison that does not make the text: it, and no text a character off.
            for (const SyncComputer* form : {compact.get(), plain.get()}) {
                const QString shown = form->text.text();
                const auto changedAt = [&](qsizetype at) {
                    QString changed = shown;
                    changed[at] = changed[at] == u'#' ? u'$' : u'#';
                    return changed;
                };
                if (!form->text.shows(shown) || form->text.shows(QString(shown + u'\n')) ||
                    (!shown.isEmpty() &&
                     (form->text.shows(changedAt(shown.size() / 2)) ||
                      form->text.shows(changedAt(shown.size() - 1)) || form->text.shows(shown.chopped(1))))) {
                    qWarning() << "shows() does not tell its text from another";
                    return false;
                }
            }
            for (size_t b = 0; b < compact->journal.size(); ++b) {
                if (SyncOpCodec::encode(compact->journal[b], 1, 1) !=
                    SyncOpCodec::encode(plain->journal[b], 1, 1)) {
                    qWarning() << "the forms wrote otherwise in batch" << b;
                    return false;
                }
            }
            return true;
        }
    };

    bool compactRun(quint32 seed, qsizetype& touched)
    {
        QRandomGenerator random(seed);
        const int count = 2 + int(random.bounded(2));
        std::vector<std::unique_ptr<Twin>> twins;
        // Logs kept before sync: the second computer's is a copy of the first's that went on, so
        // part of it joins as one.
        QString log;
        for (int i = 0, lines = 20 + int(random.bounded(200)); i < lines; ++i) {
            log += random.bounded(3) == 0 ? u"メモ%1\n"_s.arg(i)
                                          : entry(u"記録%1 "_s.arg(i), at(7, 0).addSecs(-3600 * 24 + 97 * i));
        }
        for (int i = 0; i < count; ++i) {
            twins.push_back(std::make_unique<Twin>(ComputerId(i + 1), 0x100 + quint64(i), at(7, 0)));
            QString mine = i == 0 ? log : i == 1 ? log + u"続き%1\n"_s.arg(i) : QString();
            for (const bool sourced : {true, false}) {
                SyncComputer& c = twins.back()->form(sourced);
                c.store = mine;
                std::vector<SyncOp> ops = LineSequence::seed(c.text.key(), mine, SeedOrder::ByEntryTime);
                for (const SyncOp& op : ops)
                    c.text.apply(op);
                c.text.compact();
                if (!ops.empty())
                    c.journal.push_back(std::move(ops));
                if (!c.agrees())
                    return false;
            }
            if (twins.back()->compact->text.compactCount() != twins.back()->compact->text.lineCount()) {
                qWarning() << "seeded lines not compact:" << twins.back()->compact->text.compactCount()
                           << "of" << twins.back()->compact->text.lineCount();
                return false;
            }
        }
        std::vector<std::vector<size_t>> read(size_t(count), std::vector<size_t>(size_t(count), 0));
        const QString alphabet = u"あいう\n\nxyz"_s;
        QString midway;
        for (int step = 0; step < 150; ++step) {
            const size_t me = random.bounded(quint32(count));
            Twin& t = *twins[me];
            if (step == 60)
                midway = t.compact->store;
            const QDateTime now = at(8, 0).addSecs(60 * step + qint64(random.bounded(30)));
            const int action = int(random.bounded(16));
            // The same random choices for both forms: drawn once, played twice.
            const quint32 r1 = random.generate(), r2 = random.generate(), r3 = random.generate();
            const quint64 shuffleSeed = random.generate64();
            const qsizetype compactBefore = t.compact->text.compactCount();
            std::optional<std::pair<size_t, size_t>> readUntil; // (whose journal, how far), both forms alike
            for (const bool sourced : {true, false}) {
                SyncComputer& c = t.form(sourced);
                c.clock.set(now);
                bool ok = true;
                const std::vector<std::pair<qsizetype, qsizetype>> spans = lineSpans(c.store);
                if (action < 3 || spans.empty()) {
                    const QString before = c.store.isEmpty() || c.store.endsWith(u'\n') ? QString() : u"\n"_s;
                    ok = c.append(before + entry(u"記録%1-%2 "_s.arg(c.id()).arg(step), now));
                } else if (action < 10) {
                    const auto [from, to] = spans[r1 % spans.size()];
                    if (action == 3) {
                        ok = c.edit(from, to - from, QString()); // a line removed
                    } else if (action == 4) {
                        ok = c.edit(to, 0, u"挿入%1\n"_s.arg(step)); // a line typed after it
                    } else {
                        const qsizetype pos = from + qsizetype(r2 % quint32(to - from + 1));
                        const qsizetype removed =
                            qsizetype(r3 % quint32(std::min<qsizetype>(4, c.store.size() - pos) + 1));
                        QString added;
                        for (quint32 k = r3 / 7 % 4, x = r2 / 5; k > 0; --k, x /= 7)
                            added += alphabet[x % alphabet.size()];
                        ok = c.edit(pos, removed, added);
                    }
                } else if (action == 10) {
                    // A whole new value, one line of it changed.
                    const auto [from, to] = spans[r1 % spans.size()];
                    QString value = c.store;
                    value.replace(from, to - from, u"差し替え%1\n"_s.arg(step));
                    ok = c.setWhole(value);
                } else if (action == 11 && r1 % 8 == 0) {
                    ok = c.replaceAll(u"読込%1\n二行目\n"_s.arg(step));
                } else if (action == 12 && !midway.isEmpty()) {
                    // A backup restored: while the store shows it, the compact form keeps the text.
                    if (sourced)
                        c.text.setTextSource({});
                    c.store = midway;
                    const std::vector<SyncOp> ops = c.text.unite(midway, c.maker);
                    c.store = c.text.text();
                    if (sourced)
                        c.readFromStore();
                    if (!ops.empty())
                        c.journal.push_back(ops);
                    ok = c.agrees();
                } else if (action == 13) {
                    // The next run: the merge made again from its snapshot through the journal's
                    // bytes, a slice at a time as StoreSync resumes, with a new epoch.
                    const auto snapshot = SyncOpCodec::decode(
                        QByteArrayView(SyncOpCodec::encode(c.text.snapshot(), 0x42, 0x4242)).sliced(1), 0x42,
                        0x4242);
                    if (!snapshot)
                        return false;
                    auto again = std::make_unique<SyncComputer>(c.id(), 0x900 + quint64(step), now);
                    again->store = c.store;
                    again->journal = c.journal;
                    if (sourced)
                        again->readFromStore();
                    for (size_t k = 0; k < snapshot->size(); ++k) {
                        again->text.apply((*snapshot)[k]);
                        if (k % 16 == 15)
                            again->text.settle();
                    }
                    again->text.compact();
                    if (!again->agrees())
                        return false;
                    (sourced ? t.compact : t.plain) = std::move(again);
                } else {
                    const size_t other = r1 % quint32(count);
                    if (other == me)
                        continue;
                    SyncComputer& from = twins[other]->form(sourced);
                    const size_t upTo = read[me][other];
                    const size_t until = upTo + r2 % quint32(from.journal.size() - upTo + 1);
                    readUntil = {other, until};
                    std::vector<size_t> order;
                    for (size_t b = upTo; b < until; ++b)
                        order.push_back(b);
                    std::shuffle(order.begin(), order.end(), std::mt19937_64(shuffleSeed));
                    for (size_t b : order) {
                        ok = ok && c.receive(from.journal[b]);
                        if ((b + r3) % 4 == 0)
                            ok = ok && c.receive(from.journal[b]);
                    }
                }
                if (!ok) {
                    qWarning() << "step" << step << "action" << action << (sourced ? "compact" : "plain");
                    return false;
                }
            }
            if (readUntil)
                read[me][readUntil->first] = readUntil->second;
            touched += std::max<qsizetype>(0, compactBefore - t.compact->text.compactCount());
            if (!t.same())
                return false;
        }
        // Everyone reads everything.
        for (size_t me = 0; me < twins.size(); ++me) {
            for (size_t other = 0; other < twins.size(); ++other) {
                if (other == me)
                    continue;
                for (const bool sourced : {true, false}) {
                    for (const auto& batch : twins[other]->form(sourced).journal) {
                        if (!twins[me]->form(sourced).receive(batch))
                            return false;
                    }
                }
            }
        }
        for (const auto& t : twins) {
            if (!t->same() || t->compact->store != twins[0]->compact->store) {
                qWarning().noquote() << "the computers differ:\n"
                                     << t->compact->store << "\n----\n"
                                     << twins[0]->compact->store;
                return false;
            }
            if (SyncOpCodec::encode(t->compact->text.snapshot(), 1, 1) !=
                SyncOpCodec::encode(t->plain->text.snapshot(), 1, 1)) {
                qWarning() << "the forms keep different snapshots";
                return false;
            }
        }
        return true;
    }

    // Where each line of a text starts and ends, its "\n" included.
    static std::vector<std::pair<qsizetype, qsizetype>> lineSpans(const QString& text)
    {
        std::vector<std::pair<qsizetype, qsizetype>> spans;
        for (qsizetype from = 0; from < text.size();) {
            const qsizetype at = text.indexOf(u'\n', from);
            const qsizetype to = at < 0 ? text.size() : at + 1;
            spans.emplace_back(from, to);
            from = to;
        }
        return spans;
    }

    bool randomRun(quint32 seed)
    {
        QRandomGenerator random(seed);
        const int count = 2 + int(random.bounded(3));
        std::vector<std::unique_ptr<SyncComputer>> computers;
        computers.reserve(count);
        for (int i = 0; i < count; ++i)
            computers.push_back(
                std::make_unique<SyncComputer>(ComputerId(i + 1), 0x100 + quint64(i), at(7, 0)));
        // How far each computer has read each other's journal: batches come late, twice, in any
        // order within what has been written.
        std::vector<std::vector<size_t>> read(size_t(count), std::vector<size_t>(size_t(count), 0));
        QStringList entries, removedEntries;
        int minute = 0;
        const QString alphabet = u"あいう\n\nxyz"_s;
        QString midway; // the first computer's text half way, as a backup would keep it
        for (int step = 0; step < 120; ++step) {
            if (step == 60)
                midway = computers[0]->store;
            SyncComputer& c = *computers[random.bounded(count)];
            ++minute;
            c.clock.set(at(8, 0).addSecs(60 * minute + qint64(random.bounded(30))));
            const int action = int(random.bounded(10));
            bool ok = true;
            if (action < 3 || c.store.isEmpty()) {
                const QString e = u"記録%1-%2 "_s.arg(c.id()).arg(step);
                entries << e;
                // An entry lands on a line of its own, as the panel's buttons do after a newline.
                const QString before = c.store.isEmpty() || c.store.endsWith(u'\n') ? QString() : u"\n"_s;
                ok = c.append(before + entry(e, c.clock.now()));
            } else if (action < 8) {
                // A hand edit inside a line that is no entry: characters typed or removed, line
                // breaks typed, the line joined with the next when that one is no entry either;
                // or a whole line removed, sometimes an entry's.
                const std::vector<std::pair<qsizetype, qsizetype>> spans = lineSpans(c.store);
                const auto isEntry = [&](size_t i) {
                    return i < spans.size() && c.store.mid(spans[i].first, 2) == u"記録"_s;
                };
                const size_t i = random.bounded(quint32(spans.size()));
                const auto [from, to] = spans[i];
                if (action == 7) {
                    if (isEntry(i)) {
                        const QString e = c.store.mid(from, c.store.indexOf(u' ', from) + 1 - from);
                        removedEntries << e;
                    }
                    ok = c.edit(from, to - from, QString());
                } else if (isEntry(i)) {
                    ok = c.edit(from, 0, u"メモ%1\n"_s.arg(step)); // a line typed above an entry
                } else {
                    const bool mayJoin = i + 1 < spans.size() && !isEntry(i + 1);
                    const qsizetype end = mayJoin ? to : std::max(from, to - 1);
                    const qsizetype pos = from + random.bounded(end - from + 1);
                    const qsizetype removed = random.bounded(std::min<qsizetype>(4, end - pos) + 1);
                    QString added;
                    for (int k = int(random.bounded(4)); k > 0; --k)
                        added += alphabet[random.bounded(alphabet.size())];
                    ok = c.edit(pos, removed, added);
                }
            } else {
                // Read some of another computer's batches, perhaps twice, perhaps one skipped for now.
                const int other = int(random.bounded(count));
                SyncComputer& from = *computers[size_t(other)];
                if (&from == &c)
                    continue;
                const size_t me = size_t(std::find_if(computers.begin(), computers.end(),
                                                      [&](const auto& p) { return p.get() == &c; }) -
                                         computers.begin());
                size_t& upTo = read[me][size_t(other)];
                const size_t available = from.journal.size();
                const size_t until = upTo + random.bounded(quint32(available - upTo + 1));
                std::vector<size_t> order;
                for (size_t b = upTo; b < until; ++b)
                    order.push_back(b);
                std::shuffle(order.begin(), order.end(), std::mt19937(random.generate()));
                for (size_t b : order) {
                    ok = ok && c.receive(from.journal[b]);
                    if (random.bounded(4) == 0)
                        ok = ok && c.receive(from.journal[b]);
                }
                upTo = until;
            }
            if (!ok)
                return false;
        }
        // Everyone reads everything, in an order of its own.
        for (size_t me = 0; me < computers.size(); ++me) {
            std::vector<const std::vector<SyncOp>*> rest;
            for (size_t other = 0; other < computers.size(); ++other) {
                if (other == me)
                    continue;
                for (const auto& batch : computers[other]->journal)
                    rest.push_back(&batch);
            }
            std::shuffle(rest.begin(), rest.end(), std::mt19937(random.generate()));
            for (const auto* batch : rest) {
                if (!computers[me]->receive(*batch))
                    return false;
            }
        }
        // A computer that takes each one's whole journal as one batch, its versions folded (as a
        // batch of the store's would be written), shows the same.
        SyncComputer late(99, 0x9999, at(7, 0));
        for (auto& c : computers) {
            std::vector<SyncOp> all;
            for (const auto& batch : c->journal)
                all.insert(all.end(), batch.begin(), batch.end());
            foldVersions(all);
            if (!late.receive(all))
                return false;
        }
        if (late.store != computers[0]->store) {
            qWarning().noquote() << "folded batches differ:\n"
                                 << late.store << "\n---\n"
                                 << computers[0]->store;
            return false;
        }
        const QString text = computers[0]->store;
        if (qEnvironmentVariableIsSet("QT_SYNC_SHOW"))
            qInfo().noquote() << text;
        for (const auto& c : computers) {
            if (c->store != text) {
                qWarning().noquote() << "the computers differ:\n" << text << "\n----\n" << c->store;
                return false;
            }
        }
        // Every entry once, whole, on a line of its own; those never touched in time order.
        const QStringList lines = text.split(u'\n');
        QStringList seen;
        for (const QString& e : std::as_const(entries)) {
            const qsizetype n = text.count(e);
            if (n != (removedEntries.contains(e) ? 0 : 1)) {
                qWarning().noquote() << e << "appears" << n << "times in\n" << text;
                return false;
            }
            const auto line =
                std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(e); });
            if (line != lines.end() && !line->startsWith(e) && !line->startsWith(u"【競合"_s)) {
                qWarning().noquote() << "an entry glued to another line:" << *line;
                return false;
            }
        }
        QStringList order;
        for (const QString& l : lines) {
            if (l.startsWith(u"記録"_s) && l.endsWith(u"秒"_s))
                order << l.section(u' ', 1);
        }
        QStringList sorted = order;
        std::sort(sorted.begin(), sorted.end());
        if (order != sorted) {
            qWarning().noquote() << "entries out of time order:\n" << order.join(u'\n');
            return false;
        }
        // A computer made from the first one's snapshot (through the journal's bytes) shows the
        // same, and goes on alike: an edit made elsewhere afterwards lands the same on both.
        SyncComputer restored(computers[0]->id(), 0x7777, at(7, 0));
        const auto snapshot = SyncOpCodec::decode(
            QByteArrayView(SyncOpCodec::encode(computers[0]->text.snapshot(), 0x42, 0x4242)).sliced(1), 0x42,
            0x4242);
        if (!snapshot || !restored.receive(*snapshot) || restored.store != computers[0]->store) {
            qWarning().noquote() << "the snapshot differs:\n" << restored.store;
            return false;
        }
        SyncComputer& other = *computers[1];
        const std::vector<std::pair<qsizetype, qsizetype>> spans = lineSpans(other.store);
        if (!spans.empty()) {
            const auto [from, to] = spans[random.bounded(quint32(spans.size()))];
            other.journal.clear();
            if (!other.edit(from, to - from - 1, u"後で"_s) || other.journal.empty())
                return false;
            if (!computers[0]->receive(other.journal.back()) || !restored.receive(other.journal.back()))
                return false;
            if (restored.store != computers[0]->store) {
                qWarning().noquote() << "the snapshot goes on otherwise:\n" << restored.store;
                return false;
            }
        }
        // The half-way text united with the end (a backup restored): every line of it is back, in
        // its order, no line of the end is lost, and another computer taking the changes agrees.
        {
            SyncComputer& c = *computers[0];
            const QString before = c.store;
            const std::vector<SyncOp> ops = c.text.unite(midway, c.maker);
            c.store = c.text.text();
            const auto bare = [](const QString& line) {
                return line.startsWith(u"【競合"_s) ? QString() : line;
            };
            // A version shown as a conflict's marked line is back too.
            QStringList now = c.store.split(u'\n');
            for (QString& line : now) {
                if (line.startsWith(u"【競合："_s))
                    line.remove(0, line.indexOf(u"の版】"_s) + 3);
            }
            qsizetype at = 0;
            for (const QString& line : midway.split(u'\n', Qt::SkipEmptyParts)) {
                if (bare(line).isEmpty())
                    continue;
                while (at < now.size() && now[at] != line)
                    ++at;
                if (at == now.size()) {
                    qWarning().noquote() << "a line of the backup is not back:" << line;
                    return false;
                }
                ++at;
            }
            for (const QString& line : before.split(u'\n', Qt::SkipEmptyParts)) {
                if (c.store.count(line) < before.count(line)) {
                    qWarning().noquote() << "a line was lost to the restore:" << line;
                    return false;
                }
            }
            if (!computers[1]->receive(ops) || computers[1]->store != c.store)
                return false;
        }
        return true;
    }
};

QTEST_APPLESS_MAIN(LineSequenceTest)
#include "linesequence_test.moc"
