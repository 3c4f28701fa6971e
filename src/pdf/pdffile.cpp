/*
 * Draws pages with a QPdfWriter into a PdfTailDevice, which passes them on to a QSaveFile or, for
 * a part, to a memory buffer. A document ends in a fixed order: the tail is held, the painter ends
 * and writes the fonts, and the tail is finished with the fixes that the remap gathered. A file
 * made of parts is joined as they arrive, and every path through an opened destination closes in
 * Destination::end, which commits or discards it.
 */
#include "pdf/pdffile.h"

#include "base/storefailure.h"

#include "pdf/pdfjoin.h"
#include "pdf/pdfpagesetup.h"
#include "pdf/pdftaildevice.h"
#include "pdf/tounicoderemap.h"

#include <QBuffer>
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
        // Begun only here, so the page size, margins and resolution set in the constructor are in
        // place before the first page starts.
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
        // Called for its effect: a document on which nothing was drawn still gets its painter
        // begun, and so ends as a PDF with one blank page.
        painter();
        m_painter.end();
    }

private:
    PdfTailDevice& m_out;
    QPdfWriter m_writer;
    // Declared after m_writer, so that it is destroyed first, while the device it paints on still
    // exists.
    QPainter m_painter;
    ToUnicodeRemap m_remap;
};

// Draws a whole document into `out`; false when it was cancelled. A failed write below is
// out.failed().
bool drawDocument(PdfTailDevice& out, const QString& title, const DrawPdfPages& draw)
{
    WriterPages pages(out, title);
    const bool cancelled = !draw(pages);
    // The fonts, written when the painter ends, are held back to have their text names fixed.
    out.holdTail();
    // A cancelled document ends its painter too, but its tail is not finished, as the file is
    // thrown away.
    pages.end();
    if (!cancelled && !out.failed())
        out.finish(pages.remap().fixes());
    return !cancelled;
}

// The destination, opened: its folder made, the file a QSaveFile.
struct Destination
{
    // The result starts as Failed, so the early returns in open() and a failed commit have only
    // the error to fill in.
    explicit Destination(const QString& path)
        : result{ExportResult::Failed, path, {}}
        , file(path)
    {
    }

    bool open()
    {
        if (!ensureFolder(result.path)) {
            result.error = u"フォルダを作成できません"_s;
            return false;
        }
        if (!file.open(QIODevice::WriteOnly)) {
            result.error = systemTextReason(file.errorString());
            return false;
        }
        return true;
    }

    ExportResult end(bool cancelled, bool failed, const QString& error)
    {
        // Cancelled wins when both are set, and then the error stays empty. cancelWriting() makes
        // QSaveFile discard what was written, so a file already at the path is kept.
        if (cancelled || failed) {
            file.cancelWriting();
            result.status = cancelled ? ExportResult::Cancelled : ExportResult::Failed;
            result.error = cancelled ? QString() : systemTextReason(error);
            return result;
        }
        // The new file takes the destination's name only here, so a full disk or a lost folder can
        // still turn up at this point.
        if (!file.commit()) {
            result.error = systemTextReason(file.errorString());
            return result;
        }
        result.status = ExportResult::Written;
        return result;
    }

    ExportResult result;
    QSaveFile file;
};

} // namespace

struct PdfPart::Private
{
    explicit Private(const QString& title)
        : out(&buffer)
    {
        buffer.open(QIODevice::WriteOnly);
        out.open(QIODevice::WriteOnly);
        pages = std::make_unique<WriterPages>(out, title);
    }
    // The order of these three matters: they are destroyed from the last to the first, so the
    // writer goes before the device and the buffer below it.
    QBuffer buffer;
    PdfTailDevice out;
    std::unique_ptr<WriterPages> pages;
};

PdfPart::PdfPart(const QString& title)
    : d(std::make_unique<Private>(title))
{
}

PdfPart::~PdfPart() = default;

PdfPages& PdfPart::pages()
{
    return *d->pages;
}

// To be called once, after the last page: it drops the pages and moves the bytes out, so pages()
// has nothing to refer to afterwards.
QByteArray PdfPart::finish()
{
    d->out.holdTail();
    d->pages->end();
    d->out.finish(d->pages->remap().fixes());
    d->pages.reset();
    return std::move(d->buffer.buffer());
}

ExportResult writePdfFileFromParts(const QString& destination, const QString& title,
                                   const DrawPdfParts& drawParts, const DrawPdfPages& drawWhole,
                                   const PdfOutputWrapper& wrapOutput)
{
    Destination file(destination);
    if (!file.open())
        return file.result;
    const std::unique_ptr<QIODevice> wrapped = wrapOutput ? wrapOutput(&file.file) : nullptr;
    QIODevice& out = wrapped ? *wrapped : file.file;

    PdfJoin::Joiner joiner(out);
    // drawParts returns false for a cancel as well as for a stop asked by the lambda. These flags
    // keep the reason, which is why they are tested before `drawn` below.
    bool joined = false, unexpected = false, writeFailed = false;
    const bool drawn = drawParts([&](const QByteArray& part) {
        switch (joiner.add(part)) {
        case PdfJoin::Result::Joined:
            joined = true;
            return true;
        case PdfJoin::Result::Unexpected:
            unexpected = true;
            return false;
        case PdfJoin::Result::WriteFailed:
            writeFailed = true;
            return false;
        }
        return false;
    });
    const QString outError = out.errorString().isEmpty() ? file.file.errorString() : out.errorString();
    // The joiner checks a part before it writes any of it, so a refused first part leaves the
    // device at its start.
    if (unexpected && !joined) {
        // Nothing is written yet: the file is drawn whole.
        PdfTailDevice whole(&out);
        whole.open(QIODevice::WriteOnly);
        const bool cancelled = !drawDocument(whole, title, drawWhole);
        return file.end(cancelled, whole.failed(), whole.errorString());
    }
    if (unexpected) {
        // Parts of one writer differ in shape only if the writer changed in the middle: cannot be.
        return file.end(false, true, u"PDFの部分を結合できません"_s);
    }
    if (writeFailed)
        return file.end(false, true, outError);
    if (!drawn)
        return file.end(true, false, {});
    // The joiner still holds buffered bytes and has the page tree and table to write, so a write
    // can fail here for the first time.
    if (joiner.finish() != PdfJoin::Result::Joined)
        return file.end(false, true,
                        out.errorString().isEmpty() ? file.file.errorString() : out.errorString());
    return file.end(false, false, {});
}

ExportResult writePdfFile(const QString& destination, const QString& title, const DrawPdfPages& draw,
                          const PdfOutputWrapper& wrapOutput)
{
    Destination file(destination);
    if (!file.open())
        return file.result;
    const std::unique_ptr<QIODevice> wrapped = wrapOutput ? wrapOutput(&file.file) : nullptr;
    PdfTailDevice out(wrapped ? wrapped.get() : &file.file);
    out.open(QIODevice::WriteOnly);
    const bool cancelled = !drawDocument(out, title, draw);
    // failed() is read after the drawing has returned, so that errors from writing the held tail
    // count as well.
    return file.end(cancelled, out.failed(), out.errorString());
}
