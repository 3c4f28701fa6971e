#include "find/textmatcher.h"

#include <algorithm>

TextMatcher::TextMatcher(QStringView term, FindOptions options)
    : m_folding(TextFolding::of(options))
    , m_term(m_folding.fold(term))
{
    if (!m_term.empty())
        m_firstUnits = m_folding.firstUnitsOf(m_term.front());
}

qsizetype TextMatcher::matchLengthAt(QStringView text, qsizetype at) const
{
    if (m_term.empty() || m_folding.insideCharacter(text, at))
        return 0;
    qsizetype i = at;
    for (const char32_t wanted : m_term) {
        if (i >= text.size())
            return 0;
        const TextFolding::Character c = m_folding.at(text, i);
        if (c.folded != wanted)
            return 0;
        i += c.length;
    }
    return i - at;
}

qsizetype TextMatcher::findAll(QStringView text, qsizetype from, qsizetype to,
                               std::vector<TextMatch>& out) const
{
    to = std::min(to, text.size());
    if (m_term.empty() || m_firstUnits.empty() || from >= to)
        return std::max(from, to);
    // The places to compare are found with Qt's vectorised search for one character, once for
    // each unit a match can begin with; `next` keeps where each unit occurs next, so that every
    // unit's search crosses the slice once however the others interleave with it.
    const QStringView slice = text.first(to);
    const size_t units = m_firstUnits.size();
    qsizetype nextBuffer[8];
    std::vector<qsizetype> nextHeap;
    qsizetype* next = nextBuffer;
    if (units > std::size(nextBuffer)) {
        nextHeap.resize(units);
        next = nextHeap.data();
    }
    std::fill(next, next + units, qsizetype(-1));

    qsizetype pos = from;
    while (pos < to) {
        qsizetype candidate = to;
        for (size_t u = 0; u < units; ++u) {
            if (next[u] < pos) {
                const qsizetype found = slice.indexOf(QChar(m_firstUnits[u]), pos);
                next[u] = found < 0 ? to : found;
            }
            candidate = std::min(candidate, next[u]);
        }
        if (candidate >= to)
            break;
        if (const qsizetype length = matchLengthAt(text, candidate)) {
            out.push_back({candidate, length});
            pos = candidate + length;
        } else {
            pos = candidate + 1;
        }
    }
    return std::max(pos, to);
}

std::vector<TextMatch> TextMatcher::findAll(QStringView text) const
{
    std::vector<TextMatch> out;
    findAll(text, 0, text.size(), out);
    return out;
}
