/*
 * Qt Test suite that feeds RTF to a reader, either as bytes built in the test through readRtf or
 * as fixture files through readRtfFile, and checks the text, style runs, error code and message
 * that come back. Slots ending in _data fill a table, and Qt Test runs the slot of the same name
 * once per row. The tests share no state, so a new case is usually just a new row. Later slots
 * check run formats, run layout, nesting depth and cancellation.
 */
#include "reading/rtfreader.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// OSTRELIN_TEST_DATA has to be a string literal supplied by the build, because QStringLiteral
// works on literals only. The slash is added here.
QString fixture(const QString& name)
{
    return QStringLiteral(OSTRELIN_TEST_DATA) + u'/' + name;
}

// The run that covers the first occurrence of `text` from `from` on, or null when the occurrence is
// missing or spans more than one run.
const StyleRun* runOf(const StyledText& doc, const QString& text, qsizetype from = 0)
{
    // The returned pointer refers into doc.runs, so the document must outlive it.
    const qsizetype at = doc.text.indexOf(text, from);
    if (at < 0)
        return nullptr;
    // Runs are half-open ranges: with start 6 and length 4, a run covers positions 6 to 9 and
    // accepts a four-letter match at 6 but not at 7.
    for (const StyleRun& r : doc.runs)
        if (r.start <= at && at + text.size() <= r.start + r.length)
            return &r;
    return nullptr;
}

} // namespace

class RtfReaderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds the table by name, so a test and its _data slot must be renamed together.
    void readsFixture_data();
    void readsFixture();
    void readsFeature_data();
    void readsFeature();
    void keepsCharacterFormats();
    void runsCoverTheText();
    void refuses_data();
    void refuses();
    void refusesFile_data();
    void refusesFile();
    void deepNesting_data();
    void deepNesting();
    void refusesHostileNesting();
    void cancelStopsReading();
};

void RtfReaderTest::readsFixture_data()
{
    // Column names and types must match the QFETCH lines in readsFixture; a mismatch shows up at
    // run time, not when compiling.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("text");

    QTest::newRow("styled runs") << u"styled.rtf"_s
                                 << u"Plain bold italic under gone red big blue times\nSecond bold end\n"_s;
    // ① is not in plain JIS X 0208, so this row needs the Windows flavour of Shift_JIS.
    QTest::newRow("shift_jis pairs under fcharset 128, then other charsets")
        << u"jp_fcharset128.rtf"_s << u"日本語のテキスト　①～ｶﾀｶﾅ表\n明朝 café\n中文 Привет\n"_s;
    QTest::newRow("unicode with uc skip counts") << u"unicode_uc.rtf"_s << u"日本語😀あ\nいd\n"_s;
    // Cells are separated by a tab, and the last cell of a row is followed by the newline alone.
    QTest::newRow("table cells and rows") << u"table.rtf"_s << u"Before\nA1\tB1\nA2\tB2\nAfter\n"_s;
    QTest::newRow("field shows its result only") << u"field.rtf"_s << u"See the site and 7.\n"_s;
    QTest::newRow("bin skips raw bytes") << u"bin.rtf"_s << u"ABC\n"_s;
    QTest::newRow("destinations never leak") << u"destinations.rtf"_s << u"Body text\nEnd\n"_s;
    QTest::newRow("star in the middle of a group keeps the group's text")
        << u"star_mid_group.rtf"_s << u"First strong word.\nWhole paragraph in a style.\nLast line.\n"_s;
    QTest::newRow("lists and level texts without the list table's wrapper")
        << u"bare_list_table.rtf"_s << u"·\tFirst item\n·\tSecond item\nAfter the list.\n"_s;
    QTest::newRow("nested table without its fallback")
        << u"nested_table.rtf"_s << u"Outer A\tInner 1\tInner 2\t\nAfter\n"_s;
    // The document ends with its root group; word processors read it and ignore what follows.
    QTest::newRow("stray closing brace after the document") << u"stray_brace.rtf"_s << u"Some text"_s;
    QTest::newRow("plain text after the document") << u"trailing_text.rtf"_s << u"Body\n"_s;
    QTest::newRow("metadata groups after the document") << u"trailing_groups.rtf"_s << u"Body\n"_s;
    QTest::newRow("second document appended") << u"two_documents.rtf"_s << u"First document\n"_s;
}

void RtfReaderTest::readsFixture()
{
    QFETCH(QString, file);
    QFETCH(QString, text);

    const RtfResult r = readRtfFile(fixture(file));
    // Checked first so that a failed read prints the reader's own message instead of a text
    // mismatch.
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.doc.text, text);
    QCOMPARE(r.code, LoadError::None);
}

void RtfReaderTest::readsFeature_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("text");

    QTest::newRow("named punctuation")
        << QByteArray(R"({\rtf1 \emdash\endash\lquote\rquote\ldblquote\rdblquote\bullet})") << u"—–‘’“”•"_s;
    // Expected values are written as escapes because these characters can't be told apart on
    // screen.
    QTest::newRow("named spaces and marks")
        << QByteArray(R"({\rtf1 \emspace\enspace\qmspace\zwj\zwnj\ltrmark\rtlmark})")
        << u"\u2003\u2002\u2005\u200D\u200C\u200E\u200F"_s;
    // The optional hyphen \- leaves nothing in the text, while \~ and \_ become the no-break space
    // and no-break hyphen.
    QTest::newRow("control symbols") << QByteArray(R"({\rtf1 a\~b\-c\_d\{e\}f\\g})")
                                     << u"a\u00A0bc\u2011d{e}f\\g"_s;
    // \line gives U+2028, which keeps it distinct from the newline that ends a paragraph.
    QTest::newRow("line, tab, section and page")
        << QByteArray(R"({\rtf1 a\line b\tab c\sect d\page e})") << u"a\u2028b\tc\nd\ne"_s;
    // Written without a raw string because real CR and LF bytes are needed. The backslash followed
    // by CR LF must give one break, not two.
    QTest::newRow("backslash before a line end is a paragraph")
        << QByteArray("{\\rtf1 a\\\nb\\\r\nc}") << u"a\nb\nc"_s;
    QTest::newRow("source line ends are not text") << QByteArray("{\\rtf1 a\r\nb\nc}") << u"abc"_s;
    // Two spaces follow \b: the first ends the control word and the second is text. The one after
    // \b0 is a delimiter too, hence " twox".
    QTest::newRow("delimiting space belongs to the word")
        << QByteArray(R"({\rtf1 \b  two\b0 x})") << u" twox"_s;
    // The parameter is a signed 16-bit number: 65536 - 26578 = 38958, which is 0x982E.
    QTest::newRow("negative u above 32767") << QByteArray(R"({\rtf1\uc0 \u-26578})") << u"\u982E"_s;
    // -10179 is 0xD83D and -8704 is 0xDE00, the two halves of U+1F600. They must end up next to
    // each other in the UTF-16 text.
    QTest::newRow("surrogate pair from two u") << QByteArray(R"({\rtf1\uc0 \u-10179\u-8704})") << u"😀"_s;
    QTest::newRow("fallback hex pair counts as one each")
        << QByteArray(R"({\rtf1\ansicpg932\uc2 \u12354\'82\'a0x})") << u"あx"_s;
    QTest::newRow("fallback control word counts as one")
        << QByteArray(R"({\rtf1\uc1 \u12354\bullet x})") << u"あx"_s;
    QTest::newRow("closing brace ends the fallback") << QByteArray(R"({\rtf1{\uc5 \u12354}x})") << u"あx"_s;
    QTest::newRow("uc is scoped to its group")
        << QByteArray(R"({\rtf1{\uc0 \u12354}\u12356?x})") << u"あいx"_s;
    // 70000 does not fit in 16 bits; wrapping it would silently give the unrelated character 4464.
    QTest::newRow("u out of range is a replacement character")
        << QByteArray(R"({\rtf1\uc0 \u70000 x})") << u"\uFFFDx"_s;
    QTest::newRow("huge uc skips no further than the group")
        << QByteArray(R"({\rtf1{\uc2147483647\u12354 abc}def})") << u"あdef"_s;
    // The number exceeds even 64 bits, so parsing must clamp it. A wrapped value could turn into a
    // small or negative count and let abc through.
    QTest::newRow("absurd uc parameter saturates")
        << QByteArray(R"({\rtf1{\uc99999999999999999999\u12354 abc}d})") << u"あd"_s;
    // Bytes from separate escapes have to be collected before decoding: 93 fa is 日 and 96 7b is 本.
    // The 7b is also the code of an opening brace, but as an escaped byte it opens no group.
    QTest::newRow("ansicpg decides without a font charset")
        << QByteArray(R"({\rtf1\ansi\ansicpg932 \'93\'fa\'96\'7b})") << u"日本"_s;
    QTest::newRow("cpg of a font wins over its charset")
        << QByteArray(R"({\rtf1{\fonttbl{\f0\fcharset0\cpg932 X;}}\f0 \'82\'a0})") << u"あ"_s;
    // The font's charset 0 beats the document's code page 932, so 80 decodes to the euro sign.
    QTest::newRow("charset 0 is Windows-1252")
        << QByteArray(R"({\rtf1\ansicpg932{\fonttbl{\f0\fcharset0 Arial;}}\f0 \'80\'e9})") << u"€é"_s;
    QTest::newRow("charset 129 is Korean")
        << QByteArray(R"({\rtf1{\fonttbl{\f0\fcharset129 Gulim;}}\f0 \'c7\'d1\'b1\'db})") << u"한글"_s;
    QTest::newRow("charset 136 is Big5")
        << QByteArray(R"({\rtf1{\fonttbl{\f0\fcharset136 MingLiU;}}\f0 \'a4\'a4\'a4\'e5})") << u"中文"_s;
    // \deff1 comes before the font table, so the default font's charset can be looked up only
    // after the table has been read.
    QTest::newRow("deff font applies before any f")
        << QByteArray(R"({\rtf1\deff1{\fonttbl{\f0\fcharset0 A;}{\f1\fcharset128 B;}}\'82\'a0})") << u"あ"_s;
    QTest::newRow("plain returns to the default font")
        << QByteArray(R"({\rtf1\deff0{\fonttbl{\f0\fcharset128 A;}{\f1\fcharset204 B;}}\f1\plain \'82\'a0})")
        << u"あ"_s;
    // Raw bytes need an ordinary literal. A C++ hex escape takes as many hex digits as follow, so
    // text starting with one can't be put directly after \xa2.
    QTest::newRow("8-bit bytes written without hex escapes")
        << QByteArray("{\\rtf1\\ansicpg932 \x82\xa0\x82\xa2}") << u"あい"_s;
    QTest::newRow("upper-case hex digits") << QByteArray(R"({\rtf1 caf\'E9})") << u"café"_s;
    QTest::newRow("bad hex escape leaves the letters after it")
        << QByteArray(R"({\rtf1 a\'zzb})") << u"azzb"_s;
    QTest::newRow("unknown control words are ignored")
        << QByteArray(R"({\rtf1\foo\bar42 x\baz-3 y})") << u"xy"_s;
    QTest::newRow("starred unknown destination is dropped")
        << QByteArray(R"({\rtf1 a{\*\mystery {nested} text}b})") << u"ab"_s;
    // 61623 is 0xF0B7, a private-use code that must map to U+2022. The \'3f is its one-character
    // fallback and is skipped.
    QTest::newRow("symbol font bullet in the private-use area is a bullet")
        << QByteArray(R"({\rtf1{\listtext \u61623\'3f\tab}Item})") << u"\u2022\tItem"_s;
    QTest::newRow("star after the group's first word marks no destination")
        << QByteArray(R"({\rtf1 a{\i\*\mystery kept}b})") << u"akeptb"_s;
    QTest::newRow("star after a line end at the group's start is a destination")
        << QByteArray("{\\rtf1 a{\r\n\\*\\mystery gone}b}") << u"ab"_s;
    QTest::newRow("fldinst without a star is dropped")
        << QByteArray(R"({\rtf1{\field{\fldinst PAGE}{\fldrslt 3}}})") << u"3"_s;
    // With no cell tab to replace, the row end must still add its newline and leave the a alone.
    QTest::newRow("row without a cell before it") << QByteArray(R"({\rtf1 a\row b})") << u"a\nb"_s;
    QTest::newRow("bin with a negative count skips nothing") << QByteArray(R"({\rtf1 a\bin-4 b})") << u"ab"_s;
    // Skipping must honour escapes: counting \} as a real brace would end the group early and leak
    // its remaining text.
    QTest::newRow("escaped brace inside a skipped group")
        << QByteArray(R"({\rtf1{\*\x a\}b\{c}d})") << u"d"_s;
    // The explicit length keeps the NUL in the data: 9 bytes of RTF, CR, LF and NUL make 12.
    // Without it the array would stop before the NUL.
    QTest::newRow("trailing NUL after the document") << QByteArray("{\\rtf1 a}\r\n\0", 12) << u"a"_s;
    QTest::newRow("one closing brace too many") << QByteArray("{\\rtf1 a}}") << u"a"_s;
    QTest::newRow("an opening brace after the document") << QByteArray("{\\rtf1 a}{") << u"a"_s;
    QTest::newRow("a backslash after the document") << QByteArray("{\\rtf1 a}\\") << u"a"_s;
    // The closing brace must flush the bytes 82 a0 as あ, and the pair after it must not be added.
    QTest::newRow("pending shift_jis bytes end with the document")
        << QByteArray("{\\rtf1\\ansicpg932 \\'82\\'a0}\\'82\\'a2") << u"あ"_s;
}

void RtfReaderTest::readsFeature()
{
    QFETCH(QByteArray, rtf);
    QFETCH(QString, text);

    const RtfResult r = readRtf(rtf);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.doc.text, text);
}

void RtfReaderTest::keepsCharacterFormats()
{
    const RtfResult r = readRtfFile(fixture(u"styled.rtf"_s));
    QVERIFY2(r.ok, qPrintable(r.error));
    const StyledText& doc = r.doc;

    const StyleRun* plain = runOf(doc, u"Plain"_s);
    QVERIFY(plain);
    QVERIFY(!plain->bold && !plain->italic && !plain->underline && !plain->strikeOut);
    QVERIFY(!plain->foreground.isValid());
    // RTF's \fs counts half points, so 12.0 here corresponds to 24 there.
    QCOMPARE(plain->pointSize, 12.0);
    QCOMPARE(plain->fontFamily, u"Helvetica"_s);

    const StyleRun* bold = runOf(doc, u"bold"_s);
    QVERIFY(bold && bold->bold && !bold->italic);
    // runOf also accepts a longer run, so this pins the exact bounds: the spaces around the word
    // belong to its neighbours.
    QCOMPARE(doc.text.sliced(bold->start, bold->length), u"bold"_s);
    QVERIFY(runOf(doc, u"italic"_s)->italic);
    QVERIFY(runOf(doc, u"under"_s)->underline);
    QVERIFY(runOf(doc, u"gone"_s)->strikeOut);
    QCOMPARE(runOf(doc, u"red"_s)->foreground, QColor(255, 0, 0));
    const StyleRun* big = runOf(doc, u"big blue"_s);
    QVERIFY(big);
    QCOMPARE(big->foreground, QColor(0, 0, 255));
    QCOMPARE(big->pointSize, 18.0);
    QCOMPARE(runOf(doc, u"times"_s)->fontFamily, u"Times New Roman"_s);
    // \b and \b0 in the middle of a paragraph, outside any group.
    const qsizetype second = doc.text.indexOf(u"Second"_s);
    QVERIFY(runOf(doc, u" bold"_s, second) && runOf(doc, u" bold"_s, second)->bold);
    QVERIFY(runOf(doc, u" end"_s, second) && !runOf(doc, u" end"_s, second)->bold);

    const RtfResult jp = readRtfFile(fixture(u"jp_fcharset128.rtf"_s));
    QVERIFY2(jp.ok, qPrintable(jp.error));
    // The family name is itself Japanese, so font names must come out decoded just like body text.
    QCOMPARE(runOf(jp.doc, u"明朝"_s)->fontFamily, u"ＭＳ 明朝"_s);
}

void RtfReaderTest::runsCoverTheText()
{
    for (const QString& name : {u"styled.rtf"_s, u"jp_fcharset128.rtf"_s, u"table.rtf"_s, u"field.rtf"_s}) {
        const RtfResult r = readRtfFile(fixture(name));
        QVERIFY2(r.ok, qPrintable(r.error));
        // Position where the next run has to start. Together the checks demand runs without gaps,
        // overlaps or empty entries, neighbours that differ in format, and an end exactly at the
        // end of the text.
        qsizetype at = 0;
        for (qsizetype i = 0; i < r.doc.runs.size(); ++i) {
            const StyleRun& run = r.doc.runs[i];
            QCOMPARE(run.start, at);
            QVERIFY(run.length > 0);
            if (i > 0)
                QVERIFY2(!run.sameFormat(r.doc.runs[i - 1]), qPrintable(name));
            at += run.length;
        }
        QCOMPARE(at, r.doc.text.size());
    }
}

void RtfReaderTest::refuses_data()
{
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<LoadError>("code");
    QTest::addColumn<QString>("error");

    QTest::newRow("empty") << QByteArray() << LoadError::Empty << u"ファイルが空です"_s;
    // Whitespace alone counts as empty, not as a file of the wrong format.
    QTest::newRow("only blank lines") << QByteArray(" \r\n\t\n") << LoadError::Empty << u"ファイルが空です"_s;
    QTest::newRow("plain text") << QByteArray("Hello") << LoadError::NotRtf
                                << u"RTF 形式のファイルではありません"_s;
    QTest::newRow("a group that is not rtf")
        << QByteArray("{\\pard x}") << LoadError::NotRtf << u"RTF 形式のファイルではありません"_s;
    QTest::newRow("utf-8 mark before rtf")
        << QByteArray("\xef\xbb\xbf{\\rtf1 a}") << LoadError::NotRtf << u"RTF 形式のファイルではありません"_s;
    QTest::newRow("ends inside a group")
        << QByteArray("{\\rtf1 a{\\b b") << LoadError::Truncated << u"RTF が途中で終わっています"_s;
    // The same trailing backslash is accepted once the root group has closed; here the group is
    // still open.
    QTest::newRow("ends after a backslash")
        << QByteArray("{\\rtf1 a\\") << LoadError::Truncated << u"RTF が途中で終わっています"_s;
    QTest::newRow("ends inside a skipped group")
        << QByteArray("{\\rtf1{\\*\\x abc") << LoadError::Truncated << u"RTF が途中で終わっています"_s;
    QTest::newRow("giant bin count runs to the end")
        << QByteArray("{\\rtf1 a\\bin2000000000 xyz}") << LoadError::Truncated
        << u"RTF が途中で終わっています"_s;
    // Cut to a signed 32-bit value this count would be -727379969, and as a negative count skips
    // nothing, the input would pass as complete.
    QTest::newRow("giant bin inside a picture") << QByteArray("{\\rtf1{\\pict\\bin999999999999 ab}}")
                                                << LoadError::Truncated << u"RTF が途中で終わっています"_s;
    // Three groups open and two close, so the depth is still 1 at the end.
    QTest::newRow("root group never closes though a later document would")
        << QByteArray("{\\rtf1 a{\\b b}\n{\\rtf1 c}") << LoadError::Truncated
        << u"RTF が途中で終わっています"_s;
}

void RtfReaderTest::refuses()
{
    QFETCH(QByteArray, rtf);
    QFETCH(LoadError, code);
    QFETCH(QString, error);

    const RtfResult r = readRtf(rtf);
    QVERIFY(!r.ok);
    QCOMPARE(r.code, code);
    QCOMPARE(r.error, error);
    // A failed read must not hand back the part of the text it had already gathered.
    QVERIFY(r.doc.text.isEmpty());
}

void RtfReaderTest::refusesFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<LoadError>("code");

    QTest::newRow("not rtf") << u"not_rtf.rtf"_s << LoadError::NotRtf;
    QTest::newRow("truncated") << u"truncated.rtf"_s << LoadError::Truncated;
    QTest::newRow("empty") << u"empty.rtf"_s << LoadError::Empty;
    // Relies on no file of this name being in the fixture directory.
    QTest::newRow("missing") << u"missing.rtf"_s << LoadError::NotFound;
}

void RtfReaderTest::refusesFile()
{
    QFETCH(QString, file);
    QFETCH(LoadError, code);

    const RtfResult r = readRtfFile(fixture(file));
    QVERIFY(!r.ok);
    QCOMPARE(r.code, code);
    QVERIFY(!r.error.isEmpty());
}

void RtfReaderTest::deepNesting_data()
{
    QTest::addColumn<QByteArray>("open");
    QTest::addColumn<QByteArray>("close");

    QTest::newRow("100,000 plain groups") << QByteArray("{") << QByteArray("}");
    // Each repeat opens two groups, so this row nests 200,000 deep, with bold switching at each
    // level.
    QTest::newRow("100,000 groups that each change the format")
        << QByteArray("{\\b{\\b0 ") << QByteArray("}}");
}

void RtfReaderTest::deepNesting()
{
    QFETCH(QByteArray, open);
    QFETCH(QByteArray, close);

    // The reader keeps its own stack: this depth would overflow a recursive one.
    const int depth = 100'000;
    const QByteArray rtf = "{\\rtf1 " + open.repeated(depth) + "deep" + close.repeated(depth) + "}";
    const RtfResult r = readRtf(rtf);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.doc.text, u"deep"_s);

    // Dropping the last byte leaves just the root group open, which must still be noticed after
    // all the inner groups have closed.
    const RtfResult cut = readRtf(rtf.chopped(1));
    QCOMPARE(cut.code, LoadError::Truncated);
}

void RtfReaderTest::refusesHostileNesting()
{
    // Each group here differs from its parent, so none of them shares a saved state; past a
    // million the reader stops rather than grow its memory with every few bytes of input.
    const int depth = 1'100'000;
    // 550,000 repeats of two groups give 1,100,000 levels. The braces balance, so depth is the
    // sole reason to refuse.
    const QByteArray rtf = "{\\rtf1 " + QByteArray("{\\b{\\b0 ").repeated(depth / 2) + "x" +
                           QByteArray("}}").repeated(depth / 2) + "}";
    const RtfResult r = readRtf(rtf);
    QVERIFY(!r.ok);
    QCOMPARE(r.code, LoadError::TooDeep);
    QCOMPARE(r.error, u"RTF のグループの入れ子が深すぎます"_s);
}

void RtfReaderTest::cancelStopsReading()
{
    // Set before the read starts, so the result doesn't depend on timing or a second thread.
    const std::atomic<bool> cancel{true};
    // 524,288 repeats of five bytes make about 2.5 MiB, enough to reach a cancel check that is
    // made only at intervals.
    const QByteArray rtf = "{\\rtf1 " + QByteArray("text ").repeated(1 << 19) + "}";
    const RtfResult r = readRtf(rtf, &cancel);
    QVERIFY(!r.ok);
    QCOMPARE(r.code, LoadError::Cancelled);
}

// This main creates no application object, so tests added here can't rely on one. The .moc include
// below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(RtfReaderTest)
#include "rtfreader_test.moc"
