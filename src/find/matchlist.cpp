/*
 * Holds the matches sorted and apart, and the index of the current one. reset() takes a finished
 * search, applyEdit() keeps the list in step with the text until the next one, and the lookups are
 * binary searches that rely on that order. m_current is -1 exactly when the list is empty.
 */
#include "find/matchlist.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

std::vector<TextMatch> MatchList::reset(std::vector<TextMatch> matches, qsizetype anchor)
{
    std::swap(m_matches, matches);
    // firstFrom() gives size() when every match begins before the anchor, and the remainder makes
    // that 0: with 3 matches, 3 % 3 = 0.
    m_current = m_matches.empty() ? -1 : firstFrom(anchor) % size();
    return matches;
}

void MatchList::clear()
{
    m_matches.clear();
    m_current = -1;
}

const TextMatch* MatchList::currentMatch() const
{
    return m_current < 0 ? nullptr : &m_matches[size_t(m_current)];
}

qsizetype MatchList::firstFrom(qsizetype position) const
{
    return std::lower_bound(m_matches.begin(), m_matches.end(), position,
                            [](const TextMatch& m, qsizetype p) { return m.position < p; }) -
           m_matches.begin();
}

void MatchList::step(bool forward)
{
    if (m_matches.empty())
        return;
    // Adding size() - 1 steps back without going negative: from 0 of 5, (0 + 4) % 5 = 4.
    m_current = (m_current + (forward ? 1 : size() - 1)) % size();
}

void MatchList::moveFrom(qsizetype caret, bool forward)
{
    if (m_matches.empty())
        return;
    const qsizetype first = firstFrom(caret);
    // With matches at 2, 8 and 15 and the caret at 8, `first` is 1: forward takes 8, backward
    // takes 2.
    m_current = forward ? first % size() : (first + size() - 1) % size();
}

void MatchList::applyEdit(qsizetype position, qsizetype removed, qsizetype added)
{
    const qsizetype editEnd = position + removed;
    const qsizetype shift = added - removed;
    // Touched: overlapping the removed characters, or split by an insertion.
    auto touched = [&](const TextMatch& m) {
        // An insertion at either edge leaves a match whole: for 4..7, one at 4 shifts it, one at 7
        // leaves it in place, one at 5 drops it.
        return removed > 0 ? m.position < editEnd && m.end() > position
                           : m.position < position && m.end() > position;
    };
    const auto first = std::upper_bound(m_matches.begin(), m_matches.end(), position,
                                        [](qsizetype p, const TextMatch& m) { return p < m.end(); });
    auto last = first;
    while (last != m_matches.end() && touched(*last))
        ++last;
    const qsizetype firstIndex = first - m_matches.begin();
    const qsizetype dropped = last - first;
    const auto rest = m_matches.erase(first, last);
    for (auto it = rest; it != m_matches.end(); ++it)
        it->position += shift;

    // If 1 and 2 of five matches are dropped, current 4 becomes 2, current 2 becomes 1 and current
    // 0 stays.
    if (m_matches.empty())
        m_current = -1;
    else if (m_current >= firstIndex + dropped)
        m_current -= dropped;
    else if (m_current >= firstIndex)
        m_current = firstIndex % size();
}

std::span<const TextMatch> MatchList::overlapping(qsizetype from, qsizetype to) const
{
    // Apart and sorted, the matches end in order too.
    const auto begin = std::upper_bound(m_matches.begin(), m_matches.end(), from,
                                        [](qsizetype p, const TextMatch& m) { return p < m.end(); });
    auto end = begin;
    while (end != m_matches.end() && end->position < to)
        ++end;
    return {begin, end};
}

QString MatchList::countText() const
{
    if (m_matches.empty())
        return u"見つかりません"_s;
    return QString::number(m_current + 1) + u" / "_s + QString::number(size());
}
