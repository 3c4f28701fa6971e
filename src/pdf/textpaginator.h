#pragma once

#include "pdf/pdfpagesetup.h"

#include <QFont>
#include <QGlyphRun>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTextOption>

#include <memory>
#include <vector>

class OneRowLines;
class QPainter;
class QTextLayout;

// Where a page begins: the start of a source line in the text, and how far into that line's
// display text (see SourceLine::displayText) the page's first row begins.
struct PageStart
{
    qsizetype line = 0;
    qsizetype offset = 0;
    friend bool operator==(const PageStart&, const PageStart&) = default;
};

// One wrapped row placed on a page: its glyphs and the characters they show.
struct PlacedRow
{
    QPointF origin; // top-left of the row, in page points
    QString text;
    QList<QGlyphRun> runs;
};

struct ComposedPage
{
    PageStart start;
    std::vector<PlacedRow> rows;

    // Black text on the page as it is; the caller fills the background.
    void paint(QPainter& painter) const;
};

// Lays a text out on pages one page at a time, so that memory stays proportional to a page and
// not to the text: a 100,000-line log is never held as one document. Rows are wrapped to the
// text width; a source line too long for one layout is laid out in chunks, each chunk starting
// again at the first row that the previous one could not settle, so wrapping is the same as if the
// whole line had been laid out at once.
class TextPaginator
{
public:
    explicit TextPaginator(const QString& text, PageStart from = {},
                           const QFont& font = PdfPageSetup::font());
    ~TextPaginator();

    // Without glyphs the pages only tell where they break: enough to count them, and cheaper. A line
    // that certainly fits in one row is then not laid out at all (OneRowLines).
    void setKeepGlyphs(bool keep);

    // Lays `layout` out in rows of the page's text width, as every page is laid out.
    static void layOutRows(QTextLayout& layout);

    // The empty text still has one (blank) page.
    bool hasNextPage() const { return !m_started || m_pos.line < m_text.size(); }
    ComposedPage nextPage();
    // Goes on from `from` as if the pages before it had been laid out here.
    void resumeAt(PageStart from)
    {
        m_pos = from;
        m_started = true;
    }

    PageStart position() const { return m_pos; }
    // How far into the source text the pages reach, for progress.
    qsizetype consumed() const { return m_pos.line + m_pos.offset; }

private:
    const QString& displayLine(qsizetype start, qsizetype end);

    const QString m_text;
    const QFont m_font;
    PageStart m_pos;
    bool m_started = false;
    bool m_keepGlyphs = true;
    std::shared_ptr<OneRowLines> m_oneRow; // while counting

    qsizetype m_cachedLine = -1;
    QString m_cachedText;
};
