#pragma once

#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QStringView>

#include <vector>

// Qt's PDF writer names each embedded glyph, for text extraction, by the lowest BMP code point
// that the font maps to that glyph. CJK fonts share one glyph between several code points, so
// 月 (U+6708) would come back as the Kangxi radical ⽉ (U+2F49), 一 as ⼀, the ideographic space as
// an em space, and every blank as a tab. This class watches what is drawn and tells, for each
// such name, the character that the text really used for that glyph; PdfToUnicodePatch then
// rewrites the names in the written file.
class ToUnicodeRemap {
public:
    void addRow(QStringView text, const QList<QGlyphRun>& runs);

    // Code point that Qt will name a glyph by → code point the text used. When a text uses two
    // characters that share a glyph, the more frequent one wins.
    QHash<char32_t, char32_t> corrections() const;

private:
    struct FontUse {
        QRawFont font;
        std::vector<bool> glyphs; // indexed by glyph id
    };
    FontUse& useOf(const QRawFont& font);

    std::vector<quint32> m_bmpCounts; // occurrences per BMP code point
    QHash<char32_t, quint32> m_otherCounts;
    std::vector<FontUse> m_fonts;
};
