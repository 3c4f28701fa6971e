#include "base/edithistory.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Applies an edit to a text: `from` at `position` becomes `to`.
QString applied(QString text, qsizetype position, const QString& from, const QString& to)
{
    if (text.mid(position, from.size()) != from)
        return u"(no "_s + from + u" at "_s + QString::number(position) + u')';
    return text.replace(position, from.size(), to);
}

} // namespace

class EditHistoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The user's steps carried over changes made elsewhere: undo everything the history still
    // holds, then redo it all, applying each step to the text as it stands.
    void stepsFollowChangesMadeElsewhere_data()
    {
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<qsizetype>("removed");
        QTest::addColumn<QString>("added");
        QTest::addColumn<QString>("bottom");
        QTest::addColumn<QString>("top");
        // "abc" became "abXYc" (XY typed at 2) and then "abXYcZ" (Z typed at the end).
        QTest::newRow("an insertion at the start")
            << qsizetype(0) << qsizetype(0) << u"__"_s << u"__abc"_s << u"__abXYcZ"_s;
        QTest::newRow("an insertion right after the last step")
            << qsizetype(6) << qsizetype(0) << u"!"_s << u"abc!"_s << u"abXYcZ!"_s;
        QTest::newRow("an insertion between the steps")
            << qsizetype(4) << qsizetype(0) << u"-"_s << u"ab-c"_s << u"abXY-cZ"_s;
        QTest::newRow("a removal before both")
            << qsizetype(0) << qsizetype(2) << QString() << u"c"_s << u"XYcZ"_s;
        QTest::newRow("an edit inside the first step: it goes, the later one still goes back")
            << qsizetype(3) << qsizetype(1) << u"q"_s << u"abXqc"_s << u"abXqcZ"_s;
        QTest::newRow("an edit inside the last step: the earlier one goes with it")
            << qsizetype(5) << qsizetype(1) << u"W"_s << u"abXYcW"_s << u"abXYcW"_s;
        QTest::newRow("a removal of the text around the first step")
            << qsizetype(1) << qsizetype(4) << QString() << u"a"_s << u"aZ"_s;
    }
    void stepsFollowChangesMadeElsewhere()
    {
        QFETCH(qsizetype, position);
        QFETCH(qsizetype, removed);
        QFETCH(QString, added);
        QFETCH(QString, bottom);
        QFETCH(QString, top);
        EditHistory history;
        QString text = u"abXYcZ"_s;
        history.record({2, QString(), u"XY"_s}, EditHistory::Kind::Typed);
        history.record({5, QString(), u"Z"_s}, EditHistory::Kind::Typed);
        text.replace(position, removed, added);
        history.changedElsewhere(position, removed, added.size());
        while (history.canUndo()) {
            const EditHistory::Edit step = *history.undo();
            text = applied(text, step.position, step.inserted, step.removed);
        }
        QCOMPARE(text, bottom);
        while (history.canRedo()) {
            const EditHistory::Edit step = *history.redo();
            text = applied(text, step.position, step.removed, step.inserted);
        }
        QCOMPARE(text, top);
    }

    // A change made elsewhere between undo and redo: the steps on the redo side follow it too.
    void redoFollowsChangesMadeElsewhere()
    {
        EditHistory history;
        history.record({3, QString(), u"XY"_s}, EditHistory::Kind::Typed); // "abc" -> "abcXY"
        QString text = u"abcXY"_s;
        const EditHistory::Edit undone = *history.undo();
        text = applied(text, undone.position, undone.inserted, undone.removed);
        text.insert(3, u"\n entry"_s); // appended where the step was: the step comes back before it
        history.changedElsewhere(3, 0, 7);
        text.insert(0, u"> "_s);
        history.changedElsewhere(0, 0, 2);
        const EditHistory::Edit redone = *history.redo();
        QCOMPARE(applied(text, redone.position, redone.removed, redone.inserted), u"> abcXY\n entry"_s);
        history.undo();
        history.changedElsewhere(4, 1, 0); // "c" is the text before the step's place: not touched
        QVERIFY(history.canRedo());
        history.changedElsewhere(2, 4, 0); // across the step's place: it goes
        QVERIFY(!history.canRedo());
    }

    // Typing joins typing, Backspace joins Backspace, Delete joins Delete; nothing else joins, and a
    // change made elsewhere ends the step.
    void stepsGroupAsTyped_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("changeBetween");
        QTest::addColumn<int>("secondKind");
        QTest::addColumn<qsizetype>("secondPosition");
        QTest::addColumn<QString>("secondRemoved");
        QTest::addColumn<QString>("secondInserted");
        // The first edit types "de" at the end of "abc".
        const int typed = int(EditHistory::Kind::Typed);
        const int removal = int(EditHistory::Kind::KeyRemoval);
        const int other = int(EditHistory::Kind::Other);
        QTest::newRow("typing on") << 1 << false << typed << qsizetype(5) << QString() << u"f"_s;
        QTest::newRow("typing elsewhere") << 2 << false << typed << qsizetype(1) << QString() << u"f"_s;
        QTest::newRow("typing on after a change made elsewhere")
            << 2 << true << typed << qsizetype(5) << QString() << u"f"_s;
        QTest::newRow("a line break typed") << 2 << false << typed << qsizetype(5) << QString() << u"\n"_s;
        QTest::newRow("a paste") << 2 << false << other << qsizetype(5) << QString() << u"f"_s;
        QTest::newRow("Backspace after typing")
            << 2 << false << removal << qsizetype(4) << u"e"_s << QString();
    }
    void stepsGroupAsTyped()
    {
        QFETCH(int, steps);
        QFETCH(bool, changeBetween);
        QFETCH(int, secondKind);
        QFETCH(qsizetype, secondPosition);
        QFETCH(QString, secondRemoved);
        QFETCH(QString, secondInserted);
        EditHistory history;
        history.record({3, QString(), u"de"_s}, EditHistory::Kind::Typed);
        if (changeBetween)
            history.changedElsewhere(0, 0, 0);
        history.record({secondPosition, secondRemoved, secondInserted}, EditHistory::Kind(secondKind));
        int count = 0;
        while (history.undo())
            ++count;
        QCOMPARE(count, steps);
    }

    void removalRunsJoin()
    {
        EditHistory history;
        // "abcdef": Backspace takes "f", "e"; then Delete at 1 takes "b", "c".
        history.record({5, u"f"_s, QString()}, EditHistory::Kind::KeyRemoval);
        history.record({4, u"e"_s, QString()}, EditHistory::Kind::KeyRemoval);
        history.record({1, u"b"_s, QString()}, EditHistory::Kind::KeyRemoval);
        history.record({1, u"c"_s, QString()}, EditHistory::Kind::KeyRemoval);
        const EditHistory::Edit deleted = *history.undo();
        QCOMPARE(deleted.position, 1);
        QCOMPARE(deleted.removed, u"bc"_s);
        const EditHistory::Edit backspaced = *history.undo();
        QCOMPARE(backspaced.position, 4);
        QCOMPARE(backspaced.removed, u"ef"_s);
        QVERIFY(!history.canUndo());
    }
};

QTEST_MAIN(EditHistoryTest)
#include "edithistory_test.moc"
