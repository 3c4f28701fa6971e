/*
 * Fills one page of rows per nextPage() call, walking the text from m_pos. Each source line takes
 * one of two ways: while only counting, a line of known one-row height just adds that height;
 * otherwise chunks of its display text go through a QTextLayout. m_pos moves on only past rows
 * already placed, so a call can return in the middle of a line and the next one resumes there.
 * paint() later draws the glyph runs a page kept; a page composed without glyphs has none to draw.
 */
#include "pdf/textpaginator.h"

#include "pdf/colourglyphs.h"
#include "pdf/onerowlines.h"
#include "pdf/pdfpagesetup.h"
#include "pdf/sourceline.h"

#include <QPaintEngine>
#include <QPainter>
#include <QTextLayout>

namespace {

// Characters handed to one QTextLayout. Large enough that ordinary lines take one pass, small
// enough that a megabyte without a line break costs no more memory than a page.
constexpr qsizetype kChunk = 4096;

qsizetype chunkLength(const QString& line, qsizetype offset)
{
    // Zero only when nothing is left of the line. The len > 1 test below keeps a cut from
    // shrinking a chunk to nothing, which would stall the caller's loop.
    qsizetype len = std::min(kChunk, line.size() - offset);
    // Never cut a surrogate pair in two.
    if (offset + len < line.size() && len > 1 && line.at(offset + len - 1).isHighSurrogate())
        --len;
    return len;
}

} // namespace

void ComposedPage::paint(QPainter& painter) const
{
    painter.setPen(Qt::black);
    // Only the PDF writer leaves colour glyphs blank; pictures of pages draw them themselves.
    const bool pdf = painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Pdf;
    for (const PlacedRow& row : rows) {
        for (const QGlyphRun& run : row.runs) {
            painter.drawGlyphRun(row.origin, run);
            if (pdf)
                drawColourGlyphs(painter, row.origin, run);
        }
    }
}

TextPaginator::TextPaginator(const QString& text, PageStart from, const QFont& font)
    : m_text(text)
    , m_font(font)
    , m_pos(from)
{
}

TextPaginator::~TextPaginator() = default;

void TextPaginator::setKeepGlyphs(bool keep)
{
    m_keepGlyphs = keep;
    m_oneRow = keep ? nullptr : OneRowLines::of(m_font, PdfPageSetup::textRect().width());
}

void TextPaginator::layOutRows(QTextLayout& layout)
{
    static const QTextOption option = PdfPageSetup::textOption();
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLeadingIncluded(true);
        row.setLineWidth(PdfPageSetup::textRect().width());
        // Every row sits at the layout's origin, since its place on the page is carried by
        // PlacedRow::origin alone; a y here would be added twice.
        row.setPosition(QPointF(0, 0));
    }
    layout.endLayout();
}

const QString& TextPaginator::displayLine(qsizetype start, qsizetype end)
{
    // The start alone identifies a line because m_text never changes. A long line is asked for
    // again on each page it spans, and this saves filtering it anew.
    if (m_cachedLine != start) {
        m_cachedLine = start;
        m_cachedText = SourceLine::displayText(QStringView(m_text).sliced(start, end - start));
    }
    return m_cachedText;
}

ComposedPage TextPaginator::nextPage()
{
    ComposedPage page{m_pos, {}};
    m_started = true;
    const QRectF area = PdfPageSetup::textRect();
    qreal y = 0;

    while (m_pos.line < m_text.size()) {
        const SourceLine source = SourceLine::at(m_text, m_pos.line);
        // The shortcut measures a whole line, so it is no use when a page resumes partway through
        // one.
        const std::optional<qreal> oneRow =
            m_oneRow && m_pos.offset == 0
                ? m_oneRow->rowHeight(QStringView(m_text).sliced(source.start, source.end - source.start),
                                      m_font)
                : std::nullopt;
        if (oneRow) {
            if (!page.rows.empty() && y + *oneRow > area.height())
                return page;
            page.rows.push_back(PlacedRow{area.topLeft() + QPointF(0, y), {}, {}});
            y += *oneRow;
        }
        const QString& line = oneRow ? QString() : displayLine(source.start, source.end);

        for (bool lineDone = bool(oneRow); !lineDone;) {
            const qsizetype chunkStart = m_pos.offset;
            const qsizetype len = chunkLength(line, chunkStart);
            const bool partial = chunkStart + len < line.size();

            QTextLayout layout(line.mid(chunkStart, len), m_font);
            layOutRows(layout);

            // The last row of a partial chunk may change once the text after it is known.
            const int settled =
                (partial && layout.lineCount() > 1) ? layout.lineCount() - 1 : layout.lineCount();
            for (int i = 0; i < settled; ++i) {
                const QTextLine row = layout.lineAt(i);
                // An empty page takes even a row taller than the area; otherwise m_pos would never
                // advance.
                if (!page.rows.empty() && y + row.height() > area.height())
                    return page;
                PlacedRow placed{area.topLeft() + QPointF(0, y), {}, {}};
                if (m_keepGlyphs) {
                    placed.text = layout.text().mid(row.textStart(), row.textLength());
                    placed.runs = row.glyphRuns();
                }
                page.rows.push_back(std::move(placed));
                y += row.height();
                // With rows of 80 characters, a first chunk of 4096 gives 51 full rows and one of
                // 16; 51 are settled and the next chunk starts at 4080.
                m_pos.offset = chunkStart + row.textStart() + row.textLength();
            }
            lineDone = !partial;
        }

        m_pos = {source.next, 0};
        // A form feed that ends the text opens no blank page: "a\f" is one page, "a\fb" two.
        if (source.pageBreak && m_pos.line < m_text.size())
            break;
    }
    return page;
}
