#pragma once

#include <QStringView>

#include <string>
#include <vector>

// What a search takes to be the same character.
struct FindOptions
{
    // Full-width and half-width forms are one: ＡＢＣ = ABC, ｶﾀｶﾅ = カタカナ, １２３ = 123, "　" = " ".
    bool widthFolding = true;
    // Hiragana and katakana are one: ひらがな = ヒラガナ.
    bool kanaFolding = false;

    friend bool operator==(const FindOptions&, const FindOptions&) = default;
};

// The form in which a search compares texts: one code point for each character as a reader sees
// it. Latin (and every other) letter case is always folded; a kana and a combining voiced or
// semi-voiced mark after it are one character (カ + U+3099 = ガ), and with width folding so are a
// half-width kana and the half-width mark after it (ｶﾞ = ガ). Surrogate pairs are one character.
//
// The tables come from Qt's Unicode data (the <wide> and <narrow> decompositions, the canonical
// compositions of the kana, simple case folding). Only the kana fold is written here: it is a
// fixed offset between two blocks, and no library of the platform offers it short of ICU's
// transliterators.
class TextFolding
{
public:
    // One character of a text, folded, and the UTF-16 units of the text that it took.
    struct Character
    {
        char32_t folded;
        qsizetype length;
    };

    // The folding for `options`; built once on first use, safe to use from any thread.
    static const TextFolding& of(FindOptions options);

    // The character that begins at `i` (< text.size()).
    Character at(QStringView text, qsizetype i) const
    {
        const char16_t u = text[i].unicode();
        if (i + 1 < text.size()) {
            const char16_t next = text[i + 1].unicode();
            if (QChar::isHighSurrogate(u) && QChar::isLowSurrogate(next))
                return {QChar::toCaseFolded(QChar::surrogateToUcs4(u, next)), 2};
            if (const char16_t mark = markOf(next)) {
                if (const char32_t c = composed(u, mark))
                    return {c, 2};
            }
        }
        return {m_single[u], 1};
    }

    // The whole of `text`, folded.
    std::u32string fold(QStringView text) const;
    // True when `i` is inside a character that begins before it: at the low half of a surrogate
    // pair, or at a voiced mark that is one character with the kana before it.
    bool insideCharacter(QStringView text, qsizetype i) const;
    // Every UTF-16 unit with which a stretch of text that folds to `c` can begin.
    std::vector<char16_t> firstUnitsOf(char32_t c) const;

private:
    explicit TextFolding(FindOptions options);
    // The combining mark that `u` is (U+3099, U+309A), or the half-width one stands for; else 0.
    char16_t markOf(char16_t u) const
    {
        if (u == 0x3099 || u == 0x309A)
            return u;
        if (m_options.widthFolding && (u == 0xFF9E || u == 0xFF9F))
            return char16_t(u - 0xFF9E + 0x3099);
        return 0;
    }
    // The folded kana that `base` (as it stands in the text) and `mark` make together, or 0.
    char32_t composed(char16_t base, char16_t mark) const;
    char32_t foldComposed(char32_t c) const;

    struct Composition
    {
        quint32 key; // base after width folding << 16 | mark
        char32_t folded;
    };

    FindOptions m_options;
    std::vector<char16_t> m_width;           // each BMP unit after width folding
    std::vector<char16_t> m_single;          // each BMP unit folded as a character of its own
    std::vector<Composition> m_compositions; // sorted by key
};
