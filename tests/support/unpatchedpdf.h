#pragma once

#include "pdf/textpaginator.h"
#include "pdf/tounicoderemap.h"

#include <QBuffer>
#include <QPainter>
#include <QPdfWriter>

// What QPdfWriter writes for a text laid out as the export lays it out, before the text layer is
// fixed: the whole file, where the tail that PdfTailDevice holds back begins (just before the
// painter ends), and what the text layer should say.
struct UnpatchedPdf
{
    QByteArray file;
    qsizetype tailStart = 0;
    GlyphNameFixes fixes;

    QByteArray head() const { return file.first(tailStart); }
    QByteArray tail() const { return file.sliced(tailStart); }
};

inline UnpatchedPdf writeUnpatched(const QString& text)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    UnpatchedPdf out;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72);
        QPainter painter(&writer);
        ToUnicodeRemap remap;
        TextPaginator paginator(text);
        for (bool first = true; paginator.hasNextPage(); first = false) {
            if (!first)
                writer.newPage();
            const ComposedPage page = paginator.nextPage();
            page.paint(painter);
            for (const PlacedRow& row : page.rows)
                remap.addRow(row.text, row.runs);
        }
        out.tailStart = buffer.size();
        out.fixes = remap.fixes();
        painter.end();
    }
    out.file = buffer.data();
    return out;
}
