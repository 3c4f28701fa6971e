#include "base/prefstore.h"
#include "find/findbar.h"
#include "ui/boundtextedit.h"

#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Text as an input method commits it, which is how Japanese reaches a widget.
void type(QWidget* widget, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(widget, &event);
}

// A window with one editor of the stored notes and its find bar, on screen.
struct Fixture
{
    PrefStore store;
    QWidget window;
    BoundTextEdit* editor;
    FindBar* bar;

    explicit Fixture(const QString& notes, BoundTextEdit::Extent extent = BoundTextEdit::Extent::Whole)
    {
        store.setText(Keys::NotesText, notes);
        auto* layout = new QVBoxLayout(&window);
        editor = new BoundTextEdit(store, Keys::NotesText, &window, extent);
        layout->addWidget(editor);
        bar = FindBar::attach(*editor);
        window.resize(640, 480);
        window.show();
        QApplication::setActiveWindow(&window);
        if (!QTest::qWaitForWindowActive(&window))
            qFatal("the window was not shown");
    }
    QString count() const { return bar->countLabel()->text(); }
    QString selected() const { return editor->textCursor().selectedText(); }
    qsizetype selectionStart() const { return editor->textCursor().selectionStart(); }
    void select(int from, int to)
    {
        QTextCursor cursor(editor->document());
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        editor->setTextCursor(cursor);
    }
    void typeTerm(const QString& term)
    {
        bar->field()->clear();
        type(bar->field(), term);
    }
    // The matches highlighted now, as the text they cover.
    QStringList highlighted() const
    {
        QStringList out;
        for (const QTextEdit::ExtraSelection& s : editor->extraSelections())
            out << s.cursor.selectedText();
        return out;
    }
};

// Lines with "読書" in every other one, `lines` of them.
QString diary(int lines)
{
    QString text;
    for (int i = 0; i < lines; ++i)
        text += (i % 2 ? u"出席しました。 %1\n"_s : u"読書を予定しました。 %1\n"_s).arg(i);
    return text;
}

} // namespace

class FindBarTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openTakesTheSelectionAsTheTerm()
    {
        Fixture f(u"今日は読書。明日も読書。ドクショ"_s);
        QVERIFY(f.bar->isHidden());
        f.select(9, 11);
        f.bar->open();
        QVERIFY(f.bar->isVisible());
        QCOMPARE(f.bar->field()->text(), u"読書"_s);
        QVERIFY(f.bar->field()->hasFocus());
        QCOMPARE(f.bar->field()->selectedText(), u"読書"_s);
        // The selected occurrence is the current one: the second of two.
        QCOMPARE(f.count(), u"2 / 2"_s);
        QCOMPARE(f.selectionStart(), 9);
        QCOMPARE(f.highlighted(), (QStringList{u"読書"_s, u"読書"_s}));

        // A selection over two lines is no term: the last one stays.
        f.bar->dismiss();
        f.store.setText(Keys::NotesText, u"一行目\n二行目 読書"_s);
        f.select(0, 6);
        f.bar->open();
        QCOMPARE(f.bar->field()->text(), u"読書"_s);
        QCOMPARE(f.count(), u"1 / 1"_s);
        QCOMPARE(f.selected(), u"読書"_s);
    }

    void nextAndPreviousGoRound()
    {
        Fixture f(u"猫 ねこ 猫 ネコ 猫"_s);
        f.bar->open();
        f.typeTerm(u"猫"_s);
        QCOMPARE(f.count(), u"1 / 3"_s);
        QCOMPARE(f.selectionStart(), 0);
        const struct
        {
            Qt::KeyboardModifiers modifiers;
            int key;
            QString count;
            qsizetype start;
        } steps[] = {
            {Qt::NoModifier, Qt::Key_Return, u"2 / 3"_s, 5},
            {Qt::NoModifier, Qt::Key_Enter, u"3 / 3"_s, 10},
            {Qt::NoModifier, Qt::Key_Return, u"1 / 3"_s, 0},
            {Qt::ShiftModifier, Qt::Key_Return, u"3 / 3"_s, 10},
            {Qt::ShiftModifier, Qt::Key_Return, u"2 / 3"_s, 5},
        };
        for (const auto& step : steps) {
            QTest::keyClick(f.bar->field(), Qt::Key(step.key), step.modifiers);
            QCOMPARE(f.count(), step.count);
            QCOMPARE(f.selectionStart(), step.start);
            QCOMPARE(f.selected(), u"猫"_s);
        }
        f.bar->findNext();
        QCOMPARE(f.count(), u"3 / 3"_s);
        f.bar->findPrevious();
        f.bar->findPrevious();
        QCOMPARE(f.count(), u"1 / 3"_s);
        // After the user puts the cursor elsewhere, the next match is the one after the cursor.
        f.select(7, 7);
        f.bar->findNext();
        QCOMPARE(f.selectionStart(), 10);
    }

    void countsAndNothingFound()
    {
        QString text;
        for (int i = 0; i < 17; ++i)
            text += u"ｶﾞｲﾄﾞ%1 "_s.arg(i);
        Fixture f(text);
        f.bar->open();
        f.typeTerm(u"ガイド"_s);
        QCOMPARE(f.count(), u"1 / 17"_s);
        f.bar->findNext();
        f.bar->findNext();
        QCOMPARE(f.count(), u"3 / 17"_s);
        QCOMPARE(f.selected(), u"ｶﾞｲﾄﾞ"_s);
        f.typeTerm(u"ガイドブック"_s);
        QCOMPARE(f.count(), u"見つかりません"_s);
        QVERIFY(f.highlighted().isEmpty());
        f.bar->field()->clear();
        QCOMPARE(f.count(), u""_s);
    }

    void switchesChangeWhatMatches_data()
    {
        QTest::addColumn<bool>("width");
        QTest::addColumn<bool>("kana");
        QTest::addColumn<QString>("count");
        QTest::newRow("as it opens: width folded") << true << false << u"1 / 3"_s;
        QTest::newRow("kana too") << true << true << u"1 / 4"_s;
        QTest::newRow("kana only") << false << true << u"1 / 2"_s;
        QTest::newRow("neither") << false << false << u"1 / 1"_s;
    }

    void switchesChangeWhatMatches()
    {
        QFETCH(bool, width);
        QFETCH(bool, kana);
        QFETCH(QString, count);
        Fixture f(u"ガイド ｶﾞｲﾄﾞ ｶﾞｲﾄﾞ がいど"_s);
        f.bar->open();
        f.typeTerm(u"ガイド"_s);
        QVERIFY(f.bar->widthSwitch()->isChecked());
        QVERIFY(!f.bar->kanaSwitch()->isChecked());
        f.bar->widthSwitch()->setChecked(width);
        f.bar->kanaSwitch()->setChecked(kana);
        QCOMPARE(f.count(), count);
    }

    void escapeClosesAndGivesTheFocusBack()
    {
        Fixture f(u"読書 読書"_s);
        f.bar->open();
        f.typeTerm(u"読書"_s);
        QCOMPARE(f.highlighted().size(), 2);
        QTest::keyClick(f.bar->field(), Qt::Key_Escape);
        QVERIFY(f.bar->isHidden());
        QVERIFY(f.editor->hasFocus());
        QVERIFY(f.highlighted().isEmpty());
        QCOMPARE(f.selected(), u"読書"_s); // the last match stays selected
        // F3 with a term opens the bar again, on the next match.
        f.bar->findNext();
        QVERIFY(f.bar->isVisible());
        QCOMPARE(f.count(), u"1 / 2"_s);
    }

    // Finding selects and highlights: the text, the store and the undo history stay as they were.
    void findingChangesNothing()
    {
        const QString notes = u"一\r\n二 読書\r\n読書\n"_s;
        Fixture f(notes);
        type(f.editor, u"あ"_s);
        f.editor->undo();
        const int undo = f.editor->document()->availableUndoSteps();
        const int redo = f.editor->document()->availableRedoSteps();
        f.bar->open();
        f.typeTerm(u"読書"_s);
        f.bar->findNext();
        f.bar->findNext();
        f.bar->findPrevious();
        f.bar->widthSwitch()->toggle();
        f.bar->dismiss();
        QCOMPARE(f.store.text(Keys::NotesText), notes);
        QCOMPARE(f.editor->document()->availableUndoSteps(), undo);
        QCOMPARE(f.editor->document()->availableRedoSteps(), redo);
        // A match after stored "\r\n" pairs is selected where the editor shows it.
        f.bar->open();
        f.typeTerm(u"読書"_s);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(f.selected(), u"読書"_s);
            f.bar->findNext();
        }
    }

    // An input method's unfinished text in the field is no term yet; the committed one is.
    void composingIsNotSearched()
    {
        Fixture f(u"読書と読書"_s);
        f.bar->open();
        QSignalSpy searched(f.bar, &FindBar::searched);
        QInputMethodEvent composing(u"どくしょ"_s, {});
        QApplication::sendEvent(f.bar->field(), &composing);
        QInputMethodEvent converted(u"読書"_s, {});
        QApplication::sendEvent(f.bar->field(), &converted);
        QCOMPARE(searched.size(), 0);
        QCOMPARE(f.count(), u""_s);
        QVERIFY(f.highlighted().isEmpty());
        type(f.bar->field(), u"読書"_s);
        QCOMPARE(searched.size(), 1);
        QCOMPARE(f.count(), u"1 / 2"_s);
    }

    // Edits while the bar is open: the matches move with the text at once, and are counted again
    // once the typing pauses.
    void editsAreFollowed()
    {
        Fixture f(u"読書 読書"_s);
        f.bar->open();
        f.typeTerm(u"読書"_s);
        QSignalSpy searched(f.bar, &FindBar::searched);
        f.editor->setFocus();
        f.select(0, 0);
        type(f.editor, u"朝の"_s);
        // Looked at before control goes back to the event loop, so before the recount's delay can
        // have run out, however slow the machine: the matches have moved and the recount is due.
        QVERIFY(f.bar->isSearching());
        QCOMPARE(searched.size(), 0);
        QList<qsizetype> starts;
        for (const TextMatch& match : f.bar->matches().matches())
            starts << match.position;
        QCOMPARE(starts, (QList<qsizetype>{2, 5}));
        // The highlights follow once the edit is over, in a call posted for it; still no recount.
        QCoreApplication::sendPostedEvents(f.bar, QEvent::MetaCall);
        QCOMPARE(f.highlighted(), (QStringList{u"読書"_s, u"読書"_s}));
        QCOMPARE(f.editor->extraSelections().first().cursor.selectionStart(), 2);
        QVERIFY(f.bar->isSearching());
        QCOMPARE(searched.size(), 0);
        QTRY_COMPARE(searched.size(), 1);
        QVERIFY(!f.bar->isSearching());
        QCOMPARE(f.count(), u"1 / 2"_s);
        // A line appended to the store elsewhere (another window, a button) is counted too.
        f.store.appendText(Keys::NotesText, u"\n夜も読書"_s);
        QTRY_COMPARE(f.count(), u"1 / 3"_s);
        QCOMPARE(f.editor->toPlainText(), u"朝の読書 読書\n夜も読書"_s);
        // Typing the cursor is in does not move it to a match.
        QCOMPARE(f.editor->textCursor().position(), 2);
    }

    // An undo step reports its changes from inside the document's edit; the bar follows them and
    // highlights only once the edit is over.
    void undoWhileOpen()
    {
        Fixture f(u"読書 読書 読書"_s);
        f.editor->setFocus();
        f.select(0, 8);
        type(f.editor, u"朝"_s);
        f.bar->open();
        f.typeTerm(u"読書"_s);
        QCOMPARE(f.count(), u"見つかりません"_s);
        f.editor->undo();
        QCOMPARE(f.editor->toPlainText(), u"読書 読書 読書"_s);
        QTRY_VERIFY(f.count().endsWith(u" / 3"_s));
        QTRY_COMPARE(f.highlighted().size(), 3);
        f.editor->redo();
        QCOMPARE(f.editor->toPlainText(), u"朝"_s);
        QTRY_COMPARE(f.count(), u"見つかりません"_s);
        QTRY_VERIFY(f.highlighted().isEmpty());
    }

    // Only the matches in sight are highlighted, and the highlight follows the scrolling; also
    // through one paragraph wrapped over many lines.
    void highlightsFollowTheView_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("lines") << diary(4000);
        QTest::newRow("one paragraph") << diary(4000).replace(u'\n', u' ');
    }
    void highlightsFollowTheView()
    {
        QFETCH(QString, text);
        Fixture f(text);
        f.bar->open();
        f.typeTerm(u"読書"_s);
        QCOMPARE(f.count(), u"1 / 2000"_s);
        const qsizetype atTop = f.highlighted().size();
        QVERIFY(atTop > 0);
        QVERIFY(atTop < 100);
        QScrollBar* bar = f.editor->verticalScrollBar();
        bar->setValue(bar->maximum());
        const int half = f.editor->document()->characterCount() / 2;
        QTRY_VERIFY(!f.editor->extraSelections().isEmpty() &&
                    f.editor->extraSelections().first().cursor.selectionStart() > half);
        QVERIFY(f.editor->extraSelections().size() < 100);
        // The last match is shown in the middle of the editor when it is reached from the first.
        bar->setValue(0);
        f.bar->findPrevious();
        QCOMPARE(f.count(), u"2000 / 2000"_s);
        QVERIFY(f.editor->viewport()->rect().contains(f.editor->cursorRect()));
    }

    // An input method's unfinished text in the editor is drawn in the paragraph it is typed into
    // but is not part of the text: the matches in sight are highlighted while it is open, also
    // when the view reaches below the end of a text that ends in it.
    void highlightsWhileComposingInTheEditor()
    {
        QTest::failOnWarning(QRegularExpression(u"QTextCursor::setPosition"_s));
        for (const QString& notes : {u"読書 読書"_s, u"読書\n読書"_s, u"読書 読書\n"_s}) {
            for (int at : {0, int(notes.size())}) {
                Fixture f(notes);
                f.editor->setFocus();
                f.select(at, at);
                QInputMethodEvent composing(u"とても長い読みがなを入力している途中です"_s, {});
                QApplication::sendEvent(f.editor, &composing);
                f.bar->open();
                f.typeTerm(u"読書"_s);
                QCOMPARE(f.count(), u"1 / 2"_s);
                QCOMPARE(f.highlighted(), (QStringList{u"読書"_s, u"読書"_s}));
                QCOMPARE(f.store.text(Keys::NotesText), notes);
            }
        }
    }

    // A text too long to be searched at once is searched on a worker; a new term cancels the
    // search under way, which reports nothing.
    void bigTextIsSearchedInTheBackground()
    {
        Fixture f(diary(20000));
        QVERIFY(f.store.text(Keys::NotesText).size() > BackgroundFind::InlineLength);
        f.bar->open();
        QSignalSpy searched(f.bar, &FindBar::searched);
        type(f.bar->field(), u"出"_s);
        type(f.bar->field(), u"席"_s);
        QVERIFY(f.bar->isSearching());
        QTest::keyClick(f.bar->field(), Qt::Key_Return); // before the count: kept for it
        QVERIFY(searched.wait(30000));
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QCOMPARE(searched.size(), 1); // "出" was never reported
        QCOMPARE(f.count(), u"2 / 10000"_s);
        QCOMPARE(f.selected(), u"出席"_s);
    }

    void readOnlyViewIsSearchedToo()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* view = new QPlainTextEdit(&window);
        view->setReadOnly(true);
        view->setPlainText(u"ＲＴＦの本文\nrtfの本文"_s);
        layout->addWidget(view);
        FindBar* bar = FindBar::attach(*view);
        bar->open();
        QTest::keyClicks(bar->field(), u"RTF"_s);
        QCOMPARE(bar->countLabel()->text(), u"1 / 2"_s);
        bar->findNext();
        QCOMPARE(view->textCursor().selectedText(), u"rtf"_s);
        view->setPlainText(u"別の文書 rtf"_s);
        QTRY_COMPARE(bar->countLabel()->text(), u"1 / 1"_s);
        QCOMPARE(view->toPlainText(), u"別の文書 rtf"_s);
    }

    // The bar goes just below its editor, in the nearest vertical layout, lined up with it.
    void attachPlacesTheBarBelowTheEditor()
    {
        QWidget window;
        auto* outer = new QVBoxLayout(&window);
        auto* header = new QLabel(u"見出し"_s, &window);
        outer->addWidget(header);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(8, 0, 14, 14);
        auto* editor = new QPlainTextEdit(&window);
        row->addWidget(editor);
        outer->addLayout(row, 1);
        auto* below = new QLabel(u"ボタン"_s, &window);
        outer->addWidget(below);
        FindBar* bar = FindBar::attach(*editor);
        QVERIFY(bar);
        QCOMPARE(outer->indexOf(bar), 2);
        QCOMPARE(outer->indexOf(below), 3);
        QCOMPARE(bar->layout()->contentsMargins().left(), 8);
        QCOMPARE(bar->layout()->contentsMargins().right(), 14);

        QPlainTextEdit loose; // in no layout: no place for a bar
        QCOMPARE(FindBar::attach(loose), nullptr);
    }

    // In a window of several texts the commands act on the focused one, else the one shown.
    void windowsCommandsActOnTheShownText()
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* tabs = new QTabWidget(&window);
        layout->addWidget(tabs);
        QPlainTextEdit* editors[2];
        FindBar* bars[2];
        for (int i = 0; i < 2; ++i) {
            auto* tab = new QWidget(tabs);
            auto* tabLayout = new QVBoxLayout(tab);
            editors[i] = new QPlainTextEdit(tab);
            tabLayout->addWidget(editors[i]);
            bars[i] = FindBar::attach(*editors[i]);
            tabs->addTab(tab, QString::number(i));
        }
        window.show();
        QCOMPARE(FindBar::of(window), bars[0]);
        bars[0]->open(); // the focus in the first tab's bar
        tabs->setCurrentIndex(1);
        QCOMPARE(FindBar::of(window), bars[1]);
        editors[1]->setFocus();
        QCOMPARE(FindBar::of(window), bars[1]);
        tabs->setCurrentIndex(0);
        bars[0]->field()->setFocus();
        QCOMPARE(FindBar::of(window), bars[0]);
        QWidget none;
        QCOMPARE(FindBar::of(none), nullptr);
    }

    void controlsHaveJapaneseNames()
    {
        QAccessible::setActive(true);
        Fixture f(u"読書 読書 読書"_s);
        f.bar->open();
        f.typeTerm(u"読書"_s);
        f.bar->findNext();
        f.bar->findNext();
        QStringList names;
        for (QWidget* w : QList<QWidget*>{f.bar->field(), f.bar->countLabel()})
            names << QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name);
        for (QToolButton* b : f.bar->findChildren<QToolButton*>(Qt::FindDirectChildrenOnly))
            names << QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
        QCOMPARE(names, (QStringList{u"検索する語句"_s, u"3 / 3"_s, u"前を検索"_s, u"次を検索"_s,
                                     u"全角と半角を区別しない"_s, u"ひらがなとカタカナを区別しない"_s,
                                     u"検索バーを閉じる"_s}));
    }

    // A long log's editor holds only its end; a match above it is counted, and going to it brings
    // it in and selects exactly it. Matches past "\r\n" line ends stay where they are.
    void findReachesEntriesAboveTheHeldPart()
    {
        QString log = u"一番古い記録\r\n"_s;
        for (int i = 0; i < 9000; ++i)
            log += u"出席しました。 2024年03月%1日 09時00分00秒\r\n"_s.arg(i % 28 + 1, 2, 10, QChar(u'0'));
        log += u"一番新しい記録"_s;
        Fixture f(log, BoundTextEdit::Extent::FromEnd);
        QVERIFY(f.editor->storedFrom() > 0);
        f.editor->moveCursor(QTextCursor::End);
        f.bar->open();
        f.typeTerm(u"記録"_s); // from the end, the search goes round to the first match
        QTRY_COMPARE(f.count(), u"1 / 2"_s);
        QCOMPARE(f.selected(), u"記録"_s);
        QCOMPARE(f.editor->textCursor().block().text(), u"一番古い記録"_s);
        QCOMPARE(f.editor->hiddenLength() + f.selectionStart(), 4);
        QCOMPARE(f.highlighted(), QStringList{u"記録"_s});
        f.bar->findNext();
        QCOMPARE(f.count(), u"2 / 2"_s);
        QCOMPARE(f.editor->textCursor().block().text(), u"一番新しい記録"_s);
        QCOMPARE(f.selected(), u"記録"_s);
        f.bar->findPrevious();
        QCOMPARE(f.count(), u"1 / 2"_s);
        QCOMPARE(f.editor->hiddenLength() + f.selectionStart(), 4);
        QCOMPARE(f.store.text(Keys::NotesText), log);
    }
};

QTEST_MAIN(FindBarTest)
#include "findbar_test.moc"
