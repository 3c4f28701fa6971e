#pragma once

// Typing into an editor as a user does: key events for what a keyboard sends as keys (Latin
// letters, digits, Return for a line break) and, for Japanese, the input method's commit, which is
// how a converted word reaches the text.

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QTest>
#include <QWidget>

inline void typeInto(QWidget* editor, const QString& text)
{
    for (const QChar c : text) {
        if (c == u'\n') {
            QTest::keyClick(editor, Qt::Key_Return);
        } else if (c.unicode() < 0x80) {
            QTest::keyClicks(editor, QString(c));
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(QString(c));
            QCoreApplication::sendEvent(editor, &commit);
        }
    }
}
