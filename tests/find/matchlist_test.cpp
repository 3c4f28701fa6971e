/*
 * Builds a list of five matches, acts on it and compares a text picture of the result, or single
 * positions, with what is expected. Qt Test pairs a slot with the one of the same name ending in
 * _data and runs it once for each row of that table. The tests make their own MatchList, so
 * nothing carries over between rows, and those that step, move, edit or look up a range call
 * reset() first to fill it.
 */
#include "find/matchlist.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Matches as "position:length" words, the current one in brackets.
QString described(const MatchList& list)
{
    // A list whose current() is negative gets no brackets, and an empty one gives an empty string,
    // which the row that deletes everything expects.
    QStringList words;
    for (qsizetype i = 0; i < list.size(); ++i) {
        const TextMatch& m = list.matches()[size_t(i)];
        const QString word = QString::number(m.position) + u':' + QString::number(m.length);
        words << (i == list.current() ? u'[' + word + u']' : word);
    }
    return words.join(u' ');
}

// Five matches of three characters: 10, 20, 30, 40, 50.
std::vector<TextMatch> five()
{
    // Gaps of seven leave room for positions before, at, inside, just after and between matches.
    // The match at 20 covers 20 to 22, so 23 is the first position past it.
    return {{10, 3}, {20, 3}, {30, 3}, {40, 3}, {50, 3}};
}

} // namespace

class MatchListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The current match is the first that starts at or after the anchor. Anchor 31 is inside the
    // match at 30 and so gives 40; at 51 no later start is left, and the choice wraps to 10.
    void currentAfterReset_data()
    {
        // The column type must be the one named in QFETCH and the one streamed into the row, hence
        // the qsizetype(...) around plain numbers: an int would fail Qt Test's type check at run
        // time.
        QTest::addColumn<qsizetype>("anchor");
        QTest::addColumn<QString>("expected");
        QTest::newRow("before the first") << qsizetype(0) << u"[10:3] 20:3 30:3 40:3 50:3"_s;
        QTest::newRow("at a match") << qsizetype(30) << u"10:3 20:3 [30:3] 40:3 50:3"_s;
        QTest::newRow("inside a match: the next") << qsizetype(31) << u"10:3 20:3 30:3 [40:3] 50:3"_s;
        QTest::newRow("after the last: round to the first")
            << qsizetype(51) << u"[10:3] 20:3 30:3 40:3 50:3"_s;
    }

    void currentAfterReset()
    {
        QFETCH(qsizetype, anchor);
        QFETCH(QString, expected);
        MatchList list;
        list.reset(five(), anchor);
        QCOMPARE(described(list), expected);
    }

    // From 40 the steps give 50, then wrap to 10, then 20; going back they give 10 and wrap to 50.
    void stepsGoRoundTheEnds()
    {
        MatchList list;
        list.reset(five(), 40);
        QStringList seen;
        for (bool forward : {true, true, true, false, false}) {
            list.step(forward);
            seen << QString::number(list.currentMatch()->position);
        }
        QCOMPARE(seen, (QStringList{u"50"_s, u"10"_s, u"20"_s, u"10"_s, u"50"_s}));
        // The number shown counts from one, so the last of five is 5, not 4.
        QCOMPARE(list.countText(), u"5 / 5"_s);
    }

    // Forward takes the first match starting at or after the caret, backward the last one starting
    // before it. With the caret at 30, forward therefore stays on 30 while backward gives 20.
    void movesFromTheCaret_data()
    {
        QTest::addColumn<qsizetype>("caret");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<qsizetype>("expected");
        QTest::newRow("forward from between") << qsizetype(25) << true << qsizetype(30);
        QTest::newRow("forward from a match's start") << qsizetype(30) << true << qsizetype(30);
        QTest::newRow("forward past the last") << qsizetype(60) << true << qsizetype(10);
        QTest::newRow("backward from between") << qsizetype(25) << false << qsizetype(20);
        QTest::newRow("backward from a match's start") << qsizetype(30) << false << qsizetype(20);
        QTest::newRow("backward before the first") << qsizetype(5) << false << qsizetype(50);
    }

    void movesFromTheCaret()
    {
        QFETCH(qsizetype, caret);
        QFETCH(bool, forward);
        QFETCH(qsizetype, expected);
        MatchList list;
        // The match at 10 is current before the move. A plain step from it would reach 20, so the
        // row that expects 30 from caret 25 shows that the caret decides.
        list.reset(five(), 0);
        list.moveFrom(caret, forward);
        QCOMPARE(list.currentMatch()->position, expected);
    }

    // What an edit leaves of the matches until they are counted again: those it touched are gone,
    // those after it have moved, and the current one is still one of them.
    void edits_data()
    {
        QTest::addColumn<qsizetype>("current");
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<qsizetype>("removed");
        QTest::addColumn<qsizetype>("added");
        QTest::addColumn<QString>("expected");
        QTest::newRow("typing before all") << qsizetype(30) << qsizetype(0) << qsizetype(0) << qsizetype(2)
                                           << u"12:3 22:3 [32:3] 42:3 52:3"_s;
        QTest::newRow("typing after all") << qsizetype(30) << qsizetype(60) << qsizetype(0) << qsizetype(2)
                                          << u"10:3 20:3 [30:3] 40:3 50:3"_s;
        // Text put in exactly at a match's start pushes the match along, 20 to 21, and leaves it
        // whole.
        QTest::newRow("typing just before a match") << qsizetype(30) << qsizetype(20) << qsizetype(0)
                                                    << qsizetype(1) << u"10:3 21:3 [31:3] 41:3 51:3"_s;
        // Position 23 is the end of the match at 20, so that match stays and only the later ones
        // move.
        QTest::newRow("typing just after a match") << qsizetype(30) << qsizetype(23) << qsizetype(0)
                                                   << qsizetype(1) << u"10:3 20:3 [31:3] 41:3 51:3"_s;
        QTest::newRow("typing inside a match")
            << qsizetype(10) << qsizetype(21) << qsizetype(0) << qsizetype(1) << u"[10:3] 31:3 41:3 51:3"_s;
        QTest::newRow("deleting a match's last character")
            << qsizetype(30) << qsizetype(22) << qsizetype(1) << qsizetype(0) << u"10:3 [29:3] 39:3 49:3"_s;
        // Positions 29 to 33 go, and the match at 30 with them. The one at 40 moves by five to 35
        // and becomes current.
        QTest::newRow("deleting the current one: the next")
            << qsizetype(30) << qsizetype(29) << qsizetype(5) << qsizetype(0) << u"10:3 20:3 [35:3] 45:3"_s;
        QTest::newRow("deleting the last, current: round to the first")
            << qsizetype(50) << qsizetype(50) << qsizetype(3) << qsizetype(0) << u"[10:3] 20:3 30:3 40:3"_s;
        // Positions 15 to 34 go, taking the matches at 20 and 30. The rest shift by 1 - 20 = -19,
        // so 40 becomes 21 and 50 becomes 31, still current.
        QTest::newRow("replacing across three")
            << qsizetype(50) << qsizetype(15) << qsizetype(20) << qsizetype(1) << u"10:3 21:3 [31:3]"_s;
        QTest::newRow("deleting everything")
            << qsizetype(30) << qsizetype(0) << qsizetype(60) << qsizetype(0) << u""_s;
    }

    void edits()
    {
        QFETCH(qsizetype, current);
        QFETCH(qsizetype, position);
        QFETCH(qsizetype, removed);
        QFETCH(qsizetype, added);
        QFETCH(QString, expected);
        MatchList list;
        list.reset(five(), current);
        list.applyEdit(position, removed, added);
        QCOMPARE(described(list), expected);
        // The current index is negative exactly when no match is left; a list with matches must
        // have a current one.
        QCOMPARE(list.current() < 0, list.isEmpty());
    }

    // The range runs from its first position up to, but not including, its second. Position 12 is
    // the last of the match at 10, so that match counts; from 13 to 20 one match has just ended
    // and the next has not begun.
    void overlapping_data()
    {
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("to");
        QTest::addColumn<QList<qsizetype>>("positions");
        QTest::newRow("all") << qsizetype(0) << qsizetype(100) << QList<qsizetype>{10, 20, 30, 40, 50};
        QTest::newRow("cutting the ends") << qsizetype(12) << qsizetype(31) << QList<qsizetype>{10, 20, 30};
        QTest::newRow("touching is not overlapping") << qsizetype(13) << qsizetype(20) << QList<qsizetype>{};
        QTest::newRow("past the last") << qsizetype(53) << qsizetype(100) << QList<qsizetype>{};
    }

    void overlapping()
    {
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, to);
        QFETCH(QList<qsizetype>, positions);
        MatchList list;
        list.reset(five(), 0);
        QList<qsizetype> found;
        for (const TextMatch& m : list.overlapping(from, to))
            found << m.position;
        QCOMPARE(found, positions);
    }

    void countText()
    {
        MatchList list;
        QCOMPARE(list.countText(), u"見つかりません"_s);
        std::vector<TextMatch> seventeen;
        for (qsizetype i = 0; i < 17; ++i)
            seventeen.push_back({i * 4, 2});
        // Matches start at 0, 4, 8 and so on, so anchor 8 makes the third one current.
        list.reset(std::move(seventeen), 8);
        QCOMPARE(list.countText(), u"3 / 17"_s);
        list.clear();
        QCOMPARE(list.countText(), u"見つかりません"_s);
    }
};

// Runs the tests without an application object. The moc file has to be included below because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_APPLESS_MAIN(MatchListTest)
#include "matchlist_test.moc"
