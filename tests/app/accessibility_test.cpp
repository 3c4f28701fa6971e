/*
 * Drives the running program mostly through Qt's accessibility interfaces, then checks the store,
 * the widgets and the recorded dialog and browser requests. Each test builds its own Fixture,
 * which starts the program on a data folder, then looks up the widgets it needs and acts on them
 * through the static helpers. Edits are checked straight after the call, while a menu command is
 * waited for, because it runs from the event loop.
 */
#include "app/application.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "find/findbar.h"
#include "panel/buttonview.h"
#include "reading/bookmarkwindow.h"
#include "settings/settingsview.h"
#include "summary/summarywindow.h"
#include "ui/boundtextedit.h"

#include "support/queuedcommands.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// What a screen reader or voice control changes through the accessibility interfaces (actions,
// editable text, values) is stored exactly as a hand's change would be.
class AccessibilityTest : public QObject
{
    Q_OBJECT

    struct Fixture : RunningProgram
    {
        // A manual to open, so that the Help menu's last item has something to do.
        QString manual = dir.filePath(u"Ostrelin.pdf"_s);

        Fixture()
        {
            // A bare PDF header will do, as the tests only count the request to open the file and
            // never read its pages.
            QFile file(manual);
            if (file.open(QIODevice::WriteOnly))
                file.write("%PDF-1.4\n");
            start(appEnvironment());
        }
        AppEnvironment appEnvironment()
        {
            AppEnvironment env = environment(dataDir);
            env.manualPath = manual;
            return env;
        }
        // A fresh program on the same data folder: what a restart would show.
        void restart() { start(appEnvironment()); }
        // The settings view is looked for among the top-level widgets after showSettings(), and
        // the switch inside it by object name. The result is null when either is not found.
        QCheckBox* settingsSwitch(const QString& name)
        {
            app->showSettings();
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* view = qobject_cast<SettingsView*>(w))
                    return view->findChild<QCheckBox*>(name);
            }
            return nullptr;
        }
    };

    static QAccessibleInterface* accessible(QWidget* widget)
    {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        // QVERIFY returns without a value, so it cannot be used in a function that returns a
        // pointer; qFatal ends the whole run instead.
        if (!iface)
            qFatal("no accessible interface");
        return iface;
    }

    // The accessible item called `name` in a menu of `window`'s menu bar, as a screen reader finds it.
    static QAccessibleInterface* menuItem(QMainWindow* window, const QString& name)
    {
        // Names are compared whole, so an item's trailing "…" counts. With no match the result is
        // null, which the caller has to check.
        for (QAction* title : window->menuBar()->actions()) {
            QAccessibleInterface* menu = accessible(title->menu());
            for (int i = 0; i < menu->childCount(); ++i) {
                if (menu->child(i)->text(QAccessible::Name) == name)
                    return menu->child(i);
            }
        }
        return nullptr;
    }

    // How many times the command behind a menu item has shown what it opens.
    static qsizetype shown(Fixture& f, const QString& what)
    {
        // Generic because it takes both a list of find bars and a list of plain widgets. Hidden
        // ones are left out: a widget may exist before its command shows it.
        auto visible = [](const auto& widgets) {
            return std::count_if(widgets.begin(), widgets.end(), [](QWidget* w) { return w->isVisible(); });
        };
        // Choosers and the browser are counted by the requests made so far, which add up; the find
        // bar and the windows by what is visible at this moment.
        if (what == u"save chooser")
            return f.dialogs.saveRequests.size();
        if (what == u"file chooser")
            return f.dialogs.fileRequests.size();
        if (what == u"browser")
            return f.urls.opened.size();
        if (what == u"find bar")
            return visible(f.app->mainWindow()->findChildren<FindBar*>());
        // A name that matches none of the cases leaves this list empty and counts as 0, so a
        // misspelt one in the data table fails at the wait for 1.
        QWidgetList windows;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if ((what == u"summary window" && qobject_cast<SummaryWindow*>(w)) ||
                (what == u"settings window" && qobject_cast<SettingsView*>(w)))
                windows << w;
        }
        return visible(windows);
    }

    // A failed check here returns from this helper only: the test is marked as failed, but the
    // caller goes on with its next line.
    static void doAction(QWidget* widget, const QString& action)
    {
        QAccessibleActionInterface* actions = accessible(widget)->actionInterface();
        QVERIFY(actions);
        QVERIFY2(actions->actionNames().contains(action), qPrintable(actions->actionNames().join(u',')));
        actions->doAction(action);
    }

    static QAccessibleEditableTextInterface* editable(QWidget* widget)
    {
        return accessible(widget)->editableTextInterface();
    }

private Q_SLOTS:
    // With no screen reader connected Qt may leave accessibility inactive, so it is switched on
    // before the first test.
    void initTestCase() { QAccessible::setActive(true); }

    void settingsSwitchToggledByItsAction()
    {
        Fixture f;
        QCheckBox* movies = f.settingsSwitch(u"intToggle2"_s);
        // This asks for the settings a second time, and the test goes on using the pointer from
        // the first call, so showing them again must not rebuild the view.
        QCheckBox* append = f.settingsSwitch(u"intToggle0"_s);
        doAction(movies, QAccessibleActionInterface::toggleAction());
        doAction(append, QAccessibleActionInterface::toggleAction());
        QVERIFY(movies->isChecked());
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle2"), std::optional<qint64>(1));
        // The second toggle takes this switch from 1 back to off. The store must then hold an
        // explicit 0, not lack a value.
        doAction(append, QAccessibleActionInterface::toggleAction());
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle0"), std::optional<qint64>(0));
        // Both switches are looked up again afterwards, since the old pointers belong to the
        // program that was replaced.
        f.restart();
        QVERIFY(f.settingsSwitch(u"intToggle2"_s)->isChecked());
        QVERIFY(!f.settingsSwitch(u"intToggle0"_s)->isChecked());
    }

    // A value the store holds is shown, never written back: 5 shows off and stays 5.
    void storedValuesAreNotEchoedBack()
    {
        Fixture f;
        // Set before the settings open, so this tests the value a view starts with; the two later
        // writes test a view that is already showing.
        f.app->store().setInteger(Keys::Toggle3, 5);
        QCheckBox* anime = f.settingsSwitch(u"intToggle3"_s);
        QVERIFY(!anime->isChecked());
        f.app->store().setInteger(Keys::Toggle3, 1);
        QVERIFY(anime->isChecked());
        // Going from 1 to 7 really unchecks the box. A handler that took this for a user's click
        // would store 0, and the last check would not find 7.
        f.app->store().setInteger(Keys::Toggle3, 7);
        QVERIFY(!anime->isChecked());
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle3"), std::optional<qint64>(7));
    }

    void bookmarkFieldEditedThroughEditableText()
    {
        Fixture f;
        auto* window = qobject_cast<BookmarkWindow*>(f.app->openWindow(u"3"_s));
        QLineEdit* field = window->field();
        accessible(field)->setText(QAccessible::Value, u"第3章"_s);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"第3章"_s);
        QCOMPARE(window->heading()->text(), u"第3章"_s);
        // The inserted text is three characters long, counting its space, so deleteText(0, 3)
        // below removes exactly that: the end offset is not included.
        editable(field)->insertText(0, u"上巻 "_s);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"上巻 第3章"_s);
        editable(field)->deleteText(0, 3);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"第3章"_s);
        editable(field)->replaceText(0, 3, u"終章"_s);
        QCOMPARE(window->heading()->text(), u"終章"_s);
        // Return acts on what the field shows now: emptied, it becomes the default note.
        editable(field)->deleteText(0, 2);
        // Emptying the field stores an empty text; the default note comes only with Return.
        QCOMPARE(f.app->store().text(Keys::Bookmark), QString());
        QTest::keyClick(field, Qt::Key_Return);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"＝＝＝しおり＝＝＝"_s);
        QCOMPARE(field->text(), u"＝＝＝しおり＝＝＝"_s);
    }

    void editorsEditedThroughEditableText()
    {
        Fixture f;
        // One editor from the panel and one from each of two windows. findChild gives a single
        // match, so a window with several editors has just one of them tested.
        QList<BoundTextEdit*> editors{f.app->panel()->findChild<BoundTextEdit*>()};
        for (const QString& id : {u"1"_s, u"2"_s})
            editors << f.app->openWindow(id)->findChild<BoundTextEdit*>();
        for (BoundTextEdit* editor : editors) {
            QVERIFY(editor);
            // An editor may already have text under its key, so each expectation is the new text
            // followed by what was there.
            const QString before = f.app->store().text(editor->key());
            editable(editor)->insertText(0, u"読み上げ\n入力"_s);
            QCOMPARE(f.app->store().text(editor->key()), u"読み上げ\n入力"_s + before);
            // The inserted text has 4 characters, a line break and 2 more. Replacing offsets 0 to
            // 4 with 2 characters puts the break at offset 2, and deleting from 2 to 3 joins the
            // lines.
            editable(editor)->replaceText(0, 4, u"音声"_s);
            editable(editor)->deleteText(2, 3);
            QCOMPARE(f.app->store().text(editor->key()), u"音声入力"_s + before);
        }
    }

    // A screen reader's or voice control's Press on a menu item returns before the command runs:
    // run inside the call, a dialog the command opens would hold the call until the dialog closed,
    // and the caller would give up on the program. The command runs once the event loop is back.
    void menuItemPressReturnsBeforeItsCommandRuns_data()
    {
        // "item" must equal the menu text exactly, and "opens" must be one of the names that
        // shown() knows.
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("opens");
        QTest::newRow("save a backup") << u"バックアップを保存…"_s << u"save chooser"_s;
        QTest::newRow("restore a backup") << u"バックアップから復元…"_s << u"file chooser"_s;
        QTest::newRow("work-time summary") << u"勤務集計…"_s << u"summary window"_s;
        QTest::newRow("settings") << u"設定…"_s << u"settings window"_s;
        QTest::newRow("find") << u"検索…"_s << u"find bar"_s;
        QTest::newRow("help") << u"HelpSample ヘルプ…"_s << u"browser"_s;
        QTest::newRow("online help") << u"オンラインヘルプ…"_s << u"browser"_s;
        QTest::newRow("manual") << u"添付マニュアルをお読みください"_s << u"browser"_s;
    }
    void menuItemPressReturnsBeforeItsCommandRuns()
    {
        QFETCH(QString, item);
        QFETCH(QString, opens);
        Fixture f;
        f.waitForFirstFrame();
        // Both choosers get an answer in every row, whichever of them, if any, the row opens.
        f.dialogs.saveAnswers << std::nullopt;
        f.dialogs.fileAnswers << std::nullopt;
        QAccessibleInterface* pressed = menuItem(f.app->mainWindow(), item);
        QVERIFY(pressed);
        QAccessibleActionInterface* actions = pressed->actionInterface();
        QVERIFY(actions);
        QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
        QCOMPARE(shown(f, opens), 0);
        actions->doAction(QAccessibleActionInterface::pressAction());
        // Nothing has processed events since the press, so a count above 0 here means that the
        // command ran inside the call.
        QCOMPARE(shown(f, opens), 0);
        QTRY_COMPARE(shown(f, opens), 1);
        // The count has already reached 1; running what is still queued would bring out a second
        // request from the same press.
        waitForQueuedCommands();
        QCOMPARE(shown(f, opens), 1);
        // The one chooser this row opens has used its answer; the other is left.
        QCOMPARE(f.dialogs.saveAnswers.size() + f.dialogs.fileAnswers.size(),
                 opens.endsWith(u"chooser") ? 1 : 2);
    }

    // A click on the item runs the same command, a moment later.
    void menuItemClickedRunsItsCommand()
    {
        Fixture f;
        f.dialogs.saveAnswers << std::nullopt;
        QMainWindow* window = f.app->mainWindow();
        QMenu* menu = window->menuBar()->actions().constFirst()->menu();
        QAction* save = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == u"バックアップを保存…"_s)
                save = a;
        }
        QVERIFY(save);
        // popup() returns at once, where exec() would block the test. The menu has to be on screen
        // before the click, which is aimed at the item's place in it.
        menu->popup(window->mapToGlobal(QPoint(0, 0)));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(save).center());
        QTRY_COMPARE(f.dialogs.saveRequests.size(), 1);
        QVERIFY(f.dialogs.allUsed());
    }

    void fontSlidersMovedThroughTheValueInterface()
    {
        Fixture f;
        auto* panelSlider = f.app->panel()->findChild<QSlider*>();
        // The panel's size is read from the panel, the reading window's from the program's state.
        accessible(panelSlider)->valueInterface()->setCurrentValue(22);
        QCOMPARE(f.app->panel()->fontSize(), 22.0);
        auto* readingSlider = f.app->openWindow(u"1"_s)->findChild<QSlider*>();
        accessible(readingSlider)->valueInterface()->setCurrentValue(31);
        QCOMPARE(f.app->state().fontSize(), 31.0);
    }
};

// QTEST_MAIN supplies the QApplication that widgets need. The moc file is included below because
// the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(AccessibilityTest)
#include "accessibility_test.moc"
