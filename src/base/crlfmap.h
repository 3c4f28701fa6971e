#pragma once

#include <QString>
#include <QStringView>

#include <vector>

// Characters that a text document turns into a paragraph break when text is inserted.
bool isParagraphBreak(QChar c);

// Where the paragraph of an editor that holds stored position `pos` starts: 0, or just past a line
// break (past both characters of a "\r\n"), so that a document may start there.
qsizetype paragraphStart(QStringView stored, qsizetype pos);

// Characters an editor shows for `stored`: one for each "\r\n", one for every other character.
qsizetype shownLength(QStringView stored);

// Where an editor's document stands in the stored text it shows. The editor shows each "\r\n" as one
// line break, so that a document position and a stored one differ by the pairs before them; and the
// document may start past the stored text's start (a long text held from near its end). The pairs
// are kept as the document positions of the line breaks that stand for them.
//
// A plain value: it holds no text and knows no document, so it is tested on its own.
class CrlfMap
{
public:
    // A document that holds the stored characters `held`, which start at stored position `start`.
    void reset(qsizetype start, QStringView held);
    // Where in the stored text the document starts; moved when text comes in or goes above it.
    qsizetype start() const { return m_start; }
    void setStart(qsizetype start) { m_start = start; }
    // The "\r\n" pairs in the document.
    qsizetype pairCount() const { return qsizetype(m_pairs.size()); }

    // Document position → stored position, and back (for stored positions not inside a pair).
    qsizetype toStored(qsizetype docPos) const;
    qsizetype toDoc(qsizetype storedPos) const;
    // True when stored position `storedPos` is between the "\r" and the "\n" of a pair the document
    // shows as one line break.
    bool isInsidePair(qsizetype storedPos) const;

    // Document characters [docFrom, docTo) became `added` characters that stand for no pair (what
    // a user typed: the document holds no "\r").
    void replace(qsizetype docFrom, qsizetype docTo, qsizetype added);
    // Document characters [docFrom, docTo) became the stored characters `stored`. Returns how many
    // document characters these are.
    qsizetype replace(qsizetype docFrom, qsizetype docTo, QStringView stored);

    // How the stored characters `stored` of document range [docFrom, docTo) look in the document:
    // a paragraph separator for each line break, a pair's one included.
    QString shownForm(QStringView stored, qsizetype docFrom, qsizetype docTo) const;

private:
    std::vector<qsizetype> m_pairs; // document positions of line breaks that stand for "\r\n"
    qsizetype m_start = 0;
};
