#include "ui/boundtextedit.h"

#include "base/prefstore.h"
#include "ui/findtarget.h"
#include "ui/incrementaltextlayout.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScopeGuard>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

bool isModifierOnly(const QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
        return true;
    default:
        return false;
    }
}

// Key presses that reach the start of the whole text, which a part of it cannot stand for.
bool reachesTheStart(QKeyEvent* event)
{
    return event->matches(QKeySequence::MoveToStartOfDocument) ||
           event->matches(QKeySequence::SelectStartOfDocument) || event->matches(QKeySequence::SelectAll);
}

// Lines the view keeps above it before earlier paragraphs are brought in, in pages.
constexpr int RevealMarginPages = 2;

// The bound editor to a find bar: positions count from the start of the whole stored text, which is
// searched as the store holds it, without a copy.
class BoundFindTarget : public FindTarget
{
public:
    explicit BoundFindTarget(BoundTextEdit& editor)
        : FindTarget(editor)
        , m_editor(editor)
    {
        // Exactly what each edit changed; the document's own signal may name a whole paragraph
        // for a one-character change, which would drop the paragraph's matches till the recount.
        connect(&editor, &BoundTextEdit::documentEdited, this, &FindTarget::edited);
    }
    QString text() override { return m_editor.storedText(); }

protected:
    qsizetype hiddenLength() const override { return m_editor.hiddenLength(); }
    void reveal(qsizetype position) override { m_editor.reveal(position); }

private:
    BoundTextEdit& m_editor;
};

} // namespace

// A change from the store applied to the document, for as long as it lives: the document's signal
// of it is no edit to send back; what Qt's history recorded of it goes once it is made; and, given a
// quiet position, the change is one edit block whose outer cursor stands there.
class BoundTextEdit::StoreChange
{
public:
    explicit StoreChange(BoundTextEdit& editor, std::optional<int> quietPosition = {})
        : m_editor(editor)
        , m_outermost(!editor.m_applying)
        , m_applying(editor.m_applying, true)
    {
        if (quietPosition) {
            m_outer = QTextCursor(editor.document());
            m_outer.beginEditBlock();
            m_outer.setPosition(*quietPosition);
        }
    }
    ~StoreChange()
    {
        if (!m_outer.isNull())
            m_outer.endEditBlock();
        if (m_outermost)
            m_editor.syncQtHistory();
    }
    StoreChange(const StoreChange&) = delete;
    StoreChange& operator=(const StoreChange&) = delete;

private:
    BoundTextEdit& m_editor;
    bool m_outermost;
    QScopedValueRollback<bool> m_applying;
    QTextCursor m_outer;
};

// Qt's history holds no step of the editor's: a change made elsewhere would send its positions
// astray, and it would take back what a button wrote. It holds a stand-in instead, one on the undo
// side and one on the redo side while the editor's own history has steps there, so that Qt's undo
// and redo (QPlainTextEdit::undo() through a base pointer, the document's undo(), whatever asks
// whether there is one) reach the editor's. Qt's step must not change the document while it runs:
// the stand-in only notes it.
class BoundTextEdit::QtStep : public QAbstractUndoItem
{
public:
    QtStep(BoundTextEdit& editor, bool undoSide)
        : m_editor(editor)
        , m_undoSide(undoSide)
    {
    }
    void undo() override
    {
        if (m_undoSide)
            m_editor.m_qtStep = true;
    }
    void redo() override
    {
        if (!m_undoSide)
            m_editor.m_qtStep = false;
    }

private:
    BoundTextEdit& m_editor;
    bool m_undoSide;
};

BoundTextEdit::BoundTextEdit(PrefStore& store, const TextKey& key, QWidget* parent, Extent extent)
    : QPlainTextEdit(parent)
    , m_store(store)
    , m_key(key)
    , m_keyName(key.name.toString())
    , m_extent(extent)
{
    auto* doc = new QTextDocument(this);
    doc->setDocumentLayout(new IncrementalTextLayout(doc, this));
    doc->setDefaultFont(font());
    setDocument(doc);
    connect(doc, &QTextDocument::undoCommandAdded, this, [this] {
        if (!m_syncingQt)
            m_qtStale = true;
    });
    // The first thing Qt tells once its step's edit block is over, before it looks at its history
    // again: the document is the editor's to change.
    connect(doc, &QTextDocument::contentsChanged, this, &BoundTextEdit::takeQtStep);
    loadWhole();
    connect(document(), &QTextDocument::contentsChange, this, &BoundTextEdit::onContentsChange);
    connect(&m_store, &PrefStore::textEdited, this, &BoundTextEdit::onStoreEdited);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &BoundTextEdit::revealWhenNearTheTop);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this] { m_composition.dropLeftBehind(); });
    new BoundFindTarget(*this);
}

QString BoundTextEdit::storedText() const
{
    return m_store.text(m_key);
}

// The text as the store holds it: during the first moments of a long diary, its end only. The
// document's positions count from what the store holds, so they are read from the same.
QString BoundTextEdit::heldText() const
{
    return m_store.textAsHeld(m_keyName).value_or(m_key.fallback.toString());
}

void BoundTextEdit::loadWhole()
{
    const QString value = heldText();
    const qsizetype oldLength = m_hidden + document()->characterCount() - 1;
    qsizetype base = 0;
    if (m_extent == Extent::FromEnd && value.size() > EndWindow)
        base = paragraphStart(value, value.size() - EndWindow);
    const QStringView held = QStringView(value).sliced(base);
    m_map.setStart(base);
    {
        const StoreChange change(*this);
        setPlainText(base == 0 ? value : held.toString());
    }
    m_map.reset(base, held);
    m_hidden = hiddenAboveDocument();
    // The newest lines are what an editor of a text's end is for: the cursor waits after them.
    if (m_extent == Extent::FromEnd)
        moveCursor(QTextCursor::End);
    Q_EMIT documentEdited(0, oldLength, m_hidden + document()->characterCount() - 1);
}

qsizetype BoundTextEdit::hiddenAboveDocument() const
{
    // The pairs above the document are the text's less its own: no pass over years of entries.
    return m_map.start() - (m_store.crlfPairs(m_key) - m_map.pairCount());
}

void BoundTextEdit::reveal(qsizetype position)
{
    if (position >= m_hidden)
        return;
    // Walk back from the document's start to the stored position of `position`, a "\r\n" as one.
    const QString stored = heldText();
    qsizetype storePos = m_map.start();
    for (qsizetype left = m_hidden - position; left > 0 && storePos > 0; --left) {
        --storePos;
        if (storePos > 0 && stored[storePos] == u'\n' && stored[storePos - 1] == u'\r')
            --storePos;
    }
    // A few paragraphs above it too, so that it is not shown at the very top with more to come.
    prependFrom(paragraphStart(stored, storePos - EndWindow / 16));
}

void BoundTextEdit::revealAll()
{
    prependFrom(0);
}

void BoundTextEdit::revealStep()
{
    if (m_map.start() > 0)
        prependFrom(paragraphStart(heldText(), m_map.start() - EndWindow));
}

void BoundTextEdit::revealWhenNearTheTop()
{
    // Queued: the view is in the middle of scrolling, and one step is enough per frame.
    QScrollBar* bar = verticalScrollBar();
    if (m_map.start() == 0 || m_revealQueued ||
        bar->value() > RevealMarginPages * std::max(1, bar->pageStep()))
        return;
    m_revealQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_revealQueued = false;
        QScrollBar* bar = verticalScrollBar();
        if (m_map.start() > 0 && bar->value() <= RevealMarginPages * std::max(1, bar->pageStep()))
            revealStep();
    });
}

void BoundTextEdit::prependFrom(qsizetype from)
{
    if (from >= m_map.start())
        return;
    const QString stored = heldText();
    const QString piece = stored.mid(from, m_map.start() - from);
    // The view stays on the line it showed, now further down the document.
    QScrollBar* bar = verticalScrollBar();
    const QTextBlock top = firstVisibleBlock();
    const int topPosition = top.isValid() ? top.position() : 0;
    const int linesIntoTop = top.isValid() ? bar->value() - top.firstLineNumber() : 0;

    const qsizetype added = shownLength(piece);
    replaceInDoc(0, 0, piece, false);
    m_map.setStart(from);
    m_hidden -= added;

    const QTextBlock shown = document()->findBlock(int(topPosition + added));
    if (shown.isValid())
        bar->setValue(shown.firstLineNumber() + linesIntoTop);
}

void BoundTextEdit::undo()
{
    takeStep(true);
}

void BoundTextEdit::redo()
{
    takeStep(false);
}

void BoundTextEdit::takeStep(bool undo)
{
    if (m_applying)
        return;
    const std::optional<EditHistory::Edit> step = undo ? m_history.undo() : m_history.redo();
    if (step) {
        const QString& gone = undo ? step->inserted : step->removed;
        const QString& back = undo ? step->removed : step->inserted;
        // Through the store like any change, so that every other editor of the text shows it; this
        // one shows it as it shows a change made elsewhere, "\r\n" pairs and a held end included.
        m_changedDuringStep = false;
        {
            const QScopedValueRollback taking(m_takingStep, true);
            m_store.editText(m_key, step->position, gone.size(), back, this);
        }
        // A change the store made in answer (the sync's merge correcting the text) stands after the
        // step in the store but not yet in the document, which still lacks the step: the document is
        // read anew. Otherwise it takes the step like a change made elsewhere.
        if (m_changedDuringStep)
            loadWhole();
        else
            applyStoredChange(step->position, gone.size(), back.size());
        // The cursor after what the step put back, as Qt places it.
        const qsizetype end = std::max(m_map.start(), step->position + back.size());
        QTextCursor cursor = textCursor();
        cursor.setPosition(int(std::clamp<qsizetype>(m_map.toDoc(end), 0, document()->characterCount() - 1)));
        setTextCursor(cursor);
    }
    syncQtHistory();
}

void BoundTextEdit::syncQtHistory()
{
    QTextDocument* doc = document();
    const int undoSteps = m_history.canUndo() ? 1 : 0;
    const int redoSteps = m_history.canRedo() ? 1 : 0;
    if (m_syncingQt ||
        (!m_qtStale && doc->availableUndoSteps() == undoSteps && doc->availableRedoSteps() == redoSteps))
        return;
    const QScopedValueRollback syncing(m_syncingQt, true);
    // Turning Qt's history off empties it, and lets Qt drop the removed text it kept.
    doc->setUndoRedoEnabled(false);
    doc->setUndoRedoEnabled(true);
    if (undoSteps)
        doc->appendUndoItem(new QtStep(*this, true));
    if (redoSteps) {
        doc->appendUndoItem(new QtStep(*this, false));
        doc->undo(); // over to the redo side; the stand-in ignores it
    }
    m_qtStep.reset();
    m_qtStale = false;
}

void BoundTextEdit::takeQtStep()
{
    if (m_syncingQt || !m_qtStep)
        return;
    takeStep(*std::exchange(m_qtStep, std::nullopt));
}

void BoundTextEdit::keyPressEvent(QKeyEvent* event)
{
    if (!isModifierOnly(event))
        m_composition.end();
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        takeStep(event->matches(QKeySequence::Undo));
        return;
    }
    if (m_map.start() > 0) {
        if (reachesTheStart(event))
            revealAll();
        else if (textCursor().selectionStart() < document()->firstBlock().length())
            revealStep(); // the first line here is not the text's: Backspace, Up or Home go further
    }
    // The kinds of key Qt's own history joins into one step, one press after another.
    EditHistory::Kind kind = EditHistory::Kind::Other;
    if (!textCursor().hasSelection()) {
        const bool noModifier = !(event->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        if ((event->key() == Qt::Key_Backspace && noModifier) || event->matches(QKeySequence::Delete))
            kind = EditHistory::Kind::KeyRemoval;
        else if (!event->text().isEmpty() && event->text().front().isPrint())
            kind = EditHistory::Kind::Typed;
    }
    const QScopedValueRollback editKind(m_editKind, kind);
    QPlainTextEdit::keyPressEvent(event);
}

void BoundTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    const bool typed =
        !event->commitString().isEmpty() && event->replacementLength() == 0 && !textCursor().hasSelection();
    const QScopedValueRollback editKind(m_editKind,
                                        typed ? EditHistory::Kind::Typed : EditHistory::Kind::Other);
    m_composition.handle([this, event] { QPlainTextEdit::inputMethodEvent(event); });
}

void BoundTextEdit::showEvent(QShowEvent* event)
{
    QPlainTextEdit::showEvent(event);
    // Scrolled once the editor has its size: the first frame shows the end of the text.
    if (m_extent == Extent::FromEnd && !std::exchange(m_endShown, true))
        ensureCursorVisible();
}

void BoundTextEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu(event->pos());
    for (const auto& [name, step] : {std::pair{QStringLiteral("edit-undo"), &BoundTextEdit::undo},
                                     std::pair{QStringLiteral("edit-redo"), &BoundTextEdit::redo}}) {
        if (auto* action = menu->findChild<QAction*>(name)) {
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, this, step);
        }
    }
    if (m_map.start() > 0) {
        if (auto* all = menu->findChild<QAction*>(QStringLiteral("select-all"))) {
            disconnect(all, &QAction::triggered, nullptr, nullptr);
            connect(all, &QAction::triggered, this, [this] {
                revealAll();
                selectAll();
            });
        }
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

QString BoundTextEdit::docText(qsizetype docFrom, qsizetype docTo) const
{
    QTextCursor cursor(document());
    cursor.setPosition(int(docFrom));
    cursor.setPosition(int(docTo), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

void BoundTextEdit::onContentsChange(int position, int removed, int added)
{
    if (m_applying)
        return;
    // What Qt recorded of the edit goes, whatever it was.
    const auto synced = qScopeGuard([this] { syncQtHistory(); });
    // A change to a text the store holds only the end of waits for the whole: its beginning comes
    // in above the document first, and the positions below count from there.
    if (m_store.isPartial(m_keyName))
        m_store.completePartialTexts();
    const qsizetype oldDocLength = m_map.toDoc(m_store.textLength(m_key));
    const qsizetype newDocLength = document()->characterCount() - 1;
    // The editor may report a wider range than it changed; keep within the texts.
    qsizetype pos = std::min<qsizetype>(position, oldDocLength);
    qsizetype rem = std::clamp<qsizetype>(removed, 0, oldDocLength - pos);
    qsizetype add = std::clamp<qsizetype>(added, 0, newDocLength - pos);
    // How the stored characters of the editor range looked in the editor before the change. Only
    // those characters are read: the whole text may be long, and gathered only when read whole.
    const qsizetype oldFrom = m_map.toStored(pos);
    const QString before =
        m_map.shownForm(m_store.textMid(m_key, oldFrom, m_map.toStored(pos + rem) - oldFrom), pos, pos + rem);
    const QString after = docText(pos, pos + add);
    // Reduce to what really changed: equal heads and tails stay untouched in the stored text.
    qsizetype head = 0;
    while (head < before.size() && head < after.size() && before[head] == after[head])
        ++head;
    qsizetype tail = 0;
    while (tail < before.size() - head && tail < after.size() - head &&
           before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
        ++tail;
    pos += head;
    rem = before.size() - head - tail;
    add = after.size() - head - tail;
    if (rem == 0 && add == 0)
        return;
    QString piece = after.mid(head, add);
    piece.replace(QChar::ParagraphSeparator, u'\n');
    const qsizetype storeFrom = m_map.toStored(pos);
    const qsizetype storeTo = m_map.toStored(pos + rem);
    QString removedText = m_store.textMid(m_key, storeFrom, storeTo - storeFrom);
    m_map.replace(pos, pos + rem, add);
    // The step is kept before the store hears of it: a change the store makes in answer (the
    // sync's merge correcting a line that holds another computer's version) then moves it, or
    // drops it where it overlaps, as any change made elsewhere does.
    m_history.record({storeFrom, std::move(removedText), piece}, m_editKind);
    m_store.editText(m_key, storeFrom, storeTo - storeFrom, piece, this);
    Q_EMIT documentEdited(m_hidden + pos, rem, add);
    joinLoosePairs(storeFrom, storeFrom + piece.size());
}

bool BoundTextEdit::loosePairAt(qsizetype storePos) const
{
    return storePos > 0 && m_store.textMid(m_key, storePos - 1, 2) == u"\r\n" &&
           !m_map.isInsidePair(storePos);
}

void BoundTextEdit::joinLoosePairs(qsizetype storeFrom, qsizetype storeTo)
{
    // An edit that brings a lone "\r" and a "\n" together makes one line break of two, as a
    // freshly opened editor would show them.
    for (qsizetype at : {storeTo, storeFrom}) {
        if (!loosePairAt(at))
            continue;
        if (at - 1 < m_map.start())
            revealStep(); // the "\r" is above the document: it comes in first
        replaceInDoc(m_map.toDoc(at - 1), m_map.toDoc(at + 1), QStringLiteral("\r\n"));
    }
}

void BoundTextEdit::replaceInDoc(qsizetype from, qsizetype to, const QString& storedPiece, bool report)
{
    const qsizetype newLength = m_map.replace(from, to, storedPiece);
    {
        // A cursor that moves or edits notes where its line now stands, which lays out the whole
        // paragraph. Inside an edit block it does not; the outer cursor, ending the block, asks only
        // for a short paragraph that the edit did not touch. So a change from elsewhere to a long
        // paragraph costs its layout only when the paragraph is next drawn: nothing while hidden.
        const StoreChange change(*this, quietPosition(from, to));
        QTextCursor cursor(document());
        cursor.setPosition(int(from));
        cursor.setPosition(int(to), QTextCursor::KeepAnchor);
        cursor.insertText(storedPiece);
    }
    if (report)
        Q_EMIT documentEdited(m_hidden + from, to - from, newLength);
}

int BoundTextEdit::quietPosition(qsizetype from, qsizetype to) const
{
    // The shorter of the first and the last paragraph, if the edit leaves it alone.
    const QTextDocument* doc = document();
    QTextBlock best;
    for (const QTextBlock& b : {doc->firstBlock(), doc->lastBlock()}) {
        const bool touched = b.position() <= to && from <= b.position() + b.length();
        if (!touched && (!best.isValid() || b.length() < best.length()))
            best = b;
    }
    return best.isValid() ? best.position() : int(from);
}

void BoundTextEdit::onStoreEdited(const QString& key, qsizetype position, qsizetype removed, qsizetype added,
                                  const void* origin)
{
    if (origin == this || key != m_keyName)
        return;
    // A change made elsewhere is not this editor's to undo: Ctrl+Z here must never take back a
    // timestamped entry. The editor's own steps move over it; a whole new text (a loaded file)
    // leaves none of them.
    if (position == 0 && added == m_store.textLength(m_key))
        m_history.clear();
    else
        m_history.changedElsewhere(position, removed, added);
    if (m_takingStep) {
        m_changedDuringStep = true; // shown once the step is (takeStep)
        return;
    }
    applyStoredChange(position, removed, added);
    syncQtHistory();
}

void BoundTextEdit::applyStoredChange(qsizetype position, qsizetype removed, qsizetype added)
{
    const qsizetype storedLength = m_store.textLength(m_key);
    if (position == 0 && added == storedLength) {
        // The whole text was replaced (a loaded file): one reload beats a huge replace.
        loadWhole();
        return;
    }
    if (takeInsertionAtTheStart(position, removed, added))
        return;
    if (m_map.start() > 0 && position <= m_map.start()) {
        applyEditAboveWindow(position, removed, added);
        return;
    }
    // The pair map still describes the old text: never cut a "\r\n" that the editor shows as one break.
    if (m_map.isInsidePair(position)) {
        --position;
        ++removed;
        ++added;
    }
    if (m_map.isInsidePair(position + removed)) {
        ++removed;
        ++added;
    }
    // The same when the edit brings a lone "\r" and a "\n" together at either end.
    if (loosePairAt(position)) {
        --position;
        ++removed;
        ++added;
    }
    // (Past the edit the pair map is still in the old positions; a "\n" there cannot end a pair,
    // or the edit's end would have been widened above.)
    const qsizetype end = position + added;
    if (end > 0 && end < storedLength && m_store.textMid(m_key, end - 1, 2) == u"\r\n") {
        ++removed;
        ++added;
    }
    const qsizetype from = m_map.toDoc(position);
    const qsizetype to = m_map.toDoc(position + removed);

    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    const int scroll = bar->value();
    replaceInDoc(from, to, m_store.textMid(m_key, position, added));
    bar->setValue(atBottom ? bar->maximum() : scroll);
}

// Text inserted at the very start that leaves the paragraph the document starts with as it was:
// the beginning of a long diary, read after its end was shown. The document stays as it is, with
// more text above it; no character is laid out again.
bool BoundTextEdit::takeInsertionAtTheStart(qsizetype position, qsizetype removed, qsizetype added)
{
    if (m_extent != Extent::FromEnd || position != 0 || removed != 0 || added == 0)
        return false;
    const qsizetype start = m_map.start() + added; // where the document starts in the new text
    const QString before = m_store.textMid(m_key, start - 1, 2);
    // Its first paragraph must still start there, after a line break that is no half of a pair.
    if (before.isEmpty() || !isParagraphBreak(before[0]) || before == u"\r\n")
        return false;
    // Nor may the inserted text end in a "\r" that now pairs with a "\n" above the document.
    if (m_map.start() > 0 && m_store.textMid(m_key, added - 1, 2) == u"\r\n")
        return false;
    const qsizetype oldHidden = m_hidden;
    m_map.setStart(start);
    m_hidden = hiddenAboveDocument();
    Q_EMIT documentEdited(0, 0, m_hidden - oldHidden);
    return true;
}

void BoundTextEdit::applyEditAboveWindow(qsizetype position, qsizetype removed, qsizetype added)
{
    // The document still shows the old text from its first character on. It is replaced up to the
    // first paragraph that starts past the change, with the new text from a paragraph before the
    // change: both ends then stand where the change left the characters around them alone.
    const QString stored = heldText();
    const QTextBlock changed =
        document()->findBlock(int(m_map.toDoc(std::max(m_map.start(), position + removed))));
    const QTextBlock next = changed.next();
    const qsizetype docTo = next.isValid() ? next.position() : document()->characterCount() - 1;
    const qsizetype storeTo = m_map.toStored(docTo) + added - removed;
    const qsizetype from = paragraphStart(stored, position - 1 - EndWindow / 16);
    const QString piece = stored.mid(from, storeTo - from);
    const qsizetype oldHidden = m_hidden;

    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    const int scroll = bar->value();
    replaceInDoc(0, docTo, piece, false);
    m_map.setStart(from);
    m_hidden = shownLength(QStringView(stored).first(std::min(from, stored.size())));
    bar->setValue(atBottom ? bar->maximum() : scroll);
    Q_EMIT documentEdited(m_hidden, oldHidden + docTo - m_hidden, shownLength(piece));
}
