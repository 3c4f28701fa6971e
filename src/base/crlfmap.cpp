/*
 * Translates positions between stored text, where "\r\n" is two characters, and an editor's
 * document, which shows it as one. CrlfMap holds the document positions of the pairs in rising
 * order, so pair i has i pairs before it and starts at stored position m_start + m_pairs[i] + i.
 * The lookups search on that relation; both replace() overloads must keep the order and shift
 * later pairs.
 */
#include "base/crlfmap.h"

#include "base/linebreaks.h"

#include <algorithm>

namespace {

// The document positions of the pairs in `stored`, whose first character is at `docOffset`.
std::vector<qsizetype> pairsIn(QStringView stored, qsizetype docOffset)
{
    // One character searched for, as countCrlfPairs() does: most texts hold no "\r" at all.
    std::vector<qsizetype> pairs;
    for (qsizetype i = stored.indexOf(u'\r'); i >= 0 && i + 1 < stored.size();
         i = stored.indexOf(u'\r', i + 1)) {
        // Each earlier pair is one character shorter in the document: in "a\r\nb\r\n" the pairs at
        // 1 and 4 give 1 and 3.
        if (stored[i + 1] == u'\n')
            pairs.push_back(docOffset + i - qsizetype(pairs.size()));
    }
    return pairs;
}

} // namespace

bool isParagraphBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
}

qsizetype paragraphStart(QStringView stored, qsizetype pos)
{
    for (qsizetype k = std::clamp<qsizetype>(pos, 0, stored.size()); k > 0; --k) {
        const QChar before = stored[k - 1];
        // No paragraph starts between "\r" and "\n": in "a\r\nb" position 2 goes back to 0,
        // position 3 stays.
        if (isParagraphBreak(before) && !(before == u'\r' && k < stored.size() && stored[k] == u'\n'))
            return k;
    }
    return 0;
}

qsizetype shownLength(QStringView stored)
{
    return stored.size() - countCrlfPairs(stored);
}

void CrlfMap::reset(qsizetype start, QStringView held)
{
    m_start = start;
    m_pairs = pairsIn(held, 0);
}

qsizetype CrlfMap::toStored(qsizetype docPos) const
{
    // Counts the pairs strictly before docPos, so a pair's own line break maps to its "\r".
    const auto before = std::lower_bound(m_pairs.begin(), m_pairs.end(), docPos) - m_pairs.begin();
    return m_start + docPos + before;
}

qsizetype CrlfMap::toDoc(qsizetype storedPos) const
{
    // Pair i covers stored characters [m_pairs[i] + i, m_pairs[i] + i + 2) past the document's start.
    storedPos -= m_start;
    // lo ends as the number of pairs that end at or before storedPos: in "a\r\nb", 3 gives 3 - 1 =
    // 2.
    qsizetype lo = 0, hi = qsizetype(m_pairs.size());
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (m_pairs[mid] + mid + 2 <= storedPos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return storedPos - lo;
}

bool CrlfMap::isInsidePair(qsizetype storedPos) const
{
    // A position between "\r" and "\n" maps to just past the pair's line break.
    const qsizetype docPos = toDoc(storedPos) - 1;
    const auto it = std::lower_bound(m_pairs.begin(), m_pairs.end(), docPos);
    if (it == m_pairs.end() || *it != docPos)
        return false;
    // With m_start 0, positions 2 and 3 of "a\r\nb" both reach this pair; only 2 equals 1 + 0 + 1.
    return m_start + *it + (it - m_pairs.begin()) + 1 == storedPos;
}

void CrlfMap::replace(qsizetype docFrom, qsizetype docTo, qsizetype added)
{
    // Pairs in the range go and those from docTo on shift: {1, 3} with [1, 2) replaced by 3
    // characters becomes {5}.
    const auto first = std::lower_bound(m_pairs.begin(), m_pairs.end(), docFrom);
    const auto last = std::lower_bound(first, m_pairs.end(), docTo);
    const auto rest = m_pairs.erase(first, last);
    const qsizetype delta = added - (docTo - docFrom);
    for (auto it = rest; it != m_pairs.end(); ++it)
        *it += delta;
}

qsizetype CrlfMap::replace(qsizetype docFrom, qsizetype docTo, QStringView stored)
{
    const std::vector<qsizetype> added = pairsIn(stored, docFrom);
    const qsizetype length = stored.size() - qsizetype(added.size());
    replace(docFrom, docTo, length);
    // Later pairs already stand at docFrom + length or beyond, so the new ones go in before them
    // in order.
    m_pairs.insert(std::lower_bound(m_pairs.begin(), m_pairs.end(), docFrom), added.begin(), added.end());
    return length;
}

QString CrlfMap::shownForm(QStringView stored, qsizetype docFrom, qsizetype docTo) const
{
    QString out;
    out.reserve(docTo - docFrom);
    qsizetype s = 0;
    auto pair = std::lower_bound(m_pairs.begin(), m_pairs.end(), docFrom);
    for (qsizetype d = docFrom; d < docTo && s < stored.size(); ++d) {
        // The map must already describe this range: m_pairs, not the text, tells where two stored
        // characters make one.
        if (pair != m_pairs.end() && *pair == d) {
            out += QChar::ParagraphSeparator;
            s += 2;
            ++pair;
            continue;
        }
        const QChar c = stored[s++];
        out += isParagraphBreak(c) ? QChar(QChar::ParagraphSeparator) : c;
    }
    return out;
}
