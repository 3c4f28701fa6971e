#pragma once

#include "find/textfolding.h"

#include <QStringView>

#include <string>
#include <vector>

// Where a match is, in UTF-16 units of the text searched.
struct TextMatch
{
    qsizetype position = 0;
    qsizetype length = 0;

    qsizetype end() const { return position + length; }
    friend bool operator==(const TextMatch&, const TextMatch&) = default;
};

// Finds a term in texts as a reader would: folded as TextFolding says, so that a match may be
// longer or shorter than the term (ｶﾞ, two units, matches ガ, one). Matches never overlap: each one
// is the leftmost that begins after the one before it ends.
class TextMatcher
{
public:
    TextMatcher(QStringView term, FindOptions options);

    bool isEmpty() const { return m_term.empty(); }

    // The length of the match that begins at `at`, or 0 when none does.
    qsizetype matchLengthAt(QStringView text, qsizetype at) const;

    // Appends every match that begins in [from, to) and after the previous one, left to right.
    // Returns where the search of the text after `to` goes on: `to`, or the end of a match that
    // runs past it. Searching a text slice after slice this way finds what one call over the
    // whole text does.
    qsizetype findAll(QStringView text, qsizetype from, qsizetype to, std::vector<TextMatch>& out) const;
    std::vector<TextMatch> findAll(QStringView text) const;

private:
    const TextFolding& m_folding;
    std::u32string m_term;
    // The units with which a match can begin; a search for them picks the places worth comparing.
    std::vector<char16_t> m_firstUnits;
};
