#include "tounicoderemap.h"


namespace {

constexpr char32_t kBmpSize = 0x10000;

// Glyph → lowest BMP code point mapped to it, as Qt's writer computes it, for the glyphs in use.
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
    quint32 glyph = 0;
    int count = 1;
    if (!font.glyphIndexesForChars(s.constData(), int(s.size()), &glyph, &count) || count < 1)
        return 0;
    return glyph;
}

} // namespace

ToUnicodeRemap::FontUse& ToUnicodeRemap::useOf(const QRawFont& font)
{
    for (FontUse& use : m_fonts) {
        if (use.font == font)
            return use;
    }
    m_fonts.push_back({font, std::vector<bool>(0x10000, false)});
    return m_fonts.back();
}

void ToUnicodeRemap::addRow(QStringView text, const QList<QGlyphRun>& runs)
{
    if (m_bmpCounts.empty())
        m_bmpCounts.assign(kBmpSize, 0);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++m_otherCounts[QChar::surrogateToUcs4(c, text[++i])];
        else
            ++m_bmpCounts[c.unicode()];
    }
    for (const QGlyphRun& run : runs) {
        FontUse& use = useOf(run.rawFont());
        for (quint32 g : run.glyphIndexes()) {
            if (g < use.glyphs.size())
                use.glyphs[g] = true;
        }
    }
}

QHash<char32_t, char32_t> ToUnicodeRemap::corrections() const
{
    struct Best {
        char32_t uc = 0;
        quint32 count = 0;
    };
    QHash<char32_t, Best> best; // keyed by the code point Qt will write

    auto consider = [&](const FontUse& use, const std::vector<char16_t>& lowest, char32_t uc, quint32 count) {
        const quint32 g = glyphOf(use.font, uc);
        if (g == 0 || g >= lowest.size() || lowest[g] == 0)
            return;
        Best& b = best[lowest[g]];
        if (count > b.count || (count == b.count && uc < b.uc))
            b = {uc, count};
    };

    for (const FontUse& use : m_fonts) {
        const std::vector<char16_t> lowest = lowestCodePoints(use.font, use.glyphs);
        // A tab shares the blank's glyph in most fonts; extraction should give the blank.
        for (char32_t uc = 0; uc < m_bmpCounts.size(); ++uc) {
            if (m_bmpCounts[uc] != 0 && uc != U'\t')
                consider(use, lowest, uc, m_bmpCounts[uc]);
        }
        for (auto it = m_otherCounts.cbegin(); it != m_otherCounts.cend(); ++it)
            consider(use, lowest, it.key(), it.value());
    }

    QHash<char32_t, char32_t> result;
    for (auto it = best.cbegin(); it != best.cend(); ++it) {
        if (it.key() != it.value().uc)
            result.insert(it.key(), it.value().uc);
    }
    return result;
}
