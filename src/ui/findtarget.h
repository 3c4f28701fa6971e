#pragma once

#include <QObject>
#include <QString>
#include <QTextCursor>

#include <utility>

class QPlainTextEdit;

// What a find bar needs of the text it searches: the text, where the cursor and the lines in sight
// are, a match selected and a cursor over a match to highlight it. Positions count from the start of
// the whole text, as matches do; a view whose document holds only part of it (a long log held from
// near its end) says how many come before the document, and brings a match's part in to select it.
//
// Each view has one, a child of the view: a bound editor makes its own, any other plain-text view
// (the RTF viewer) gets one that searches a copy of its document's text.
class FindTarget : public QObject
{
    Q_OBJECT

public:
    // The target of `view`: its own if it made one, else one that searches a copy of its text.
    static FindTarget& of(QPlainTextEdit& view);

    QPlainTextEdit& view() const { return m_view; }
    // The whole text. The bar keeps it only while a search runs.
    virtual QString text() = 0;
    // The bar is closed: a copy of the text made for it may go.
    virtual void releaseText() {}

    qsizetype selectionStart() const;
    qsizetype selectionEnd() const;
    qsizetype cursorPosition() const;
    // True when the selection is exactly [from, to): the cursor is on that match.
    bool isSelected(qsizetype from, qsizetype to) const;
    // From the start of the top line in sight to the end of the last line the view reaches.
    std::pair<qsizetype, qsizetype> textInSight() const;
    // Selects [from, to) and shows it: in the middle of the view when it was out of sight.
    void selectMatch(qsizetype from, qsizetype to);
    // A cursor over [from, to) in the view's document, for a highlight.
    QTextCursor cursorOver(qsizetype from, qsizetype to) const;

Q_SIGNALS:
    // The text changed: `removed` characters at `position` became `added` ones.
    void edited(qsizetype position, qsizetype removed, qsizetype added);

protected:
    explicit FindTarget(QPlainTextEdit& view);
    // Positions before the document's first character.
    virtual qsizetype hiddenLength() const { return 0; }
    // Brings the part of the text that holds `position` into the document.
    virtual void reveal(qsizetype /*position*/) {}

private:
    QPlainTextEdit& m_view;
};
