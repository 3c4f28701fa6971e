#include "base/styledtext.h"
#include "reading/rtfreader.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// What an RTF document's character formatting becomes: runs over the text, found here by the text
// they cover.
class RtfStylesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsKeepTextAndFormats();
    void plainTextHasNoRuns();
};

namespace {

// The run that covers the first character of `piece` in `styled`.
StyleRun runAt(const StyledText& styled, const QString& piece)
{
    const qsizetype at = styled.text.indexOf(piece);
    for (const StyleRun& run : styled.runs) {
        if (at >= run.start && at < run.start + run.length)
            return run;
    }
    return {};
}

} // namespace

void RtfStylesTest::runsKeepTextAndFormats()
{
    const RtfResult r = readRtfFile(QStringLiteral(OSTRELIN_TEST_DATA "/styled.rtf"));
    QVERIFY2(r.ok, qPrintable(r.error));
    const StyledText& doc = r.doc;

    QCOMPARE(doc.text, u"Plain bold italic under gone red big blue times\nSecond bold end\n"_s);
    // The runs cover the text in order, without gaps, each differing from the one before.
    qsizetype next = 0;
    for (qsizetype i = 0; i < doc.runs.size(); ++i) {
        QCOMPARE(doc.runs[i].start, next);
        next += doc.runs[i].length;
        if (i > 0)
            QVERIFY(!doc.runs[i].sameFormat(doc.runs[i - 1]));
    }
    QCOMPARE(next, doc.text.size());

    QVERIFY(runAt(doc, u"bold"_s).bold);
    QVERIFY(!runAt(doc, u"Plain"_s).bold);
    QVERIFY(runAt(doc, u"italic"_s).italic);
    QVERIFY(runAt(doc, u"under"_s).underline);
    QVERIFY(runAt(doc, u"gone"_s).strikeOut);
    QCOMPARE(runAt(doc, u"red"_s).foreground, QColor(255, 0, 0));
    QCOMPARE(runAt(doc, u"big blue"_s).pointSize, 18.0);
    QCOMPARE(runAt(doc, u"times"_s).fontFamily, u"Times New Roman"_s);
    QVERIFY(!runAt(doc, u"Plain"_s).foreground.isValid());
}

void RtfStylesTest::plainTextHasNoRuns()
{
    // The reading window's RTF tab starts with this text, without attributes.
    const StyledText initial = StyledText::plain(u"ファイルが読み込まれていません"_s);
    QVERIFY(initial.runs.isEmpty());
    QCOMPARE(initial.text, u"ファイルが読み込まれていません"_s);
}

QTEST_APPLESS_MAIN(RtfStylesTest)
#include "rtfstyles_test.moc"
