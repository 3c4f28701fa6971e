#pragma once

#include "pdf/tounicoderemap.h"

#include <QByteArray>
#include <QIODevice>

// Sits between QPdfWriter and the file. Pages pass straight through; from holdTail() on, the
// bytes are kept back so that finish() can patch the font names (PdfToUnicodePatch) before they
// reach the file. A failed write below is remembered and reported by failed()/errorString().
class PdfTailDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit PdfTailDevice(QIODevice* sink, QObject* parent = nullptr);

    bool isSequential() const override { return true; }

    void holdTail() { m_holding = true; }
    // Writes the held tail, its font names fixed when possible.
    bool finish(const GlyphNameFixes& fixes);
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 len) override;

private:
    bool forward(const char* data, qint64 len);

    QIODevice* m_sink;
    QByteArray m_tail;
    qint64 m_passed = 0;
    bool m_holding = false;
    bool m_failed = false;
};
