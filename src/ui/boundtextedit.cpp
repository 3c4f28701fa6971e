#include "ui/boundtextedit.h"

#include "base/linebreaks.h"
#include "base/prefstore.h"
#include "ui/incrementaltextlayout.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Characters that the editor turns into a paragraph break when text is inserted.
bool isBlockBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) ||
           c == QChar(0xFDD1);
}

// Where the editor's paragraph holding stored position `pos` starts: 0, or just past a line break
// (past both characters of a "\r\n"), so that a document may start there.
qsizetype paragraphStart(QStringView stored, qsizetype pos)
{
    for (qsizetype k = std::clamp<qsizetype>(pos, 0, stored.size()); k > 0; --k) {
        const QChar before = stored[k - 1];
        if (isBlockBreak(before) && !(before == u'\r' && k < stored.size() && stored[k] == u'\n'))
            return k;
    }
    return 0;
}

// The layout of `paragraph` when it holds an input method's unfinished text.
QTextLayout* compositionIn(const QTextBlock& paragraph)
{
    QTextLayout* layout = paragraph.isValid() ? paragraph.layout() : nullptr;
    return layout && !layout->preeditAreaText().isEmpty() ? layout : nullptr;
}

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

} // namespace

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
    loadWhole();
    connect(document(), &QTextDocument::contentsChange, this, &BoundTextEdit::onContentsChange);
    connect(&m_store, &PrefStore::textEdited, this, &BoundTextEdit::onStoreEdited);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &BoundTextEdit::revealWhenNearTheTop);
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &BoundTextEdit::dropCompositionLeftBehind);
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
    m_base = 0;
    if (m_extent == Extent::FromEnd && value.size() > EndWindow)
        m_base = paragraphStart(value, value.size() - EndWindow);
    const QStringView held = QStringView(value).sliced(m_base);
    m_applying = true;
    setPlainText(m_base == 0 ? value : held.toString());
    m_applying = false;
    m_pairs = pairsIn(held, 0);
    m_hidden = hiddenAboveDocument();
    // The newest lines are what an editor of a text's end is for: the cursor waits after them.
    if (m_extent == Extent::FromEnd)
        moveCursor(QTextCursor::End);
    Q_EMIT documentEdited(0, oldLength, m_hidden + document()->characterCount() - 1);
}

qsizetype BoundTextEdit::hiddenAboveDocument() const
{
    // The pairs above the document are the text's less its own: no pass over years of entries.
    return m_base - (m_store.crlfPairs(m_key) - qsizetype(m_pairs.size()));
}

qsizetype BoundTextEdit::editorLength(QStringView stored, qsizetype storePos) const
{
    const QStringView before = stored.first(std::min(storePos, stored.size()));
    return before.size() - countCrlfPairs(before);
}

void BoundTextEdit::reveal(qsizetype position)
{
    if (position >= m_hidden)
        return;
    // Walk back from the document's start to the stored position of `position`, a "\r\n" as one.
    const QString stored = heldText();
    qsizetype storePos = m_base;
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
    if (m_base > 0)
        prependFrom(paragraphStart(heldText(), m_base - EndWindow));
}

void BoundTextEdit::revealWhenNearTheTop()
{
    // Queued: the view is in the middle of scrolling, and one step is enough per frame.
    QScrollBar* bar = verticalScrollBar();
    if (m_base == 0 || m_revealQueued || bar->value() > RevealMarginPages * std::max(1, bar->pageStep()))
        return;
    m_revealQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_revealQueued = false;
        QScrollBar* bar = verticalScrollBar();
        if (m_base > 0 && bar->value() <= RevealMarginPages * std::max(1, bar->pageStep()))
            revealStep();
    });
}

void BoundTextEdit::prependFrom(qsizetype from)
{
    if (from >= m_base)
        return;
    const QString stored = heldText();
    const QString piece = stored.mid(from, m_base - from);
    // The view stays on the line it showed, now further down the document.
    QScrollBar* bar = verticalScrollBar();
    const QTextBlock top = firstVisibleBlock();
    const int topPosition = top.isValid() ? top.position() : 0;
    const int linesIntoTop = top.isValid() ? bar->value() - top.firstLineNumber() : 0;
    const qsizetype added = piece.size() - countCrlfPairs(piece);

    m_applying = true;
    document()->setUndoRedoEnabled(false);
    replaceInDoc(0, 0, piece, false);
    document()->setUndoRedoEnabled(true);
    m_applying = false;
    m_base = from;
    m_hidden -= added;

    const QTextBlock shown = document()->findBlock(int(topPosition + added));
    if (shown.isValid())
        bar->setValue(shown.firstLineNumber() + linesIntoTop);
}

void BoundTextEdit::undo()
{
    undoStep([this] { QPlainTextEdit::undo(); });
}

void BoundTextEdit::redo()
{
    undoStep([this] { QPlainTextEdit::redo(); });
}

void BoundTextEdit::undoStep(const std::function<void()>& step)
{
    m_undoing = true;
    step();
    m_undoing = false;
    if (std::exchange(m_joinAfterUndo, false))
        joinLoosePairsHeld();
}

void BoundTextEdit::joinLoosePairsHeld()
{
    // The "\r" and "\n" that the step brought together anywhere in the document, last first so
    // that the positions before stay where they are.
    const QString held = m_store.textMid(m_key, m_base, m_store.textLength(m_key) - m_base);
    std::vector<qsizetype> loose;
    for (qsizetype i = held.indexOf(u'\r'); i >= 0 && i + 1 < held.size(); i = held.indexOf(u'\r', i + 1)) {
        if (held[i + 1] == u'\n' && loosePairAt(m_base + i + 1))
            loose.push_back(m_base + i + 1);
    }
    for (auto at = loose.rbegin(); at != loose.rend(); ++at) {
        m_applying = true;
        replaceInDoc(toDoc(*at - 1), toDoc(*at + 1), QStringLiteral("\r\n"));
        m_applying = false;
    }
}

void BoundTextEdit::keyPressEvent(QKeyEvent* event)
{
    if (!isModifierOnly(event))
        endComposition();
    if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
        undoStep([this, event] { QPlainTextEdit::keyPressEvent(event); });
        return;
    }
    if (m_base > 0) {
        if (reachesTheStart(event))
            revealAll();
        else if (textCursor().selectionStart() < document()->firstBlock().length())
            revealStep(); // the first line here is not the text's: Backspace, Up or Home go further
    }
    QPlainTextEdit::keyPressEvent(event);
}

void BoundTextEdit::inputMethodEvent(QInputMethodEvent* event)
{
    {
        const QScopedValueRollback inside(m_inInputMethodEvent, true);
        QPlainTextEdit::inputMethodEvent(event);
    }
    const QTextBlock paragraph = textCursor().block();
    m_composition = compositionIn(paragraph) ? QTextCursor(paragraph) : QTextCursor();
    // Text inserted at the paragraph's start (an entry appended after a last, empty line) stays in
    // the paragraph that holds the composition; so does this cursor.
    m_composition.setKeepPositionOnInsert(true);
}

void BoundTextEdit::endComposition()
{
    if (m_composition.isNull())
        return;
    // A real input method commits its text now; its event comes back through inputMethodEvent().
    if (hasFocus() && m_composition.block() == textCursor().block())
        QGuiApplication::inputMethod()->commit();
    if (m_composition.isNull())
        return;
    const QTextBlock paragraph = m_composition.block();
    m_composition = QTextCursor();
    QTextLayout* layout = compositionIn(paragraph);
    if (!layout)
        return;
    // None did (or none is there): the unfinished text goes, as Qt drops it on a click then.
    layout->setPreeditArea(-1, QString());
    layout->clearFormats();
    document()->markContentsDirty(paragraph.position(), paragraph.length());
    if (hasFocus())
        QGuiApplication::inputMethod()->reset();
}

void BoundTextEdit::dropCompositionLeftBehind()
{
    if (!m_inInputMethodEvent && !m_composition.isNull() && m_composition.block() != textCursor().block())
        endComposition();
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
    if (m_base > 0) {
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

std::vector<qsizetype> BoundTextEdit::pairsIn(QStringView piece, qsizetype docOffset)
{
    std::vector<qsizetype> pairs;
    qsizetype doc = docOffset;
    for (qsizetype i = 0; i < piece.size(); ++i, ++doc) {
        if (piece[i] == u'\r' && i + 1 < piece.size() && piece[i + 1] == u'\n') {
            pairs.push_back(doc);
            ++i;
        }
    }
    return pairs;
}

qsizetype BoundTextEdit::toStore(qsizetype docPos) const
{
    const auto before = std::lower_bound(m_pairs.begin(), m_pairs.end(), docPos) - m_pairs.begin();
    return m_base + docPos + before;
}

qsizetype BoundTextEdit::toDoc(qsizetype storePos) const
{
    // Pair i covers stored characters [m_pairs[i] + i, m_pairs[i] + i + 2) past the document's start.
    storePos -= m_base;
    qsizetype lo = 0, hi = qsizetype(m_pairs.size());
    while (lo < hi) {
        const qsizetype mid = (lo + hi) / 2;
        if (m_pairs[mid] + mid + 2 <= storePos)
            lo = mid + 1;
        else
            hi = mid;
    }
    return storePos - lo;
}

qsizetype BoundTextEdit::pairEndingAt(qsizetype storePos) const
{
    // A position between "\r" and "\n" maps to just past the pair's line break.
    const qsizetype docPos = toDoc(storePos) - 1;
    const auto it = std::lower_bound(m_pairs.begin(), m_pairs.end(), docPos);
    if (it == m_pairs.end() || *it != docPos)
        return -1;
    const qsizetype i = it - m_pairs.begin();
    return m_base + *it + i + 1 == storePos ? i : -1;
}

void BoundTextEdit::shiftPairs(qsizetype docFrom, qsizetype docTo, qsizetype delta)
{
    const auto first = std::lower_bound(m_pairs.begin(), m_pairs.end(), docFrom);
    const auto last = std::lower_bound(first, m_pairs.end(), docTo);
    const auto rest = m_pairs.erase(first, last);
    for (auto it = rest; it != m_pairs.end(); ++it)
        *it += delta;
}

QString BoundTextEdit::docText(qsizetype docFrom, qsizetype docTo) const
{
    QTextCursor cursor(document());
    cursor.setPosition(int(docFrom));
    cursor.setPosition(int(docTo), QTextCursor::KeepAnchor);
    return cursor.selectedText();
}

QString BoundTextEdit::docForm(qsizetype docFrom, qsizetype docTo) const
{
    // How the stored characters of an editor range looked in the editor before a change. Only
    // those characters are read: the whole text may be long, and gathered only when read whole.
    const qsizetype storeFrom = toStore(docFrom);
    const QString stored = m_store.textMid(m_key, storeFrom, toStore(docTo) - storeFrom);
    QString out;
    out.reserve(docTo - docFrom);
    qsizetype s = 0;
    auto pair = std::lower_bound(m_pairs.begin(), m_pairs.end(), docFrom);
    for (qsizetype d = docFrom; d < docTo && s < stored.size(); ++d) {
        if (pair != m_pairs.end() && *pair == d) {
            out += QChar::ParagraphSeparator;
            s += 2;
            ++pair;
            continue;
        }
        const QChar c = stored[s++];
        out += isBlockBreak(c) ? QChar(QChar::ParagraphSeparator) : c;
    }
    return out;
}

void BoundTextEdit::onContentsChange(int position, int removed, int added)
{
    if (m_applying)
        return;
    // A change to a text the store holds only the end of waits for the whole: its beginning comes
    // in above the document first, and the positions below count from there.
    if (m_store.isPartial(m_keyName))
        m_store.completePartialTexts();
    const qsizetype oldDocLength = toDoc(m_store.textLength(m_key));
    const qsizetype newDocLength = document()->characterCount() - 1;
    // The editor may report a wider range than it changed; keep within the texts.
    qsizetype pos = std::min<qsizetype>(position, oldDocLength);
    qsizetype rem = std::clamp<qsizetype>(removed, 0, oldDocLength - pos);
    qsizetype add = std::clamp<qsizetype>(added, 0, newDocLength - pos);
    const QString before = docForm(pos, pos + rem);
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
    const qsizetype storeFrom = toStore(pos);
    const qsizetype storeTo = toStore(pos + rem);
    shiftPairs(pos, pos + rem, add - rem);
    m_store.editText(m_key, storeFrom, storeTo - storeFrom, piece, this);
    Q_EMIT documentEdited(m_hidden + pos, rem, add);
    joinLoosePairs(storeFrom, storeFrom + piece.size());
}

bool BoundTextEdit::loosePairAt(qsizetype storePos) const
{
    return storePos > 0 && m_store.textMid(m_key, storePos - 1, 2) == u"\r\n" && pairEndingAt(storePos) < 0;
}

void BoundTextEdit::joinLoosePairs(qsizetype storeFrom, qsizetype storeTo)
{
    // An edit that brings a lone "\r" and a "\n" together makes one line break of two, as a
    // freshly opened editor would show them.
    // Inside Qt's undo or redo the document must not change under it: Qt places the cursor at
    // positions it took before, and a change of ours in between sent them past the end.
    if (m_undoing) {
        m_joinAfterUndo = true;
        return;
    }
    for (qsizetype at : {storeTo, storeFrom}) {
        if (!loosePairAt(at))
            continue;
        if (at - 1 < m_base)
            revealStep(); // the "\r" is above the document: it comes in first
        m_applying = true;
        replaceInDoc(toDoc(at - 1), toDoc(at + 1), QStringLiteral("\r\n"));
        m_applying = false;
    }
}

void BoundTextEdit::replaceInDoc(qsizetype from, qsizetype to, const QString& storedPiece, bool report)
{
    std::vector<qsizetype> added = pairsIn(storedPiece, from);
    const qsizetype newLength = storedPiece.size() - qsizetype(added.size());
    shiftPairs(from, to, newLength - (to - from));
    m_pairs.insert(std::lower_bound(m_pairs.begin(), m_pairs.end(), from), added.begin(), added.end());

    // A cursor that moves or edits notes where its line now stands, which lays out the whole
    // paragraph. Inside an edit block it does not; the outer cursor, ending the block, asks only
    // for a short paragraph that the edit did not touch. So a change from elsewhere to a long
    // paragraph costs its layout only when the paragraph is next drawn: nothing while hidden.
    QTextDocument* doc = document();
    QTextCursor outer(doc);
    outer.beginEditBlock();
    outer.setPosition(quietPosition(from, to));
    QTextCursor cursor(doc);
    cursor.setPosition(int(from));
    cursor.setPosition(int(to), QTextCursor::KeepAnchor);
    cursor.insertText(storedPiece);
    outer.endEditBlock();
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
    if (m_base > 0 && position <= m_base) {
        applyEditAboveWindow(position, removed, added);
        return;
    }
    // The pair list still describes the old text: never cut a "\r\n" that the editor shows as one break.
    if (pairEndingAt(position) >= 0) {
        --position;
        ++removed;
        ++added;
    }
    if (pairEndingAt(position + removed) >= 0) {
        ++removed;
        ++added;
    }
    // The same when the edit brings a lone "\r" and a "\n" together at either end.
    if (loosePairAt(position)) {
        --position;
        ++removed;
        ++added;
    }
    // (Past the edit the pair list is still in the old positions; a "\n" there cannot end a pair,
    // or the edit's end would have been widened above.)
    const qsizetype end = position + added;
    if (end > 0 && end < storedLength && m_store.textMid(m_key, end - 1, 2) == u"\r\n") {
        ++removed;
        ++added;
    }
    const qsizetype from = toDoc(position);
    const qsizetype to = toDoc(position + removed);

    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    const int scroll = bar->value();
    m_applying = true;
    // A change made elsewhere (an entry a button wrote, typing in another window, a loaded file)
    // is not this editor's to undo: Ctrl+Z here must never take back a timestamped entry. Qt's
    // history cannot step over a change it did not record, so it starts anew after one; that also
    // lets Qt drop the removed text its history kept, which would otherwise grow all day.
    document()->setUndoRedoEnabled(false);
    replaceInDoc(from, to, m_store.textMid(m_key, position, added));
    document()->setUndoRedoEnabled(true);
    m_applying = false;
    bar->setValue(atBottom ? bar->maximum() : scroll);
}

// Text inserted at the very start that leaves the paragraph the document starts with as it was:
// the beginning of a long diary, read after its end was shown. The document stays as it is, with
// more text above it; no character is laid out again.
bool BoundTextEdit::takeInsertionAtTheStart(qsizetype position, qsizetype removed, qsizetype added)
{
    if (m_extent != Extent::FromEnd || position != 0 || removed != 0 || added == 0)
        return false;
    const qsizetype start = m_base + added; // where the document starts in the new text
    const QString before = m_store.textMid(m_key, start - 1, 2);
    // Its first paragraph must still start there, after a line break that is no half of a pair.
    if (before.isEmpty() || !isBlockBreak(before[0]) || before == u"\r\n")
        return false;
    // Nor may the inserted text end in a "\r" that now pairs with a "\n" above the document.
    if (m_base > 0 && m_store.textMid(m_key, added - 1, 2) == u"\r\n")
        return false;
    const qsizetype oldHidden = m_hidden;
    m_base = start;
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
    const QTextBlock changed = document()->findBlock(int(toDoc(std::max(m_base, position + removed))));
    const QTextBlock next = changed.next();
    const qsizetype docTo = next.isValid() ? next.position() : document()->characterCount() - 1;
    const qsizetype storeTo = toStore(docTo) + added - removed;
    const qsizetype from = paragraphStart(stored, position - 1 - EndWindow / 16);
    const QString piece = stored.mid(from, storeTo - from);
    const qsizetype oldHidden = m_hidden;

    QScrollBar* bar = verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    const int scroll = bar->value();
    m_applying = true;
    document()->setUndoRedoEnabled(false);
    replaceInDoc(0, docTo, piece, false);
    document()->setUndoRedoEnabled(true);
    m_applying = false;
    m_base = from;
    m_hidden = editorLength(stored, from);
    bar->setValue(atBottom ? bar->maximum() : scroll);
    Q_EMIT documentEdited(m_hidden, oldHidden + docTo - m_hidden, piece.size() - countCrlfPairs(piece));
}
