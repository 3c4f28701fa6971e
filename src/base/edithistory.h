#pragma once

#include <QString>

#include <optional>
#include <vector>

// One editor's own undo and redo history of a stored text, in stored positions.
//
// A change made elsewhere (an entry a button wrote, another window, another computer) is no step of
// it, yet it must not empty it either: each such change moves the steps around it to where their
// text now stands. A step whose text the change touched cannot be taken back or done again as it
// was; it goes, with every step that would reach it only past it (older ones on the undo side,
// newer ones on the redo side), rather than be applied in the wrong place.
//
// Steps group as Qt's own history groups typing: characters typed one after another are one step,
// with the selection they replaced or the paste they follow, and so are characters taken one after
// another by Backspace or by Delete.
//
// A plain value: it knows no document and no store, so it is tested on its own.
class EditHistory
{
public:
    // Stored characters `removed` at `position` became `inserted`.
    struct Edit
    {
        qsizetype position = 0;
        QString removed;
        QString inserted;
    };
    // How an edit came about, for its grouping with the one before.
    enum class Kind {
        Other,     // a step of its own
        Typed,     // characters typed with nothing selected
        KeyRemoval // one Backspace or Delete with nothing selected
    };

    // The user's edit; it empties the redo side. Joins the last step where Qt's own history would.
    void record(Edit edit, Kind kind);
    // The next edit starts a step of its own.
    void close() { m_open = false; }
    void clear();

    bool canUndo() const { return m_done > 0; }
    bool canRedo() const { return m_done < m_steps.size(); }
    // The step to take back, in the positions of the text as it stands: replace `inserted` at
    // `position` with `removed`. It moves to the redo side.
    std::optional<Edit> undo();
    // The step to do again: replace `removed` at `position` with `inserted`.
    std::optional<Edit> redo();

    // A change made elsewhere: stored characters [position, position + removed) became `added` ones.
    void changedElsewhere(qsizetype position, qsizetype removed, qsizetype added);

private:
    struct Step
    {
        Edit edit;
        Kind kind = Kind::Other;
    };
    // Undo side [0, m_done), newest last; redo side [m_done, size), next first.
    std::vector<Step> m_steps;
    std::size_t m_done = 0;
    bool m_open = false; // the last step may take the next edit
};
