#include "ui/inputcomposition.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QPlainTextEdit>
#include <QScopedValueRollback>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace {

// The layout of `paragraph` when it holds an input method's unfinished text.
QTextLayout* compositionIn(const QTextBlock& paragraph)
{
    QTextLayout* layout = paragraph.isValid() ? paragraph.layout() : nullptr;
    return layout && !layout->preeditAreaText().isEmpty() ? layout : nullptr;
}

} // namespace

InputComposition::InputComposition(QPlainTextEdit& editor)
    : m_editor(editor)
{
}

void InputComposition::handle(const std::function<void()>& inputMethodEvent)
{
    {
        const QScopedValueRollback inside(m_inEvent, true);
        inputMethodEvent();
    }
    const QTextBlock paragraph = m_editor.textCursor().block();
    m_paragraph = compositionIn(paragraph) ? QTextCursor(paragraph) : QTextCursor();
    // Text inserted at the paragraph's start (an entry appended after a last, empty line) stays in
    // the paragraph that holds the composition; so does this cursor.
    m_paragraph.setKeepPositionOnInsert(true);
}

void InputComposition::end()
{
    if (m_paragraph.isNull())
        return;
    // A real input method commits its text now; its event comes back through handle().
    if (m_editor.hasFocus() && m_paragraph.block() == m_editor.textCursor().block())
        QGuiApplication::inputMethod()->commit();
    if (m_paragraph.isNull())
        return;
    const QTextBlock paragraph = m_paragraph.block();
    m_paragraph = QTextCursor();
    QTextLayout* layout = compositionIn(paragraph);
    if (!layout)
        return;
    // None did (or none is there): the unfinished text goes, as Qt drops it on a click then.
    layout->setPreeditArea(-1, QString());
    layout->clearFormats();
    m_editor.document()->markContentsDirty(paragraph.position(), paragraph.length());
    if (m_editor.hasFocus())
        QGuiApplication::inputMethod()->reset();
}

void InputComposition::dropLeftBehind()
{
    if (!m_inEvent && !m_paragraph.isNull() && m_paragraph.block() != m_editor.textCursor().block())
        end();
}
