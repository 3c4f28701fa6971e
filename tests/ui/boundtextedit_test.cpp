#include "base/prefstore.h"
#include "ui/boundtextedit.h"

#include "support/previewstore.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>
#include <tuple>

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

// A diary's log longer than what an editor of its end holds at first: entries with "\r\n", "\r"
// and "\n" line ends, and an empty line now and then.
QString longLog(int lines, quint32 seed)
{
    QRandomGenerator rng(seed);
    const QStringList ends = {u"\n"_s, u"\r\n"_s, u"\r"_s, u"\n\n"_s};
    QString log;
    for (int i = 0; i < lines; ++i)
        log += u"読書を開始しました。 2024年03月%1日 09時%2分00秒 『吾輩は猫である』"_s.arg(i % 28 + 1)
                   .arg(i % 60) +
               ends[rng.bounded(ends.size())];
    return log;
}

// The document of an editor of a long text's end starts a paragraph of the stored text.
bool startsAParagraph(const QString& stored, qsizetype from)
{
    if (from == 0)
        return true;
    const QChar before = stored[from - 1];
    return (before == u'\n' || before == u'\r') && !(before == u'\r' && stored[from] == u'\n');
}

// The ways into an editor's undo and redo: its own, Qt's slot through a pointer to the base class
// (which a caller holding a QPlainTextEdit* reaches), and the document's.
enum Route { EditorsUndo, BasePointer, DocumentsUndo };

void undoOrRedo(Route route, BoundTextEdit& editor, bool undo)
{
    QPlainTextEdit* base = &editor;
    switch (route) {
    case EditorsUndo:
        undo ? editor.undo() : editor.redo();
        break;
    case BasePointer:
        undo ? base->undo() : base->redo();
        break;
    case DocumentsUndo:
        undo ? base->document()->undo() : base->document()->redo();
        break;
    }
}

void type(QWidget* editor, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(editor, &event);
}

// An editor of the log on screen, for input-method compositions. Nothing may warn of a position
// out of range.
struct ComposingEditor
{
    PrefStore store;
    BoundTextEdit editor;

    explicit ComposingEditor(const QString& log)
        : editor(store, Keys::ActivityLog)
    {
        QTest::failOnWarning(QRegularExpression(u"out of range"_s));
        store.setText(Keys::ActivityLog, log);
        editor.resize(400, 300);
        editor.show();
        if (!QTest::qWaitForWindowExposed(&editor))
            qFatal("the editor was not shown");
    }
    void place(int at)
    {
        QTextCursor cursor = editor.textCursor();
        cursor.setPosition(at);
        editor.setTextCursor(cursor);
    }
    void compose(const QString& reading)
    {
        QInputMethodEvent composing(reading, {});
        QApplication::sendEvent(&editor, &composing);
    }
    // The cursor is in the text, nothing is being composed, and what is typed next is stored.
    void checkNoCompositionAndTypeInto()
    {
        const int end = editor.document()->characterCount() - 1;
        QVERIFY(editor.textCursor().position() <= end);
        QVERIFY(editor.textCursor().anchor() <= end);
        QVERIFY(editor.textCursor().block().layout()->preeditAreaText().isEmpty());
        type(&editor, u"本"_s);
        QCOMPARE(editor.toPlainText(), store.text(Keys::ActivityLog));
        QVERIFY(store.text(Keys::ActivityLog).contains(u"本"_s));
    }
};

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

    // A key that reaches the editor while an input method's text is unfinished (an input method
    // that lets it through, a tool that sends keys) ends the composition first, as a click does:
    // Qt would move the cursor by lines that hold the unfinished text, up to past the end.
    void keysWhileComposing_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        for (const auto& [name, key, modifiers] : {std::tuple{"Down", Qt::Key_Down, Qt::NoModifier},
                                                   {"Page Down", Qt::Key_PageDown, Qt::NoModifier},
                                                   {"End", Qt::Key_End, Qt::NoModifier},
                                                   {"Shift+End", Qt::Key_End, Qt::ShiftModifier},
                                                   {"Up", Qt::Key_Up, Qt::NoModifier},
                                                   {"Page Up", Qt::Key_PageUp, Qt::NoModifier},
                                                   {"Home", Qt::Key_Home, Qt::NoModifier},
                                                   {"Right", Qt::Key_Right, Qt::NoModifier},
                                                   {"Backspace", Qt::Key_Backspace, Qt::NoModifier},
                                                   {"Return", Qt::Key_Return, Qt::NoModifier}})
            QTest::newRow(name) << int(key) << int(modifiers);
    }
    void keysWhileComposing()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        // A wrapped paragraph, and the empty line after the last entry.
        const QString log = u"読書を予定しました。\n"_s + u"今日の日記を書きました。"_s.repeated(6) + u"\n"_s;
        for (const int at : {2, int(log.size())}) {
            ComposingEditor f(log);
            f.place(at);
            f.compose(u"ど"_s);
            QTest::keyClick(&f.editor, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
            f.checkNoCompositionAndTypeInto();
        }
    }

    // A composition that Qt leaves behind in a paragraph the cursor has left is dropped: later
    // moves through that paragraph would count its characters.
    void aCompositionLeftBehindIsDropped_data()
    {
        QTest::addColumn<int>("way");
        QTest::newRow("an entry appended after the last line") << 0;
        QTest::newRow("the cursor moved by code") << 1;
        QTest::newRow("a commit with a line break") << 2;
    }
    void aCompositionLeftBehindIsDropped()
    {
        QFETCH(int, way);
        const QString log = u"読書を予定しました。\n出席しました。\n"_s;
        ComposingEditor f(log);
        f.place(int(log.size()));
        f.compose(u"とても長い読みがなを入力している途中です"_s);
        if (way == 0) {
            f.store.appendText(Keys::ActivityLog, u"離席しました。2024年03月05日 09時30分00秒\n"_s);
        } else if (way == 1) {
            f.place(2);
        } else {
            QInputMethodEvent commit;
            commit.setCommitString(u"日記\n"_s);
            QApplication::sendEvent(&f.editor, &commit);
        }
        for (Qt::Key key : {Qt::Key_Up, Qt::Key_End, Qt::Key_Down, Qt::Key_End}) {
            QTest::keyClick(&f.editor, key);
            QVERIFY(f.editor.textCursor().position() < f.editor.document()->characterCount());
        }
        for (QTextBlock paragraph = f.editor.document()->firstBlock(); paragraph.isValid();
             paragraph = paragraph.next())
            QVERIFY(paragraph.layout()->preeditAreaText().isEmpty());
        f.checkNoCompositionAndTypeInto();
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

    // An editor of a long log's end holds the newest entries, from a paragraph on; typing there and
    // entries from the buttons land where they belong in the whole stored text.
    void aLongLogIsHeldFromNearItsEnd()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, longLog(15000, 7));
        const QString stored = store.text(Keys::ActivityLog);
        QVERIFY(stored.size() > 2 * BoundTextEdit::EndWindow);
        BoundTextEdit editor(store, Keys::ActivityLog, nullptr, BoundTextEdit::Extent::FromEnd);
        const qsizetype from = editor.storedFrom();
        QVERIFY(from > 0);
        QVERIFY(stored.size() - from < BoundTextEdit::EndWindow + 200);
        QVERIFY(startsAParagraph(stored, from));
        QCOMPARE(shown(editor), shownForm(stored.sliced(from)));
        QCOMPARE(editor.hiddenLength(), shownForm(stored.first(from)).size());

        QTextCursor cursor(editor.document()->findBlockByNumber(2));
        cursor.movePosition(QTextCursor::EndOfBlock);
        const qsizetype typedAt = editor.hiddenLength() + cursor.position();
        editor.setTextCursor(cursor);
        type(&editor, u"（面白い）"_s);
        store.appendText(Keys::ActivityLog, u"退席しました。 2024年03月05日 18時00分00秒\n");
        const QString now = store.text(Keys::ActivityLog);
        QCOMPARE(shownForm(now).mid(typedAt, 5), u"（面白い）"_s);
        QVERIFY(now.endsWith(u"退席しました。 2024年03月05日 18時00分00秒\n"_s));
        QCOMPARE(now.first(from), stored.first(from));
        QCOMPARE(shown(editor), shownForm(now.sliced(editor.storedFrom())));
    }

    // Scrolling up brings earlier paragraphs in without moving what is shown; Ctrl+Home and Select
    // All reach the whole text; Backspace on the document's first line joins it to the one above.
    void earlierEntriesComeInAsTheUserReachesThem()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, longLog(20000, 11));
        BoundTextEdit editor(store, Keys::ActivityLog, nullptr, BoundTextEdit::Extent::FromEnd);
        editor.resize(500, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        const qsizetype from = editor.storedFrom();
        QVERIFY(from > 0);

        // The first frame shows the newest entries, the cursor after them.
        QVERIFY(editor.viewport()->rect().intersects(editor.cursorRect()));
        QCOMPARE(editor.textCursor().position(), editor.document()->characterCount() - 1);

        editor.verticalScrollBar()->setValue(3);
        const QString topLine = editor.cursorForPosition(QPoint(2, 2)).block().text();
        QTRY_VERIFY(editor.storedFrom() < from);
        QCOMPARE(editor.cursorForPosition(QPoint(2, 2)).block().text(), topLine);
        QVERIFY(editor.verticalScrollBar()->value() > 3);
        QCOMPARE(shown(editor), shownForm(store.text(Keys::ActivityLog).sliced(editor.storedFrom())));

        // Backspace at the document's first character: the line break above it goes.
        const qsizetype held = editor.storedFrom();
        const QString before = store.text(Keys::ActivityLog);
        editor.moveCursor(QTextCursor::Start);
        QTest::keyClick(&editor, Qt::Key_Backspace);
        const QString after = store.text(Keys::ActivityLog);
        const qsizetype lineBreak = before.mid(held - 2, 2) == u"\r\n"_s ? 2 : 1;
        QCOMPARE(after, before.first(held - lineBreak) + before.sliced(held));
        QVERIFY(editor.storedFrom() < held);

        QTest::keyClick(&editor, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(editor.storedFrom(), 0);
        QCOMPARE(editor.textCursor().selectedText().size(), shownForm(after).size());
    }

    // A long diary's end is shown before the rest is read. When the beginning comes in, the
    // document, its view and its cursor stay as they were and its positions count from the text's
    // start again; typing before then waits for the whole text and lands where it was typed.
    void theBeginningOfALongLogComesInAboveWhatIsShown_data()
    {
        QTest::addColumn<int>("partLines");
        QTest::addColumn<bool>("typeFirst");
        QTest::newRow("a part shorter than what the editor holds") << 2000 << false;
        QTest::newRow("a part longer than what the editor holds") << 12000 << false;
        QTest::newRow("typing into the part") << 12000 << true;
    }
    void theBeginningOfALongLogComesInAboveWhatIsShown()
    {
        QFETCH(int, partLines);
        QFETCH(bool, typeFirst);
        const QString whole = longLog(20000, 5);
        const qsizetype cut = whole.indexOf(u'\n', whole.size() - partLines * 45) + 1;
        PrefStore store;
        const std::shared_ptr<int> completed = loadLogPreview(store, whole, cut);
        BoundTextEdit editor(store, Keys::ActivityLog, nullptr, BoundTextEdit::Extent::FromEnd);
        editor.resize(500, 300);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        QCOMPARE(*completed, 0);
        const qsizetype heldFrom = cut + editor.storedFrom();
        const qsizetype hiddenBefore = editor.hiddenLength();
        const QString document = shown(editor);
        const int revision = editor.document()->revision();
        const int scroll = editor.verticalScrollBar()->value();
        const int cursor = editor.textCursor().position();
        QSignalSpy reported(&editor, &BoundTextEdit::documentEdited);

        QString expected = whole;
        if (typeFirst) {
            type(&editor, u"（メモ）"_s);
            expected += u"（メモ）"_s;
        } else {
            store.completePartialTexts();
        }
        QCOMPARE(*completed, 1);
        QCOMPARE(store.text(Keys::ActivityLog), expected);
        QCOMPARE(editor.storedFrom(), heldFrom);
        QCOMPARE(editor.hiddenLength(), shownForm(whole.first(heldFrom)).size());
        QCOMPARE(shown(editor), shownForm(expected.sliced(heldFrom)));
        QCOMPARE(reported.front(), (QVariantList{0, 0, editor.hiddenLength() - hiddenBefore}));
        if (typeFirst) {
            QCOMPARE(reported.size(), 2);
            QCOMPARE(reported.back(), (QVariantList{editor.hiddenLength() + cursor, 0, 4}));
            return;
        }
        QCOMPARE(reported.size(), 1);
        QCOMPARE(shown(editor), document);
        QCOMPARE(editor.document()->revision(), revision);
        QCOMPARE(editor.verticalScrollBar()->value(), scroll);
        QCOMPARE(editor.textCursor().position(), cursor);
    }

    void ctrlHomeGoesToTheFirstEntry()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, u"最初の行\n"_s + longLog(12000, 3));
        BoundTextEdit editor(store, Keys::ActivityLog, nullptr, BoundTextEdit::Extent::FromEnd);
        QVERIFY(editor.storedFrom() > 0);
        editor.moveCursor(QTextCursor::End);
        QTest::keyClick(&editor, Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(editor.storedFrom(), 0);
        QCOMPARE(editor.hiddenLength(), 0);
        QCOMPARE(editor.textCursor().position(), 0);
        QCOMPARE(editor.textCursor().block().text(), u"最初の行"_s);
    }

    // Changes from the store and from the editor, many of them around where the document starts,
    // and parts brought in at random: the document always shows the stored text from a paragraph
    // on, and the reported edits, applied to the whole text's editor form, keep it equal.
    void randomEditsAroundTheHeldPartAgree()
    {
        PrefStore store;
        store.setText(Keys::ActivityLog, longLog(6500, 5));
        BoundTextEdit editor(store, Keys::ActivityLog, nullptr, BoundTextEdit::Extent::FromEnd);
        BoundTextEdit whole(store, Keys::ActivityLog);
        QVERIFY(editor.storedFrom() > 0);
        QString copy = shownForm(store.text(Keys::ActivityLog));
        connect(&editor, &BoundTextEdit::documentEdited, &editor,
                [&](qsizetype position, qsizetype removed, qsizetype added) {
                    // The editor as it is at the report, its unheld part as the store has it.
                    const QString held = shown(editor);
                    const QString now =
                        position < editor.hiddenLength()
                            ? shownForm(store.text(Keys::ActivityLog).first(editor.storedFrom())) + held
                            : held;
                    const qsizetype offset = position < editor.hiddenLength() ? 0 : editor.hiddenLength();
                    copy.replace(position, removed, now.mid(position - offset, added));
                });
        const quint32 seed = qEnvironmentVariableIsSet("TEST_SEED") ? qgetenv("TEST_SEED").toUInt()
                                                                    : QRandomGenerator::global()->generate();
        qInfo("seed %u (TEST_SEED=%u replays it)", seed, seed);
        QRandomGenerator rng(seed);
        const QString alphabet = u"あい\r\n\r\nxy"_s;
        auto piece = [&] {
            QString s;
            for (int i = rng.bounded(4); i > 0; --i)
                s += alphabet[rng.bounded(alphabet.size())];
            return s;
        };
        for (int round = 0; round < 800; ++round) {
            const QString stored = store.text(Keys::ActivityLog);
            const int kind = rng.bounded(24);
            if (kind < 14) { // from the store: mostly around where the document starts
                const qsizetype near = editor.storedFrom() + rng.bounded(-3, 4);
                const qsizetype pos = std::clamp<qsizetype>(kind < 12 ? near : rng.bounded(stored.size() + 1),
                                                            0, stored.size());
                const qsizetype removed = rng.bounded(qMin<qsizetype>(4, stored.size() - pos) + 1);
                store.editText(Keys::ActivityLog, pos, removed, piece());
            } else if (kind < 22) { // in the editor: mostly on its first lines
                const int length = editor.document()->characterCount() - 1;
                QTextCursor cursor(editor.document());
                cursor.setPosition(kind < 20 ? rng.bounded(qMin(length, 4) + 1) : rng.bounded(length + 1));
                cursor.setPosition(qMin(length, cursor.position() + rng.bounded(3)), QTextCursor::KeepAnchor);
                QString typed = piece();
                typed.remove(u'\r');
                cursor.insertText(typed);
            } else if (kind == 22) {
                editor.reveal(editor.hiddenLength() -
                              rng.bounded(qMin<qsizetype>(editor.hiddenLength(), 20000) + 1));
            } else { // a text loaded whole: the document holds its end again
                store.setText(Keys::ActivityLog, longLog(6500, round));
            }
            const QString now = store.text(Keys::ActivityLog);
            const qsizetype from = editor.storedFrom();
            QVERIFY2(startsAParagraph(now, from), qPrintable(u"round %1"_s.arg(round)));
            QCOMPARE(shown(editor), shownForm(now.sliced(from)));
            QCOMPARE(editor.hiddenLength(), shownForm(now.first(from)).size());
            QCOMPARE(copy, shownForm(now));
            QCOMPARE(shown(whole), shownForm(now));
        }
    }

    // Keys, input-method text, undo and redo (where Qt must place its cursor after the step while
    // "\r" and "\n" brought together are joined) and changes from the store, at random: no
    // warning from Qt, and both editors show the stored text.
    // The editor's own undo, Qt's through a QPlainTextEdit pointer, and the document's: each
    // must leave the joins made, so that the editor shows the stored text. (Runs 2 and 10 through
    // a base pointer each meet a step whose join, made inside Qt's step, sent Qt's cursor past
    // the end.)
    void undoAndRedoAmongJoinedLineBreaks_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<quint32>("seed");
        QTest::newRow("the editor's undo") << int(EditorsUndo) << 3u;
        QTest::newRow("QPlainTextEdit::undo() and redo() through a base pointer, run 2")
            << int(BasePointer) << 2u;
        QTest::newRow("QPlainTextEdit::undo() and redo() through a base pointer, run 10")
            << int(BasePointer) << 10u;
        QTest::newRow("the document's undo() and redo()") << int(DocumentsUndo) << 3u;
    }
    void undoAndRedoAmongJoinedLineBreaks()
    {
        QFETCH(int, route);
        QFETCH(quint32, seed);
        static QStringList warnings;
        warnings.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
                if (type == QtWarningMsg && message.contains(u"setPosition"_s))
                    warnings << message;
            });
        PrefStore store;
        QRandomGenerator rng(seed);
        const QStringList ends = {u"\n"_s, u"\r\n"_s, u"\r"_s, u"\u2029"_s, u"\u2028"_s};
        QString text;
        for (int i = 0; i < 300; ++i)
            text += u"読書 line %1 abc"_s.arg(i) + ends[rng.bounded(ends.size())];
        store.setText(Keys::ReadingText, text);
        BoundTextEdit a(store, Keys::ReadingText);
        BoundTextEdit b(store, Keys::ReadingText);
        a.resize(400, 300);
        a.show();
        QVERIFY(QTest::qWaitForWindowExposed(&a));
        const Qt::KeyboardModifiers ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier;
        const QList<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys = {
            {Qt::Key_Return, {}},     {Qt::Key_Backspace, {}}, {Qt::Key_Delete, {}},
            {Qt::Key_Left, {}},       {Qt::Key_Right, {}},     {Qt::Key_Up, {}},
            {Qt::Key_Down, {}},       {Qt::Key_Home, {}},      {Qt::Key_End, {}},
            {Qt::Key_PageUp, {}},     {Qt::Key_PageDown, {}},  {Qt::Key_Tab, {}},
            {Qt::Key_Home, ctrl},     {Qt::Key_End, ctrl},     {Qt::Key_Backspace, ctrl},
            {Qt::Key_Delete, ctrl},   {Qt::Key_Left, shift},   {Qt::Key_Right, shift},
            {Qt::Key_End, shift},     {Qt::Key_Z, ctrl},       {Qt::Key_Z, ctrl | shift},
            {Qt::Key_Y, ctrl},        {Qt::Key_Up, shift},     {Qt::Key_Down, shift},
            {Qt::Key_PageDown, shift}};
        for (int round = 0; round < 20000 && warnings.isEmpty(); ++round) {
            BoundTextEdit* editor = rng.bounded(3) ? &a : &b;
            const int kind = rng.bounded(10);
            if (kind < 5) {
                const auto [key, modifiers] = keys[rng.bounded(int(keys.size()))];
                QTest::keyClick(editor, key, modifiers);
            } else if (kind < 7) {
                type(editor, QStringList{u"あ"_s, u"x"_s, u"\r"_s, u"\n"_s, u"🐱"_s}[rng.bounded(5)]);
            } else if (kind < 8) {
                const int length = editor->document()->characterCount() - 1;
                QTextCursor cursor = editor->textCursor();
                cursor.setPosition(rng.bounded(length + 1));
                editor->setTextCursor(cursor);
            } else if (kind < 9) {
                const qsizetype length = store.textLength(Keys::ReadingText);
                const qsizetype pos = rng.bounded(length + 1);
                store.editText(Keys::ReadingText, pos, rng.bounded(qMin<qsizetype>(3, length - pos) + 1),
                               QStringList{u"\r"_s, u"\n"_s, u"\r\n"_s, u"y"_s}[rng.bounded(4)]);
            } else if (route == EditorsUndo) {
                editor->undo();
            } else {
                undoOrRedo(Route(route), *editor, rng.bounded(3) > 0);
            }
            if (round % 50 == 0) {
                const QString expected = shownForm(store.text(Keys::ReadingText));
                if (route == EditorsUndo) {
                    QCOMPARE(shown(a), expected);
                    QCOMPARE(shown(b), expected);
                } else { // Qt places its cursor after its step: the joins come from the event loop
                    QTRY_COMPARE(shown(a), expected);
                    QTRY_COMPARE(shown(b), expected);
                }
            }
        }
        qInstallMessageHandler(previous);
        QCOMPARE(warnings, QStringList());
    }

    // Steps that bring a lone "\r" and a "\n" together, taken back and done again by each way in:
    // the same text, the same pairs joined and the cursor where the editor's own undo puts it.
    void everyWayIntoUndoJoinsAsTheEditorsOwn_data()
    {
        QTest::addColumn<int>("route");
        QTest::newRow("QPlainTextEdit::undo() and redo() through a base pointer") << int(BasePointer);
        QTest::newRow("the document's undo() and redo()") << int(DocumentsUndo);
        QTest::newRow("a call by name") << -1;
    }
    void everyWayIntoUndoJoinsAsTheEditorsOwn()
    {
        QFETCH(int, route);
        struct Side
        {
            PrefStore store;
            std::unique_ptr<BoundTextEdit> editor;
            QStringList states;
        };
        Side reference, tried;
        for (Side* side : {&reference, &tried}) {
            side->store.setText(Keys::ReadingText, u"一\r二\n三\r\n四\r五"_s);
            side->editor = std::make_unique<BoundTextEdit>(side->store, Keys::ReadingText);
            BoundTextEdit& editor = *side->editor;
            const bool isReference = side == &reference;
            const auto step = [&](bool undo) {
                if (isReference)
                    undoOrRedo(EditorsUndo, editor, undo);
                else if (route < 0)
                    QVERIFY(QMetaObject::invokeMethod(&editor, undo ? "undo" : "redo"));
                else
                    undoOrRedo(Route(route), editor, undo);
                QTRY_COMPARE(shown(editor), shownForm(side->store.text(Keys::ReadingText)));
                // The document's own undo moves no editor's cursor: its place is not compared.
                const int at = route == DocumentsUndo ? -1 : editor.textCursor().position();
                side->states << side->store.text(Keys::ReadingText) + u'|' + shown(editor) + u'|' +
                                    QString::number(at);
            };
            // "二" goes: "\r" and "\n" meet and are one line break; the undo brings it back.
            QTextCursor cursor(editor.document());
            cursor.setPosition(2);
            cursor.setPosition(3, QTextCursor::KeepAnchor);
            editor.setTextCursor(cursor);
            QTest::keyClick(&editor, Qt::Key_Delete);
            QCOMPARE(editor.document()->blockCount(), 4);
            // A "\n" typed after the last lone "\r" makes a pair of them.
            editor.moveCursor(QTextCursor::End);
            cursor = editor.textCursor();
            cursor.setPosition(editor.document()->lastBlock().position());
            editor.setTextCursor(cursor);
            type(&editor, u"\n"_s);
            for (bool undo : {true, true, true, false, false, true, false, false})
                step(undo);
        }
        QCOMPARE(tried.states, reference.states);
    }
};

QTEST_MAIN(BoundTextEditTest)
#include "boundtextedit_test.moc"
