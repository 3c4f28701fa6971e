#include "base/crlfmap.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The document an editor makes of stored text: each "\r\n" one paragraph break, every other line
// break one too.
QString documentOf(QStringView stored)
{
    QString out;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        if (stored[i] == u'\r' && i + 1 < stored.size() && stored[i + 1] == u'\n')
            ++i;
        out += isParagraphBreak(stored[i]) ? QChar(QChar::ParagraphSeparator) : stored[i];
    }
    return out;
}

// Every stored position's document position, counted the plainest way: one step per character,
// none for the "\n" of a pair. A position between "\r" and "\n" stands just past the pair's break.
QList<qsizetype> referenceDocPositions(QStringView stored)
{
    QList<qsizetype> out;
    qsizetype doc = 0;
    for (qsizetype i = 0; i <= stored.size(); ++i) {
        out << doc;
        if (i < stored.size() && !(stored[i] == u'\n' && i > 0 && stored[i - 1] == u'\r'))
            ++doc;
    }
    return out;
}

bool insidePair(QStringView stored, qsizetype pos)
{
    return pos > 0 && pos < stored.size() && stored[pos - 1] == u'\r' && stored[pos] == u'\n';
}

// The map of `held` when the document starts at stored position `start`, checked position by
// position against the plain count.
void compareWithReference(const CrlfMap& map, QStringView held, qsizetype start)
{
    const QList<qsizetype> doc = referenceDocPositions(held);
    QCOMPARE(map.pairCount(), held.count(u"\r\n"));
    for (qsizetype i = 0; i <= held.size(); ++i) {
        QCOMPARE(map.toDoc(start + i), doc[i]);
        QCOMPARE(map.isInsidePair(start + i), insidePair(held, i));
        if (!insidePair(held, i))
            QCOMPARE(map.toStored(doc[i]), start + i);
    }
}

} // namespace

class CrlfMapTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void mapsEveryPosition_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<qsizetype>("start");
        QTest::newRow("empty") << QString() << qsizetype(0);
        QTest::newRow("no breaks") << u"出席しました。"_s << qsizetype(0);
        QTest::newRow("lone breaks") << u"一\n二\r三\u2029四"_s << qsizetype(0);
        QTest::newRow("pairs") << u"一\r\n二\r\n三"_s << qsizetype(0);
        QTest::newRow("pairs side by side") << u"\r\n\r\n\r\n"_s << qsizetype(0);
        QTest::newRow("\\n\\r is no pair") << u"a\n\rb\r\rc\n\n"_s << qsizetype(0);
        QTest::newRow("ends in \\r") << u"a\r\nb\r"_s << qsizetype(0);
        QTest::newRow("held from past the start") << u"二\r\n三\r四"_s << qsizetype(1000);
    }
    void mapsEveryPosition()
    {
        QFETCH(QString, held);
        QFETCH(qsizetype, start);
        CrlfMap map;
        map.reset(start, held);
        QCOMPARE(map.start(), start);
        compareWithReference(map, held, start);
        QCOMPARE(shownLength(held), documentOf(held).size());
        QCOMPARE(map.shownForm(held, 0, shownLength(held)), documentOf(held));
    }

    // A change of the stored text, applied to the map as the editor applies it to its document,
    // leaves the map of the changed text.
    void replaceKeepsTheMap_data()
    {
        QTest::addColumn<QString>("held");
        QTest::addColumn<qsizetype>("from");
        QTest::addColumn<qsizetype>("to");
        QTest::addColumn<QString>("piece");
        QTest::newRow("typed before a pair") << u"一\r\n二"_s << qsizetype(1) << qsizetype(1) << u"x"_s;
        QTest::newRow("pair inserted") << u"一\r\n二"_s << qsizetype(4) << qsizetype(4) << u"\r\n三"_s;
        QTest::newRow("pair removed") << u"一\r\n二\r\n三"_s << qsizetype(1) << qsizetype(3) << QString();
        QTest::newRow("pairs replaced by pairs")
            << u"a\r\nb\r\nc\r\nd"_s << qsizetype(1) << qsizetype(9) << u"\r\n\r\n"_s;
        QTest::newRow("at the end") << u"a\r\n"_s << qsizetype(3) << qsizetype(3) << u"b\r\n"_s;
        QTest::newRow("all of it") << u"a\r\nb"_s << qsizetype(0) << qsizetype(4) << u"\n\r\n"_s;
    }
    void replaceKeepsTheMap()
    {
        QFETCH(QString, held);
        QFETCH(qsizetype, from);
        QFETCH(qsizetype, to);
        QFETCH(QString, piece);
        for (const qsizetype start : {qsizetype(0), qsizetype(37)}) {
            CrlfMap map;
            map.reset(start, held);
            const qsizetype docFrom = map.toDoc(start + from);
            const qsizetype docTo = map.toDoc(start + to);
            QCOMPARE(map.replace(docFrom, docTo, piece), shownLength(piece));
            const QString changed = QString(held).replace(from, to - from, piece);
            compareWithReference(map, changed, start);
        }
    }

    // Typed text holds no "\r": the pairs it covers go and those after it move.
    void typedTextMovesThePairsAfterIt()
    {
        CrlfMap map;
        map.reset(0, u"a\r\nb\r\nc\r\nd"_s);
        map.replace(2, 4, 3); // "b" and the second break became three typed characters
        compareWithReference(map, u"a\r\nxyzc\r\nd"_s, 0);
    }

    void paragraphStarts_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<qsizetype>("pos");
        QTest::addColumn<qsizetype>("start");
        QTest::newRow("first paragraph") << u"一二\n三"_s << qsizetype(1) << qsizetype(0);
        QTest::newRow("after \\n") << u"一二\n三四"_s << qsizetype(4) << qsizetype(3);
        QTest::newRow("after a pair, not inside it") << u"一\r\n二"_s << qsizetype(2) << qsizetype(0);
        QTest::newRow("after a pair") << u"一\r\n二"_s << qsizetype(4) << qsizetype(3);
        QTest::newRow("after a lone \\r") << u"一\r二"_s << qsizetype(3) << qsizetype(2);
        QTest::newRow("line separator is no break") << u"一\u2028二"_s << qsizetype(3) << qsizetype(0);
        QTest::newRow("past the end") << u"一\n二"_s << qsizetype(99) << qsizetype(2);
    }
    void paragraphStarts()
    {
        QFETCH(QString, stored);
        QFETCH(qsizetype, pos);
        QFETCH(qsizetype, start);
        QCOMPARE(paragraphStart(stored, pos), start);
    }
};

QTEST_GUILESS_MAIN(CrlfMapTest)
#include "crlfmap_test.moc"
