/*
 * Drives a search from the field, switches and buttons, and shows its matches in the editor. A new
 * term goes through search() to the background search, whose finished signal brings takeMatches()
 * to fill the match list, select the current match, and refresh count and highlights. An edit of
 * the text instead shifts the known matches at once and starts a timer that searches again without
 * touching the cursor. Two generation counters keep a result for an older text from being shown,
 * and moves asked for during a search are saved up until its matches arrive.
 */
#include "find/findbar.h"

#include "ui/findtarget.h"

#include <QBoxLayout>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// A recount waits for this pause in the edits, so that typing into a big text with the bar open
// starts one search when the typist pauses, not one a keystroke.
constexpr int RecountDelayMs = 150;

const QColor MatchColour(255, 236, 120);
const QColor CurrentColour(255, 150, 50);

// The two Unicode separators matter because QTextCursor::selectedText() gives a paragraph break as
// U+2029, not as "\n".
bool isLineBreak(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// In `layout`, the index of the item that holds `widget`, itself or in a layout within; or -1.
int itemHolding(QLayout* layout, QWidget* widget)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        // The index returned is that of the direct item of `layout`, however deep inside it the
        // widget sits.
        if (item->widget() == widget || (item->layout() && itemHolding(item->layout(), widget) >= 0))
            return i;
    }
    return -1;
}

// The innermost vertical box layout that holds `widget`, and the index of the item holding it.
std::pair<QBoxLayout*, int> verticalSlot(QLayout* layout, QWidget* widget)
{
    const int index = itemHolding(layout, widget);
    if (index < 0)
        return {nullptr, -1};
    // Inner layouts are tried first, so the innermost fit wins. For an editor in a horizontal row
    // inside a vertical layout, the row itself does not qualify, and the answer is the outer
    // layout with the row's index.
    if (QLayout* inner = layout->itemAt(index)->layout()) {
        if (const auto slot = verticalSlot(inner, widget); slot.first)
            return slot;
    }
    auto* box = qobject_cast<QBoxLayout*>(layout);
    // A bottom-to-top box does not qualify: there the item at index + 1 would appear above the
    // editor.
    if (box && box->direction() == QBoxLayout::TopToBottom)
        return {box, index};
    return {nullptr, -1};
}

QToolButton* toolButton(const QString& name, const QString& tooltip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAccessibleName(name);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    return button;
}

} // namespace

FindBar::FindBar(FindTarget& target, QWidget* parent)
    : QWidget(parent)
    , m_target(&target)
    , m_field(new QLineEdit(this))
    , m_count(new QLabel(this))
    , m_previous(toolButton(u"前を検索"_s, u"前を検索 (Shift+F3, Shift+Enter)"_s, this))
    , m_next(toolButton(u"次を検索"_s, u"次を検索 (F3, Enter)"_s, this))
    , m_width(toolButton(u"全角と半角を区別しない"_s, u"全角と半角を区別しない（ＡＢＣ = ABC、ｶﾅ = カナ）"_s,
                         this))
    , m_kana(toolButton(u"ひらがなとカタカナを区別しない"_s, u"ひらがなとカタカナを区別しない"_s, this))
    , m_close(toolButton(u"検索バーを閉じる"_s, u"閉じる (Esc)"_s, this))
    , m_recount(new QTimer(this))
{
    setObjectName(u"findBar"_s);
    // The bar sits where an editor's shadow may fall: it paints its own background over it.
    setAutoFillBackground(true);
    m_field->setPlaceholderText(u"検索"_s);
    m_field->setAccessibleName(u"検索する語句"_s);
    m_field->setClearButtonEnabled(true);
    m_field->installEventFilter(this);
    m_count->setAccessibleDescription(u"一致した数"_s);
    // Room for the longest fixed message, so that the buttons stay put when a short count replaces
    // it.
    m_count->setMinimumWidth(m_count->fontMetrics().horizontalAdvance(u"見つかりません"_s) + 12);
    m_count->setAlignment(Qt::AlignCenter);
    m_previous->setArrowType(Qt::UpArrow);
    m_next->setArrowType(Qt::DownArrow);
    m_width->setText(u"Ａ=A"_s);
    m_kana->setText(u"あ=ア"_s);
    for (QToolButton* option : {m_width, m_kana})
        option->setCheckable(true);
    m_width->setChecked(true);
    m_close->setText(u"×"_s);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(4);
    layout->addWidget(m_field, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{m_count, m_previous, m_next, m_width, m_kana, m_close})
        layout->addWidget(w);

    m_recount->setSingleShot(true);
    m_recount->setInterval(RecountDelayMs);
    connect(m_recount, &QTimer::timeout, this, [this] { search(Follow::KeepSelection); });
    // textChanged, not textEdited: a term set by open() is searched too. Neither is sent while an
    // input method composes, so a half-written term is never searched for.
    connect(m_field, &QLineEdit::textChanged, this, [this] { search(Follow::SelectCurrent); });
    connect(m_previous, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_next, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_close, &QToolButton::clicked, this, &FindBar::dismiss);
    for (QToolButton* option : {m_width, m_kana})
        connect(option, &QToolButton::toggled, this, [this] { search(Follow::SelectCurrent); });
    connect(&m_search, &BackgroundFind::finished, this, &FindBar::takeMatches);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Esc closes the bar only while the focus is in it; in the editor the key keeps its own
    // meaning.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &FindBar::dismiss);

    connect(&target, &FindTarget::edited, this, &FindBar::onTextEdited);
    QPlainTextEdit& editor = target.view();
    // Both signals are needed: the text in sight can change with the range even when the scroll
    // value stays the same.
    for (QScrollBar* bar : {editor.verticalScrollBar(), editor.horizontalScrollBar()}) {
        connect(bar, &QScrollBar::valueChanged, this, &FindBar::highlightLater);
        connect(bar, &QScrollBar::rangeChanged, this, &FindBar::highlightLater);
    }
    editor.viewport()->installEventFilter(this);
    // An explicit hide keeps the bar from appearing along with its parent.
    hide();
}

FindBar* FindBar::attach(QPlainTextEdit& editor)
{
    return attach(FindTarget::of(editor));
}

FindBar* FindBar::attach(FindTarget& target)
{
    QPlainTextEdit& editor = target.view();
    QWidget* holder = editor.parentWidget();
    if (!holder || !holder->layout())
        return nullptr;
    // `index` belongs to the box's direct item, which may be a whole row holding the editor, so
    // the bar goes in below that row.
    const auto [box, index] = verticalSlot(holder->layout(), &editor);
    if (!box)
        return nullptr;
    auto* bar = new FindBar(target, holder);
    // Lined up with the editor when it sits in a layout of its own with side margins.
    if (QLayout* around = box->itemAt(index)->layout()) {
        const QMargins margins = around->contentsMargins();
        bar->layout()->setContentsMargins(margins.left(), 2, margins.right(), 2);
    }
    box->insertWidget(index + 1, bar);
    return bar;
}

FindBar* FindBar::of(QWidget& window)
{
    const QList<FindBar*> bars = window.findChildren<FindBar*>();
    // focusWidget() may name a widget on a tab that is no longer shown, hence the visibility test
    // before it decides.
    if (QWidget* focus = window.focusWidget(); focus && focus->isVisibleTo(&window)) {
        for (FindBar* bar : bars) {
            if (focus == bar->editor() || bar->isAncestorOf(focus))
                return bar;
        }
    }
    for (FindBar* bar : bars) {
        if (bar->editor() && bar->editor()->isVisibleTo(&window))
            return bar;
    }
    return bars.isEmpty() ? nullptr : bars.first();
}

QPlainTextEdit* FindBar::editor() const
{
    // The target is held by a QPointer, so this becomes null once the target is destroyed.
    return m_target ? &m_target->view() : nullptr;
}

bool FindBar::isSearching() const
{
    return m_search.isRunning() || m_recount->isActive();
}

QString FindBar::term() const
{
    QString term = m_field->text();
    // Only the part before the first line break is searched for: "abc\ndef" gives "abc".
    for (qsizetype i = 0; i < term.size(); ++i) {
        if (isLineBreak(term[i])) {
            term.truncate(i);
            break;
        }
    }
    return term;
}

FindOptions FindBar::options() const
{
    return {m_width->isChecked(), m_kana->isChecked()};
}

// The current match, when the editor's selection is exactly it.
bool FindBar::onCurrentMatch() const
{
    const TextMatch* current = m_matches.currentMatch();
    return current && m_target->isSelected(current->position, current->end());
}

void FindBar::open()
{
    if (!m_target)
        return;
    const QTextCursor cursor = m_target->view().textCursor();
    // A selection that is the current match does not replace the term. With width folding on,
    // "ABC" may have matched "ＡＢＣ", and the field should keep what was typed.
    if (cursor.hasSelection() && !onCurrentMatch()) {
        const QString selected = cursor.selectedText();
        if (std::none_of(selected.begin(), selected.end(), isLineBreak)) {
            // Without the blocker, setText() on a bar already open would start a search of its own
            // just before the one below.
            const QSignalBlocker quiet(m_field);
            m_field->setText(selected);
        }
    }
    // The bar has to be shown before search(), which does nothing while it is hidden.
    show();
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
    search(Follow::SelectCurrent);
}

void FindBar::findNext()
{
    move(true);
}

void FindBar::findPrevious()
{
    move(false);
}

void FindBar::dismiss()
{
    // Everything a later result or timer could act on is cleared first, so that nothing brings
    // matches back to a closed bar.
    m_search.cancel();
    m_recount->stop();
    m_pendingMoves = 0;
    m_follow = Follow::KeepSelection;
    m_search.recycle(m_matches.reset({}, 0));
    if (m_target)
        m_target->releaseText();
    // Hiding comes before the two refreshes, because both test isHidden() to decide that the count
    // and highlights go away.
    hide();
    showCount();
    highlight();
    if (m_target)
        m_target->view().setFocus(Qt::OtherFocusReason);
}

void FindBar::search(Follow follow)
{
    if (!m_target || isHidden())
        return;
    // This search covers the current text, so a recount still waiting is no longer needed.
    m_recount->stop();
    // KeepSelection is not stored: if an edit cancels the search for a new term, m_follow stays
    // SelectCurrent and the recount still selects a match.
    if (follow == Follow::SelectCurrent) {
        m_follow = follow;
        // Anchoring at the selection's start lets a growing term stay in place: with "ab" selected
        // at 10, typing "abc" looks from 10 again, not from 12.
        m_anchor = m_target->selectionStart();
    }
    const QString wanted = term();
    if (wanted.isEmpty()) {
        m_search.cancel();
        m_pendingMoves = 0;
        m_follow = Follow::KeepSelection;
        m_search.recycle(m_matches.reset({}, 0));
        showCount();
        highlight();
        Q_EMIT searched();
        return;
    }
    // Recorded before start(), which for a short text runs takeMatches() before it returns.
    m_searchedGeneration = m_textGeneration;
    m_search.start(m_target->text(), wanted, options());
}

void FindBar::takeMatches()
{
    std::vector<TextMatch> found = m_search.takeMatches();
    // Returning here leaves m_follow and m_pendingMoves as they are, for the search that follows.
    if (m_searchedGeneration != m_textGeneration || !m_target) {
        m_search.recycle(std::move(found)); // the text changed since: the recount follows
        return;
    }
    // This points into the list that reset() replaces, so the anchor has to be worked out first
    // and the pointer not used afterwards.
    const TextMatch* current = m_matches.currentMatch();
    const bool select = std::exchange(m_follow, Follow::KeepSelection) == Follow::SelectCurrent;
    // A recount keeps the current match where it was; with none, it starts from the cursor.
    const qsizetype anchor = select ? m_anchor : current ? current->position : m_target->selectionStart();
    m_search.recycle(m_matches.reset(std::move(found), anchor));
    // Moves made during the search are netted: three forward and one back leave 2, so the current
    // match steps forward twice.
    const int moves = std::exchange(m_pendingMoves, 0);
    for (int i = 0; i < std::abs(moves); ++i)
        m_matches.step(moves > 0);
    // A recount with no moves waiting leaves the editor's cursor alone.
    if (select || moves != 0)
        selectCurrent();
    showCount();
    highlight();
    Q_EMIT searched();
}

void FindBar::move(bool forward)
{
    if (!m_target)
        return;
    if (isHidden() || term().isEmpty()) {
        open();
        return;
    }
    // Only a running search defers the move. While the recount timer is still waiting, the move
    // acts at once on the matches shifted by applyEdit().
    if (m_search.isRunning()) {
        m_pendingMoves += forward ? 1 : -1;
        return;
    }
    if (!m_matches.currentMatch())
        return;
    // Stepping is right only while the selection still is the current match. With matches at 10,
    // 40 and 70 and the caret moved to 50, forward goes to 70 and backward to 40.
    if (onCurrentMatch())
        m_matches.step(forward);
    else // the user moved the cursor since: go on from there
        m_matches.moveFrom(m_target->cursorPosition(), forward);
    selectCurrent();
    showCount();
    highlight();
}

void FindBar::selectCurrent()
{
    const TextMatch* current = m_matches.currentMatch();
    if (current && m_target)
        m_target->selectMatch(current->position, current->end());
}

void FindBar::showCount()
{
    m_count->setText(isHidden() || term().isEmpty() ? QString() : m_matches.countText());
}

void FindBar::highlight()
{
    if (!m_target)
        return;
    // The list replaces the editor's earlier extra selections, so leaving it empty is how
    // highlights are removed.
    QList<QTextEdit::ExtraSelection> selections;
    if (!isHidden() && !m_matches.isEmpty()) {
        const auto [from, to] = m_target->textInSight();
        const TextMatch* current = m_matches.currentMatch();
        // And one that starts at the last line's break.
        for (const TextMatch& match : m_matches.overlapping(from, to + 1)) {
            QTextEdit::ExtraSelection selection;
            selection.cursor = m_target->cursorOver(match.position, match.end());
            // Compared by address, not by value: this relies on the span and currentMatch() both
            // referring to the match list's own storage.
            selection.format.setBackground(&match == current ? CurrentColour : MatchColour);
            // The match colours are light, so the text is set to black to stay readable under a
            // dark palette too.
            selection.format.setForeground(Qt::black);
            selections.append(selection);
        }
    }
    m_target->view().setExtraSelections(selections);
}

void FindBar::highlightLater()
{
    // A burst of scroll, range and resize signals queues one call, not one each.
    if (m_highlightPending)
        return;
    m_highlightPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before highlight(), so that a request raised while it runs is queued and not
            // lost.
            m_highlightPending = false;
            highlight();
        },
        Qt::QueuedConnection);
}

void FindBar::onTextEdited(qsizetype position, qsizetype removed, qsizetype added)
{
    // Counted even when the bar is hidden or the term is empty, so the generation follows every
    // edit reported.
    ++m_textGeneration;
    if (isHidden() || term().isEmpty())
        return;
    // Until the recount, the matches the edit left alone stay, moved with the text. This may run
    // inside the document's edit (an undo step reports each of its changes): the highlights wait.
    m_search.cancel();
    m_matches.applyEdit(position, removed, added);
    showCount();
    highlightLater();
    // start() on a running timer begins the delay anew: edits at 0, 100 and 200 ms lead to one
    // recount at about 350 ms.
    m_recount->start();
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            move(!(key->modifiers() & Qt::ShiftModifier));
            // The key is consumed, so that Enter does not also press a dialog's default button.
            return true;
        }
    } else if (event->type() == QEvent::Resize && m_target && watched == m_target->view().viewport()) {
        // A resize brings other lines into sight. The event is only observed here and goes on to
        // the editor.
        highlightLater();
    }
    return QWidget::eventFilter(watched, event);
}
