#pragma once

#include <QList>
#include <QRectF>
#include <QString>

// The manual's typesetting: a Markdown document (headings, paragraphs, lists, tables, code
// blocks) laid out on the pages that the program's own exports use, 550 × 842 pt with 20 pt
// margins and a page number at the foot, written as one PDF. Its text layer names every glyph
// by the character the document used, so Japanese copied out of the manual comes back as
// written. Works without widgets.
struct MarkdownPdfResult
{
    bool ok = false;
    int pages = 0;
    QString error; // set when !ok
};

// One line of text where the typesetting puts it: its page (from 0) and its box there, in points
// from the top left of the page's text area.
struct MarkdownPdfLine
{
    int page = 0;
    QRectF box;
    QString text;
};

namespace MarkdownPdf {

// Writes `markdown` to `destination` through a temporary file: an existing file is replaced only
// by a complete new one. `title` goes into the document's information.
MarkdownPdfResult write(const QString& markdown, const QString& destination, const QString& title);

// The lines of `markdown` in the order they are drawn, laid out as write() lays them out but
// without writing a file: what the page breaks of a written manual are checked against.
QList<MarkdownPdfLine> lines(const QString& markdown);

} // namespace MarkdownPdf
