#include "ui/boundtextedit.h"

#include "base/prefstore.h"
#include "ui/findtarget.h"
#include "ui/incrementaltextlayout.h"
#include "ui/undostepwatch.h"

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
// of it is no edit to send back; a change made elsewhere starts Qt's history anew (Restart); and,
// given a quiet position, the change is one edit block whose outer cursor stands there.
class BoundTextEdit::StoreChange
{
public:
    StoreChange(BoundTextEdit& editor, History history, std::optional<int> quietPosition = {})
        : m_editor(editor)
        , m_applying(editor.m_applying, true)
        , m_restart(history == History::Restart)
    {
        if (m_restart)
            editor.document()->setUndoRedoEnabled(false);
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
        if (m_restart)
            m_editor.document()->setUndoRedoEnabled(true);
        m_editor.m_undoSteps->noteHistory();
    }
    StoreChange(const StoreChange&) = delete;
    StoreChange& operator=(const StoreChange&) = delete;

private:
    BoundTextEdit& m_editor;
    QScopedValueRollback<bool> m_applying;
    bool m_restart;
    QTextCursor m_outer;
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
    m_undoSteps = new UndoStepWatch(
        *doc, [this] { joinLoosePairsHeld(); }, this);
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
        const StoreChange change(*this, History::Keep);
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
    replaceInDoc(0, 0, piece, History::Restart, false);
    m_map.setStart(from);
    m_hidden -= added;

    const QTextBlock shown = document()->findBlock(int(topPosition + added));
    if (shown.isValid())
        bar->setValue(shown.firstLineNumber() + linesIntoTop);
}

void BoundTextEdit::undo()
{
    m_undoSteps->run([this] { QPlainTextEdit::undo(); });
}

void BoundTextEdit::redo()
{
    m_undoSteps->run([this] { QPlainTextEdit::redo(); });
}

void BoundTextEdit::joinLoosePairsHeld()
{
    // The "\r" and "\n" that the step brought together anywhere in the document, last first so
    // that the positions before stay where they are.
    const qsizetype base = m_map.start();
    const QString held = m_store.textMid(m_key, base, m_store.textLength(m_key) - base);
    std::vector<qsizetype> loose;
    for (qsizetype i = held.indexOf(u'\r'); i >= 0 && i + 1 < held.size(); i = held.indexOf(u'\r', i + 1)) {
        if (held[i + 1] == u'\n' && loosePairAt(base + i + 1))
            loose.push_back(base + i + 1);
    }
    for (auto at = loose.rbegin(); at != loose.rend(); ++at)
        replaceInDoc(m_map.toDoc(*at - 1), m_map.toDoc(*at + 1), QStringLiteral("\r\n"), History::Keep);
}

void BoundTextEdit::keyPressEvent(QKeyEvent* event)
{
    if (!isModifierOnly(event))
        m_composition.end();
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        m_undoSteps->run([this, event] { QPlainTextEdit::keyPressEvent(event); });
        return;
    }
    if (m_map.start() > 0) {
        if (reachesTheStart(event))
            revealAll();
        else if (textCursor().selectionStart() < document()->firstBlock().length())
            revealStep(); // the first line here is not the text's: Backspace, Up or Home go further
    }
    QPlainTextEdit::keyPressEvent(event);
}

void BoundTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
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
    const bool inUndoStep = m_undoSteps->isStep();
    const auto noted = qScopeGuard([this] { m_undoSteps->noteHistory(); });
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
    m_map.replace(pos, pos + rem, add);
    m_store.editText(m_key, storeFrom, storeTo - storeFrom, piece, this);
    Q_EMIT documentEdited(m_hidden + pos, rem, add);
    // Inside Qt's undo or redo the document must not change under it: the joins wait.
    if (inUndoStep)
        m_undoSteps->runAfterThisStep();
    else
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
        replaceInDoc(m_map.toDoc(at - 1), m_map.toDoc(at + 1), QStringLiteral("\r\n"), History::Keep);
    }
}

void BoundTextEdit::replaceInDoc(qsizetype from, qsizetype to, const QString& storedPiece, History history,
                                 bool report)
{
    const qsizetype newLength = m_map.replace(from, to, storedPiece);
    {
        // A cursor that moves or edits notes where its line now stands, which lays out the whole
        // paragraph. Inside an edit block it does not; the outer cursor, ending the block, asks only
        // for a short paragraph that the edit did not touch. So a change from elsewhere to a long
        // paragraph costs its layout only when the paragraph is next drawn: nothing while hidden.
        const StoreChange change(*this, history, quietPosition(from, to));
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
    // A change made elsewhere (an entry a button wrote, typing in another window, a loaded file)
    // is not this editor's to undo: Ctrl+Z here must never take back a timestamped entry. Qt's
    // history cannot step over a change it did not record, so it starts anew after one; that also
    // lets Qt drop the removed text its history kept, which would otherwise grow all day.
    replaceInDoc(from, to, m_store.textMid(m_key, position, added), History::Restart);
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
    replaceInDoc(0, docTo, piece, History::Restart, false);
    m_map.setStart(from);
    m_hidden = shownLength(QStringView(stored).first(std::min(from, stored.size())));
    bar->setValue(atBottom ? bar->maximum() : scroll);
    Q_EMIT documentEdited(m_hidden, oldHidden + docTo - m_hidden, shownLength(piece));
}
