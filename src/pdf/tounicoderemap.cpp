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

ToUnicodeRemap::FontUse* ToUnicodeRemap::useOf(const QRawFont& font)
{
    constexpr size_t none = size_t(-1);
    for (const auto& [raw, index] : m_seen) {
        if (raw == font)
            return index == none ? nullptr : &m_fonts[index];
    }
    // QPdfWriter keeps one glyph numbering per font file, however many raw fonts share it.
    QByteArray name = postscriptNameOf(font);
    if (name.isEmpty()) {
        // QRawFont::familyName() is not safe here: a fallback font for glyphs that no installed
        // font has may carry no family at all.
        m_seen.emplace_back(font, none);
        return nullptr;
    }
    name.replace(' ', '_');
    size_t index = 0;
    while (index < m_fonts.size() && m_fonts[index].postscriptName != name)
        ++index;
    if (index == m_fonts.size())
        m_fonts.push_back({font, name, std::vector<bool>(0x10000, false), {}, false, {}});
    m_seen.emplace_back(font, index);
    return &m_fonts[index];
}

void ToUnicodeRemap::addRow(QStringView text, const QList<QGlyphRun>& runs)
{
    // The glyphs each font drew in this row, with how often.
    struct RowFont
    {
        size_t use; // index into m_fonts, which may grow while the runs are read
        QHash<quint32, int> left;
        QList<quint32> glyphOfChar; // per code point of the row
    };
    std::vector<RowFont> fonts;
    for (const QGlyphRun& run : runs) {
        FontUse* use = run.rawFont().isValid() ? useOf(run.rawFont()) : nullptr;
        if (!use)
            continue;
        const size_t index = size_t(use - m_fonts.data());
        auto row = std::find_if(fonts.begin(), fonts.end(), [&](const RowFont& f) { return f.use == index; });
        if (row == fonts.end())
            row = fonts.insert(fonts.end(), RowFont{index, {}, {}});
        for (quint32 g : run.glyphIndexes()) {
            use->notdef |= g == 0;
            if (g == 0 || g >= use->used.size())
                continue;
            ++row->left[g];
            if (!use->used[g]) {
                use->used[g] = true;
                use->order.push_back(g);
            }
        }
    }
    if (fonts.empty())
        return;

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
    for (RowFont& f : fonts) {
        f.glyphOfChar.resize(text.size());
        int count = int(text.size());
        if (!m_fonts[f.use].font.glyphIndexesForChars(text.data(), int(text.size()), f.glyphOfChar.data(),
                                                      &count) ||
            size_t(count) != chars.size())
            f.glyphOfChar.fill(0, qsizetype(chars.size()));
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
        for (const RowFont& f : fonts)
            choices += f.left.value(f.glyphOfChar[qsizetype(i)]) > 0;
        if (choices > 0)
            byChoices.emplace_back(choices, i);
    }
    std::stable_sort(byChoices.begin(), byChoices.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [choices, i] : byChoices) {
        for (RowFont& f : fonts) {
            const quint32 g = f.glyphOfChar[qsizetype(i)];
            auto left = f.left.find(g);
            if (g != 0 && left != f.left.end() && left.value() > 0) {
                --left.value();
                ++m_fonts[f.use].drawn[chars[i]];
                break;
            }
        }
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
