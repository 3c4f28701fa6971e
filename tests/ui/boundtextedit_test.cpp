#include "base/prefstore.h"
#include "ui/boundtextedit.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// How the editor must show a stored text: every line break as one paragraph break, "\r\n" included.
QString shownForm(QString stored)
{
    stored.replace(u"\r\n"_s, u"\u2029"_s);
    for (QChar c : {QChar(u'\n'), QChar(u'\r')})
        stored.replace(c, QChar::ParagraphSeparator);
    return stored;
}

QString shown(const BoundTextEdit& editor)
{
    return editor.document()->toRawText();
}

void type(QWidget* editor, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(editor, &event);
}

} // namespace

class BoundTextEditTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoEditorsOfOneKeyStayEqual()
    {
        PrefStore store;
        store.setText(Keys::ReadingText, u"一行目\n二行目"_s);
        BoundTextEdit a(store, Keys::ReadingText);
        BoundTextEdit b(store, Keys::ReadingText);
        a.moveCursor(QTextCursor::End);
        type(&a, u"です"_s);
        QCOMPARE(store.text(Keys::ReadingText), u"一行目\n二行目です"_s);
        QCOMPARE(b.toPlainText(), u"一行目\n二行目です"_s);
        b.moveCursor(QTextCursor::Start);
        QTest::keyClick(&b, Qt::Key_Delete);
        QCOMPARE(a.toPlainText(), u"行目\n二行目です"_s);
        QCOMPARE(store.text(Keys::ReadingText), u"行目\n二行目です"_s);
    }

    void windowsLineBreaksStayExact()
    {
        PrefStore store;
        store.setText(Keys::ReadingText, u"一\r\n二\r\n三\r四"_s);
        BoundTextEdit editor(store, Keys::ReadingText);
        QCOMPARE(editor.document()->blockCount(), 4);
        QTextCursor cursor(editor.document()->findBlockByNumber(1));
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(u"X"_s);
        QCOMPARE(store.text(Keys::ReadingText), u"一\r\n二X\r\n三\r四"_s);
        // Joining two lines removes the whole "\r\n" between them.
        cursor.setPosition(editor.document()->findBlockByNumber(1).position());
        cursor.deletePreviousChar();
        QCOMPARE(store.text(Keys::ReadingText), u"一二X\r\n三\r四"_s);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(u"\n五"_s);
        QCOMPARE(store.text(Keys::ReadingText), u"一二X\r\n三\r四\n五"_s);
        editor.undo();
        QCOMPARE(store.text(Keys::ReadingText), u"一二X\r\n三\r四"_s);
    }

    void appendedTextKeepsTheUsersCursorAndSelection()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, u"出席しました。 2024年03月05日 09時00分00秒\n"_s);
        BoundTextEdit editor(store, Keys::ActivityLog);
        QTextCursor selection = editor.textCursor();
        selection.setPosition(2);
        selection.setPosition(5, QTextCursor::KeepAnchor);
        editor.setTextCursor(selection);
        store.appendText(Keys::ActivityLog, u"離席しました。2024年03月05日 09時30分00秒\n");
        QCOMPARE(editor.textCursor().selectionStart(), 2);
        QCOMPARE(editor.textCursor().selectionEnd(), 5);
        QCOMPARE(editor.toPlainText(), store.text(Keys::ActivityLog));
    }

    // Each edit, from the user, an input method or the store, is reported as exactly what changed in
    // the editor: applied to a copy of the editor's text, the reports keep it equal to the editor's.
    void editsAreReportedExactly()
    {
        PrefStore store;
        store.setText(Keys::NotesText, u"一行目\r\n二行目\n三行目"_s);
        BoundTextEdit editor(store, Keys::NotesText);
        QString copy = shown(editor);
        QList<QList<qsizetype>> reports;
        connect(&editor, &BoundTextEdit::documentEdited, &editor,
                [&](qsizetype position, qsizetype removed, qsizetype added) {
                    reports << QList<qsizetype>{position, removed, added};
                    copy.replace(position, removed, shown(editor).mid(position, added));
                });
        editor.setFocus();
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(4);
        editor.setTextCursor(cursor);
        QInputMethodEvent composing(u"あさ"_s, {});
        QApplication::sendEvent(&editor, &composing); // composing changes no text
        type(&editor, u"朝の"_s);
        QCOMPARE(reports, (QList<QList<qsizetype>>{{4, 0, 2}}));
        QTest::keyClick(&editor, Qt::Key_Backspace);
        QCOMPARE(reports.last(), (QList<qsizetype>{5, 1, 0}));
        store.editText(Keys::NotesText, 0, 1, u"1"_s);
        store.appendText(Keys::NotesText, u"\r\n四行目"_s);
        store.editText(Keys::NotesText, 6, 0, u"\r"_s); // a lone "\r" before a "\n": they join
        QCOMPARE(copy, shown(editor));
        editor.undo();
        QCOMPARE(copy, shown(editor));
        const qsizetype before = shown(editor).size();
        store.setText(Keys::NotesText, u"全部\r\n入れ替え"_s);
        QCOMPARE(reports.last(), (QList<qsizetype>{0, before, 7}));
        QCOMPARE(copy, shown(editor));
    }

    // Edits from both sides in random order, with "\r\n" pairs cut and joined; the editor must show
    // the stored text at every step and a second editor must agree.
    void randomEditsFromBothSidesAgree()
    {
        PrefStore store;
        store.setText(Keys::NotesText, u"a\r\nb\rc\nd\r\n\r\ne"_s);
        BoundTextEdit editor(store, Keys::NotesText);
        BoundTextEdit other(store, Keys::NotesText);
        QRandomGenerator rng(4242);
        const QString alphabet = u"あい\r\n\r\nxy"_s;
        auto piece = [&] {
            QString s;
            for (int i = rng.bounded(4); i > 0; --i)
                s += alphabet[rng.bounded(alphabet.size())];
            return s;
        };
        for (int round = 0; round < 5000; ++round) {
            const QString stored = store.text(Keys::NotesText);
            if (rng.bounded(2) == 0) {
                const qsizetype pos = rng.bounded(stored.size() + 1);
                const qsizetype removed = rng.bounded(qMin<qsizetype>(3, stored.size() - pos) + 1);
                store.editText(Keys::NotesText, pos, removed, piece());
            } else {
                const int length = editor.document()->characterCount() - 1;
                QTextCursor cursor(editor.document());
                cursor.setPosition(rng.bounded(length + 1));
                cursor.setPosition(qMin(length, cursor.position() + rng.bounded(3)), QTextCursor::KeepAnchor);
                QString typed = piece();
                typed.remove(u'\r');
                cursor.insertText(typed);
            }
            const QString expected = shownForm(store.text(Keys::NotesText));
            QCOMPARE(shown(editor), expected);
            QCOMPARE(shown(other), expected);
        }
    }

    // Undo takes back what was typed in this editor, never a change made elsewhere: an entry that a
    // button appended stays, and so does typing in another window of the same text.
    void undoNeverTakesBackChangesMadeElsewhere()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, u"メモ"_s);
        BoundTextEdit editor(store, Keys::ActivityLog);
        BoundTextEdit other(store, Keys::ActivityLog);
        editor.moveCursor(QTextCursor::End);
        type(&editor, u"を書いた"_s);
        store.appendText(Keys::ActivityLog, u"\n出席しました。 2024年03月05日 09時00分00秒\n");
        other.moveCursor(QTextCursor::End);
        type(&other, u"続き"_s);
        const QString expected = u"メモを書いた\n出席しました。 2024年03月05日 09時00分00秒\n続き"_s;
        QCOMPARE(store.text(Keys::ActivityLog), expected);

        QVERIFY(!editor.document()->isUndoAvailable());
        editor.undo();
        QCOMPARE(store.text(Keys::ActivityLog), expected);
        QCOMPARE(editor.toPlainText(), expected);

        const QString withoutTyping = u"メモを書いた\n出席しました。 2024年03月05日 09時00分00秒\n"_s;
        other.undo();
        QCOMPARE(store.text(Keys::ActivityLog), withoutTyping);
        QCOMPARE(editor.toPlainText(), withoutTyping);
        editor.moveCursor(QTextCursor::End);
        type(&editor, u"！"_s);
        editor.undo();
        QCOMPARE(store.text(Keys::ActivityLog), withoutTyping);
    }

    // A long paragraph changed from elsewhere is laid out when its editor shows it, not inside
    // every change: a text open in windows the user cannot see costs nothing there. Once shown, it
    // is laid out as an editor opened afresh on the same text would be.
    void aHiddenEditorLaysOutALongParagraphWhenShown()
    {
        PrefStore store;
        QString paragraph;
        while (paragraph.size() < 12000)
            paragraph += u"今日は図書館で本を三冊借りました。🐱 reading "_s;
        store.setText(Keys::ReadingText, u"一行目\n"_s + paragraph + u"\n最後の行"_s);
        BoundTextEdit hidden(store, Keys::ReadingText);
        hidden.resize(400, 300);
        hidden.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hidden));
        hidden.hide();

        for (int i = 0; i < 40; ++i)
            store.editText(Keys::ReadingText, 10 + i * 97, 1, u"字字"_s);
        QCoreApplication::processEvents();
        const QTextBlock block = hidden.document()->findBlockByNumber(1);
        QCOMPARE(block.layout()->lineCount(), 0);
        QCOMPARE(hidden.toPlainText(), store.text(Keys::ReadingText));

        hidden.show();
        QVERIFY(QTest::qWaitForWindowExposed(&hidden));
        BoundTextEdit fresh(store, Keys::ReadingText);
        fresh.resize(400, 300);
        fresh.show();
        QVERIFY(QTest::qWaitForWindowExposed(&fresh));
        const QTextBlock freshBlock = fresh.document()->findBlockByNumber(1);
        QTRY_VERIFY(hidden.document()->findBlockByNumber(1).layout()->lineCount() > 0);
        QCOMPARE(hidden.document()->findBlockByNumber(1).layout()->lineCount(),
                 fresh.document()->documentLayout()->blockBoundingRect(freshBlock).isValid()
                     ? freshBlock.layout()->lineCount()
                     : -1);
        QCOMPARE(hidden.document()->lineCount(), fresh.document()->lineCount());
        QCOMPARE(hidden.verticalScrollBar()->maximum(), fresh.verticalScrollBar()->maximum());
    }
};

QTEST_MAIN(BoundTextEditTest)
#include "boundtextedit_test.moc"
