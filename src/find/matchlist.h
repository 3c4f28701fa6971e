#pragma once

#include "find/textmatcher.h"

#include <QString>

#include <span>
#include <vector>

// The matches of a search in an editor and which of them is the current one, with the moves
// of the find commands. Positions are the editor's. Whenever there is a match, one is current.
class MatchList
{
public:
    // Takes `matches` (sorted, apart); the current one is the first that begins at or after
    // `anchor`, or the first of all when none does. Returns the list it held, for its memory.
    std::vector<TextMatch> reset(std::vector<TextMatch> matches, qsizetype anchor);
    void clear();

    bool isEmpty() const { return m_matches.empty(); }
    qsizetype size() const { return qsizetype(m_matches.size()); }
    // The current match's index, or -1 when there is none.
    qsizetype current() const { return m_current; }
    const TextMatch* currentMatch() const;
    const std::vector<TextMatch>& matches() const { return m_matches; }

    // Steps to the next or the previous match, round from the last to the first and back.
    void step(bool forward);
    // Makes current the first match that begins at or after `caret` (forward), or the last that
    // begins before it (backward), going round the end when there is none that way.
    void moveFrom(qsizetype caret, bool forward);

    // The text changed: `removed` characters at `position` became `added` ones. Matches that the
    // change touched are dropped, those after it move; a dropped current match passes its place
    // to the next one.
    void applyEdit(qsizetype position, qsizetype removed, qsizetype added);

    // The matches that overlap [from, to).
    std::span<const TextMatch> overlapping(qsizetype from, qsizetype to) const;

    // What the bar shows beside the field: "3 / 17", or "見つかりません" when nothing matched.
    QString countText() const;

private:
    // Index of the first match that begins at or after `position` (size() if none).
    qsizetype firstFrom(qsizetype position) const;

    std::vector<TextMatch> m_matches;
    qsizetype m_current = -1;
};
