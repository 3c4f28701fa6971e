#pragma once

#include "base/crlfmap.h"
#include "base/edithistory.h"
#include "base/prefkeys.h"
#include "ui/inputcomposition.h"

#include <QPlainTextEdit>

#include <optional>


class PrefStore;

// A plain-text editor that is a two-way view of one stored text.
// Changes travel as deltas both ways, so a keystroke or an appended line costs the size of the
// change, not of the text. The stored text stays exact even where the editor cannot show it as is:
// the editor turns "\r\n" into a single line break, so the positions where it did are remembered.
//
// A long text whose end is what matters (the diary's log, newest at the bottom) can be held from
// a paragraph near its end on: building a document of years of entries costs most of a second
// and well over a hundred megabytes, and nobody reads them all each morning. Earlier paragraphs
// come in a step at a time as the view scrolls up to them, all at once for Ctrl+Home or Select
// All, and where a search finds them. Editor positions still count from the start of the whole
// text; the document holds them from hiddenLength() on.
//
// Undo and redo take back and do again what the user did in this editor, never a change made
// elsewhere (an entry a button wrote, another window, another computer), and such a change does not
// empty them: the editor keeps its own history (EditHistory) and carries it over each change made
// elsewhere. Every way in reaches it: keys, the context menu, these slots, and Qt's own through a
// QPlainTextEdit pointer or the document, whose history holds a stand-in for the editor's.
class BoundTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    enum class Extent {
        Whole,  // the document holds the whole text
        FromEnd // a text longer than EndWindow is held from a paragraph near its end
    };
    // Characters held at first, and brought in per step as the view scrolls up.
    static constexpr qsizetype EndWindow = 256 * 1024;

    BoundTextEdit(PrefStore& store, const TextKey& key, QWidget* parent = nullptr,
                  Extent extent = Extent::Whole);

    const TextKey& key() const { return m_key; }
    // The stored text the editor shows (shared, not copied). The editor shows each "\r\n" in it as
    // one line break and every other character as it is.
    QString storedText() const;

    // Editor positions before the document's first character: 0 unless the text is held from near
    // its end. Editor position p is document position p - hiddenLength().
    qsizetype hiddenLength() const { return m_hidden; }
    // Where in the stored text the document starts.
    qsizetype storedFrom() const { return m_map.start(); }
    // Brings the paragraph holding editor position `position` (and a few before it) into the
    // document. The undo history stays as it is: no stored character changes.
    void reveal(qsizetype position);
    void revealAll();

public Q_SLOTS:
    // A step of the editor's own history taken back or done again, through the store, as a change
    // made elsewhere is applied. (Slots of the same name, so that a connection or call by name
    // reaches these.)
    void undo();
    void redo();

public:
Q_SIGNALS:
    // The editor's text changed: `removed` characters at `position` became `added` ones (editor
    // positions). Exactly what changed, whoever changed it; QTextDocument::contentsChange may
    // name a whole paragraph instead (an input method's text does), or a change that was none.
    void documentEdited(qsizetype position, qsizetype removed, qsizetype added);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    class StoreChange;
    class QtStep;

    void loadWhole();
    // Brings stored characters [from, storedFrom()) into the document; `from` starts a paragraph.
    void prependFrom(qsizetype from);
    void revealStep();
    void revealWhenNearTheTop();
    // A change from elsewhere that starts at or before the document's first character.
    void applyEditAboveWindow(qsizetype position, qsizetype removed, qsizetype added);
    bool takeInsertionAtTheStart(qsizetype position, qsizetype removed, qsizetype added);
    QString heldText() const;
    // Editor positions above the document, from the store's count of "\r\n" pairs.
    qsizetype hiddenAboveDocument() const;
    void onContentsChange(int position, int removed, int added);
    void onStoreEdited(const QString& key, qsizetype position, qsizetype removed, qsizetype added,
                       const void* origin);
    // Shows the change of stored characters [position, position + removed) into `added` ones that
    // the store has just made.
    void applyStoredChange(qsizetype position, qsizetype removed, qsizetype added);
    // Takes back (or does again) the editor's last (next) step.
    void takeStep(bool undo);
    // Qt's history holds one stand-in on each side where the editor's own has a step there, and
    // nothing else: what Qt recorded of an edit is dropped.
    void syncQtHistory();
    // Qt ran a stand-in: its step is taken once Qt's edit block is over.
    void takeQtStep();

    // Replaces editor characters [from, to) with stored characters, keeping the pair map right.
    // `report`: tell documentEdited (a part brought into view is no change of the text).
    void replaceInDoc(qsizetype from, qsizetype to, const QString& storedPiece, bool report = true);
    // A place for a cursor that must not make the editor lay out the paragraphs [from, to) touch.
    int quietPosition(qsizetype from, qsizetype to) const;
    // True when stored[storePos - 1..storePos] is "\r\n" that the editor shows as two breaks.
    bool loosePairAt(qsizetype storePos) const;
    void joinLoosePairs(qsizetype storeFrom, qsizetype storeTo);
    QString docText(qsizetype docFrom, qsizetype docTo) const;

    PrefStore& m_store;
    TextKey m_key;
    QString m_keyName;
    CrlfMap m_map;
    bool m_applying = false;
    Extent m_extent;
    qsizetype m_hidden = 0; // editor positions before the document's first character
    bool m_revealQueued = false;
    bool m_endShown = false; // an editor of a text's end has shown it once
    InputComposition m_composition{*this};
    EditHistory m_history;
    // How the edit under way came about (a key, an input method's text), for its step's grouping.
    EditHistory::Kind m_editKind = EditHistory::Kind::Other;
    bool m_qtStale = false;           // Qt's history holds something of its own
    bool m_syncingQt = false;         // the stand-ins are being put in place
    bool m_takingStep = false;        // an undo or redo step is with the store
    bool m_changedDuringStep = false; // and the store changed more in answer
    std::optional<bool> m_qtStep;     // a stand-in Qt ran: true to undo, false to redo
};
