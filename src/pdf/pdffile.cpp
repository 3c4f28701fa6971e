#include "pdf/pdffile.h"

#include "base/storefailure.h"

#include "pdf/pdfpagesetup.h"
#include "pdf/pdftaildevice.h"
#include "pdf/tounicoderemap.h"

#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace {

bool ensureFolder(const QString& path)
{
    const QDir folder = QFileInfo(path).absoluteDir();
    return folder.exists() || QDir().mkpath(folder.absolutePath());
}

class WriterPages final : public PdfPages
{
public:
    WriterPages(PdfTailDevice& out, const QString& title)
        : m_out(out)
        , m_writer(&out)
    {
        m_writer.setPageSize(
            QPageSize(PdfPageSetup::pageSize(), QPageSize::Point, QString(), QPageSize::ExactMatch));
        m_writer.setPageMargins(QMarginsF(), QPageLayout::Point); // the layouts leave the margins
        m_writer.setResolution(72);                               // one device unit is one point
        m_writer.setTitle(title);
        m_writer.setCreator(u"Ostrelin"_s);
    }

    QPaintDevice* device() override { return &m_writer; }
    QPainter& painter() override
    {
        if (!m_painter.isActive())
            m_painter.begin(&m_writer);
        return m_painter;
    }
    ToUnicodeRemap& remap() override { return m_remap; }
    void newPage() override { m_writer.newPage(); }
    bool failed() const override { return m_out.failed(); }

    // Ends the document: the fonts are written as the painter ends.
    void end()
    {
        painter();
        m_painter.end();
    }

private:
    PdfTailDevice& m_out;
    QPdfWriter m_writer;
    QPainter m_painter;
    ToUnicodeRemap m_remap;
};

} // namespace

ExportResult writePdfFile(const QString& destination, const QString& title, const DrawPdfPages& draw,
                          const PdfOutputWrapper& wrapOutput)
{
    ExportResult result{ExportResult::Failed, destination, {}};
    if (!ensureFolder(destination)) {
        result.error = u"フォルダを作成できません"_s;
        return result;
    }
    QSaveFile file(destination);
    if (!file.open(QIODevice::WriteOnly)) {
        result.error = systemTextReason(file.errorString());
        return result;
    }
    const std::unique_ptr<QIODevice> wrapped = wrapOutput ? wrapOutput(&file) : nullptr;
    PdfTailDevice out(wrapped ? wrapped.get() : &file);
    out.open(QIODevice::WriteOnly);

    bool cancelled = false;
    {
        WriterPages pages(out, title);
        cancelled = !draw(pages);
        // The fonts, written when the painter ends, are held back to have their text names fixed.
        out.holdTail();
        pages.end();
        if (!cancelled && !out.failed())
            out.finish(pages.remap().fixes());
    }

    if (cancelled || out.failed()) {
        file.cancelWriting();
        result.status = cancelled ? ExportResult::Cancelled : ExportResult::Failed;
        result.error = cancelled ? QString() : systemTextReason(out.errorString());
        return result;
    }
    if (!file.commit()) {
        result.error = systemTextReason(file.errorString());
        return result;
    }
    result.status = ExportResult::Written;
    return result;
}
