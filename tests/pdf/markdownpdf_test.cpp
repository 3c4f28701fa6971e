#include "pdf/markdownpdf.h"

#include "pdf/pdfpagesetup.h"
#include "pdfreadback.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Extracted
{
    QStringList pages; // each page's text layer, as a PDF reader copies it
    QList<QSizeF> sizes;
};

// Text as poppler copies it out, the reader most desktops use; QtPdf's reader drops the
// characters of colour fonts.
Extracted extract(const QString& path)
{
    Extracted out;
    QPdfDocument doc;
    if (doc.load(path) != QPdfDocument::Error::None)
        return out;
    for (int page = 0; page < doc.pageCount(); ++page)
        out.sizes << doc.pagePointSize(page);
    QProcess pdftotext;
    pdftotext.start(u"pdftotext"_s, {u"-enc"_s, u"UTF-8"_s, path, u"-"_s});
    if (!pdftotext.waitForFinished(60000) || pdftotext.exitCode() != 0)
        qFatal("pdftotext (poppler-utils) failed on %s", qPrintable(path));
    out.pages = QString::fromUtf8(pdftotext.readAllStandardOutput()).split(u'\f');
    if (!out.pages.isEmpty() && out.pages.last().trimmed().isEmpty())
        out.pages.removeLast();
    return out;
}

// Line breaks and the blanks a reader puts between words are the reader's guesses.
QString joined(const QStringList& pages)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    return pages.join(QString()).remove(blanks);
}

QString withoutBlanks(QString text)
{
    static const QRegularExpression blanks(u"\\s+"_s);
    return text.remove(blanks);
}

struct Written
{
    QTemporaryDir dir;
    QString path = dir.filePath(u"out.pdf"_s);
    MarkdownPdfResult result;
    Extracted text;

    explicit Written(const QString& markdown)
    {
        result = MarkdownPdf::write(markdown, path, u"テスト"_s);
        text = extract(path);
    }
};

// Words that ring a numbered paragraph, so that a lost or doubled line shows.
QString numberedParagraphs(int count)
{
    QString markdown = u"# 長い文書\n\n"_s;
    for (int i = 1; i <= count; ++i)
        markdown += u"段落%1番：月曜日の一日を記録する。\n\n"_s.arg(i);
    return markdown;
}

// What follows a block set at the foot of a page in the cases below: a heading with its paragraph,
// which have to start the next page, at its top, with nothing drawn over them.
QString withHeadingAfter(const QString& markdown)
{
    return markdown + u"\n## 次の見出し\n\n本文。\n"_s;
}

// A table of `rows` numbered rows; `codeRows` of them from `firstCodeRow` on are set in code, which
// makes each of them a point lower than a plain row, so that the table's end moves a point at a time.
QString numberedTable(int rows, int firstCodeRow, int codeRows)
{
    QString markdown = u"# 表の終わり\n\n| 項目 | 説明 |\n|---|---|\n"_s;
    for (int row = 1; row <= rows; ++row) {
        const bool code = row >= firstCodeRow && row < firstCodeRow + codeRows;
        markdown += (code ? u"| `行%1` | `説明%1` |\n"_s : u"| 行%1 | 説明%1 |\n"_s).arg(row);
    }
    return markdown;
}

// The number of the last row or item, named by `words` ("行%1"), whose line is on `page`.
int lastNumberedOn(const QList<MarkdownPdfLine>& lines, const QString& words, int page)
{
    int last = 0;
    for (int number = 1;; ++number) {
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const MarkdownPdfLine& l) { return l.text == words.arg(number); });
        if (line == lines.end() || line->page > page)
            return last;
        if (line->page == page)
            last = number;
    }
}

const MarkdownPdfLine* lineOf(const QList<MarkdownPdfLine>& lines, const QString& text)
{
    const auto line =
        std::find_if(lines.begin(), lines.end(), [&](const MarkdownPdfLine& l) { return l.text == text; });
    return line == lines.end() ? nullptr : &*line;
}

// Empty when the written file shows on each page just the words of the lines that the layout puts
// there (each once: none drawn twice, no sliver of a cut line), the page number and the header
// words of a table continued on that page; and when no word is drawn over another. Otherwise what
// is wrong.
QString pagesMatchTheLayout(const QString& pdf, const QList<MarkdownPdfLine>& lines, int pages,
                            const QMap<int, QStringList>& repeatedHeaders = {})
{
    const std::vector<pdfreadback::Word> words = pdfreadback::words(pdf);
    for (int page = 0; page < pages; ++page) {
        QStringList expected = repeatedHeaders.value(page);
        for (const MarkdownPdfLine& line : lines) {
            if (line.page == page)
                expected += line.text.split(u' ', Qt::SkipEmptyParts);
        }
        expected += {QString::number(page + 1), u"/"_s, QString::number(pages)};
        QStringList drawn;
        QList<QRectF> boxes;
        for (const pdfreadback::Word& word : words) {
            if (word.page == page) {
                drawn += word.text;
                boxes += word.box;
            }
        }
        for (qsizetype i = 0; i < boxes.size(); ++i) {
            for (qsizetype j = i + 1; j < boxes.size(); ++j) {
                // Boxes of neighbouring lines may touch; a word drawn over another shares more.
                if (boxes[i].adjusted(0.5, 0.5, -0.5, -0.5).intersects(boxes[j]))
                    return u"page %1: «%2» is drawn over «%3»"_s.arg(page + 1).arg(drawn[i], drawn[j]);
            }
        }
        std::sort(expected.begin(), expected.end());
        std::sort(drawn.begin(), drawn.end());
        if (drawn != expected)
            return u"page %1 shows «%2», the layout puts «%3» there"_s.arg(page + 1).arg(drawn.join(u' '),
                                                                                         expected.join(u' '));
    }
    const int written = int(std::count_if(words.begin(), words.end(),
                                          [&](const pdfreadback::Word& w) { return w.page >= pages; }));
    return written == 0 ? QString() : u"%1 words after page %2"_s.arg(written).arg(pages);
}

// Empty when the heading that follows starts page `page`: first on it, within its own height of
// the top.
QString headingStartsPage(const QList<MarkdownPdfLine>& lines, int page)
{
    const MarkdownPdfLine* heading = lineOf(lines, u"次の見出し"_s);
    if (!heading)
        return u"no heading"_s;
    const auto first =
        std::find_if(lines.begin(), lines.end(), [&](const MarkdownPdfLine& l) { return l.page == page; });
    if (heading->page != page || first == lines.end() || &*first != heading)
        return u"the heading is on page %1 after «%2»"_s.arg(heading->page + 1)
            .arg(first == lines.end() ? QString() : first->text);
    if (heading->box.top() >= heading->box.height())
        return u"the heading starts %1 pt below the top"_s.arg(heading->box.top());
    return {};
}

} // namespace

class MarkdownPdfTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row is typeset on its own; every expected piece must come back from the text layer
    // as written, including the characters that share a glyph with another code point in CJK
    // fonts (月/⽉, 一/⼀), characters outside the BMP, and emoji drawn from the colour font.
    void textComesBackAsWritten_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QStringList>("pieces");
        QTest::newRow("heading and paragraph")
            << u"# 設定ウィンドウ\n\n追加読込（テキストファイル）は月に一度。\n"_s
            << QStringList{u"設定ウィンドウ"_s, u"追加読込（テキストファイル）は月に一度。"_s};
        QTest::newRow("numbered list drawn before the text it numbers")
            << u"1. 𠮟る\n2. 一月\n3. 𩸽の𠮟\n"_s << QStringList{u"𠮟る"_s, u"一月"_s, u"𩸽の𠮟"_s};
        QTest::newRow("bullets and emoji from the colour font")
            << u"- 出席🐱🐦\n- 読書など🐱🐦 を予定\n"_s << QStringList{u"出席🐱🐦"_s, u"読書など🐱🐦 を予定"_s};
        QTest::newRow("table cells")
            << u"| ボタン | 行 |\n|---|---|\n| 離席🐱🐦 | 離席しました。2024年03月05日 |\n"_s
            << QStringList{u"ボタン"_s, u"離席🐱🐦"_s, u"離席しました。2024年03月05日"_s};
        QTest::newRow("inline code and code block")
            << u"端末で `ostrelin` と入力。\n\n    sqlite3 ~/.local/share/ostrelin/ostrelin.db\n"_s
            << QStringList{u"ostrelin"_s, u"sqlite3 ~/.local/share/ostrelin/ostrelin.db"_s};
    }
    void textComesBackAsWritten()
    {
        QFETCH(QString, markdown);
        QFETCH(QStringList, pieces);
        Written w(markdown);
        QVERIFY2(w.result.ok, qPrintable(w.result.error));
        QCOMPARE(w.text.pages.size(), 1);
        const QString all = joined(w.text.pages);
        for (const QString& piece : pieces)
            QVERIFY2(all.contains(withoutBlanks(piece)),
                     qPrintable(u"missing «"_s + piece + u"» in «"_s + all + u'»'));
    }

    // A long document continues over pages of the export's size; no line is lost or drawn twice
    // at a page boundary, and the pages come in order.
    void longDocumentFillsPagesInOrder()
    {
        constexpr int paragraphs = 150;
        Written w(numberedParagraphs(paragraphs));
        QVERIFY2(w.result.ok, qPrintable(w.result.error));
        QVERIFY(w.result.pages >= 3);
        QCOMPARE(w.text.pages.size(), w.result.pages);
        for (const QSizeF& size : w.text.sizes)
            QCOMPARE(size, QSizeF(550, 842));

        int next = 1;
        for (int page = 0; page < w.text.pages.size(); ++page) {
            const QString text = joined({w.text.pages[page]});
            QVERIFY2(text.endsWith(u"%1/%2"_s.arg(page + 1).arg(w.result.pages)), qPrintable(text.right(20)));
            static const QRegularExpression numbered(u"段落(\\d+)番：月曜日の一日を記録する。"_s);
            for (auto it = numbered.globalMatch(text); it.hasNext();)
                QCOMPARE(it.next().captured(1).toInt(), next++);
        }
        QCOMPARE(next, paragraphs + 1);
    }

    // Sections of several-line paragraphs, lists with a paragraph inside an item, and headings: a
    // page boundary never cuts a short paragraph (the layout would draw it on both pages, a sliver
    // at the top of the second and its lines twice in the text layer), never leaves a heading at
    // the foot of a page, and every page the text needs is drawn.
    void sectionsKeepTogetherAcrossPages()
    {
        QString markdown;
        constexpr int sections = 12;
        for (int section = 1; section <= sections; ++section) {
            markdown += u"## 第%1節\n\n"_s.arg(section);
            for (int item = 1; item <= 3; ++item)
                markdown += u"%1. 項目%2の%1：月曜日の一日を記録する。"_s.arg(item).arg(section) +
                            u"火曜日も水曜日も同じように記録する。"_s.repeated(3) + u"\n\n"_s;
            markdown += u"   第%1節の補足：一覧の中の段落。\n\n"_s.arg(section);
            markdown += u"第%1節の本文：%2終わり。\n\n"_s.arg(section).arg(
                u"木曜日と金曜日の記録を読み返す。"_s.repeated(8));
        }
        Written w(markdown);
        QVERIFY2(w.result.ok, qPrintable(w.result.error));
        QCOMPARE(w.text.pages.size(), w.result.pages);
        const QString all = joined(w.text.pages);
        for (int section = 1; section <= sections; ++section) {
            for (const QString& piece : {u"第%1節"_s, u"第%1節の補足"_s, u"第%1節の本文"_s, u"項目%1の3"_s}) {
                const QString text = piece.arg(section);
                QVERIFY2(all.count(text) == (piece == u"第%1節"_s ? 3 : 1), qPrintable(text));
            }
        }
        for (int page = 0; page + 1 < w.text.pages.size(); ++page) {
            QStringList lines = w.text.pages[page].split(u'\n', Qt::SkipEmptyParts);
            lines.removeLast(); // the page number
            const QString next = w.text.pages[page + 1].split(u'\n', Qt::SkipEmptyParts).value(0);
            QVERIFY2(lines.isEmpty() || !lines.constLast().startsWith(u"第"_s) ||
                         !lines.constLast().endsWith(u"節"_s),
                     qPrintable(lines.constLast()));
            QVERIFY2(lines.isEmpty() || lines.constLast().trimmed() != next.trimmed(), qPrintable(next));
        }
    }

    // A table whose last row is the last that fits on a page, its end moved down a point at a time
    // through a whole row's height, so that in some of the cases the table ends right at the page's
    // foot: the header is repeated at the top of a page only over rows of the table, and the
    // heading after the table starts the next page with nothing drawn over it.
    void tableAtAPageFootRepeatsItsHeaderOnlyOverRows_data()
    {
        QTest::addColumn<int>("page"); // where the table ends
        QTest::newRow("ends on its first page") << 0;
        QTest::newRow("ends at the foot of the page it continues on") << 1;
    }
    void tableAtAPageFootRepeatsItsHeaderOnlyOverRows()
    {
        QFETCH(int, page);
        // The rows set in code start on the page where the table ends, so that they move its end.
        const int firstCodeRow =
            page == 0 ? 1 : lastNumberedOn(MarkdownPdf::lines(numberedTable(80, 0, 0)), u"行%1"_s, 0) + 1;
        QList<qreal> lastRowBottoms;
        for (int codeRows = 0; codeRows < 25; ++codeRows) {
            const QString at = u"%1 rows in code: "_s.arg(codeRows);
            const int rows = lastNumberedOn(MarkdownPdf::lines(numberedTable(80, firstCodeRow, codeRows)),
                                            u"行%1"_s, page);
            QVERIFY2(rows >= firstCodeRow + codeRows && rows < 80, qPrintable(at + QString::number(rows)));

            const QString markdown = withHeadingAfter(numberedTable(rows, firstCodeRow, codeRows));
            const QList<MarkdownPdfLine> lines = MarkdownPdf::lines(markdown);
            QCOMPARE(lastNumberedOn(lines, u"行%1"_s, page), rows);
            lastRowBottoms += lineOf(lines, u"行%1"_s.arg(rows))->box.bottom();
            Written w(markdown);
            QVERIFY2(w.result.ok, qPrintable(w.result.error));
            QCOMPARE(w.result.pages, page + 2);
            QVERIFY2(headingStartsPage(lines, page + 1).isEmpty(),
                     qPrintable(at + headingStartsPage(lines, page + 1)));
            QMap<int, QStringList> repeatedHeaders;
            for (int continued = 1; continued <= page; ++continued)
                repeatedHeaders[continued] = QStringList{u"項目"_s, u"説明"_s};
            const QString shown = pagesMatchTheLayout(w.path, lines, page + 2, repeatedHeaders);
            QVERIFY2(shown.isEmpty(), qPrintable(at + shown));
            // A repeated header sits at the top of its page, above the rows it heads.
            const std::vector<pdfreadback::Word> words = pdfreadback::words(w.path);
            for (int continued = 1; continued <= page; ++continued) {
                const auto first = std::find_if(words.begin(), words.end(),
                                                [&](const auto& word) { return word.page == continued; });
                QVERIFY(first != words.end());
                QCOMPARE(first->text, u"項目"_s);
            }
        }
        // The sweep has moved the last row through a whole row's height, a point or less at a time.
        std::sort(lastRowBottoms.begin(), lastRowBottoms.end());
        for (qsizetype i = 1; i < lastRowBottoms.size(); ++i)
            QVERIFY2(lastRowBottoms[i] - lastRowBottoms[i - 1] <= 1.01, qPrintable(QString::number(i)));
        QVERIFY2(lastRowBottoms.constLast() - lastRowBottoms.constFirst() >= 23,
                 qPrintable(QString::number(lastRowBottoms.constLast() - lastRowBottoms.constFirst())));
    }

    // A block whose last line ends exactly at the page's foot, as the layout puts it (found by
    // moving it down with short headings and code paragraphs before it): it stays on its page, drawn
    // there once and not again at the top of the next page, and what follows starts that page.
    void blockEndingExactlyAtAPageFootIsDrawnOnce_data()
    {
        QTest::addColumn<QString>("opening");
        QTest::addColumn<QString>("item"); // numbered by %1
        QTest::addColumn<QString>("closing");
        QTest::addColumn<QString>("lastLine"); // the item's last line, numbered by %1
        QTest::addColumn<QString>("keptWith"); // a line that has to stay on its page, or empty
        QTest::newRow("paragraph") << QString() << u"段落%1：月曜日の記録。\n\n"_s << QString()
                                   << u"段落%1：月曜日の記録。"_s << QString();
        QTest::newRow("list item") << QString() << u"- 項目%1\n"_s << QString() << u"項目%1"_s << QString();
        QTest::newRow("code block line") << u"```\n"_s << u"行%1\n"_s << u"```\n"_s << u"行%1"_s << QString();
        QTest::newRow("heading and its paragraph")
            << QString() << u"###### 節%1\n\n段落%1。\n\n"_s << QString() << u"段落%1。"_s << u"節%1"_s;
    }
    void blockEndingExactlyAtAPageFootIsDrawnOnce()
    {
        QFETCH(QString, opening);
        QFETCH(QString, item);
        QFETCH(QString, closing);
        QFETCH(QString, lastLine);
        QFETCH(QString, keptWith);
        const auto document = [&](int headings, int codeParagraphs, int items) -> QString {
            QString markdown = u"# 題\n\n"_s + u"###### 小見出し\n\n"_s.repeated(headings) +
                               u"`符号`\n\n"_s.repeated(codeParagraphs) + opening;
            for (int number = 1; number <= items; ++number)
                markdown += item.arg(number);
            return markdown + closing;
        };
        const auto endsAtTheFoot = [&](const QList<MarkdownPdfLine>& lines, int number) {
            const MarkdownPdfLine* line = lineOf(lines, lastLine.arg(number));
            return line && line->page == 0 && line->box.bottom() == PdfPageSetup::textRect().height();
        };
        int found = 0;
        QString markdown;
        for (int headings = 0; headings < 8 && !found; ++headings) {
            for (int codeParagraphs = 0; codeParagraphs < 20 && !found; ++codeParagraphs) {
                const QList<MarkdownPdfLine> lines =
                    MarkdownPdf::lines(document(headings, codeParagraphs, 45));
                const int last = lastNumberedOn(lines, lastLine, 0);
                if (endsAtTheFoot(lines, last)) {
                    found = last;
                    markdown = withHeadingAfter(document(headings, codeParagraphs, last));
                }
            }
        }
        QVERIFY2(found > 0, "no arrangement puts the block's last line exactly at the foot of a page");

        const QList<MarkdownPdfLine> lines = MarkdownPdf::lines(markdown);
        QVERIFY(endsAtTheFoot(lines, found));
        if (!keptWith.isEmpty())
            QCOMPARE(lineOf(lines, keptWith.arg(found))->page, 0);
        Written w(markdown);
        QVERIFY2(w.result.ok, qPrintable(w.result.error));
        QCOMPARE(w.result.pages, 2);
        QVERIFY2(headingStartsPage(lines, 1).isEmpty(), qPrintable(headingStartsPage(lines, 1)));
        const QString shown = pagesMatchTheLayout(w.path, lines, 2);
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
    }

    // The text stays inside the 20 pt margins; only the page number sits in the bottom margin.
    void textStaysWithinTheMargins()
    {
        Written w(
            numberedParagraphs(80) +
            u"\n| 項目 | 説明 |\n|---|---|\n| 表 | 右端まで届く長い説明の文が折り返されることを確かめるための文です。もう少し長くします。 |\n"_s);
        QVERIFY(w.result.ok);
        QPdfDocument doc;
        QCOMPARE(doc.load(w.path), QPdfDocument::Error::None);
        for (int page = 0; page < doc.pageCount(); ++page) {
            const QPdfSelection all = doc.getAllText(page);
            for (const QPolygonF& line : all.bounds()) {
                const QRectF box = line.boundingRect();
                QVERIFY2(box.left() >= 20 - 0.5 && box.right() <= 530 + 0.5,
                         qPrintable(u"%1"_s.arg(box.left())));
                QVERIFY2(box.top() >= 20 - 0.5, qPrintable(u"%1"_s.arg(box.top())));
                if (box.bottom() > 822 + 0.5) // the page number, centred below the text
                    QVERIFY(qAbs(box.center().x() - 275) < 20 && box.bottom() <= 842);
            }
        }
    }

    void headingsAreSetLargerThanTheText()
    {
        Written w(u"# 大見出し\n\n## 中見出し\n\n本文の一行。\n"_s);
        QVERIFY(w.result.ok);
        QPdfDocument doc;
        QCOMPARE(doc.load(w.path), QPdfDocument::Error::None);
        auto heightOf = [&](const QString& words) {
            const QString text = doc.getAllText(0).text();
            const int at = int(text.indexOf(words));
            return at < 0 ? 0.0
                          : doc.getSelectionAtIndex(0, at, int(words.size())).boundingRectangle().height();
        };
        const qreal body = heightOf(u"本文の一行。"_s);
        QVERIFY(body > 0);
        QVERIFY(heightOf(u"中見出し"_s) > 1.25 * body);
        QVERIFY(heightOf(u"大見出し"_s) > 1.6 * body);
    }

    // The PDF writer leaves colour glyphs blank on the page; they must still be seen.
    void emojiAreDrawnInColour()
    {
        auto colouredPixels = [](const QString& markdown) {
            Written w(markdown);
            QPdfDocument doc;
            if (!w.result.ok || doc.load(w.path) != QPdfDocument::Error::None)
                return -1;
            const QImage page = doc.render(0, QSize(550, 842) * 2).convertToFormat(QImage::Format_RGB32);
            int coloured = 0;
            for (int y = 0; y < page.height(); ++y) {
                for (int x = 0; x < page.width(); ++x)
                    coloured += QColor(page.pixel(x, y)).hsvSaturation() > 80;
            }
            return coloured;
        };
        QCOMPARE(colouredPixels(u"出席しました。\n"_s), 0);
        QVERIFY(colouredPixels(u"出席🐱🐦\n"_s) > 50);
    }

    void failedWriteLeavesTheOldFile_data()
    {
        QTest::addColumn<QString>("destination"); // relative to a temporary folder
        QTest::newRow("folder is a file") << u"plain-file/out.pdf"_s;
        QTest::newRow("destination is a folder") << u"folder"_s;
    }
    void failedWriteLeavesTheOldFile()
    {
        QFETCH(QString, destination);
        QTemporaryDir dir;
        QFile plain(dir.filePath(u"plain-file"_s));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep");
        plain.close();
        QVERIFY(QDir(dir.path()).mkdir(u"folder"_s));

        const MarkdownPdfResult result = MarkdownPdf::write(u"# x\n"_s, dir.filePath(destination), u"x"_s);
        QVERIFY(!result.ok);
        QVERIFY(!result.error.isEmpty());
        QVERIFY(plain.open(QIODevice::ReadOnly));
        QCOMPARE(plain.readAll(), QByteArray("keep"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{u"folder"_s, u"plain-file"_s}));
    }

    // The manual that the build made: every heading of its source can be found in it, and so
    // can the system's own texts that it quotes.
    void builtManualCarriesEveryHeading()
    {
        const QString pdf = QStringLiteral(OSTRELIN_BINARY_DIR) + u"/docs/Ostrelin.pdf"_s;
        QFile source(QStringLiteral(OSTRELIN_SOURCE_DIR) + u"/docs/manual.md"_s);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const Extracted manual = extract(pdf);
        QVERIFY2(manual.pages.size() >= 2, qPrintable(pdf));
        for (const QSizeF& size : manual.sizes)
            QCOMPARE(size, QSizeF(550, 842));
        const QString text = joined(manual.pages);

        int headings = 0;
        for (const QString& line : QString::fromUtf8(source.readAll()).split(u'\n')) {
            if (!line.startsWith(u'#'))
                continue;
            ++headings;
            const QString heading = withoutBlanks(QString(line).remove(QRegularExpression(u"^#+"_s)));
            QVERIFY2(text.contains(heading), qPrintable(heading));
        }
        QVERIFY(headings >= 10);
        for (const QString& quoted :
             {u"追加読込（テキストファイル）"_s, u"気になる用語(順不同)"_s, u"設定…"_s,
              u"添付マニュアルをお読みください"_s, u"出席🐱🐦"_s, u"すべてのディレクトリが読込可能です。"_s,
              u"読込権限のないディレクトリが検出されました。"_s,
              u"ディレクトリチェックの実行に失敗しました。"_s})
            QVERIFY2(text.contains(withoutBlanks(quoted)), qPrintable(quoted));
    }
};

QTEST_MAIN(MarkdownPdfTest)
#include "markdownpdf_test.moc"
