#include "pdfexportjob.h"

#include "pdfpagesetup.h"
#include "pdftaildevice.h"
#include "textpaginator.h"
#include "tounicoderemap.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;

// Where each page begins, found page by page as far as anyone has asked. The lock is taken
// per page, so a preview need not wait for a count running on another thread.
struct PdfExportJob::PageIndex {
    explicit PageIndex(const QString& text) : paginator(text) { paginator.setKeepGlyphs(false); }

    std::optional<PageStart> startOf(int index, const std::atomic<bool>* cancel)
    {
        for (;;) {
            QMutexLocker lock(&mutex);
            if (index < int(starts.size()))
                return starts[size_t(index)];
            if (!paginator.hasNextPage() || (cancel && cancel->load()))
                return std::nullopt;
            starts.push_back(paginator.position());
            paginator.nextPage();
        }
    }

    int knownCount(const std::atomic<bool>* cancel)
    {
        for (int i = 0;; ++i) {
            if (!startOf(i, cancel)) {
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
    : m_text(std::move(sourceText)), m_destination(std::move(destination)),
      m_index(std::make_unique<PageIndex>(m_text))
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

namespace {

bool ensureFolder(const QString& path)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    return folder.exists() || QDir().mkpath(folder.absolutePath());
}

void setUpWriter(QPdfWriter& writer, const QString& destination)
{
    writer.setPageSize(QPageSize(PdfPageSetup::pageSize(), QPageSize::Point, QString(), QPageSize::ExactMatch));
    writer.setPageMargins(QMarginsF(), QPageLayout::Point); // the margins are laid out by TextPaginator
    writer.setResolution(72);                               // one device unit is one point
    writer.setTitle(QFileInfo(destination).completeBaseName());
    writer.setCreator(u"Ostrelin"_s);
}

} // namespace

ExportResult PdfExportJob::write(const ProgressFn& progress, const std::atomic<bool>* cancel,
                                 const OutputWrapper& wrapOutput) const
{
    ExportResult result{ExportResult::Failed, m_destination, {}};
    if (!ensureFolder(m_destination)) {
        result.error = u"フォルダを作成できません"_s;
        return result;
    }
    QSaveFile file(m_destination);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = file.errorString();
        return result;
    }
    const std::unique_ptr<QIODevice> wrapped = wrapOutput ? wrapOutput(&file) : nullptr;
    PdfTailDevice out(wrapped ? wrapped.get() : &file);
    out.open(QIODevice::WriteOnly);

    bool cancelled = false;
    {
        QPdfWriter writer(&out);
        setUpWriter(writer, m_destination);
        QPainter painter(&writer);
        ToUnicodeRemap remap;
        TextPaginator paginator(m_text);
        for (bool first = true; paginator.hasNextPage() && !out.failed(); first = false) {
            if (cancel && cancel->load()) {
                cancelled = true;
                break;
            }
            const ComposedPage page = paginator.nextPage();
            if (!first)
                writer.newPage();
            page.paint(painter);
            for (const PlacedRow& row : page.rows)
                remap.addRow(row.text, row.runs);
            if (progress)
                progress(paginator.consumed(), m_text.size());
        }
        // The fonts, written when the painter ends, are held back to have their text names fixed.
        out.holdTail();
        painter.end();
        if (!cancelled && !out.failed())
            out.finish(remap.fixes());
    }

    if (cancelled || out.failed()) {
        file.cancelWriting();
        result.status = cancelled ? ExportResult::Cancelled : ExportResult::Failed;
        result.error = cancelled ? QString() : out.errorString();
        return result;
    }
    if (!file.commit()) {
        result.error = file.errorString();
        return result;
    }
    result.status = ExportResult::Written;
    return result;
}
