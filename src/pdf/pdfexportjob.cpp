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

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

// A long text is drawn as PDFs of about this many pages, a few at a time, and joined in order:
// small enough that the parts waiting to be joined take little memory, large enough that the copy
// of the glyphs it uses that each part embeds adds little to the file.
constexpr int kPagesPerPart = 128;

int partsFor(int pages)
{
    return std::max(1, (pages + kPagesPerPart / 2) / kPagesPerPart);
}

// The threads that draw parts: one per core, at most five. Each drawing thread holds about 2.2 MB
// of its own while it draws: Qt's font engines and FreeType face of the CJK font (some 1.15 MB; Qt
// keeps them per thread), its part of the PDF and zlib's state. Past five the threads gain little,
// since their layout takes turns at Qt's font database lock. A 10 MB log on 15 cores: 4 threads
// 0.78 s and 55 MB at the peak, 5 threads 0.65 s and 57 MB, 6 threads 0.60 s and 59.5 MB, 8
// threads 0.53 s and 63.5 MB.
int drawingThreads()
{
    return std::clamp(QThread::idealThreadCount(), 1, 5);
}

// Pages laid out ahead of the one being drawn, at most: enough to keep every thread busy, few
// enough that memory stays that of a few pages.
int pagesAhead(int threads)
{
    return 4 * threads + 4;
}

// QPdfWriter compresses every page through two buffers of 16 MiB that it takes and gives back page
// by page. glibc maps such a block apart the first time; once it is given back, glibc raises its
// thresholds to match, takes later ones from the heap of the thread that asks (a heap per drawing
// thread) and keeps up to 32 MiB free at the top of each heap before it gives any back. Whatever the
// pages' buffers and the allocations between them touched stayed in memory, some 1 MB a drawing
// thread. The thresholds are fixed instead, once, for the rest of the run: blocks up to 32 MiB come
// from the heaps, as the raised threshold had them (mapping and unmapping the buffers for every page
// made the drawing half as slow again: each unmapping stops every thread of the program), and free
// memory at the top of a heap goes back beyond 128 KiB, glibc's own first figure.
void keepHeapsSmall()
{
#ifdef __GLIBC__
    static std::once_flag once;
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
    });
#endif
}

// What the drawing threads' heaps hold free once the file is written goes back at once, rather
// than staying in the program's memory until the next export's peak.
void giveBackFreeMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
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
    keepHeapsSmall();
    struct GiveBack
    {
        ~GiveBack() { giveBackFreeMemory(); }
    } const giveBack;
    const QString title = QFileInfo(m_destination).completeBaseName();
    // One part is the file itself, written as it is drawn: no copy of it is held.
    const int pages = m_parts == 1 || QThread::idealThreadCount() == 1 ? 1 : m_breaks->count(cancel);
    if (pages == 0)
        return writePdfFile(
            m_destination, title, [](PdfPages&) { return false; }, wrapOutput);
    const int parts = m_parts > 0 ? std::min(m_parts, pages) : partsFor(pages);
    const int threads = m_parts > 0 ? std::min(parts, m_partThreads > 0 ? m_partThreads : layoutThreads() + 1)
                                    : std::min(parts, drawingThreads());
    const auto drawParts = [&](const std::function<bool(const QByteArray&)>& take) {
        std::mutex mutex;
        std::condition_variable changed;
        bool stop = false;
        int next = 0;   // the next part a thread takes up
        int handed = 0; // parts handed on to the file
        int pagesDrawn = 0;
        qsizetype charsDrawn = 0;
        std::map<int, QByteArray> done;
        const auto drawPart = [&](int p) {
            const int first = int(qint64(pages) * p / parts), end = int(qint64(pages) * (p + 1) / parts);
            PdfPart part(title);
            TextPaginator paginator(m_text, *m_breaks->startOf(first));
            qsizetype consumed = paginator.consumed();
            for (int index = first; index < end; ++index) {
                const ComposedPage page = paginator.nextPage();
                if (index > first)
                    part.pages().newPage();
                page.paint(part.pages().painter());
                for (const PlacedRow& row : page.rows)
                    part.pages().remap().addRow(row.text, row.runs);
                std::lock_guard lock(mutex);
                if (stop)
                    return;
                ++pagesDrawn;
                charsDrawn += paginator.consumed() - consumed;
                consumed = paginator.consumed();
                changed.notify_all();
            }
            // The fonts are embedded here, while this thread's fonts are still there.
            QByteArray bytes = part.finish();
            std::lock_guard lock(mutex);
            done.emplace(p, std::move(bytes));
            changed.notify_all();
        };
        // Each part is drawn on a thread of its own, which takes its fonts with it when it ends. A
        // thread's fonts that have embedded their glyphs in a finished part shape the same glyphs
        // with other advances afterwards (colour emoji beside right-to-left text: 3.75 pt instead
        // of 12.75 pt), so parts drawn one after another on one thread made a file that depended on
        // the number of cores. The threads are started from here, once those before have ended, so that each
        // takes up the malloc heap the one before left (threads of a pool starting them would each
        // hold a heap of their own besides).
        std::map<int, std::thread> drawing; // by part
        std::vector<int> ended;             // parts whose thread has drawn them
        int running = 0;
        const auto joinEnded = [&](std::unique_lock<std::mutex>& lock) {
            std::vector<int> toJoin;
            toJoin.swap(ended);
            lock.unlock();
            for (const int p : toJoin) {
                drawing[p].join();
                drawing.erase(p);
            }
            lock.lock();
        };
        const auto startParts = [&] {
            // At most one part drawn ahead per thread: the parts wait in memory.
            while (!stop && running < threads && next < parts && next < handed + 2 * threads) {
                const int p = next++;
                ++running;
                drawing.emplace(p, std::thread([&, p] {
                                    drawPart(p);
                                    std::lock_guard lock(mutex);
                                    --running;
                                    ended.push_back(p);
                                    changed.notify_all();
                                }));
            }
        };
        const auto end = [&](bool result) {
            {
                std::lock_guard lock(mutex);
                stop = true;
            }
            changed.notify_all();
            for (auto& [p, t] : drawing)
                t.join();
            return result;
        };

        // On the calling thread: the drawing threads, the progress, once per page, the cancel
        // between pages, and the parts into the file in order.
        int reported = 0;
        while (handed < parts) {
            std::unique_lock lock(mutex);
            while (!ended.empty())
                joinEnded(lock);
            startParts();
            changed.wait(lock, [&] { return pagesDrawn > reported || done.count(handed) || !ended.empty(); });
            const int drawnNow = pagesDrawn;
            const qsizetype chars = charsDrawn;
            QByteArray part;
            if (const auto it = done.find(handed); it != done.end()) {
                part = std::move(it->second);
                done.erase(it);
            }
            lock.unlock();
            for (; reported < drawnNow; ++reported) {
                if (cancel && cancel->load())
                    return end(false);
                if (progress)
                    progress(chars, m_text.size());
            }
            if (!part.isNull()) {
                if (!take(part))
                    return end(false);
                std::lock_guard relock(mutex);
                ++handed;
            }
        }
        return end(true);
    };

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
    if (parts == 1)
        return writePdfFile(m_destination, title, drawPages, wrapOutput);
    return writePdfFileFromParts(m_destination, title, drawParts, drawPages, wrapOutput);
}
