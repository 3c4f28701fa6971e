#pragma once

#include <QFont>
#include <QRectF>
#include <QSizeF>
#include <QTextOption>

// The fixed geometry of an exported page, in points (1/72 inch). Painting happens in these
// units too: the PDF writer runs at 72 dots per inch, so one device unit is one point.
struct PdfPageSetup
{
    static constexpr qreal width = 550; // narrower than A4's 595
    static constexpr qreal height = 842;
    static constexpr qreal margin = 20; // on all four sides
    static constexpr int fontSize = 12; // in points, set as pixels at 72 units per inch
    static constexpr qreal tabInterval = 28;

    static constexpr QSizeF pageSize() { return {width, height}; }
    static constexpr QRectF textRect() { return {margin, margin, width - 2 * margin, height - 2 * margin}; }

    // A Japanese-capable sans-serif; glyphs it lacks (emoji, rare signs) come from Qt's fallback.
    static QFont font();
    // Wrapping at word boundaries, or anywhere for text without blanks such as Japanese.
    static QTextOption textOption();
};
