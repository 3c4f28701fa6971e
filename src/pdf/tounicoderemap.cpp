#include "pdf/tounicoderemap.h"

#include <QtEndian>

#include <algorithm>

namespace {

constexpr char32_t kBmpSize = 0x10000;

// Glyph → lowest BMP code point mapped to it, as QPdfWriter works it out, for the glyphs in use.
std::vector<char16_t> lowestCodePoints(const QRawFont& font, const std::vector<bool>& used)
{
    QList<QChar> chars;
    chars.reserve(kBmpSize);
    for (char32_t uc = 1; uc < kBmpSize; ++uc)
        chars.append(QChar(QChar::isSurrogate(uc) ? 0 : char16_t(uc)));
    QList<quint32> glyphs(chars.size());
    int count = int(glyphs.size());
    font.glyphIndexesForChars(chars.constData(), int(chars.size()), glyphs.data(), &count);

    std::vector<char16_t> lowest(used.size(), 0);
    for (int i = 0; i < count && i < chars.size(); ++i) {
        const quint32 g = glyphs[i];
        if (g != 0 && g < used.size() && used[g] && lowest[g] == 0 && !chars[i].isNull())
            lowest[g] = chars[i].unicode();
    }
    return lowest;
}

quint32 glyphOf(const QRawFont& font, char32_t uc)
{
    const char32_t ucs[1] = {uc};
    const QString s = QString::fromUcs4(ucs, 1);
    quint32 glyphs[2] = {0, 0};
    int count = 2;
    if (!font.glyphIndexesForChars(s.constData(), int(s.size()), glyphs, &count) || count < 1)
        return 0;
    return glyphs[0];
}

// Name ID 6 of the font's 'name' table, which is what QPdfWriter writes as /BaseFont.
QByteArray postscriptNameOf(const QRawFont& font)
{
    const QByteArray table = font.fontTable("name");
    const auto u16 = [&](qsizetype at) {
        return at + 2 <= table.size() ? qFromBigEndian<quint16>(table.constData() + at) : quint16(0);
    };
    const int count = u16(2);
    const qsizetype strings = u16(4);
    for (int i = 0; i < count; ++i) {
        const qsizetype rec = 6 + 12 * qsizetype(i);
        const quint16 platform = u16(rec);
        const qsizetype length = u16(rec + 8);
        const qsizetype at = strings + u16(rec + 10);
        if (u16(rec + 6) != 6 || at + length > table.size())
            continue;
        QByteArray raw = table.sliced(at, length);
        if (platform == 1)
            return raw;
        if (platform == 3 || platform == 0) {
            QByteArray ascii;
            for (qsizetype j = 1; j < raw.size(); j += 2)
                ascii += raw[j];
            return ascii;
        }
    }
    return {};
}

} // namespace

bool GlyphNameFixes::isEmpty() const
{
    if (!corrections.isEmpty())
        return false;
    for (const FontGlyphNames& f : fonts) {
        if (f.notdefDrawn)
            return false;
        for (size_t i = 0; i < f.textNames.size(); ++i) {
            if (f.textNames[i] != 0 && f.textNames[i] != f.qtNames[i])
                return false;
        }
    }
    return true;
}

// The name a font's glyphs are filed under, as QPdfWriter's /BaseFont; empty for a font without
// one (Qt draws missing glyphs with such a font; the writer names nothing for it). Asking for the
// table copies it: asked once per font and thread, as rows are laid out on several threads.
static QByteArray fileNameOf(const QRawFont& font)
{
    thread_local std::vector<std::pair<QRawFont, QByteArray>> known;
    for (const auto& [seen, name] : known) {
        if (seen == font)
            return name;
    }
    // QRawFont::familyName() is not safe here: a fallback font for glyphs that no installed
    // font has may carry no family at all.
    QByteArray name = postscriptNameOf(font);
    name.replace(' ', '_');
    known.emplace_back(font, name);
    return name;
}

ToUnicodeRemap::FontUse& ToUnicodeRemap::useOf(const QRawFont& font, const QByteArray& postscriptName)
{
    // QPdfWriter keeps one glyph numbering per font file, however many raw fonts share it.
    for (FontUse& use : m_fonts) {
        if (use.postscriptName == postscriptName)
            return use;
    }
    m_fonts.push_back({font, postscriptName, std::vector<bool>(kBmpSize, false), {}, false, {}});
    return m_fonts.back();
}

ToUnicodeRemap::RowUse ToUnicodeRemap::rowUse(QStringView text, const QList<QGlyphRun>& runs)
{
    RowUse out;
    // The glyphs each font drew in this row, with how often.
    std::vector<QHash<quint32, int>> left;
    for (const QGlyphRun& run : runs) {
        const QRawFont font = run.rawFont();
        if (!font.isValid())
            continue;
        const QByteArray name = fileNameOf(font);
        if (name.isEmpty())
            continue;
        auto f = std::find_if(out.fonts.begin(), out.fonts.end(),
                              [&](const RowUse::Font& known) { return known.postscriptName == name; });
        if (f == out.fonts.end()) {
            f = out.fonts.insert(out.fonts.end(), RowUse::Font{font, name, {}, {}});
            left.emplace_back();
        }
        QHash<quint32, int>& glyphsLeft = left[size_t(f - out.fonts.begin())];
        for (quint32 g : run.glyphIndexes()) {
            f->glyphs.push_back(g);
            if (g != 0 && g < kBmpSize)
                ++glyphsLeft[g];
        }
    }
    if (out.fonts.empty())
        return out;

    // The row's code points as the fonts' character maps see them: a surrogate pair is one, an
    // unpaired surrogate one that no font draws.
    std::vector<char32_t> chars;
    chars.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            chars.push_back(QChar::surrogateToUcs4(c, text[++i]));
        else
            chars.push_back(c.isSurrogate() ? 0 : c.unicode());
    }
    std::vector<QList<quint32>> glyphOfChar(out.fonts.size()); // per font, per code point of the row
    for (size_t f = 0; f < out.fonts.size(); ++f) {
        glyphOfChar[f].resize(text.size());
        int count = int(text.size());
        if (!out.fonts[f].font.glyphIndexesForChars(text.data(), int(text.size()), glyphOfChar[f].data(),
                                                    &count) ||
            size_t(count) != chars.size())
            glyphOfChar[f].fill(0, qsizetype(chars.size()));
    }

    // Which font drew which character: each goes to a font that drew its glyph in this row,
    // characters with the fewest such fonts first, so that a glyph that stands for two
    // characters in one font goes to the one no other font drew.
    std::vector<std::pair<int, size_t>> byChoices; // (fonts that could have drawn it, index)
    for (size_t i = 0; i < chars.size(); ++i) {
        // A tab shares the blank's glyph in most fonts; extraction should give the blank.
        if (chars[i] == 0 || chars[i] == U'\t')
            continue;
        int choices = 0;
        for (size_t f = 0; f < out.fonts.size(); ++f)
            choices += left[f].value(glyphOfChar[f][qsizetype(i)]) > 0;
        if (choices > 0)
            byChoices.emplace_back(choices, i);
    }
    std::stable_sort(byChoices.begin(), byChoices.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [choices, i] : byChoices) {
        for (size_t f = 0; f < out.fonts.size(); ++f) {
            const quint32 g = glyphOfChar[f][qsizetype(i)];
            auto glyphLeft = left[f].find(g);
            if (g != 0 && glyphLeft != left[f].end() && glyphLeft.value() > 0) {
                --glyphLeft.value();
                out.fonts[f].chars.push_back(chars[i]);
                break;
            }
        }
    }
    return out;
}

void ToUnicodeRemap::add(const RowUse& row)
{
    for (const RowUse::Font& f : row.fonts) {
        FontUse& use = useOf(f.font, f.postscriptName);
        for (quint32 g : f.glyphs) {
            use.notdef |= g == 0;
            if (g == 0 || g >= use.used.size() || use.used[g])
                continue;
            use.used[g] = true;
            use.order.push_back(g);
        }
        for (char32_t c : f.chars)
            ++use.drawn[c];
    }
}

GlyphNameFixes ToUnicodeRemap::fixes() const
{
    struct Best
    {
        char32_t uc = 0;
        quint32 count = 0;
        void offer(char32_t c, quint32 n)
        {
            if (n > count || (n == count && c < uc))
                *this = {c, n};
        }
    };
    GlyphNameFixes out;
    QHash<char32_t, Best> byQtName;

    for (const FontUse& use : m_fonts) {
        const std::vector<char16_t> lowest = lowestCodePoints(use.font, use.used);
        QHash<quint32, Best> byGlyph;
        auto consider = [&](char32_t uc, quint32 count) {
            const quint32 g = glyphOf(use.font, uc);
            if (g == 0 || g >= use.used.size() || !use.used[g])
                return;
            byGlyph[g].offer(uc, count);
            if (lowest[g] != 0)
                byQtName[lowest[g]].offer(uc, count);
        };
        for (auto it = use.drawn.cbegin(); it != use.drawn.cend(); ++it)
            consider(it.key(), it.value());

        FontGlyphNames names{use.postscriptName, {}, {}, use.notdef};
        for (quint32 g : use.order) {
            names.qtNames.push_back(lowest[g]);
            names.textNames.push_back(byGlyph.value(g).uc);
        }
        out.fonts.push_back(std::move(names));
    }
    for (auto it = byQtName.cbegin(); it != byQtName.cend(); ++it) {
        if (it.key() != it.value().uc)
            out.corrections.insert(it.key(), it.value().uc);
    }
    return out;
}
