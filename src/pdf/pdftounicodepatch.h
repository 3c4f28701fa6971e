#pragma once

#include "pdf/tounicoderemap.h"

#include <QByteArray>

#include <optional>

// Rewrites the text-extraction names (ToUnicode CMaps) of the fonts in a PDF that QPdfWriter
// wrote, as told by ToUnicodeRemap. A CMap whose font is known by name and whose every entry is
// what QPdfWriter was expected to write is rewritten glyph by glyph; any other CMap only has
// its names corrected one for one. QPdfWriter writes every font, the cross-reference table and
// the trailer after the last page, so only that tail of the file has to be held and changed:
// the CMap streams get their new content and length, and the cross-reference offsets behind
// them move by the difference. The empty box (.notdef) is named U+FFFD: QPdfWriter's U+0000 makes
// Qt PDF lose the character after it. Anything of an unexpected shape leaves the tail untouched
// (text stays extractable, only with Qt's own names) and says so in a warning that names the Qt
// version, since a new QPdfWriter is the likely cause.
namespace PdfToUnicodePatch {

// `tail` holds the file's bytes from `tailOffset` to its end. Returns the new tail, or nothing
// when there is nothing to change or the tail is not of the expected shape.
std::optional<QByteArray> apply(const QByteArray& tail, qint64 tailOffset, const GlyphNameFixes& fixes);

// The CMap program of the font named `baseFont` with its mappings rewritten, or nothing when
// none changed or it is not understood.
std::optional<QByteArray> rewriteCMap(const QByteArray& cmap, const QByteArray& baseFont,
                                      const GlyphNameFixes& fixes);

} // namespace PdfToUnicodePatch
