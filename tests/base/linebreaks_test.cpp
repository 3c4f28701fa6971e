/*
 * Checks the count of line breaks in two places: the free functions that scan a text, and
 * PrefStore, which carries a count along as its texts are edited. Fixed rows give known answers,
 * and random texts are compared with a plain loop, referenceLines(). The random generators have
 * constant seeds, so a failing text comes back on the next run.
 */
#include "base/linebreaks.h"
#include "base/prefstore.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The rule written the plainest way, to check the vectorised count against.
qint64 referenceLines(QStringView text)
{
    // Lines are breaks plus one, so an empty text has one line and a trailing break adds an empty
    // line.
    qint64 lines = 1;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        // Each unit is judged by itself, so CR LF counts as two breaks: "a\r\nb" gives 3.
        if (u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029)
            ++lines;
    }
    return lines;
}

// Break characters, and neighbours that share their low byte, high byte or all bits but one with
// them, which a wrong mask or compare would count.
const char16_t kAlphabet[] = {u'a',   u'\n',  u'\v',  u'\f',  u'\r',  0x0085, 0x2028, 0x2029,
                              0x0009, 0x000E, 0x0084, 0x0086, 0x2027, 0x202A, 0x010A, 0x0A0A,
                              0xFF0D, 0x2128, 0x3029, 0x0185, 0x8500, 0xA028, u'日',  0xD83D};

// Seven of the 24 alphabet entries are breaks, so they come close together and next to their near
// misses. The string starts uninitialised and the loop fills every unit.
QString randomText(QRandomGenerator& rng, qsizetype length)
{
    QString s(length, Qt::Uninitialized);
    for (QChar& c : s)
        c = QChar(kAlphabet[rng.bounded(int(std::size(kAlphabet)))]);
    return s;
}

} // namespace

class LineBreaksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void countLines_data();
    void countLines();
    void matchesReferenceOnRandomText();
    void countsLongTextsExactly_data();
    void countsLongTextsExactly();
    void applyEdit_data();
    void applyEdit();
    void editsKeepTheCountOfTheEditedText();
};

void LineBreaksTest::countLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("lines");

    QTest::newRow("empty text") << QString() << qint64(1);
    QTest::newRow("three letters") << u"abc"_s << qint64(1);
    QTest::newRow("line feed between letters") << u"a\nb"_s << qint64(2);
    QTest::newRow("trailing line feed counts an empty line") << u"a\nb\n"_s << qint64(3);
    QTest::newRow("CR LF is two breaks") << u"a\r\nb"_s << qint64(3);
    QTest::newRow("a single line feed") << u"\n"_s << qint64(2);
    QTest::newRow("line separator") << u"a\u2028b"_s << qint64(2);
    QTest::newRow("VT alone") << u"\v"_s << qint64(2);
    QTest::newRow("FF alone") << u"\f"_s << qint64(2);
    QTest::newRow("CR alone") << u"\r"_s << qint64(2);
    QTest::newRow("NEL alone") << u"\u0085"_s << qint64(2);
    QTest::newRow("line separator alone") << u"\u2028"_s << qint64(2);
    QTest::newRow("paragraph separator alone") << u"\u2029"_s << qint64(2);
    QTest::newRow("tab and other controls do not break")
        << u"a\tb\u000E\u001C\u0084\u2027\u202A"_s << qint64(1);
    QTest::newRow("Japanese text with CR LF endings")
        << u"吾輩は猫である。\r\n名前はまだ無い。\r\n"_s << qint64(5);
}

void LineBreaksTest::countLines()
{
    QFETCH(QString, text);
    QFETCH(qint64, lines);

    // The leading colons are needed: inside the class the plain name means this test slot.
    QCOMPARE(::countLines(text), lines);
    QCOMPARE(countBreaks(text), lines - 1);
    PrefStore store;
    store.setText(Keys::NotesText, text);
    QCOMPARE(store.lineCount(Keys::NotesText), lines);
}

void LineBreaksTest::matchesReferenceOnRandomText()
{
    // Lengths around the vector widths and every start alignment, so each path of the scan (bulk,
    // unrolled rounds, tail) meets breaks at every lane.
    QRandomGenerator rng(20240305);
    // The first 300 rounds take each length from 0 to 299 once; the later ones draw lengths below
    // 5000.
    for (int round = 0; round < 3000; ++round) {
        const qsizetype length = round < 300 ? round : rng.bounded(5000);
        // The 8 spare units let the view start at offsets 0 to 7 and still end inside the text.
        const QString text = randomText(rng, length + 8);
        const qsizetype offset = rng.bounded(8);
        const QStringView view = QStringView(text).sliced(offset, length);
        if (::countLines(view) != referenceLines(view))
            QFAIL(qPrintable(u"length %1 offset %2: %3 lines, expected %4"_s.arg(length)
                                 .arg(offset)
                                 .arg(::countLines(view))
                                 .arg(referenceLines(view))));
    }
}

void LineBreaksTest::countsLongTextsExactly_data()
{
    QTest::addColumn<QString>("text");

    // Long runs of breaks fill the per-lane counters; a count that wraps shows here.
    QTest::newRow("two million line feeds") << QString(2'000'000, u'\n');
    QTest::newRow("two million paragraph separators plus tail") << QString(2'000'003, QChar(0x2029));
    // 3,000,002 units with a break in every second one, so neighbouring lanes collect very
    // different counts.
    QTest::newRow("alternating CR and letter") << u"\ra"_s.repeated(1'500'001);
    QTest::newRow("no breaks at all") << QString(3'000'000, u'x');
}

void LineBreaksTest::countsLongTextsExactly()
{
    QFETCH(QString, text);
    QCOMPARE(::countLines(text), referenceLines(text));
}

void LineBreaksTest::applyEdit_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("removed");
    QTest::addColumn<QString>("added");
    QTest::addColumn<qint64>("lines");

    QTest::newRow("typing a letter") << u"abc"_s << QString() << u"d"_s << qint64(1);
    QTest::newRow("pressing return") << u"abc"_s << QString() << u"\n"_s << qint64(2);
    QTest::newRow("deleting a break") << u"a\nb"_s << u"\n"_s << QString() << qint64(1);
    // Three lines lose the two breaks of the CR LF and gain the line and paragraph separators,
    // which leaves three.
    QTest::newRow("pasting over a CR LF") << u"a\r\nb"_s << u"\r\n"_s << u"x\u2028y\u2029z"_s << qint64(3);
    QTest::newRow("clearing everything") << u"a\nb\nc"_s << u"a\nb\nc"_s << QString() << qint64(1);
    QTest::newRow("appending a loaded file") << u"log\n"_s << QString() << u"one\ntwo\n"_s << qint64(4);
}

void LineBreaksTest::applyEdit()
{
    QFETCH(QString, text);
    QFETCH(QString, removed);
    QFETCH(QString, added);
    QFETCH(qint64, lines);

    // The store keeps each text's count from its edits, without rescanning the text.
    PrefStore store;
    store.setText(Keys::NotesText, text);
    // With nothing to remove the text is added at the end; otherwise the edit falls on the first
    // occurrence of the removed text.
    const qsizetype pos = removed.isEmpty() ? text.size() : text.indexOf(removed);
    store.editText(Keys::NotesText, pos, removed.size(), added);
    QCOMPARE(store.lineCount(Keys::NotesText), lines);
}

void LineBreaksTest::editsKeepTheCountOfTheEditedText()
{
    QRandomGenerator rng(7);
    QString text = randomText(rng, 200);
    PrefStore store;
    store.setText(Keys::ReadingText, text);
    for (int i = 0; i < 2000; ++i) {
        const qsizetype pos = rng.bounded(int(text.size() + 1));
        // Removes 0 to 20 units, never past the end; the added text below has 0 to 19, so the text
        // hovers around a modest length.
        const qsizetype len = rng.bounded(int(std::min<qsizetype>(text.size() - pos, 20) + 1));
        const QString added = randomText(rng, rng.bounded(20));
        store.editText(Keys::ReadingText, pos, len, added);
        text.replace(pos, len, added);
        QCOMPARE(store.lineCount(Keys::ReadingText), referenceLines(text));
        // An edit can split a CR LF or bring a CR and an LF together at its edges, so the pair
        // count depends on the neighbours of the edited range as well as on the text removed and
        // added.
        QCOMPARE(store.crlfPairs(Keys::ReadingText), text.count(u"\r\n"_s));
    }
    // Replacing the whole text must start the count afresh, not add to what 2000 edits left
    // behind.
    store.setText(Keys::ReadingText, u"a\nb"_s);
    QCOMPARE(store.lineCount(Keys::ReadingText), qint64(2));
}

QTEST_APPLESS_MAIN(LineBreaksTest)
#include "linebreaks_test.moc"
