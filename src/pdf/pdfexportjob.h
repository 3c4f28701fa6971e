#pragma once

#include "pdf/exportresult.h"
#include "pdf/pdffile.h"

#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

class QIODevice;

// Export of one text to one PDF file: pages of 550 × 842 pt with 20 pt margins, black text in a
// Japanese-capable font on white, as many pages as the text needs. The text is laid out and
// written a few pages at a time, so a huge log costs memory for those pages, not for the document.
//
// How text becomes pages:
//  - LF, CR, CR LF, VT, NEL, U+2028 and U+2029 end a line; a break at the very end opens no
//    further line, and the empty text is one blank page.
//  - A form feed ends the line and the page: what follows starts on a new page (a form feed
//    with nothing after it adds no page).
//  - Rows wrap at word boundaries, or anywhere in text without blanks such as Japanese.
//  - Tabs advance to the next stop, every 28 pt.
//  - Other control characters (C0, DEL, C1) draw nothing and take no room.
//  - Characters the main font lacks (emoji, rare signs) come from Qt's font fallback; colour
//    emoji fonts may leave a blank where the emoji would be.
//  - The PDF's text layer gives back the characters of the text, so copying or pdftotext of
//    the file returns 月 and not the radical ⽉ that shares its glyph (see ToUnicodeRemap).
//
// Everything here works without widgets and may run on a worker thread. pageCount(), renderPage()
// and write() may be called from several threads at once (a dialog counts pages on a worker while
// it paints previews). Where the pages break is found once per job: the count the confirmation
// shows leaves the breaks for the export, and pages that an earlier job of the run laid out from
// the same text are not laid out again (PageBreakCache). write() draws a long text as several
// PDFs at once, one per core, and joins them into the file (PdfJoin).
class PageBreakCache;
class PageBreaks;

class PdfExportJob
{
public:
    // done/total measure the source text in characters.
    using ProgressFn = std::function<void(qint64 done, qint64 total)>;
    using OutputWrapper = PdfOutputWrapper;

    // `cache` (none: every page is laid out) is shared with the other jobs of the run by default.
    PdfExportJob(QString sourceText, QString destination, PageBreakCache* cache = defaultCache());
    ~PdfExportJob();
    PdfExportJob(const PdfExportJob&) = delete;
    PdfExportJob& operator=(const PdfExportJob&) = delete;

    const QString& sourceText() const { return m_text; }
    const QString& destination() const { return m_destination; }
    static QSizeF pageSizePoints();

    // Lays the whole text out once (cached) and tells how many pages it fills; at least 1.
    // Returns 0 when `cancel` was raised first.
    int pageCount(const std::atomic<bool>* cancel = nullptr) const;

    // Page `index` drawn on white at `pixels`, for a preview; a null image past the last page.
    QImage renderPage(int index, QSize pixels) const;

    // Test seam: called before each page whose break has to be found by laying it out.
    void setLayoutHook(std::function<void(int index)> hook);
    // Test seam: how many parts write() draws (0: as a long text needs), on at most how many
    // threads at once (0: one per core).
    void setParts(int parts, int threads = 0)
    {
        m_parts = parts;
        m_partThreads = threads;
    }

    // Writes the PDF through writePdfFile (atomic, the folder created when missing). `progress`
    // and `cancel` are used from the calling thread, between pages.
    ExportResult write(const ProgressFn& progress = {}, const std::atomic<bool>* cancel = nullptr,
                       const OutputWrapper& wrapOutput = {}) const;

    static PageBreakCache* defaultCache();

private:
    const QString m_text;
    const QString m_destination;
    const std::unique_ptr<PageBreaks> m_breaks;
    int m_parts = 0;
    int m_partThreads = 0;
};
