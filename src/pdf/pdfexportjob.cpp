#include "pdf/pdfexportjob.h"

#include "pdf/pagebreaks.h"
#include "pdf/pdffile.h"
#include "pdf/pdfpagesetup.h"
#include "pdf/textpaginator.h"
#include "pdf/tounicoderemap.h"

#include <QFileInfo>
#include <QPainter>
#include <QThread>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// A page laid out with its glyphs, ready to be drawn, and what its rows tell the text layer.
struct LaidOutPage
{
    ComposedPage page;
    std::vector<ToUnicodeRemap::RowUse> uses;
    qsizetype consumed = 0;
};

// Pages are laid out on these threads besides the one that writes: one per core, since drawing
// into the file (QPdfWriter, its compression) takes one core of its own.
int layoutThreads()
{
    return std::clamp(QThread::idealThreadCount() - 1, 1, 7);
}

// Pages laid out ahead of the one being drawn, at most: enough to keep every thread busy, few
// enough that memory stays that of a few pages.
int pagesAhead(int threads)
{
    return 4 * threads + 4;
}

// Lays out the pages of a job on worker threads, ahead of the thread that draws them; pages come
// out in order, whichever thread laid them out. The threads must outlive the PDF writer's end:
// it embeds the fonts of the glyphs they laid out, and a thread's fonts go with it.
class PagePipeline
{
public:
    PagePipeline(const QString& text, PageBreaks& breaks)
        : m_text(text)
        , m_breaks(breaks)
    {
    }

    void start()
    {
        const int threads = layoutThreads();
        m_ahead = pagesAhead(threads);
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([this] { work(); });
    }

    ~PagePipeline()
    {
        stop();
        {
            std::lock_guard lock(m_mutex);
            m_exit = true;
        }
        m_changed.notify_all();
        for (std::thread& t : m_threads)
            t.join();
    }

    // No more pages are laid out; the threads stay until the pipeline goes.
    void stop()
    {
        m_quit = true;
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
    }

    // Page `index`, once laid out; nothing past the last page. Pages are asked for in order.
    std::optional<LaidOutPage> take(int index)
    {
        std::unique_lock lock(m_mutex);
        m_taken = index;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_done.count(index) > 0 || m_end <= index; });
        const auto it = m_done.find(index);
        if (it == m_done.end())
            return std::nullopt;
        LaidOutPage page = std::move(it->second);
        m_done.erase(it);
        return page;
    }

private:
    void work()
    {
        for (;;) {
            int index = 0;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] {
                    return m_exit || (!m_stop && m_next < m_end && m_next < m_taken + m_ahead);
                });
                if (m_exit)
                    return;
                index = m_next++;
            }
            const std::optional<PageStart> start = m_breaks.startOf(index, &m_quit);
            if (!start) {
                std::lock_guard lock(m_mutex);
                m_end = std::min(m_end, index);
                m_changed.notify_all();
                continue;
            }
            TextPaginator paginator(m_text, *start);
            LaidOutPage out{paginator.nextPage(), {}, paginator.consumed()};
            out.uses.reserve(out.page.rows.size());
            for (const PlacedRow& row : out.page.rows)
                out.uses.push_back(ToUnicodeRemap::rowUse(row.text, row.runs));
            std::lock_guard lock(m_mutex);
            m_done.emplace(index, std::move(out));
            m_changed.notify_all();
        }
    }

    const QString& m_text;
    PageBreaks& m_breaks;
    int m_ahead = 0;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_stop = false;                         // no more pages
    bool m_exit = false;                         // the threads end
    int m_next = 0;                              // the next page a thread takes up
    int m_taken = 0;                             // the page the writer waits for or draws
    int m_end = std::numeric_limits<int>::max(); // no page from here on
    std::map<int, LaidOutPage> m_done;
    std::vector<std::thread> m_threads;
};

} // namespace

PdfExportJob::PdfExportJob(QString sourceText, QString destination, PageBreakCache* cache)
    : m_text(std::move(sourceText))
    , m_destination(std::move(destination))
    , m_breaks(std::make_unique<PageBreaks>(m_text, cache))
{
}

PdfExportJob::~PdfExportJob() = default;

PageBreakCache* PdfExportJob::defaultCache()
{
    return &PageBreakCache::ofThisRun();
}

QSizeF PdfExportJob::pageSizePoints()
{
    return PdfPageSetup::pageSize();
}

void PdfExportJob::setLayoutHook(std::function<void(int index)> hook)
{
    m_breaks->setLayoutHook(std::move(hook));
}

int PdfExportJob::pageCount(const std::atomic<bool>* cancel) const
{
    return m_breaks->count(cancel);
}

QImage PdfExportJob::renderPage(int index, QSize pixels) const
{
    const std::optional<PageStart> start = index >= 0 ? m_breaks->startOf(index, nullptr) : std::nullopt;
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
    PagePipeline pipeline(m_text, *m_breaks);
    const auto drawPages = [&](PdfPages& pages) {
        pipeline.start();
        for (int index = 0; !pages.failed(); ++index) {
            if (cancel && cancel->load()) {
                pipeline.stop();
                return false;
            }
            std::optional<LaidOutPage> laidOut = pipeline.take(index);
            if (!laidOut)
                break;
            if (index > 0)
                pages.newPage();
            laidOut->page.paint(pages.painter());
            for (const ToUnicodeRemap::RowUse& use : laidOut->uses)
                pages.remap().add(use);
            if (progress)
                progress(laidOut->consumed, m_text.size());
        }
        pipeline.stop();
        return true;
    };
    return writePdfFile(m_destination, QFileInfo(m_destination).completeBaseName(), drawPages, wrapOutput);
}
