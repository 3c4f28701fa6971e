#include "find/textfolding.h"

#include <QChar>
#include <QString>

#include <algorithm>

namespace {

constexpr char32_t BmpSize = 0x10000;

// Katakana to hiragana: the two blocks are laid out alike, 0x60 apart (ァ..ヶ, ヽ, ヾ). The four
// katakana with no hiragana of their own (ヷ..ヺ) and the prolonged sound mark stay as they are.
char32_t toHiragana(char32_t c)
{
    if ((c >= 0x30A1 && c <= 0x30F6) || c == 0x30FD || c == 0x30FE)
        return c - 0x60;
    return c;
}

} // namespace

const TextFolding& TextFolding::of(FindOptions options)
{
    static const TextFolding plain({false, false});
    static const TextFolding width({true, false});
    static const TextFolding kana({false, true});
    static const TextFolding both({true, true});
    if (options.widthFolding)
        return options.kanaFolding ? both : width;
    return options.kanaFolding ? kana : plain;
}

TextFolding::TextFolding(FindOptions options)
    : m_options(options)
    , m_width(BmpSize)
    , m_single(BmpSize)
{
    for (char32_t u = 0; u < BmpSize; ++u) {
        char32_t c = u;
        if (options.widthFolding) {
            const QChar::Decomposition tag = QChar::decompositionTag(u);
            if (tag == QChar::Wide || tag == QChar::Narrow) {
                // Every width form decomposes to one character of the BMP.
                const QString plain = QChar::decomposition(u);
                if (plain.size() == 1)
                    c = plain[0].unicode();
            }
        }
        m_width[u] = char16_t(c);
        m_single[u] = char16_t(foldComposed(c));
    }
    // The kana that a voiced or semi-voiced mark makes: が = か + U+3099, パ = ハ + U+309A, ...
    struct Canonical
    {
        char16_t base;
        char16_t mark;
        char32_t composed;
    };
    std::vector<Canonical> canonical;
    for (char32_t c = 0x3040; c < 0x3100; ++c) {
        if (QChar::decompositionTag(c) != QChar::Canonical)
            continue;
        const QString parts = QChar::decomposition(c);
        if (parts.size() == 2 && (parts[1] == QChar(0x3099) || parts[1] == QChar(0x309A)))
            canonical.push_back({parts[0].unicode(), parts[1].unicode(), c});
    }
    // The base as the text may hold it: itself, or a half-width form of it.
    for (char32_t u = 0; u < BmpSize; ++u) {
        if (m_width[u] < 0x3040 || m_width[u] >= 0x3100)
            continue; // the bases are all kana
        for (const Canonical& k : canonical) {
            if (m_width[u] == k.base)
                m_compositions.push_back({quint32(u) << 16 | k.mark, foldComposed(k.composed)});
        }
    }
    std::sort(m_compositions.begin(), m_compositions.end(),
              [](const Composition& a, const Composition& b) { return a.key < b.key; });
}

char32_t TextFolding::foldComposed(char32_t c) const
{
    if (m_options.kanaFolding)
        c = toHiragana(c);
    return QChar::toCaseFolded(c);
}

char32_t TextFolding::composed(char16_t base, char16_t mark) const
{
    const quint32 key = quint32(base) << 16 | mark;
    const auto it = std::lower_bound(m_compositions.begin(), m_compositions.end(), key,
                                     [](const Composition& a, quint32 k) { return a.key < k; });
    return it != m_compositions.end() && it->key == key ? it->folded : 0;
}

std::u32string TextFolding::fold(QStringView text) const
{
    std::u32string out;
    out.reserve(size_t(text.size()));
    for (qsizetype i = 0; i < text.size();) {
        const Character c = at(text, i);
        out.push_back(c.folded);
        i += c.length;
    }
    return out;
}

bool TextFolding::insideCharacter(QStringView text, qsizetype i) const
{
    if (i <= 0 || i >= text.size())
        return false;
    const char16_t before = text[i - 1].unicode();
    const char16_t here = text[i].unicode();
    if (QChar::isLowSurrogate(here) && QChar::isHighSurrogate(before))
        return true;
    const char16_t mark = markOf(here);
    // A mark after the low half of a pair belongs to nothing: composed() only knows kana.
    return mark && composed(before, mark);
}

std::vector<char16_t> TextFolding::firstUnitsOf(char32_t c) const
{
    std::vector<char16_t> units;
    if (c >= BmpSize) {
        // Case is the only folding outside the BMP; the two cases of a letter there may differ in
        // their high surrogates (they never do today, but nothing promises it).
        for (char32_t v :
             {c, char32_t(QChar::toUpper(c)), char32_t(QChar::toLower(c)), char32_t(QChar::toTitleCase(c))}) {
            if (v >= BmpSize && QChar::toCaseFolded(v) == c)
                units.push_back(QChar::highSurrogate(v));
        }
    } else {
        for (char32_t u = 0; u < BmpSize; ++u) {
            if (m_single[u] == c)
                units.push_back(char16_t(u));
        }
        for (const Composition& composition : m_compositions) {
            if (composition.folded == c)
                units.push_back(char16_t(composition.key >> 16));
        }
    }
    std::sort(units.begin(), units.end());
    units.erase(std::unique(units.begin(), units.end()), units.end());
    return units;
}
