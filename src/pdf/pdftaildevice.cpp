/*
 * Hands written bytes to the sink and counts them until holding begins, then buffers them, so that
 * finish() can patch the buffer, using the count as its file offset, and write it out.
 */
#include "pdf/pdftaildevice.h"

#include "pdf/pdftounicodepatch.h"

PdfTailDevice::PdfTailDevice(QIODevice* sink, QObject* parent)
    : QIODevice(parent)
    , m_sink(sink)
{
}

bool PdfTailDevice::forward(const char* data, qint64 len)
{
    // After a failed write the sink lacks bytes, so later ones would land at wrong offsets.
    if (m_failed)
        return false;
    if (m_sink->write(data, len) != len) {
        m_failed = true;
        setErrorString(m_sink->errorString());
        return false;
    }
    m_passed += len;
    return true;
}

qint64 PdfTailDevice::writeData(const char* data, qint64 len)
{
    if (m_holding) {
        m_tail.append(data, len);
        return len;
    }
    return forward(data, len) ? len : -1;
}

bool PdfTailDevice::finish(const GlyphNameFixes& fixes)
{
    m_holding = false;
    const std::optional<QByteArray> patched = PdfToUnicodePatch::apply(m_tail, m_passed, fixes);
    const QByteArray& out = patched ? *patched : m_tail;
    const bool ok = forward(out.constData(), out.size());
    m_tail.clear();
    return ok;
}
