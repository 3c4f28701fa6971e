#pragma once

#include <QTextCursor>

#include <functional>

class QPlainTextEdit;

// An input method's unfinished text in a plain-text editor, kept from doing harm.
//
// The unfinished text is laid out inside the paragraph it is typed into, and Qt moves the cursor by
// that layout: Up, Down, Home or End count characters that are not in the document, up to past its
// end, where Qt crashes or loops. Qt also leaves the text behind when code moves the cursor to
// another paragraph. So a composition ends before a key is handled (committed by the input method,
// as a click ends it), and one left behind is dropped.
class InputComposition
{
public:
    explicit InputComposition(QPlainTextEdit& editor);

    // Runs the editor's own handling of an input method's event, then notes the paragraph that
    // holds the unfinished text, if any is left.
    void handle(const std::function<void()>& inputMethodEvent);
    // Ends the composition: the input method commits it, or its text goes.
    void end();
    // Ends a composition the cursor has left (call on every move of the cursor).
    void dropLeftBehind();

private:
    QPlainTextEdit& m_editor;
    // In the paragraph that holds an input method's unfinished text, while there is one.
    QTextCursor m_paragraph;
    bool m_inEvent = false;
};
