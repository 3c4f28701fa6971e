#pragma once

#include <QPointF>

class QGlyphRun;
class QPainter;
class QRawFont;

// QPdfWriter has no way to draw a colour font's glyphs (emoji from Noto Color Emoji): it names
// them in the text layer but leaves a blank on the page. These draw each such glyph again as a
// picture in its place, over the blank.

// True for fonts whose glyphs are pictures or colour layers (CBDT, sbix, COLR).
bool isColourFont(const QRawFont& font);

// Draws the glyphs of `run`, placed as QPainter::drawGlyphRun(origin, run) would place them, as
// pictures when its font is a colour font; does nothing for other fonts.
void drawColourGlyphs(QPainter& painter, const QPointF& origin, const QGlyphRun& run);
