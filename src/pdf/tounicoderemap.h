#pragma once

#include <QByteArray>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QRawFont>
#include <QStringView>

#include <vector>

// What the text layer of one embedded font should say, glyph by glyph. QPdfWriter numbers a
// font's glyphs in the order they are first drawn, from 1 (0 is .notdef).
struct FontGlyphNames
{
    QByteArray postscriptName;       // as the PDF's /BaseFont names the font
    std::vector<char32_t> qtNames;   // per glyph number - 1: the code point QPdfWriter writes, 0 for none
    std::vector<char32_t> textNames; // per glyph number - 1: the character the text used, 0 when unknown
    // The font's empty box (.notdef, glyph 0) was drawn: for a character no font has, an unpaired
    // surrogate or a variation selector the font cannot apply. QPdfWriter names it U+0000, which
    // Qt PDF reads as U+FFFE and loses the next character with; it must be named U+FFFD.
    bool notdefDrawn = false;
};

struct GlyphNameFixes
{
    std::vector<FontGlyphNames> fonts;
    // For a font that cannot be matched glyph by glyph: QPdfWriter's name → the text's character.
    QHash<char32_t, char32_t> corrections;

    bool isEmpty() const;
};

// QPdfWriter names each embedded glyph, for text extraction, by the lowest BMP code point that
// the font maps to that glyph, and leaves glyphs outside the BMP unnamed. CJK fonts share one
// glyph between several code points, so 月 (U+6708) would come back as the Kangxi radical ⽉
// (U+2F49), 一 as ⼀, the ideographic space as an em space and every blank as a tab, while 𠮟
// or an emoji would not come back at all. This class watches what is drawn and works out what
// each glyph stands for in the text; PdfToUnicodePatch then writes those names into the file.
// When a text uses two characters drawn with one glyph, the more frequent one names it. Only
// characters a font drew compete for its glyphs: a spacing ¨ drawn from one font does not name
// the glyph another font drew for a combining diaeresis, though that font draws both alike.
class ToUnicodeRemap
{
public:
    // What one row tells about its fonts, worked out from the row alone: pages laid out on other
    // threads bring their rows' uses along, and only adding them up is left to the writing thread.
    struct RowUse
    {
        struct Font
        {
            QRawFont font;
            QByteArray postscriptName;
            std::vector<quint32> glyphs; // as drawn, glyph 0 included
            std::vector<char32_t> chars; // the characters this font drew, once per drawing
        };
        std::vector<Font> fonts;
    };
    static RowUse rowUse(QStringView text, const QList<QGlyphRun>& runs);
    // Rows must be added in the order they are drawn: QPdfWriter numbers glyphs by first use.
    void add(const RowUse& row);
    void addRow(QStringView text, const QList<QGlyphRun>& runs) { add(rowUse(text, runs)); }
    GlyphNameFixes fixes() const;

private:
    struct FontUse
    {
        QRawFont font;
        QByteArray postscriptName;
        std::vector<bool> used;         // indexed by glyph id
        std::vector<quint32> order;     // glyph ids in the order first drawn
        bool notdef = false;            // glyph 0 was drawn
        QHash<char32_t, quint32> drawn; // characters this font drew, with how often
    };
    // The bookkeeping of the font file named `postscriptName`, made for `font` on first use.
    FontUse& useOf(const QRawFont& font, const QByteArray& postscriptName);

    std::vector<FontUse> m_fonts;
};
