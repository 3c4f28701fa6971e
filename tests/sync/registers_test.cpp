#include "sync/diarymerge.h"
#include "sync/hlc.h"
#include "sync/journalformat.h"
#include "sync/linesequence.h"
#include "sync/syncops.h"
#include "sync/valueregisters.h"

#include "support/fixedclock.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute), Qt::UTC);
}

DiaryKeys diaryKeys()
{
    return {{u"StringKeyST90"_s, u"StringKeyST70"_s, u"StringKeyST7"_s},
            {u"SioriField"_s, u"IntKeyToggle0"_s, u"IntKeyToggle1"_s},
            u"StringKeyST90"_s};
}
} // namespace

class RegistersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Stamps only go forward: with the clock standing still, set back, and after a stamp from a
    // computer whose clock is far ahead.
    void clockStampsGoForward()
    {
        FixedClock clock(at(9, 0));
        HybridClock hlc(clock);
        const Hlc first = hlc.now();
        QCOMPARE(first.wallMs(), at(9, 0).toMSecsSinceEpoch());
        const Hlc second = hlc.now();
        QVERIFY(second > first);
        QCOMPARE(second.wallMs(), first.wallMs());
        clock.set(at(8, 0));
        QVERIFY(hlc.now() > second);
        const Hlc ahead = Hlc::of(at(10, 0).toMSecsSinceEpoch());
        QCOMPARE(hlc.aheadOfClock(ahead), qint64(2) * 3600 * 1000);
        hlc.observe(ahead);
        QVERIFY(hlc.now() > ahead);
        clock.set(at(11, 0));
        QCOMPARE(hlc.now(), Hlc::of(at(11, 0).toMSecsSinceEpoch()));
    }

    // The desk's clock runs an hour fast. It sets the bookmark; the laptop reads that a minute
    // later by its own (right) clock and sets it again: the laptop's value wins at once, on both,
    // though by the desk's stamp it would lose for an hour. The losing value stays in the journal;
    // the register counts it.
    void aFastClockDoesNotWinForAnHour()
    {
        FixedClock deskClock(at(10, 0)), laptopClock(at(9, 0));
        HybridClock deskHlc(deskClock), laptopHlc(laptopClock);
        OpMaker desk(0xD, 0xDE, deskHlc), laptop(0x1A, 0x1A, laptopHlc);
        DiaryMerge onDesk(diaryKeys()), onLaptop(diaryKeys());

        DiaryMerge onLaptopObserving(diaryKeys(), &laptopHlc);
        const ValueWrite fromDesk = onDesk.values().write(u"SioriField"_s, u"p. 10"_s, desk);
        onLaptopObserving.apply(fromDesk); // the laptop's clock now stands past the desk's stamp
        onLaptop.apply(fromDesk);
        laptopClock.advance(std::chrono::minutes(1));
        const ValueWrite fromLaptop = onLaptop.values().write(u"SioriField"_s, u"p. 12"_s, laptop);
        QVERIFY(fromLaptop.stamp.wallMs() < at(10, 0).toMSecsSinceEpoch() + 1000);

        DiaryMerge::Changed changed;
        onDesk.apply(fromLaptop, &changed);
        QCOMPARE(changed.values.size(), size_t(1));
        QCOMPARE(std::get<QString>(changed.values[0].second), u"p. 12"_s);
        for (const DiaryMerge* merge : {&onDesk, &onLaptop}) {
            QCOMPARE(std::get<QString>(merge->values().find(u"SioriField"_s)->value), u"p. 12"_s);
            QCOMPARE(merge->values().find(u"SioriField"_s)->computer, ComputerId(0x1A));
        }
        QCOMPARE(onDesk.values().find(u"SioriField"_s)->outvoted, 1u);
    }

    // Writes that did not see each other: the greater stamp wins on every computer, whichever
    // order they arrive in, and a write taken twice changes nothing.
    void concurrentWritesAgree()
    {
        ValueWrite a{u"IntKeyToggle1"_s, qint64(1), {0xA, 1}, Hlc::of(1000), 0xA};
        ValueWrite b{u"IntKeyToggle1"_s, qint64(0), {0xB, 1}, Hlc::of(2000), 0xB};
        ValueWrite tie{u"IntKeyToggle1"_s, qint64(5), {0xC, 1}, Hlc::of(2000), 0xC};
        ValueRegisters one, other;
        for (const ValueWrite* w : {&a, &b, &tie, &a})
            one.apply(*w);
        for (const ValueWrite* w : {&tie, &b, &a, &tie})
            other.apply(*w);
        QCOMPARE(std::get<qint64>(one.find(u"IntKeyToggle1"_s)->value), 5);
        QCOMPARE(std::get<qint64>(other.find(u"IntKeyToggle1"_s)->value), 5);
    }

    // From the store's table: the three texts line by line, the bookmark and the switches by the
    // last writer, and nothing of this computer's (its windows' places).
    void diaryKeysOfTheTable()
    {
        const DiaryKeys keys = DiaryKeys::ofTable();
        QCOMPARE(keys.texts, (QStringList{u"StringKeyST90"_s, u"StringKeyST70"_s, u"StringKeyST7"_s}));
        QCOMPARE(keys.values,
                 (QStringList{u"SioriField"_s, u"IntKeyToggle0"_s, u"IntKeyToggle1"_s, u"IntKeyToggle2"_s,
                              u"IntKeyToggle3"_s, u"IntKeyToggle4"_s, u"IntKeyToggle5"_s, u"IntKeyToggle6"_s,
                              u"IntKeyToggle7"_s, u"IntKeyToggle8"_s}));
        QCOMPARE(keys.log, u"StringKeyST90"_s);
    }

    // A merge made from another's snapshot holds the same values and names, and goes on alike:
    // a write the original outvotes is outvoted there too.
    void snapshotHoldsValuesAndNames()
    {
        DiaryMerge merge(diaryKeys());
        merge.apply(ValueWrite{u"IntKeyToggle1"_s, qint64(1), {0xA, 1}, Hlc::of(2000), 0xA});
        merge.apply(ValueWrite{u"SioriField"_s, u"p. 3"_s, {0xB, 1}, Hlc::of(1000), 0xB});
        merge.apply(NameWrite{u"ノートPC"_s, {0xB, 2}, Hlc::of(1000), 0xB});
        const QByteArray bytes = SyncOpCodec::encode(merge.snapshot(), 0xC, 0xCC);
        const auto ops = SyncOpCodec::decode(QByteArrayView(bytes).sliced(1), 0xC, 0xCC);
        QVERIFY(ops);
        DiaryMerge copy(diaryKeys());
        copy.apply(*ops);
        QCOMPARE(std::get<qint64>(copy.values().find(u"IntKeyToggle1"_s)->value), 1);
        QCOMPARE(copy.values().find(u"IntKeyToggle1"_s)->computer, ComputerId(0xA));
        QCOMPARE(std::get<QString>(copy.values().find(u"SioriField"_s)->value), u"p. 3"_s);
        QCOMPARE(copy.nameOf(0xB), u"ノートPC"_s);
        const ValueWrite older{u"IntKeyToggle1"_s, qint64(7), {0xD, 1}, Hlc::of(1500), 0xD};
        merge.apply(older);
        copy.apply(older);
        QCOMPARE(std::get<qint64>(copy.values().find(u"IntKeyToggle1"_s)->value), 1);
    }

    // Only the diary's keys are taken: a window's place or anything else of one computer that a
    // journal names (an older or a foreign writer) changes nothing here.
    void onlyTheDiarysKeys()
    {
        DiaryMerge merge(diaryKeys());
        DiaryMerge::Changed changed;
        merge.apply(ValueWrite{u"WindowPlacement.panel"_s, u"AdnQyw=="_s, {0xA, 1}, Hlc::of(1), 0xA},
                    &changed);
        LineInsert insert;
        insert.key = u"WindowPlacement.notes"_s;
        insert.line = {0xA, 2};
        insert.position = {{1, 0xA}};
        insert.content = u"x"_s;
        merge.apply(insert, &changed);
        QVERIFY(changed.values.empty());
        QVERIFY(changed.texts.empty());
        QVERIFY(!merge.values().find(u"WindowPlacement.panel"_s));
    }

    // The changes survive the journal's bytes: each kind, identities of this epoch and of
    // others, and a payload cut short or with a byte too many is refused whole.
    void changesRoundTrip()
    {
        const quint64 epoch = 0xE1;
        std::vector<SyncOp> ops;
        ops.emplace_back(LineInsert{u"StringKeyST90"_s,
                                    {epoch, 1},
                                    {{123456789, epoch}, {-5, 7}},
                                    Hlc::of(99, 3),
                                    0x5,
                                    u"出席しました。\n"_s});
        ops.emplace_back(LineChange{u"StringKeyST7"_s,
                                    {0x77, 9},
                                    {epoch, 2},
                                    Hlc::of(100),
                                    0x5,
                                    std::nullopt,
                                    {{0x77, 9}, {epoch, 1}}});
        ops.emplace_back(
            LineChange{u"StringKeyST7"_s, {0x77, 9}, {epoch, 3}, Hlc::of(101), 0x5, u"メモ"_s, {}});
        ops.emplace_back(ValueWrite{u"IntKeyToggle0"_s, qint64(-1), {epoch, 4}, Hlc::of(102), 0x5});
        ops.emplace_back(ValueWrite{u"SioriField"_s, u"しおり"_s, {epoch, 5}, Hlc::of(103), 0x5});
        ops.emplace_back(NameWrite{u"机のPC"_s, {epoch, 6}, Hlc::of(104), 0x5});
        const QByteArray bytes = SyncOpCodec::encode(ops, 0x5, epoch);
        QCOMPARE(quint8(bytes[0]), quint8(JournalFormat::RecordType::Changes));
        const auto decoded = SyncOpCodec::decode(QByteArrayView(bytes).sliced(1), 0x5, epoch);
        QVERIFY(decoded);
        QCOMPARE(decoded->size(), ops.size());
        const auto& insert = std::get<LineInsert>((*decoded)[0]);
        QCOMPARE(insert.content, u"出席しました。\n"_s);
        QVERIFY(insert.position == std::get<LineInsert>(ops[0]).position);
        QCOMPARE(insert.line, (OpId{epoch, 1}));
        const auto& removal = std::get<LineChange>((*decoded)[1]);
        QVERIFY(!removal.content);
        QCOMPARE(removal.replaces, (std::vector<OpId>{{0x77, 9}, {epoch, 1}}));
        QCOMPARE(std::get<QString>(std::get<ValueWrite>((*decoded)[4]).value), u"しおり"_s);
        QCOMPARE(std::get<NameWrite>((*decoded)[5]).name, u"机のPC"_s);
        QVERIFY(!SyncOpCodec::decode(QByteArrayView(bytes).sliced(1).chopped(1), 0x5, epoch));
        QVERIFY(!SyncOpCodec::decode(QByteArray(bytes.sliced(1) + 'x'), 0x5, epoch));
    }
};

QTEST_APPLESS_MAIN(RegistersTest)
#include "registers_test.moc"
