#include "faildevice.h"
#include "pdf/pagebreaks.h"
#include "pdf/pdfexportjob.h"
#include "pdf/pdfpagesetup.h"
#include "pdfreadback.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPdfDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

using namespace Qt::Literals::StringLiterals;
namespace rb = pdfreadback;

namespace {

// Reads the file as UTF-8; one that cannot be opened gives an empty string rather than a failure.
QString fixture(const QString& name)
{
    QFile f(QStringLiteral(OSTRELIN_TEST_DATA) + u'/' + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// `numberedLines(2)` gives "1 行の本文 line body\n2 行の本文 line body\n". The numbers make a lost,
// doubled or swapped line show up when the extracted text is compared, and the last line ends in a
// line break too.
QString numberedLines(int count, const QString& body = u"行の本文 line body"_s)
{
    QString text;
    for (int i = 1; i <= count; ++i)
        text += u"%1 %2\n"_s.arg(i).arg(body);
    return text;
}

// The file's bytes without the moment it was written, the one thing two exports of a text differ in.
QByteArray undated(const QByteArray& pdf)
{
    static const QRegularExpression date(u"/CreationDate \\(D:[0-9Z+'-]*\\)"_s);
    return QString::fromLatin1(pdf).remove(date).toLatin1();
}

// A text of several pages with what the layout must get right: Japanese, kanji outside the
// BMP, a colour emoji, tabs, a paragraph over a page break, a form feed and blank lines.
QString mixedLog()
{
    QString text;
    for (int i = 0; i < 400; ++i) {
        text += u"%1\t出席しました。 2024年03月05日 09時%2分 𠮟る 😀 Mixed English\n"_s.arg(i).arg(i % 60);
        if (i % 97 == 0)
            text += u"改行のない長い段落。"_s.repeated(150) + u"\n\n"_s;
        if (i == 250)
            text += u'\f';
    }
    return text;
}

// How many times the file of the main Japanese font is mapped into this process now.
int mappingsOfTheMainFont()
{
    QFile maps(u"/proc/self/maps"_s);
    return maps.open(QIODevice::ReadOnly) ? int(maps.readAll().count("NotoSansCJK")) : -1;
}

// A failed QVERIFY here marks the test as failed but returns from this helper only, so the caller
// still runs on. The file is closed, and its bytes written out, when `f` goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class PdfExportJobTest : public QObject
{
    Q_OBJECT
private:
    // Lives as long as the test object and is deleted with it, files included.
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // Writes `text` and checks what every export must be: written, a sound file.
    QString exported(const QString& text, const QString& name = u"out.pdf"_s)
    {
        // Without a `name` each call writes the same out.pdf, so a test must finish with one
        // result before it exports again.
        const QString file = path(name);
        const ExportResult r = PdfExportJob(text, file).write();
        // Problems are warnings, not QVERIFY: that macro returns without a value, which a function
        // returning QString cannot do. The empty string returned below carries the failure to the
        // caller.
        if (r.status != ExportResult::Written)
            qWarning("export failed: %s", qPrintable(r.error));
        const QString problem = rb::xrefProblem(rb::readAll(file));
        if (!problem.isEmpty())
            qWarning("broken cross-reference table: %s", qPrintable(problem));
        return r.status == ExportResult::Written && problem.isEmpty() ? file : QString();
    }

private Q_SLOTS:
    // Qt Test runs this first and skips the test functions if it fails, so none of them works in a
    // folder that was never made.
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    void pagesAreFixedSize()
    {
        const QString file = exported(numberedLines(120));
        QVERIFY(!file.isEmpty());
        QPdfDocument doc;
        QCOMPARE(doc.load(file), QPdfDocument::Error::None);
        QVERIFY(doc.pageCount() > 1);
        // Sizes are in points. Checking each page, with enough lines for several, catches a last
        // or following page that differs from the first.
        for (int i = 0; i < doc.pageCount(); ++i)
            QCOMPARE(doc.pagePointSize(i), QSizeF(550, 842));
        QCOMPARE(PdfExportJob::pageSizePoints(), QSizeF(550, 842));
    }

    void textStaysInsideMargins()
    {
        // Two ways to wrap: a Japanese line without blanks, which must break between characters,
        // and a line of words, which breaks at blanks.
        const QString longLine = u"長い行は右の余白の手前で折り返されます。"_s.repeated(20) + u'\n' +
                                 u"word "_s.repeated(200) + u'\n';
        const QString file = exported(longLine + numberedLines(100));
        QVERIFY(!file.isEmpty());
        const std::vector<rb::Word> words = rb::words(file);
        QVERIFY(!words.empty());
        // Positions count from the top left corner of the page, so the first word starts at the 20
        // point margins. The top gets half a point of play, the left edge none.
        QCOMPARE(words.front().box.left(), 20.0);
        QVERIFY2(qAbs(words.front().box.top() - 20) < 0.5,
                 qPrintable(QString::number(words.front().box.top())));
        qreal right = 0;
        for (const rb::Word& w : words) {
            // The text area follows from the page size less 20 points on each side: 550 - 20 = 530
            // to the right and 842 - 20 = 822 at the bottom. The 0.01 absorbs rounding.
            QVERIFY2(w.box.left() >= 20 - 0.01 && w.box.right() <= 530 + 0.01 && w.box.top() >= 20 - 0.01 &&
                         w.box.bottom() <= 822 + 0.01,
                     qPrintable(w.text));
            right = std::max(right, w.box.right());
        }
        // Long lines really use the width up to the right margin.
        QVERIFY2(right > 510, qPrintable(QString::number(right)));
    }

    void pageCountFollowsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pages"); // 0: more than one
        QTest::newRow("empty text: one blank page") << QString() << 1;
        QTest::newRow("one line") << u"出席しました。"_s << 1;
        QTest::newRow("form feed starts a page") << u"一\f二\f三"_s << 3;
        // A form feed opens a page only if something follows it: nothing after it leaves one page,
        // while a lone line break, in the next row, is enough for a second.
        QTest::newRow("form feed at the end adds none") << u"一\f"_s << 1;
        QTest::newRow("one blank line after a form feed is a page") << u"一\f\n"_s << 2;
        QTest::newRow("line without blanks wraps onto pages") << u"あ"_s.repeated(6000) << 0;
    }
    void pageCountFollowsText()
    {
        QFETCH(QString, text);
        QFETCH(int, pages);
        // Counting needs no destination, hence the empty path.
        const int counted = PdfExportJob(text, {}).pageCount();
        // The row with 0 cannot name a number because it depends on the font's measures; it passes
        // with two pages or more.
        QCOMPARE(pages == 0 ? counted > 1 : counted == pages, true);
        const QString file = exported(text);
        QPdfDocument doc;
        QCOMPARE(doc.load(file), QPdfDocument::Error::None);
        // The count given before writing must be that of the file, whatever the row expected.
        QCOMPARE(doc.pageCount(), counted);
    }

    void pageCountGrowsWithLines()
    {
        int previous = 0;
        for (int lines : {1, 40, 100, 400, 2000}) {
            const int pages = PdfExportJob(numberedLines(lines), {}).pageCount();
            // Each step must add pages, with one exception: 40 lines may still fit on the single
            // page that 1 line took. From 100 lines on, an equal count fails.
            QVERIFY2(pages > previous || (lines == 40 && pages == 1), qPrintable(QString::number(lines)));
            previous = pages;
        }
        // Every line of a long log is on some page, once, in order.
        const QString file = exported(numberedLines(400));
        QPdfDocument doc;
        QCOMPARE(doc.load(file), QPdfDocument::Error::None);
        QCOMPARE(doc.pageCount(), PdfExportJob(numberedLines(400), {}).pageCount());
        QCOMPARE(rb::squeezed(rb::pdftotext(file)), rb::squeezed(numberedLines(400)));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // empty: the text itself
        QTest::newRow("kanji shared with radicals") << u"月 日 一 二 人 大\n月日一二人大\n"_s << QString();
        QTest::newRow("ascii")
            << u"The quick brown fox jumps over the lazy dog. 0123456789 !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\n"_s
            << QString();
        QTest::newRow("full-width signs")
            << u"ＡＢＣ　１２３！？＃＄％＆（）＝～｜「」『』【】・ー―…※〒〇℃￥\n"_s << QString();
        QTest::newRow("kana and kanji")
            << u"ひらがな カタカナ ｶﾀｶﾅ 漢字 今日は晴れ〜。明日は雨でしょう。\n"_s << QString();
        QTest::newRow("japanese log") << fixture(u"japanese-log.txt"_s) << QString();
        QTest::newRow("kanji outside the BMP") << u"𠮟る 𩸽の塩焼き 𠀋\n"_s << QString();
        // Two characters drawn with one glyph cannot both come back: the more frequent one does.
        QTest::newRow("both of a pair sharing a glyph") << u"一一一⼀ 人人⼈\n"_s << u"一一一一 人人人\n"_s;
        QTest::newRow("long line without blanks wraps")
            << (u"一月二日に人と大きな月を見た。"_s.repeated(40) + u'\n') << QString();
    }
    void roundTrip()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // An empty `expected` column stands for a text that must come back unchanged; rows with a
        // known loss spell out their result.
        if (expected.isEmpty())
            expected = text;
        const QString file = exported(text);
        QVERIFY(!file.isEmpty());
        const QString extracted = rb::pdftotext(file);
        // Every character, in order; wrapping may add line breaks between them, and extraction
        // drops blanks between CJK characters.
        QCOMPARE(rb::withoutSpace(extracted), rb::withoutSpace(expected));
        // Size counts UTF-16 units. A longer text may have been wrapped, and its extracted lines
        // would then no longer match the source lines one to one.
        if (text.size() < 200) // short lines stay lines
            QCOMPARE(rb::nonBlankLines(rb::pdftotext(file, {u"-layout"_s})), rb::nonBlankLines(expected));
    }

    void blanksBetweenWordsSurvive()
    {
        // `roundTrip` compares with blanks removed and so cannot notice words run together; this
        // comparison can.
        const QString text = u"Mixed ASCII line: 10 items, 3.5 hours (ok) - done.\n"_s;
        QCOMPARE(rb::squeezed(rb::pdftotext(exported(text))), rb::squeezed(text));
    }

    void glyphsAreNamedByTheCharactersUsed()
    {
        // Extraction tools turn U+3000 into a blank, so look at the names in the file itself.
        const QByteArray pdf = rb::readAll(exported(u"全角　空白・月日一\n"_s));
        const QSet<char32_t> named = rb::toUnicodeTargets(pdf);
        for (char32_t used : {U'\u3000', U'・', U'月', U'日', U'一'})
            QVERIFY2(named.contains(used), qPrintable(QString::number(used, 16)));
        // The twins stand in the same order as the characters above: U+2F49 for 月, U+2F47 for 日,
        // U+2F00 for 一. A glyph named by its twin would look right on the page but be found by no
        // search for the character typed.
        for (char32_t twin : {U'\u2003', U'\u2027', U'\u2F49', U'\u2F47', U'\u2F00'})
            QVERIFY2(!named.contains(twin), qPrintable(QString::number(twin, 16)));
    }

    void emptyTextIsOneBlankPage()
    {
        const QString file = exported(QString());
        QPdfDocument doc;
        QCOMPARE(doc.load(file), QPdfDocument::Error::None);
        QCOMPARE(doc.pageCount(), 1);
        QCOMPARE(doc.pagePointSize(0), QSizeF(550, 842));
        QCOMPARE(rb::withoutSpace(rb::pdftotext(file)), QString());
    }

    void oddCharactersKeepLayout_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // Only the escape and bell characters vanish; the rest of the colour codes, such as
        // "[31m", is ordinary text and stays.
        QTest::newRow("control characters draw nothing")
            << u"\x1b[31mred\x1b[0m\x07 ok\n"_s << u"[31mred[0m ok"_s;
        QTest::newRow("emoji") << u"猫🐱と鳥🐦 👨‍👩‍👧\n"_s << u"猫と鳥"_s;
        // No installed font has Syriac: Qt falls back to a font without a name.
        QTest::newRow("script without a font") << u"a\u0702b ok\n"_s << u"ab ok"_s;
        // Seven letters parted by six kinds of break, with \r\n counting as one. None of them may
        // start a new page, which the page count in the test checks.
        QTest::newRow("every line break kind")
            << u"a\r\nb\rc\vd\u0085e\u2028f\u2029g"_s << u"a b c d e f g"_s;
    }
    void oddCharactersKeepLayout()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        const QString file = exported(text);
        QVERIFY(!file.isEmpty());
        // Emoji may come out or not, depending on the fonts; the text around them must.
        static const QRegularExpression emoji(u"[\\x{10000}-\\x{10FFFF}\\x{200D}]"_s);
        // The pattern takes out characters beyond the BMP and U+200D, the joiner inside the family
        // emoji, so the result is the same whether or not the fonts had them.
        QCOMPARE(rb::withoutSpace(rb::pdftotext(file)).remove(emoji), rb::withoutSpace(expected));
        QCOMPARE(PdfExportJob(text, {}).pageCount(), 1);
    }

    // The PDF writer leaves a colour font's glyphs blank; the export draws them as pictures.
    void colourEmojiAreDrawn()
    {
        const QString file = exported(u"鳥🐦🐦🐦\n"_s);
        QVERIFY(!file.isEmpty());
        QPdfDocument doc;
        QCOMPARE(doc.load(file), QPdfDocument::Error::None);
        // One pixel for each point, so the area scanned below, from 15 to 44 down and 15 to 119
        // across, holds the start of the first line at the 20 point margins.
        const QImage page = doc.render(0, QSize(550, 842)).convertToFormat(QImage::Format_RGB32);
        int coloured = 0;
        for (int y = 15; y < 45; ++y) {
            for (int x = 15; x < 120; ++x) {
                const QColor c = page.pixelColor(x, y);
                // Black, white and the greys of smoothed text have no saturation, so the black 鳥
                // adds nothing and the count comes from the emoji alone.
                coloured += c.hsvSaturation() > 80 && c.value() > 60;
            }
        }
        QVERIFY2(coloured > 30, qPrintable(QString::number(coloured)));
        // The characters stay in the text layer.
        QCOMPARE(rb::withoutSpace(rb::pdftotext(file)), u"鳥🐦🐦🐦"_s);
    }

    void tabsAlignToStops()
    {
        const QString file = exported(u"a\tb\nabcdefgh\tc\n\td\n"_s);
        std::vector<rb::Word> words = rb::words(file);
        // Guards the indexes below: the words arrive as a, b, abcdefgh, c, d.
        QCOMPARE(words.size(), size_t(5));
        QCOMPARE(words[1].text, u"b"_s);
        QCOMPARE(words[1].box.left(), 20.0 + 28);
        QCOMPARE(words[3].text, u"c"_s);
        // Stops lie 28 points apart, counted from the left margin. "a" is narrower than one step,
        // so b stands at 48; "abcdefgh" runs past the first stop, so c goes to the second, at 76.
        QCOMPARE(words[3].box.left(), 20.0 + 2 * 28);
        QCOMPARE(words[4].text, u"d"_s);
        QCOMPARE(words[4].box.left(), 20.0 + 28);
    }

    void renderShowsPageOnWhite()
    {
        const PdfExportJob job(u"本文"_s.repeated(200) + u'\n' + numberedLines(80), {});
        const QImage image = job.renderPage(0, QSize(550, 842));
        QCOMPARE(image.size(), QSize(550, 842));
        // Counts pixels darker than mid grey. QRect's bottom and right are the last row and column
        // inside it, hence `<=`.
        auto inkIn = [&](QRect area) {
            int ink = 0;
            for (int y = area.top(); y <= area.bottom(); ++y)
                for (int x = area.left(); x <= area.right(); ++x)
                    ink += qGray(image.pixel(x, y)) < 128;
            return ink;
        };
        QVERIFY(inkIn(QRect(20, 20, 510, 100)) > 500);
        // The margins stay white: nothing drawn above, left of, right of or below the text area.
        QCOMPARE(inkIn(QRect(0, 0, 550, 19)), 0);
        QCOMPARE(inkIn(QRect(0, 0, 19, 842)), 0);
        // Starts at 531 rather than 530, and the lower strip at 823 rather than 822, leaving a
        // pixel for glyph edges smoothed across the border of the text area.
        QCOMPARE(inkIn(QRect(531, 0, 19, 842)), 0);
        QCOMPARE(inkIn(QRect(0, 823, 550, 19)), 0);

        QVERIFY(!job.renderPage(1, QSize(275, 421)).isNull());
        // Pages count from 0, so `pageCount()` is the first number past the end; it gives a null
        // image, as a negative number does.
        QVERIFY(job.renderPage(job.pageCount(), QSize(275, 421)).isNull());
        QVERIFY(job.renderPage(-1, QSize(275, 421)).isNull());
    }

    void overwritesAtomically()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(u"作業日報.pdf"_s);
        writeFile(file, "old report");
        const ExportResult r = PdfExportJob(u"新しい日報"_s, file).write();
        QCOMPARE(r.status, ExportResult::Written);
        QCOMPARE(r.path, file);
        QVERIFY(rb::readAll(file).startsWith("%PDF-"));
        // The folder is this test's own, so a temporary file left beside the report would show up
        // here.
        QCOMPARE(rb::entries(dir.path()), QStringList{u"作業日報.pdf"_s});
        QCOMPARE(rb::squeezed(rb::pdftotext(file)), u"新しい日報"_s);
    }

    void createsMissingFolder()
    {
        QTemporaryDir dir;
        // Neither "ダウンロード" nor "sub" exists yet, so two levels have to be made.
        const QString file = dir.filePath(u"ダウンロード/sub/名称未設定.pdf"_s);
        QCOMPARE(PdfExportJob(u"メモ"_s, file).write().status, ExportResult::Written);
        QVERIFY(QFile::exists(file));
    }

    // A long text is drawn as several PDFs at once and joined: the document is the one a single
    // writer draws, page for page, with every character of its text layer.
    void partsMakeTheDocumentOfOneWriter_data()
    {
        QTest::addColumn<int>("parts");
        QTest::newRow("two parts") << 2;
        QTest::newRow("five parts") << 5;
    }
    void partsMakeTheDocumentOfOneWriter()
    {
        QFETCH(int, parts);
        const QString text = mixedLog();
        PdfExportJob whole(text, path(u"whole.pdf"_s), nullptr);
        whole.setParts(1);
        QCOMPARE(whole.write().status, ExportResult::Written);
        PdfExportJob inParts(text, path(u"parts.pdf"_s), nullptr);
        inParts.setParts(parts);
        QCOMPARE(inParts.write().status, ExportResult::Written);

        const QByteArray joined = rb::readAll(path(u"parts.pdf"_s));
        QCOMPARE(rb::xrefProblem(joined), QString());
        QPdfDocument a, b;
        QCOMPARE(a.load(path(u"whole.pdf"_s)), QPdfDocument::Error::None);
        QCOMPARE(b.load(path(u"parts.pdf"_s)), QPdfDocument::Error::None);
        QVERIFY(a.pageCount() >= parts * 2);
        QCOMPARE(b.pageCount(), a.pageCount());
        for (int page = 0; page < a.pageCount(); ++page) {
            QCOMPARE(b.pagePointSize(page), QSizeF(550, 842));
            QCOMPARE(b.getAllText(page).text(), a.getAllText(page).text());
        }
        QCOMPARE(rb::pdftotext(path(u"parts.pdf"_s)), rb::pdftotext(path(u"whole.pdf"_s)));
        QCOMPARE(rb::pdftotext(path(u"parts.pdf"_s), {u"-layout"_s}),
                 rb::pdftotext(path(u"whole.pdf"_s), {u"-layout"_s}));
    }

    // The file does not depend on how many threads draw its parts: a thread's fonts that had
    // embedded their glyphs in one part shaped the colour emoji beside right-to-left text in the
    // next part with another advance, so a machine with fewer cores made another file.
    void partsMakeTheSameFileOnAnyNumberOfThreads()
    {
        QString text = mixedLog();
        for (int i = 0; i < 600; ++i)
            text += u"%1 \u202B😀👍 مرحبا\u202C 👍 😀 שלום עולם\n"_s.arg(i);
        QVERIFY(QDir(m_dir.path()).mkpath(u"one"_s) && QDir(m_dir.path()).mkpath(u"five"_s));
        PdfExportJob oneThread(text, path(u"one/日報.pdf"_s), nullptr);
        oneThread.setParts(5, 1);
        PdfExportJob fiveThreads(text, path(u"five/日報.pdf"_s), nullptr);
        fiveThreads.setParts(5, 5);
        QCOMPARE(oneThread.write().status, ExportResult::Written);
        QCOMPARE(fiveThreads.write().status, ExportResult::Written);
        QCOMPARE(undated(rb::readAll(path(u"one/日報.pdf"_s))),
                 undated(rb::readAll(path(u"five/日報.pdf"_s))));
    }

    // Every thread that draws a part reads the one mapping of the main font: one mapping per
    // thread counted some 2.7 MB of resident memory for each.
    void partsShareTheMainFont()
    {
        PdfExportJob job(mixedLog(), path(u"shared.pdf"_s), nullptr);
        job.setParts(5);
        int most = 0;
        const auto progress = [&](qint64, qint64) { most = std::max(most, mappingsOfTheMainFont()); };
        QCOMPARE(job.write(progress).status, ExportResult::Written);
        QCOMPARE(most, 1);
    }

    // The shared mapping is handed to Qt as the main face alone: the other faces of the collection
    // stay the system's, and their tables are not read for the run.
    void theSharedFontIsTheMainFaceAlone()
    {
        PdfPageSetup::font();
        QStringList shared;
        for (int id = 0; id < 16 && shared.isEmpty(); ++id) {
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (families.contains(u"Noto Sans CJK JP"_s))
                shared = families;
        }
        QCOMPARE(shared, QStringList{u"Noto Sans CJK JP"_s});
        QVERIFY(QFontDatabase::families().contains(u"Noto Sans CJK KR"_s));
        QTextLayout layout(u"出席しました。"_s, PdfPageSetup::font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.lineAt(0).glyphRuns();
        QVERIFY(!runs.isEmpty());
        for (const QGlyphRun& run : runs)
            QCOMPARE(run.rawFont().familyName(), u"Noto Sans CJK JP"_s);
    }

    // Page breaks that an earlier job of the run found make the same file as a fresh layout.
    void rememberedPagesMakeTheSameFile_data()
    {
        QTest::addColumn<QString>("earlier");
        QTest::addColumn<QString>("text");
        const QString text = mixedLog();
        const qsizetype middle = text.indexOf(u'\n', text.size() / 2) + 1;
        QTest::newRow("the same text") << text << text;
        QTest::newRow("lines appended") << text << text + numberedLines(90);
        QTest::newRow("a line inserted in the middle")
            << text << QString(text).insert(middle, u"挿入 "_s.repeated(50) + u'\n');
        QTest::newRow("a line removed in the middle")
            << text << QString(text).remove(middle, text.indexOf(u'\n', middle) + 1 - middle);
    }
    void rememberedPagesMakeTheSameFile()
    {
        QFETCH(QString, earlier);
        QFETCH(QString, text);
        PageBreakCache cache;
        QVERIFY(PdfExportJob(earlier, {}, &cache).pageCount() > 3);
        QVERIFY(cache.size() > 0);
        // The same name in two folders: the title is the file's name.
        QVERIFY(QDir(m_dir.path()).mkpath(u"fresh"_s) && QDir(m_dir.path()).mkpath(u"cached"_s));
        for (int parts : {1, 3}) {
            PdfExportJob fresh(text, path(u"fresh/日報.pdf"_s), nullptr);
            PdfExportJob cached(text, path(u"cached/日報.pdf"_s), &cache);
            fresh.setParts(parts);
            cached.setParts(parts);
            QCOMPARE(cached.pageCount(), fresh.pageCount());
            QCOMPARE(fresh.write().status, ExportResult::Written);
            QCOMPARE(cached.write().status, ExportResult::Written);
            QCOMPARE(undated(rb::readAll(path(u"cached/日報.pdf"_s))),
                     undated(rb::readAll(path(u"fresh/日報.pdf"_s))));
        }
    }

    void cancelWritesNothing_data()
    {
        QTest::addColumn<int>("cancelAfterPages");
        QTest::addColumn<int>("parts");
        QTest::newRow("before the first page") << 0 << 1;
        QTest::newRow("after two pages") << 2 << 1;
        QTest::newRow("in parts, before the first page") << 0 << 3;
        QTest::newRow("in parts, after two pages") << 2 << 3;
    }
    void cancelWritesNothing()
    {
        QFETCH(int, cancelAfterPages);
        QFETCH(int, parts);
        QTemporaryDir dir;
        const QString file = dir.filePath(u"作業日報.pdf"_s);
        writeFile(file, "old report");
        std::atomic<bool> cancel{cancelAfterPages == 0};
        int pages = 0;
        PdfExportJob job(numberedLines(500), file);
        job.setParts(parts);
        const ExportResult r = job.write(
            [&](qint64, qint64) {
                if (++pages == cancelAfterPages)
                    cancel = true;
            },
            &cancel);
        QCOMPARE(r.status, ExportResult::Cancelled);
        QCOMPARE(pages, cancelAfterPages);
        QCOMPARE(rb::readAll(file), QByteArray("old report"));
        QCOMPARE(rb::entries(dir.path()), QStringList{u"作業日報.pdf"_s});
    }

    void failedWriteKeepsOldFile_data()
    {
        QTest::addColumn<qint64>("failAfter");
        QTest::newRow("at the first byte") << qint64(0);
        QTest::newRow("within the pages") << qint64(2000);
        QTest::newRow("within the fonts at the end") << qint64(-1);
    }
    void failedWriteKeepsOldFile()
    {
        QFETCH(qint64, failAfter);
        const QString text = numberedLines(200);
        if (failAfter < 0) // just short of the full size: the failure hits the held-back tail
            failAfter = rb::readAll(exported(text, u"size.pdf"_s)).size() - 100;
        QTemporaryDir dir;
        const QString file = dir.filePath(u"作業日報.pdf"_s);
        writeFile(file, "old report");
        const ExportResult r = PdfExportJob(text, file).write({}, nullptr, [&](QIODevice* out) {
            return std::make_unique<FailDevice>(out, failAfter);
        });
        QCOMPARE(r.status, ExportResult::Failed);
        QCOMPARE(r.path, file);
        QCOMPARE(r.error, u"ディスクがいっぱいです"_s); // the system's "No space left on device"
        QCOMPARE(rb::readAll(file), QByteArray("old report"));
        QCOMPARE(rb::entries(dir.path()), QStringList{u"作業日報.pdf"_s});
    }

    void unwritableDestinationFails_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::newRow("folder is a file") << u"blocker/作業日報.pdf"_s;
        QTest::newRow("destination is a folder") << u"folder.pdf"_s;
    }
    void unwritableDestinationFails()
    {
        QFETCH(QString, relative);
        QTemporaryDir dir;
        // A plain file in the place of a parent folder: the path below it cannot be created.
        writeFile(dir.filePath(u"blocker"_s), "a file, not a folder");
        QVERIFY(QDir(dir.path()).mkdir(u"folder.pdf"_s));
        const ExportResult r = PdfExportJob(u"本文"_s, dir.filePath(relative)).write();
        QCOMPARE(r.status, ExportResult::Failed);
        QVERIFY(!r.error.isEmpty());
        // The extra parentheses keep the comma in the braces from splitting the macro's arguments.
        QCOMPARE(rb::entries(dir.path()), (QStringList{u"blocker"_s, u"folder.pdf"_s}));
        QVERIFY(QFileInfo(dir.filePath(u"folder.pdf"_s)).isDir());
    }
};

// Creates the application object first, which fonts and painting need, then runs the private slots
// in the order declared, once for each row of a `_data` function.
QTEST_MAIN(PdfExportJobTest)
#include "pdfexportjob_test.moc"
