#include "pdf/markdownpdf.h"

#include "pdf/colourglyphs.h"
#include "pdf/pdffile.h"
#include "pdf/pdfpagesetup.h"
#include "pdf/tounicoderemap.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// The pages of the program's own exports.
constexpr qreal pageWidth = PdfPageSetup::width;
constexpr qreal pageHeight = PdfPageSetup::height;
constexpr qreal margin = PdfPageSetup::margin;
constexpr qreal bodyWidth = PdfPageSetup::textRect().width();
constexpr qreal bodyHeight = PdfPageSetup::textRect().height();
constexpr qreal bodyPoints = 10.5;

QFont textFont(const QStringList& families, qreal points)
{
    QFont f;
    f.setFamilies(families);
    f.setPointSizeF(points);
    // As in the exports: unhinted outlines keep fractional advances, and without shaping no
    // Latin ligature reaches the text layer (a "fi" glyph would be extracted as U+FB01).
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setStyleStrategy(QFont::PreferNoShaping);
    return f;
}

// Emoji come from the colour font, so that every emoji of a button's label looks alike.
QStringList bodyFamilies()
{
    return {u"Noto Sans CJK JP"_s, u"IPAexGothic"_s, u"Noto Color Emoji"_s, u"sans-serif"_s};
}
QStringList codeFamilies()
{
    return {u"Noto Sans Mono CJK JP"_s, u"Noto Color Emoji"_s, u"monospace"_s};
}

// Applies `change` to the character format of every fragment in `block` that `wanted` picks.
// The ranges are gathered first: setting a format may merge the fragments being walked.
void changeFragments(QTextDocument& doc, const QTextBlock& block,
                     const std::function<bool(const QTextCharFormat&)>& wanted,
                     const std::function<QTextCharFormat(QTextCharFormat)>& change)
{
    QList<std::pair<int, int>> ranges;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (wanted(it.fragment().charFormat()))
            ranges.append({it.fragment().position(), it.fragment().length()});
    }
    QTextCursor cursor(&doc);
    for (const auto& [position, length] : ranges) {
        cursor.setPosition(position);
        cursor.setPosition(position + length, QTextCursor::KeepAnchor);
        cursor.setCharFormat(change(cursor.charFormat()));
    }
}

// The reader sizes headings relative to the default font; a size in points needs that relative
// size gone, as it would win over any size set beside it.
QTextCharFormat headingFormat(QTextCharFormat format, qreal points)
{
    format.clearProperty(QTextFormat::FontSizeAdjustment);
    format.setFontPointSize(points);
    format.setFontWeight(QFont::Bold);
    return format;
}

QTextCharFormat codeFormat(QTextCharFormat format)
{
    format.setFontFamilies(codeFamilies());
    format.setFontPointSize(bodyPoints - 1);
    return format;
}

void styleTables(QTextFrame* frame)
{
    for (QTextFrame* child : frame->childFrames()) {
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            QTextTableFormat format = table->format();
            format.setBorderCollapse(true);
            format.setBorder(1);
            format.setBorderBrush(QColor(0x99, 0x99, 0x99));
            format.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
            format.setCellPadding(3);
            format.setCellSpacing(0);
            format.setTopMargin(4);
            format.setBottomMargin(8);
            format.setHeaderRowCount(1); // repeated at the top of a page the table continues on
            table->setFormat(format);
            for (int column = 0; column < table->columns(); ++column) {
                QTextTableCell cell = table->cellAt(0, column);
                QTextCharFormat shade = cell.format();
                shade.setBackground(QColor(0xee, 0xee, 0xee));
                cell.setFormat(shade);
            }
        }
        styleTables(child);
    }
}

// Sizes and spacing for what the Markdown reader leaves at its defaults: a quiet page with
// clear headings and Japanese lines given room to breathe.
void style(QTextDocument& doc)
{
    static constexpr qreal headingPoints[] = {0, 20, 14.5, 12, 11, 10.5, 10.5};
    static constexpr qreal headingAbove[] = {0, 0, 16, 10, 8, 8, 8};
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat format = block.blockFormat();
        const int level = qBound(0, format.headingLevel(), 6);
        if (level > 0) {
            format.setTopMargin(headingAbove[level]);
            format.setBottomMargin(level == 1 ? 10 : 5);
            QTextCursor(block).setBlockCharFormat(headingFormat(block.charFormat(), headingPoints[level]));
            changeFragments(
                doc, block, [](const QTextCharFormat&) { return true; },
                [&](const QTextCharFormat& f) { return headingFormat(f, headingPoints[level]); });
        } else if (format.hasProperty(QTextFormat::BlockCodeLanguage)) {
            format.setBackground(QColor(0xf3, 0xf3, 0xf3));
            format.setLeftMargin(format.leftMargin() + 8);
            format.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
        } else if (QTextCursor(block).currentTable()) {
            format.setLineHeight(125, QTextBlockFormat::ProportionalHeight);
        } else {
            format.setLineHeight(150, QTextBlockFormat::ProportionalHeight);
            if (!block.textList())
                format.setBottomMargin(4);
        }
        QTextCursor(block).setBlockFormat(format);
        // Inline code and code blocks in a monospaced face that has the Japanese glyphs too.
        changeFragments(
            doc, block, [](const QTextCharFormat& f) { return f.fontFixedPitch(); }, codeFormat);
    }
    styleTables(doc.rootFrame());
}

// Where a block's layout sits in the document (its lines are placed relative to it), measured
// from the top left of the first page's text area; inside a table too.
QPointF layoutOrigin(const QTextDocument& doc, const QTextBlock& block)
{
    return doc.documentLayout()->blockBoundingRect(block).topLeft();
}

qreal lineTop(const QTextDocument& doc, const QTextBlock& block, const QTextLine& line)
{
    return layoutOrigin(doc, block).y() + line.y();
}

// Lines never straddle a page; one that starts on a boundary belongs to the page below it.
int pageOf(qreal y)
{
    return int(std::floor((y + 0.5) / bodyHeight));
}

int pageOfBlockStart(const QTextDocument& doc, const QTextBlock& block)
{
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return pageOf(layoutOrigin(doc, block).y());
    return pageOf(lineTop(doc, block, layout->lineAt(0)));
}

int pageOfBlockEnd(const QTextDocument& doc, const QTextBlock& block)
{
    const QTextLayout* layout = block.layout();
    if (!layout || layout->lineCount() == 0)
        return pageOfBlockStart(doc, block);
    return pageOf(lineTop(doc, block, layout->lineAt(layout->lineCount() - 1)));
}

// Whether a block has to start on a new page: a heading left alone at the foot of a page goes with
// what it introduces, and a paragraph that a page boundary would cut goes whole. The layout draws
// every line of a block on each page that the block touches, cut off at the page's edge, so a cut
// paragraph would show a sliver of itself at the top of the next page and leave its lines twice
// in the text layer. Table cells stay where the table puts them; a paragraph longer than half a
// page is cut as it comes.
bool startsNewPage(const QTextDocument& doc, const QTextBlock& block)
{
    const QTextBlockFormat format = block.blockFormat();
    if (format.pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore)
        return false;
    if (format.headingLevel() > 0) {
        const QTextBlock next = block.next();
        return next.isValid() && pageOfBlockStart(doc, block) != pageOfBlockStart(doc, next);
    }
    if (QTextCursor(block).currentTable())
        return false;
    return pageOfBlockStart(doc, block) != pageOfBlockEnd(doc, block) &&
           doc.documentLayout()->blockBoundingRect(block).height() < bodyHeight / 2;
}

// Where the layout ends a table, its bottom margin included. It reports a table's frame from the
// first cell down, so the end is read off the empty block that follows every table: the layout
// tucks that block into the table's foot, its bottom on the table's last point. A block with text
// would be laid out below the table instead.
qreal tableEnd(const QTextDocument& doc, const QTextTable* table)
{
    const QTextBlock after = doc.findBlock(table->lastPosition() + 1);
    const QRectF rect = doc.documentLayout()->blockBoundingRect(after);
    return after.length() == 1 ? rect.bottom() : rect.top();
}

int pageOfLastRow(const QTextDocument& doc, const QTextTable* table)
{
    int page = 0;
    for (int column = 0; column < table->columns(); ++column) {
        const QTextTableCell cell = table->cellAt(table->rows() - 1, column);
        page = std::max(page, pageOfBlockStart(doc, cell.firstCursorPosition().block()));
    }
    return page;
}

// Whether the table that ends with `block` reaches a page that none of its rows is on. The layout
// draws a table's header again at the top of every page that the table reaches after its first,
// and a table reaches a page when its end lies on it, the page's top edge included: a last row at
// the foot of a page, with the bottom margin under it or with its border right on the edge, would
// have the header drawn on the next page with no row under it and over what follows the table.
bool reachesAPageWithoutRows(const QTextDocument& doc, const QTextBlock& block)
{
    const QTextTable* table = QTextCursor(block).currentTable();
    if (!table || table->lastCursorPosition().block() != block)
        return false;
    // Shortened by as much as its cell padding, a table is left as it is: its end would move into
    // its last row.
    if (table->format().bottomMargin() <= -table->format().cellPadding())
        return false;
    return int(std::floor(tableEnd(doc, table) / bodyHeight)) > pageOfLastRow(doc, table);
}

// Moves headings and short paragraphs to the next page where a page boundary would part or cut
// them, and shortens a table's foot where the table would reach a page that it has no row on.
void keepTogether(QTextDocument& doc)
{
    for (int round = 0; round < 256; ++round) {
        // The layout goes on lazily after a change, and a block it has not reached yet reports a
        // place that is not its own, so a heading would be judged where it is not and the
        // document's page count stop short of its end. Counting the pages lays it all out.
        doc.pageCount();
        bool moved = false;
        for (QTextBlock block = doc.begin(); block.isValid() && !moved; block = block.next()) {
            if (reachesAPageWithoutRows(doc, block)) {
                // Such a table gives up its bottom margin, and then a pixel more at a time until it
                // ends on its last row's page; what follows it starts the next page anyway.
                QTextTable* table = QTextCursor(block).currentTable();
                QTextTableFormat format = table->format();
                format.setBottomMargin(std::min<qreal>(0, format.bottomMargin() - 1));
                table->setFormat(format);
                moved = true;
                continue;
            }
            if (!startsNewPage(doc, block))
                continue;
            // A paragraph that moves takes its heading along.
            QTextBlock first = block;
            const QTextBlock previous = block.previous();
            if (previous.isValid() && previous.blockFormat().headingLevel() > 0 &&
                !(previous.blockFormat().pageBreakPolicy() & QTextFormat::PageBreak_AlwaysBefore))
                first = previous;
            QTextBlockFormat format = first.blockFormat();
            format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
            QTextCursor(first).setBlockFormat(format);
            moved = true; // everything below it moved: measure again
        }
        if (!moved)
            return;
    }
}

// A numbered list's item text is drawn before the item, in the block's font, so its glyphs
// are met first. Bullets are drawn as shapes and have none.
void recordListNumber(const QTextBlock& block, QPaintDevice* device, ToUnicodeRemap& remap)
{
    const QTextList* list = block.textList();
    if (!list || list->itemNumber(block) < 0)
        return;
    switch (list->format().style()) {
    case QTextListFormat::ListDisc:
    case QTextListFormat::ListCircle:
    case QTextListFormat::ListSquare:
    case QTextListFormat::ListStyleUndefined:
        return;
    default:
        break;
    }
    QTextLayout number(list->itemText(block), block.charFormat().font(), device);
    number.beginLayout();
    number.createLine();
    number.endLayout();
    remap.addRow(number.text(), number.glyphRuns());
}

// Calls `visit` for every line on `page`, in the order the layout draws them.
void forEachLineOn(const QTextDocument& doc, int page,
                   const std::function<void(const QTextBlock&, int, const QTextLine&)>& visit)
{
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (pageOf(lineTop(doc, block, line)) == page)
                visit(block, i, line);
        }
    }
}

// Tells the text layer's fixer about every line of one page in drawing order: QPdfWriter numbers
// a font's glyphs in the order it first meets them.
void recordPage(const QTextDocument& doc, int page, QPaintDevice* device, ToUnicodeRemap& remap)
{
    forEachLineOn(doc, page, [&](const QTextBlock& block, int index, const QTextLine& line) {
        if (index == 0)
            recordListNumber(block, device, remap);
        remap.addRow(QStringView(block.text()).mid(line.textStart(), line.textLength()), line.glyphRuns());
    });
}

void drawPage(QPainter& painter, const QTextDocument& doc, int page)
{
    painter.save();
    painter.translate(margin, margin - page * bodyHeight);
    QAbstractTextDocumentLayout::PaintContext context;
    // Half a point inside the page at both edges: the layout draws whatever touches the clip, so a
    // line that starts right on the edge below would be drawn here as well as on the next page,
    // and a line or a table's border that ends right on the edge above would be drawn again at the
    // top of this page.
    context.clip = QRectF(0, page * bodyHeight + 0.5, bodyWidth, bodyHeight - 1);
    context.palette.setColor(QPalette::Text, Qt::black);
    doc.documentLayout()->draw(&painter, context);
    forEachLineOn(doc, page, [&](const QTextBlock& block, int, const QTextLine& line) {
        for (const QGlyphRun& run : line.glyphRuns())
            drawColourGlyphs(painter, layoutOrigin(doc, block), run);
    });
    painter.restore();
}

void drawPageNumber(QPainter& painter, int page, int pages, ToUnicodeRemap& remap)
{
    QTextLayout number(u"%1 / %2"_s.arg(page + 1).arg(pages), textFont(bodyFamilies(), 8), painter.device());
    number.beginLayout();
    const QTextLine line = number.createLine();
    number.endLayout();
    const QPointF origin((pageWidth - line.naturalTextWidth()) / 2,
                         pageHeight - margin / 2 - line.ascent() + 2);
    painter.setPen(Qt::darkGray);
    for (const QGlyphRun& run : line.glyphRuns())
        painter.drawGlyphRun(origin, run);
    remap.addRow(number.text(), line.glyphRuns());
}

void setUp(QTextDocument& doc, QPaintDevice* device, const QString& markdown)
{
    doc.setDefaultFont(textFont(bodyFamilies(), bodyPoints));
    doc.setDocumentMargin(0);
    QTextOption option;
    // Japanese has no blanks between words: break anywhere when a word does not fit.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    doc.setDefaultTextOption(option);
    // Read and styled before the document has a layout: a layout would lay a table out again for
    // every cell that is read or styled.
    doc.setMarkdown(markdown);
    style(doc);
    doc.documentLayout()->setPaintDevice(device); // lay out in points, as the page is drawn
    doc.setPageSize(QSizeF(bodyWidth, bodyHeight));
    keepTogether(doc);
}

} // namespace

MarkdownPdfResult MarkdownPdf::write(const QString& markdown, const QString& destination,
                                     const QString& title)
{
    MarkdownPdfResult result;
    const ExportResult written = writePdfFile(destination, title, [&](PdfPages& pages) {
        QTextDocument doc;
        setUp(doc, pages.device(), markdown);
        result.pages = doc.pageCount();
        for (int page = 0; page < result.pages && !pages.failed(); ++page) {
            if (page > 0)
                pages.newPage();
            recordPage(doc, page, pages.device(), pages.remap());
            drawPage(pages.painter(), doc, page);
            drawPageNumber(pages.painter(), page, result.pages, pages.remap());
        }
        return true;
    });
    result.ok = written.status == ExportResult::Written;
    result.error = written.error;
    return result;
}

QList<MarkdownPdfLine> MarkdownPdf::lines(const QString& markdown)
{
    // Measured on a PDF writer at the pages' resolution, as write() measures; it never draws.
    QBuffer nowhere;
    QPdfWriter writer(&nowhere);
    writer.setResolution(72);
    QTextDocument doc;
    setUp(doc, &writer, markdown);
    QList<MarkdownPdfLine> placed;
    for (int page = 0; page < doc.pageCount(); ++page) {
        forEachLineOn(doc, page, [&](const QTextBlock& block, int, const QTextLine& line) {
            const QPointF origin = layoutOrigin(doc, block) - QPointF(0, page * bodyHeight);
            // The line's full height, as the layout fits it on the page, and the width of its text.
            const QRectF box(line.x(), line.y(), line.naturalTextWidth(), line.height());
            placed.append(
                {page, box.translated(origin), block.text().mid(line.textStart(), line.textLength())});
        });
    }
    return placed;
}
