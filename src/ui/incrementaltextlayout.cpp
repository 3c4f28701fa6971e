#include "ui/incrementaltextlayout.h"

#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <climits>
#include <cmath>

namespace {

// Edits touching more paragraphs than this (a paste, a load, a font change) are left to Qt: it
// lays out only what comes into view, and a whole-document change costs a pass anyway.
constexpr int MaxEagerParagraphs = 64;

// The rectangle that Qt repaints after an edit that moved the paragraphs below it.
QRectF everything(const QTextDocument* document)
{
    return QRectF(0., -document->documentMargin(), 1e9, 1e9);
}

} // namespace

IncrementalTextLayout::IncrementalTextLayout(QTextDocument* document)
    : QPlainTextDocumentLayout(document)
    , m_blockCount(document->blockCount())
{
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
    const qreal width = wrapWidth(block);
    if (width <= 0)
        return false;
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
