#include "ui/incrementaltextlayout.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QWidget>

#include <climits>
#include <cmath>

namespace {

// Edits touching more paragraphs than this (a paste, a load, a font change) are left to Qt: it
// lays out only what comes into view, and a whole-document change costs a pass anyway.
constexpr int MaxEagerParagraphs = 64;

// How long typing must pause before a waiting long paragraph is laid out for the scroll range.
constexpr int SettleMs = 150;

// The rectangle that Qt repaints after an edit that moved the paragraphs below it.
QRectF everything(const QTextDocument* document)
{
    return QRectF(0., -document->documentMargin(), 1e9, 1e9);
}

} // namespace

IncrementalTextLayout::IncrementalTextLayout(QTextDocument* document, QWidget* view)
    : QPlainTextDocumentLayout(document)
    , m_blockCount(document->blockCount())
    , m_view(view)
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(SettleMs);
    connect(&m_settle, &QTimer::timeout, this, &IncrementalTextLayout::layOutDeferredIfShown);
    if (view)
        view->installEventFilter(this);
}

int IncrementalTextLayout::viewWidth() const
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(m_view.data());
    return area ? area->viewport()->width() : 0;
}

bool IncrementalTextLayout::isDeferred(const QTextBlock& block) const
{
    return m_deferredAt >= 0 && block.isValid() && block.position() == m_deferredAt;
}

void IncrementalTextLayout::defer(const QTextBlock& block, qreal lineWidth)
{
    if (!isDeferred(block))
        layOutDeferred(); // one waiting paragraph at a time
    // The old lines no longer match the text; nothing may draw or measure them.
    block.layout()->clearLayout();
    m_deferredAt = block.position();
    m_deferredLineWidth = lineWidth;
    m_deferredViewWidth = viewWidth();
    Q_EMIT update(everything(document()));
    m_settle.start();
}

void IncrementalTextLayout::layOutDeferred()
{
    if (m_deferredAt < 0)
        return;
    const QTextBlock block = document()->findBlock(m_deferredAt);
    const bool sameWidth = viewWidth() == m_deferredViewWidth;
    m_deferredAt = -1;
    // After a resize Qt has cleared every paragraph and lays them out itself at the new width.
    if (!sameWidth || !block.isValid() || block.layout()->lineCount() > 0)
        return;
    // Also from inside a paint: Qt's own rich-text layout, lazy throughout, announces from there.
    if (layOut(block, m_deferredLineWidth))
        Q_EMIT documentSizeChanged(documentSize());
}

void IncrementalTextLayout::followDeferred(int from, int charsRemoved, int charsAdded)
{
    // An edit that starts at or past the waiting paragraph's start leaves that start in place; if
    // it splits the paragraph, the edited paragraphs are laid out anew with it.
    if (m_deferredAt < 0 || from >= m_deferredAt)
        return;
    if (from + charsRemoved < m_deferredAt) {
        m_deferredAt += charsAdded - charsRemoved;
        return;
    }
    // The line break before it was removed: it merged into the edited paragraph, laid out anew.
    m_deferredAt = -1;
}

void IncrementalTextLayout::layOutDeferredIfShown()
{
    if (m_view && !m_view->isVisible())
        return; // laid out when the view is shown, or when something asks for the lines
    layOutDeferred();
}

bool IncrementalTextLayout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view && event->type() == QEvent::Show && m_deferredAt >= 0)
        m_settle.start();
    return QPlainTextDocumentLayout::eventFilter(watched, event);
}

QRectF IncrementalTextLayout::blockBoundingRect(const QTextBlock& block) const
{
    if (isDeferred(block))
        const_cast<IncrementalTextLayout*>(this)->layOutDeferred();
    return QPlainTextDocumentLayout::blockBoundingRect(block);
}

qreal IncrementalTextLayout::wrapWidth(const QTextBlock& block) const
{
    if (!block.isValid() || document()->defaultTextOption().wrapMode() == QTextOption::NoWrap)
        return 0;
    // A change of width clears every paragraph's lines, so lines that are still there were made
    // at the current width. An edit marks a paragraph's text stale but keeps its lines.
    const QTextLayout* layout = block.layout();
    if (layout->lineCount() == 0)
        return 0;
    const qreal width = layout->lineAt(0).width();
    // Before the editor has a width, Qt lays out to "no limit": that is not wrapping.
    return width > 0 && width < qreal(INT_MAX / 2) ? width : 0;
}

bool IncrementalTextLayout::layOut(const QTextBlock& block, qreal lineWidth)
{
    QTextDocument* doc = document();
    const qreal margin = doc->documentMargin();
    QTextLayout* layout = block.layout();
    layout->setTextOption(doc->defaultTextOption());

    qreal y = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(margin, y));
        y += line.height();
        if (line.leading() < 0)
            y += std::ceil(line.leading());
    }
    layout->endLayout();

    const int linesBefore = doc->lineCount();
    const_cast<QTextBlock&>(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
    return doc->lineCount() != linesBefore;
}

bool IncrementalTextLayout::editOneParagraph(const QTextBlock& block)
{
    const bool waiting = isDeferred(block) && viewWidth() == m_deferredViewWidth;
    const qreal width = waiting ? m_deferredLineWidth : wrapWidth(block);
    if (width <= 0)
        return false;
    if (block.length() >= LazyParagraphLength && viewWidth() > 0) {
        defer(block, width);
        return true;
    }
    if (waiting)
        m_deferredAt = -1;
    const qreal heightBefore = blockBoundingRect(block).height();
    if (layOut(block, width))
        Q_EMIT documentSizeChanged(documentSize());
    if (blockBoundingRect(block).height() == heightBefore)
        Q_EMIT updateBlock(block);
    else
        Q_EMIT update(everything(document()));
    return true;
}

bool IncrementalTextLayout::editParagraphs(int from, int charsRemoved, int charsAdded,
                                           const QTextBlock& first, const QTextBlock& last)
{
    QTextDocument* doc = document();
    const int firstNumber = first.blockNumber();
    const int lastNumber = last.blockNumber();
    const qreal width = wrapWidth(first);
    if (width <= 0 || lastNumber - firstNumber >= MaxEagerParagraphs)
        return false;

    // Qt keeps its paragraph count and clears the touched paragraphs; what it would then lay out
    // later, and possibly measure the whole document for, is laid out here before anyone looks.
    const int blocksBefore = m_blockCount;
    {
        const QSignalBlocker quiet(this);
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    }
    bool linesChanged = false;
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        linesChanged |= layOut(block, width);
        if (block == last)
            break;
    }

    const int blocks = doc->blockCount();
    if (blocks != blocksBefore || linesChanged)
        Q_EMIT documentSizeChanged(documentSize());
    // Text added at the very end moves nothing: only the touched paragraphs need painting.
    if (blocks == blocksBefore + 1 && lastNumber == blocks - 1) {
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            Q_EMIT updateBlock(block);
            if (block == last)
                break;
        }
    } else {
        Q_EMIT update(everything(doc));
    }
    return true;
}

void IncrementalTextLayout::documentChanged(int from, int charsRemoved, int charsAdded)
{
    QTextDocument* doc = document();
    followDeferred(from, charsRemoved, charsAdded);
    const int blocks = doc->blockCount();
    const QTextBlock first = doc->findBlock(from);
    const QTextBlock last = doc->findBlock(qMax(0, from + charsRemoved + charsAdded - 1));

    bool done = false;
    if (first == last && blocks == m_blockCount)
        done = editOneParagraph(first);
    else
        done = editParagraphs(from, charsRemoved, charsAdded, first, last);
    if (!done)
        QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
    m_blockCount = blocks;
}
