#include "pdf/colourglyphs.h"

#include <QGlyphRun>
#include <QImage>
#include <QPainter>
#include <QRawFont>

#include <utility>
#include <vector>

bool isColourFont(const QRawFont& font)
{
    // Asking for a table copies it, and a colour font's picture table is megabytes: ask once per
    // font and thread (exports run on a worker). The font itself is the key: a fallback font for
    // characters that no installed font has may have no family name to go by.
    thread_local std::vector<std::pair<QRawFont, bool>> known;
    for (const auto& [seen, colour] : known) {
        if (seen == font)
            return colour;
    }
    const bool colour = !font.fontTable("CBDT").isEmpty() || !font.fontTable("sbix").isEmpty() ||
                        !font.fontTable("COLR").isEmpty();
    known.emplace_back(font, colour);
    return colour;
}

void drawColourGlyphs(QPainter& painter, const QPointF& origin, const QGlyphRun& run)
{
    // Pictures at 8 pixels per point stay sharp when the page is zoomed in.
    constexpr qreal pixelsPerPoint = 8;
    const QRawFont font = run.rawFont();
    if (!font.isValid() || !isColourFont(font))
        return;
    QRawFont large(font);
    large.setPixelSize(font.pixelSize() * pixelsPerPoint);
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    for (qsizetype i = 0; i < glyphs.size() && i < positions.size() && i < advances.size(); ++i) {
        const QRectF box(origin + positions[i] - QPointF(0, font.ascent()),
                         QSizeF(advances[i].x(), font.ascent() + font.descent()));
        QImage picture((box.size() * pixelsPerPoint).toSize(), QImage::Format_ARGB32_Premultiplied);
        if (picture.isNull())
            continue;
        picture.fill(Qt::transparent);
        QGlyphRun one;
        one.setRawFont(large);
        one.setGlyphIndexes({glyphs[i]});
        one.setPositions({QPointF(0, large.ascent())});
        QPainter(&picture).drawGlyphRun(QPointF(), one);
        painter.drawImage(box, picture);
    }
}
