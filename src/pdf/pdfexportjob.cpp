/*
 * Lays one text out into pages for three uses: counting them, drawing one as a preview and writing
 * them all to a PDF. Counting and previews share an index of page starts that grows on demand
 * under a lock, and a preview then lays out just its own page again from the stored start. Writing
 * runs a paginator of its own from the top and leaves that index alone.
 */
#include "pdf/pdfexportjob.h"

#include "pdf/pdffile.h"
#include "pdf/pdfpagesetup.h"
#include "pdf/textpaginator.h"
#include "pdf/tounicoderemap.h"

#include <QFileInfo>
#include <QMutex>
#include <QPainter>

#include <optional>
#include <vector>

// Where each page begins, found page by page as far as anyone has asked. The lock is taken
// per page, so a preview need not wait for a count running on another thread.
struct PdfExportJob::PageIndex
{
    explicit PageIndex(const QString& text)
        : paginator(text)
    {
        // The pages laid out here are dropped and only their starts kept, so nothing is needed for
        // painting them.
        paginator.setKeepGlyphs(false);
    }

    std::optional<PageStart> startOf(int index, const std::atomic<bool>* cancel)
    {
        // Each turn adds at most one start. With two known, index 4 takes three turns to add
        // starts 2, 3 and 4, and a fourth to return.
        for (;;) {
            QMutexLocker lock(&mutex);
            if (index < int(starts.size()))
                return starts[size_t(index)];
            if (!paginator.hasNextPage() || (cancel && cancel->load()))
                return std::nullopt;
            // Read before nextPage(), which moves the paginator on.
            starts.push_back(paginator.position());
            paginator.nextPage();
        }
    }

    int knownCount(const std::atomic<bool>* cancel)
    {
        for (int i = 0;; ++i) {
            if (!startOf(i, cancel)) {
                // No start means the end or a cancel. Pages still left mean a cancel, so the
                // partial count is withheld; a cancel after the last page still gives the full
                // count.
                QMutexLocker lock(&mutex);
                return paginator.hasNextPage() ? 0 : int(starts.size());
            }
        }
    }

    QMutex mutex;
    TextPaginator paginator;
    std::vector<PageStart> starts;
};

PdfExportJob::PdfExportJob(QString sourceText, QString destination)
    : m_text(std::move(sourceText))
    , m_destination(std::move(destination))
    , m_index(std::make_unique<PageIndex>(m_text))
{
}

PdfExportJob::~PdfExportJob() = default;

QSizeF PdfExportJob::pageSizePoints()
{
    return PdfPageSetup::pageSize();
}

int PdfExportJob::pageCount(const std::atomic<bool>* cancel) const
{
    return m_index->knownCount(cancel);
}

QImage PdfExportJob::renderPage(int index, QSize pixels) const
{
    // A negative index must stop here: startOf() would take it as already known and read outside
    // the vector.
    const std::optional<PageStart> start = index >= 0 ? m_index->startOf(index, nullptr) : std::nullopt;
    if (!start || pixels.isEmpty())
        return {};
    QImage image(pixels, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(pixels.width() / PdfPageSetup::width, pixels.height() / PdfPageSetup::height);
    TextPaginator(m_text, *start).nextPage().paint(painter);
    return image;
}

ExportResult PdfExportJob::write(const ProgressFn& progress, const std::atomic<bool>* cancel,
                                 const OutputWrapper& wrapOutput) const
{
    const auto drawPages = [&](PdfPages& pages) {
        TextPaginator paginator(m_text);
        for (bool first = true; paginator.hasNextPage() && !pages.failed(); first = false) {
            if (cancel && cancel->load())
                return false;
            const ComposedPage page = paginator.nextPage();
            if (!first)
                pages.newPage();
            page.paint(pages.painter());
            for (const PlacedRow& row : page.rows)
                pages.remap().addRow(row.text, row.runs);
            if (progress)
                progress(paginator.consumed(), m_text.size());
        }
        // A failed output also ends up here, since false would report a cancel; writePdfFile()
        // asks the device about failures itself.
        return true;
    };
    return writePdfFile(m_destination, QFileInfo(m_destination).completeBaseName(), drawPages, wrapOutput);
}
