/*
 * Tests the step from styled text to a QTextDocument: the runs read from an RTF file, or plain
 * text without runs, go through fillTextDocument(), and the text and character formats are then
 * read back from the document.
 */
#include "rtfreader.h"
#include "styledtext.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class StyledTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void documentKeepsTextAndFormats();
    void plainTextHasNoRuns();
};

namespace {

QTextCharFormat formatAt(QTextDocument& doc, const QString& text)
{
    // The search ignores case and gives the first match as a selection whose position is its end.
    // A text that is not found gives a null cursor and a default format, so the whole text is
    // compared before any format is.
    const QTextCursor found = doc.find(text);
    return found.charFormat(); // the format of the character just before the cursor's position
}

} // namespace

void StyledTextTest::documentKeepsTextAndFormats()
{
    const RtfResult r = readRtfFile(QStringLiteral(OSTRELIN_TEST_DATA "/styled.rtf"));
    QVERIFY2(r.ok, qPrintable(r.error));

    QTextDocument doc;
    doc.setPlainText(u"previous content"_s);
    fillTextDocument(doc, r.doc);

    QCOMPARE(doc.toPlainText(), u"Plain bold italic under gone red big blue times\nSecond bold end\n"_s);
    // Two newlines make three blocks, the last one empty. The earlier content must be gone, and
    // filling must leave nothing to undo.
    QCOMPARE(doc.blockCount(), 3);
    QVERIFY(!doc.isUndoAvailable());
    QCOMPARE(formatAt(doc, u"bold"_s).fontWeight(), int(QFont::Bold));
    QCOMPARE(formatAt(doc, u"Plain"_s).fontWeight(), int(QFont::Normal));
    QVERIFY(formatAt(doc, u"italic"_s).fontItalic());
    QVERIFY(formatAt(doc, u"under"_s).fontUnderline());
    QVERIFY(formatAt(doc, u"gone"_s).fontStrikeOut());
    QCOMPARE(formatAt(doc, u"red"_s).foreground().color(), QColor(255, 0, 0));
    QCOMPARE(formatAt(doc, u"big blue"_s).fontPointSize(), 18.0);
    QCOMPARE(formatAt(doc, u"times"_s).fontFamilies().toStringList(), QStringList{u"Times New Roman"_s});
    QVERIFY(!formatAt(doc, u"Plain"_s).hasProperty(QTextFormat::ForegroundBrush));
}

void StyledTextTest::plainTextHasNoRuns()
{
    // The reading window's RTF tab starts with this text, without attributes.
    const StyledText initial = StyledText::plain(u"ファイルが読み込まれていません"_s);
    QVERIFY(initial.runs.isEmpty());

    QTextDocument doc;
    fillTextDocument(doc, initial);
    QCOMPARE(doc.toPlainText(), u"ファイルが読み込まれていません"_s);
}

// A QTextDocument works with fonts, so an application object is needed here.
QTEST_MAIN(StyledTextTest)
#include "styledtext_test.moc"
