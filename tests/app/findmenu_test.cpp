/*
 * Drives find through menu actions and key presses in the running program, then reads the outcome
 * from the bar's count label and the editor's selection. Each test starts its own program; those
 * that search the log, the reading text or the notes put known text in the store first. A window
 * is made active before keys are sent to it, because shortcuts go to the active window. Queued
 * commands are let through before openBar looks for the visible bar, and text is then typed into
 * that bar's field.
 */
#include "app/application.h"
#include "base/prefstore.h"
#include "find/findbar.h"
#include "panel/buttonview.h"
#include "reading/readingwindow.h"
#include "ui/boundtextedit.h"

#include "support/queuedcommands.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qt::Literals::StringLiterals;

// The find commands of the "編集" menu and their keys, in the program's windows.
class FindMenuTest : public QObject
{
    Q_OBJECT

    struct Fixture : RunningProgram
    {
        // Starts the program but does not wait for the panel's first frame, so a test that uses
        // the log's bar has to wait for it itself.
        Fixture() { start(); }
    };

    // QVERIFY needs a function returning void, and on failure it leaves only this helper: the test
    // is marked failed, but its body goes on.
    static void activate(QWidget* window)
    {
        window->show();
        QApplication::setActiveWindow(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // Commits the text as an input method would, so Japanese needs no key codes. It goes in at the
    // cursor and leaves what the field already holds.
    static void type(QWidget* widget, const QString& text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(widget, &event);
    }

    // A window can hold several bars, hidden ones among them, so visibility decides. Null means
    // that none is open.
    static FindBar* openBar(QWidget* window)
    {
        for (FindBar* bar : window->findChildren<FindBar*>()) {
            if (bar->isVisible())
                return bar;
        }
        return nullptr;
    }

private Q_SLOTS:
    // The log's bar is built after the panel's first frame, and its menu's find commands, disabled
    // until then, work once it is there.
    void thePanelsBarComesAfterItsFirstFrame()
    {
        Fixture f;
        QMainWindow* panel = f.app->mainWindow();
        QAction* find = menuItem(panel, u"検索…"_s);
        QVERIFY(find);
        // This and the next check must stay ahead of the waits below, which run the event loop and
        // let the bar be built.
        QVERIFY(panel->findChildren<FindBar*>().isEmpty());
        QVERIFY(!find->isEnabled());
        QTRY_COMPARE_WITH_TIMEOUT(panel->findChildren<FindBar*>().size(), 1, 20000);
        // Exposed by the time the bar exists, which ties the bar to a window already on screen.
        QVERIFY(panel->windowHandle()->isExposed());
        QVERIFY(find->isEnabled());
        QVERIFY(menuItem(panel, u"次を検索"_s)->isEnabled());
        QVERIFY(menuItem(panel, u"前を検索"_s)->isEnabled());
        activate(panel);
        find->trigger();
        FindBar* bar = panel->findChild<FindBar*>();
        // The bar was built hidden; only the command shows it, and that may take a turn of the
        // event loop.
        QTRY_VERIFY(bar->isVisible());
        QCOMPARE(bar->editor(), static_cast<QPlainTextEdit*>(f.app->panel()->findChild<BoundTextEdit*>()));
    }

    void itemsAndKeys()
    {
        Fixture f;
        // Until the bar is built the commands are disabled, and the isEnabled check below would
        // fail.
        f.waitForFirstFrame();
        QWidget* window = f.app->mainWindow();
        const struct
        {
            QString text;
            QKeySequence keys;
        } items[] = {{u"検索…"_s, QKeySequence(u"Ctrl+F"_s)},
                     {u"次を検索"_s, QKeySequence(u"F3"_s)},
                     {u"前を検索"_s, QKeySequence(u"Shift+F3"_s)}};
        for (const auto& item : items) {
            QAction* action = menuItem(window, item.text);
            QVERIFY2(action, qPrintable(item.text));
            QCOMPARE(action->shortcut(), item.keys);
            QVERIFY(action->isEnabled());
        }
    }

    // The log: Ctrl+F with a selection, F3 and Shift+F3 round the ends, Esc; the stored log as it was.
    void findInTheLog()
    {
        Fixture f;
        const QString log =
            u"出席しました。 2024年03月05日 09時00分00秒\n読書を予定しました。 2024年03月05日 "
            u"09時30分00秒\n退席しました。 2024年03月05日 17時00分00秒\n"_s;
        f.app->store().setText(Keys::ActivityLog, log);
        f.waitForFirstFrame();
        QWidget* window = f.app->mainWindow();
        activate(window);
        auto* editor = f.app->panel()->findChild<BoundTextEdit*>();
        editor->setFocus();
        // Seven characters and a space come before the first year, so it spans positions 8 to 12.
        // "2024" stands once in each of the three lines, hence "1 / 3" below.
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(8);
        cursor.setPosition(12, QTextCursor::KeepAnchor); // "2024"
        editor->setTextCursor(cursor);
        QTest::keySequence(window, QKeySequence(u"Ctrl+F"_s));
        waitForQueuedCommands();
        FindBar* bar = openBar(window);
        QVERIFY(bar);
        QCOMPARE(bar->editor(), editor);
        QCOMPARE(bar->field()->text(), u"2024"_s);
        QCOMPARE(bar->countLabel()->text(), u"1 / 3"_s);
        QTest::keySequence(window, QKeySequence(u"F3"_s));
        waitForQueuedCommands();
        QCOMPARE(bar->countLabel()->text(), u"2 / 3"_s);
        // From match 2 the first press goes back to 1, and the second goes round the start to 3.
        QTest::keySequence(window, QKeySequence(u"Shift+F3"_s));
        QTest::keySequence(window, QKeySequence(u"Shift+F3"_s));
        waitForQueuedCommands();
        QCOMPARE(bar->countLabel()->text(), u"3 / 3"_s);
        QCOMPARE(editor->textCursor().selectedText(), u"2024"_s);
        // Full-width digits typed as the term find the same.
        bar->field()->clear();
        // The field was cleared first because type only inserts. The search resumes at the current
        // match, so the count stays at 3 instead of returning to 1.
        type(bar->field(), u"２０２４年"_s);
        QCOMPARE(bar->countLabel()->text(), u"3 / 3"_s);
        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QVERIFY(editor->hasFocus());
        // Finding moves the selection only; the stored log must be equal to the character.
        QCOMPARE(f.app->store().text(Keys::ActivityLog), log);
    }

    // The reading window has two texts: the commands act on the tab shown.
    void findInTheReadingWindowsShownTab()
    {
        Fixture f;
        f.app->store().setText(Keys::ReadingText, u"吾輩は猫である。名前はまだ無い。"_s);
        auto* reading = qobject_cast<ReadingWindow*>(f.app->openWindow(u"1"_s));
        activate(reading);
        QTest::keySequence(reading, QKeySequence(u"Ctrl+F"_s));
        waitForQueuedCommands();
        FindBar* bar = openBar(reading);
        QVERIFY(bar);
        QVERIFY(qobject_cast<BoundTextEdit*>(bar->editor()));
        type(bar->field(), u"猫"_s);
        QCOMPARE(bar->countLabel()->text(), u"1 / 1"_s);

        // The second tab has a bar of its own, which its own Ctrl+F must open. The pointer
        // comparison and the read-only editor below show that the command did not reach the first
        // tab's bar again.
        reading->tabs()->setCurrentIndex(1);
        QTest::keySequence(reading, QKeySequence(u"Ctrl+F"_s));
        waitForQueuedCommands();
        FindBar* rtfBar = openBar(reading);
        QVERIFY(rtfBar);
        QVERIFY(rtfBar != bar);
        QVERIFY(rtfBar->editor()->isReadOnly());
        type(rtfBar->field(), u"ファイル"_s); // the view's text before any RTF is loaded
        QCOMPARE(rtfBar->countLabel()->text(), u"1 / 1"_s);
        QCOMPARE(rtfBar->editor()->textCursor().selectedText(), u"ファイル"_s);
    }

    void findInTheNotes()
    {
        Fixture f;
        // The same word stands once in half-width and once in full-width kana. The full-width term
        // has to match both, giving "1 / 2", while the selection keeps the first one's half-width
        // characters as stored.
        f.app->store().setText(Keys::NotesText, u"ﾒﾓ: ﾃｽﾄを実行する\nメモ: テストの結果"_s);
        QWidget* notes = f.app->openWindow(u"2"_s);
        activate(notes);
        triggerAndWait(menuItem(notes, u"検索…"_s));
        FindBar* bar = openBar(notes);
        QVERIFY(bar);
        type(bar->field(), u"テスト"_s);
        QCOMPARE(bar->countLabel()->text(), u"1 / 2"_s);
        QCOMPARE(bar->editor()->textCursor().selectedText(), u"ﾃｽﾄ"_s);
    }

    // Windows without a text carry the same menu, its find commands disabled.
    void windowsWithoutATextHaveThemDisabled()
    {
        Fixture f;
        QList<QWidget*> windows{f.app->openWindow(u"3"_s), f.app->openWindow(u"4"_s)};
        f.app->showSettings();
        // The settings window is looked up by its title, among visible windows only.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && w->windowTitle().contains(u"設定"_s))
                windows << w;
        }
        // Without this count the loop could pass without having looked at the settings window.
        QCOMPARE(windows.size(), 3);
        for (QWidget* window : windows) {
            for (const QString& item : {u"検索…"_s, u"次を検索"_s, u"前を検索"_s}) {
                QAction* action = menuItem(window, item);
                // Disabled is not the same as absent: the item has to be in the menu.
                QVERIFY(action);
                QVERIFY(!action->isEnabled());
            }
        }
    }
};

// One application object serves all the tests, while each Fixture starts and ends its own program
// inside it. The .moc include is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(FindMenuTest)
#include "findmenu_test.moc"
