#pragma once

#include "base/prefkeys.h"

#include <QPlainTextEdit>

#include <vector>

class PrefStore;

// A plain-text editor that is a two-way view of one stored text.
// Changes travel as deltas both ways, so a keystroke or an appended line costs the size of the
// change, not of the text. The stored text stays exact even where the editor cannot show it as is:
// the editor turns "\r\n" into a single line break, so the positions where it did are remembered.
class BoundTextEdit : public QPlainTextEdit
{
    Q_OBJECT

public:
    BoundTextEdit(PrefStore& store, const TextKey& key, QWidget* parent = nullptr);

    const TextKey& key() const { return m_key; }
    // The stored text the editor shows (shared, not copied). The editor shows each "\r\n" in it as
    // one line break and every other character as it is.
    QString storedText() const;

Q_SIGNALS:
    // The editor's text changed: `removed` characters at `position` became `added` ones (editor
    // positions). Exactly what changed, whoever changed it; QTextDocument::contentsChange may
    // name a whole paragraph instead (an input method's text does), or a change that was none.
    void documentEdited(qsizetype position, qsizetype removed, qsizetype added);

private:
    void loadWhole();
    void onContentsChange(int position, int removed, int added);
    void onStoreEdited(const QString& key, qsizetype position, qsizetype removed, qsizetype added,
                       const void* origin);

    // Editor position → position in the stored text, and back (for positions not inside a "\r\n").
    qsizetype toStore(qsizetype docPos) const;
    qsizetype toDoc(qsizetype storePos) const;
    // Index of the "\r\n" pair whose "\n" sits at `storePos`, or -1.
    qsizetype pairEndingAt(qsizetype storePos) const;
    // Replaces editor characters [from, to) with stored characters, keeping the pair list right.
    void replaceInDoc(qsizetype from, qsizetype to, const QString& storedPiece);
    // A place for a cursor that must not make the editor lay out the paragraphs [from, to) touch.
    int quietPosition(qsizetype from, qsizetype to) const;
    // True when stored[storePos - 1..storePos] is "\r\n" that the editor shows as two breaks.
    bool loosePairAt(const QString& stored, qsizetype storePos) const;
    void joinLoosePairs(qsizetype storeFrom, qsizetype storeTo);
    void shiftPairs(qsizetype docFrom, qsizetype docTo, qsizetype delta);
    static std::vector<qsizetype> pairsIn(QStringView storedPiece, qsizetype docOffset);
    QString docForm(qsizetype docFrom, qsizetype docTo) const;
    QString docText(qsizetype docFrom, qsizetype docTo) const;

    PrefStore& m_store;
    TextKey m_key;
    QString m_keyName;
    std::vector<qsizetype> m_pairs; // editor positions of line breaks that stand for "\r\n"
    bool m_applying = false;
};
