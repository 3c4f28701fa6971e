#include "ui/findtarget.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <algorithm>

namespace {

// Where a line of `paragraph` starts or ends in its text: an input method's unfinished text is
// laid out inside the paragraph it is typed into, but is not part of the document.
int inParagraphText(const QTextBlock& paragraph, int layoutPosition)
{
    const QTextLayout* layout = paragraph.layout();
    const int composing = int(layout->preeditAreaText().size());
    const int at = layout->preeditAreaPosition();
    int position = layoutPosition;
    if (composing > 0 && position > at)
        position = std::max(at, position - composing);
    return std::min(position, paragraph.length() - 1);
}

// The document positions of the lines in sight: from the start of the top line to the end of the
// last line the viewport reaches. Not through Qt's hit test (cursorForPosition): it counts an
// input method's unfinished text as part of the paragraph, and below the end of a text that ends
// in one it gives a position past the document's end.
std::pair<int, int> linesInSight(const QPlainTextEdit& editor)
{
    const QTextDocument* document = editor.document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    // A plain-text editor scrolls by lines: its scroll bar's value is the number of the top one.
    const int topLine = editor.verticalScrollBar()->value();
    QTextBlock paragraph = document->findBlockByLineNumber(topLine);
    int line = std::max(0, topLine - paragraph.firstLineNumber());
    qreal room = editor.viewport()->height();
    int from = -1;
    int to = 0;
    for (; paragraph.isValid() && room > 0; paragraph = paragraph.next(), line = 0) {
        layout->blockBoundingRect(paragraph); // lays it out if nothing has yet
        const QTextLayout* lines = paragraph.layout();
        for (; line < lines->lineCount() && room > 0; ++line) {
            const QTextLine shown = lines->lineAt(line);
            if (from < 0)
                from = paragraph.position() + inParagraphText(paragraph, shown.textStart());
            to = paragraph.position() + inParagraphText(paragraph, shown.textStart() + shown.textLength());
            room -= shown.height();
        }
    }
    return {std::max(from, 0), to};
}

// A view whose document is the whole text, searched in a copy of it made when needed.
class PlainTextTarget : public FindTarget
{
public:
    explicit PlainTextTarget(QPlainTextEdit& view)
        : FindTarget(view)
    {
        connect(view.document(), &QTextDocument::contentsChange, this,
                [this](int position, int removed, int added) {
                    m_stale = true;
                    Q_EMIT edited(position, removed, added);
                });
    }

    QString text() override
    {
        if (m_stale) {
            m_copy = view().document()->toPlainText();
            m_stale = false;
        }
        return m_copy;
    }
    void releaseText() override
    {
        m_copy.clear();
        m_stale = true;
    }

private:
    QString m_copy;
    bool m_stale = true;
};

} // namespace

FindTarget::FindTarget(QPlainTextEdit& view)
    : QObject(&view)
    , m_view(view)
{
}

FindTarget& FindTarget::of(QPlainTextEdit& view)
{
    if (auto* own = view.findChild<FindTarget*>(QString(), Qt::FindDirectChildrenOnly))
        return *own;
    return *new PlainTextTarget(view);
}

qsizetype FindTarget::selectionStart() const
{
    return hiddenLength() + m_view.textCursor().selectionStart();
}

qsizetype FindTarget::selectionEnd() const
{
    return hiddenLength() + m_view.textCursor().selectionEnd();
}

qsizetype FindTarget::cursorPosition() const
{
    return hiddenLength() + m_view.textCursor().position();
}

bool FindTarget::isSelected(qsizetype from, qsizetype to) const
{
    const QTextCursor cursor = m_view.textCursor();
    const qsizetype hidden = hiddenLength();
    return hidden + cursor.selectionStart() == from && hidden + cursor.selectionEnd() == to;
}

std::pair<qsizetype, qsizetype> FindTarget::textInSight() const
{
    const auto [top, bottom] = linesInSight(m_view);
    const qsizetype hidden = hiddenLength();
    return {hidden + top, hidden + bottom};
}

QTextCursor FindTarget::cursorOver(qsizetype from, qsizetype to) const
{
    const qsizetype hidden = hiddenLength();
    const int length = m_view.document()->characterCount() - 1;
    QTextCursor cursor(m_view.document());
    cursor.setPosition(int(std::clamp<qsizetype>(from - hidden, 0, length)));
    cursor.setPosition(int(std::clamp<qsizetype>(to - hidden, 0, length)), QTextCursor::KeepAnchor);
    return cursor;
}

void FindTarget::selectMatch(qsizetype from, qsizetype to)
{
    reveal(from);
    const QTextCursor cursor = cursorOver(from, to);
    // A match far away is shown in the middle of the editor, with the lines around it.
    const bool inSight = m_view.viewport()->rect().contains(m_view.cursorRect(cursor));
    m_view.setTextCursor(cursor);
    if (inSight)
        m_view.ensureCursorVisible();
    else
        m_view.centerCursor();
}
