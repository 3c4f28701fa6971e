/*
 * Checks how SourceLine cuts text into lines and which characters displayText drops. The first
 * test walks a whole text through lines(), which calls SourceLine::at repeatedly, each time from
 * the position the last call returned, and compares a compact notation of the result; the second
 * passes single lines straight to displayText.
 */
#include "pdf/sourceline.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

// Splits a whole text the way the export walks it: "content|content" with "^" for a page break.
static QString lines(const QString& text)
{
    QStringList out;
    // The walk ends only because each `next` lies beyond `pos`. For "a\r\nb\r\n" the first line is
    // 0 to 1 with next 3, the second 3 to 4 with next 6, which is the size, so no third line
    // opens.
    for (qsizetype pos = 0; pos < text.size();) {
        const SourceLine line = SourceLine::at(text, pos);
        out << text.mid(line.start, line.end - line.start) + (line.pageBreak ? u"^"_s : QString());
        pos = line.next;
    }
    return out.join(u'|');
}

class SourceLineTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void splits_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty text has no line") << u""_s << u""_s;
        QTest::newRow("no break") << u"月日"_s << u"月日"_s;
        QTest::newRow("trailing break opens no line") << u"a\n"_s << u"a"_s;
        QTest::newRow("lone break is one empty line") << u"\n"_s << u""_s;
        QTest::newRow("blank lines kept") << u"a\n\n\nb"_s << u"a|||b"_s;
        QTest::newRow("crlf is one break") << u"a\r\nb\r\n"_s << u"a|b"_s;
        // Only CR followed by LF counts as a pair; the other way round, an empty line lies between
        // them.
        QTest::newRow("lf cr is two breaks") << u"a\n\rb"_s << u"a||b"_s;
        QTest::newRow("cr alone") << u"a\rb\r\rc"_s << u"a|b||c"_s;
        QTest::newRow("vertical tab") << u"a\vb"_s << u"a|b"_s;
        QTest::newRow("form feed breaks the page") << u"a\fb"_s << u"a^|b"_s;
        QTest::newRow("next line, line and paragraph separators")
            << u"a\u0085b\u2028c\u2029d"_s << u"a|b|c|d"_s;
        QTest::newRow("tab is not a break") << u"a\tb"_s << u"a\tb"_s;
    }
    void splits()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(lines(text), expected);
    }

    void displayText_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain text is kept") << u"作業 abc"_s << u"作業 abc"_s;
        QTest::newRow("tab is kept") << u"a\tb"_s << u"a\tb"_s;
        QTest::newRow("escape sequence loses only the escape") << u"\x1b[31mred\x1b[0m"_s << u"[31mred[0m"_s;
        // The literal is cut after each \x escape because such an escape swallows every hex digit
        // that follows: \x07c would be one character. The _s suffix keeps the length, so the text
        // goes on past the NUL.
        QTest::newRow("nul, bell, backspace, delete, C1 dropped") << u"a\0b\x07"
                                                                     u"c\x08"
                                                                     u"d\x7f"
                                                                     u"e\u0090f"_s
                                                                  << u"abcdef"_s;
        QTest::newRow("emoji and joiners kept") << u"👨\u200D👩"_s << u"👨\u200D👩"_s;
        // The two UTF-16 halves of 𠮷, U+20BB7. Of high, a, low, high, low, low, b, high only the
        // adjacent high and low in the middle form a pair, leaving "a𠮷b".
        const QChar high(char16_t(0xD842));
        const QChar low(char16_t(0xDFB7));
        QTest::newRow("unpaired surrogates dropped, pairs kept")
            << QString(high) + u"a"_s + QString(low) + QString(high) + QString(low) + QString(low) + u"b"_s +
                   QString(high)
            << u"a𠮷b"_s;
    }
    void displayText()
    {
        QFETCH(QString, line);
        QFETCH(QString, expected);
        QCOMPARE(SourceLine::displayText(line), expected);
    }
};

// Only strings are handled here, so no application object is created.
QTEST_APPLESS_MAIN(SourceLineTest)
#include "sourceline_test.moc"
