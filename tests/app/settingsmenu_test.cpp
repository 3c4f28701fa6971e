/*
 * Starts the program inside the test process and uses its menus as a user would, checking what the
 * settings item opens, what each window's menu bar holds and how windows survive closing the
 * panel. A test builds its own Fixture, finds an action by its visible text, triggers it and lets
 * queued commands run before looking at the result. Windows are counted through QApplication's
 * process-wide list, so one left over from an earlier test would be counted in the next.
 */
#include "app/application.h"
#include "base/prefstore.h"
#include "settings/settingsview.h"

#include "support/queuedcommands.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QCheckBox>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class SettingsMenuTest : public QObject
{
    Q_OBJECT

    struct Fixture : RunningProgram
    {
        Fixture() { start(); }
        // Matches the title on each call and gives null when no top-level action with a submenu
        // carries it.
        QMenu* applicationMenu() const
        {
            for (QAction* a : app->mainWindow()->menuBar()->actions()) {
                if (a->menu() && a->text() == u"Ostrelin")
                    return a->menu();
            }
            return nullptr;
        }
        // Needs applicationMenu() to be non-null. Gives null itself when the text matches no item,
        // so a renamed item breaks the tests that trigger it.
        QAction* settingsItem() const
        {
            for (QAction* a : applicationMenu()->actions()) {
                if (a->text() == u"設定…")
                    return a;
            }
            return nullptr;
        }
    };

    // Hidden views are skipped, so 0 means that none is on screen, not that none exists. Being
    // static, it still works once the fixture is gone.
    static QList<SettingsView*> settingsWindows()
    {
        QList<SettingsView*> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* view = qobject_cast<SettingsView*>(w); view && view->isVisible())
                out << view;
        }
        return out;
    }

private Q_SLOTS:
    // The menus of one window as "menu: item, item" lines, separators left out.
    static QStringList menusOf(QWidget* window)
    {
        // Stays empty for a window without a menu bar, which then fails the comparison instead of
        // crashing.
        QStringList lines;
        const auto* bar = window->findChild<QMenuBar*>();
        if (!bar)
            return lines;
        for (QAction* menu : bar->actions()) {
            QStringList items;
            // Each action on the bar must own a submenu; a plain action there would give a null
            // menu().
            for (QAction* a : menu->menu()->actions()) {
                if (!a->isSeparator())
                    items << a->text();
            }
            lines << menu->text() + u": "_s + items.join(u", "_s);
        }
        return lines;
    }

    void applicationMenuHoldsSettingsThenQuit()
    {
        Fixture f;
        QVERIFY(f.applicationMenu());
        QStringList items;
        for (QAction* a : f.applicationMenu()->actions()) {
            if (!a->isSeparator())
                items << a->text();
        }
        QCOMPARE(items,
                 (QStringList{u"設定…"_s, u"活動パネルを表示"_s, u"勤務集計…"_s, u"バックアップを保存…"_s,
                              u"バックアップから復元…"_s, u"ウィンドウを閉じる"_s, u"終了"_s}));
        QVERIFY(!f.settingsItem()->shortcut().isEmpty());
        QCOMPARE(settingsWindows().size(), 0); // nothing opens it at launch
    }

    void itemOpensOneWindowOnTheProgramsStore()
    {
        Fixture f;
        triggerAndWait(f.settingsItem());
        triggerAndWait(f.settingsItem());
        QCOMPARE(settingsWindows().size(), 1);
        SettingsView* view = settingsWindows().first();
        QCOMPARE(view->windowTitle(), u"Setting — 設定"_s);

        // The value changes in the store while the window is already open, so the check box must
        // follow the store. The click below tests the other direction, from check box to store.
        f.app->store().setInteger(Keys::Toggle7, 1);
        view->tabView()->setCurrentIndex(1);
        QVERIFY(view->findChild<QCheckBox*>(u"intToggle7"_s)->isChecked());
        view->tabView()->setCurrentIndex(0);
        QTest::mouseClick(view->findChild<QCheckBox*>(u"intToggle0"_s), Qt::LeftButton);
        QCOMPARE(f.app->store().storedInteger(u"IntKeyToggle0"), std::optional<qint64>(1));
    }

    void shortcutOpensItFromAnotherWindow()
    {
        Fixture f;
        QWidget* reading = f.app->openWindow(u"1"_s);
        QVERIFY(reading);
        QApplication::setActiveWindow(reading);
        // Qt matches shortcuts against the active window, so the keys must wait for the
        // activation.
        QVERIFY(QTest::qWaitForWindowActive(reading));
        QTest::keySequence(reading, f.settingsItem()->shortcut());
        QTRY_COMPARE(settingsWindows().size(), 1);
    }

    // Linux windows share no menu bar: the settings and the help must be reachable from whichever
    // window is in front, the panel closed or not.
    void everyWindowCarriesTheSameMenus()
    {
        Fixture f;
        const QStringList expected{
            u"Ostrelin: 設定…, 活動パネルを表示, 勤務集計…, バックアップを保存…, バックアップから復元…, "
            u"ウィンドウを閉じる, 終了"_s,
            u"編集: 検索…, 次を検索, 前を検索"_s,
            u"記録: 出席🐱🐦, 退席🐱🐦, 着席🐱🐦, 離席🐱🐦, 読書🐱🐦, 読書など🐱🐦, PDF読書"_s,
            u"ヘルプ: HelpSample ヘルプ…, オンラインヘルプ…, 添付マニュアルをお読みください"_s};
        QCOMPARE(menusOf(f.app->mainWindow()), expected);
        triggerAndWait(f.settingsItem());
        QList<QWidget*> windows{settingsWindows().first()};
        for (const QString& id : {u"1"_s, u"2"_s, u"3"_s, u"4"_s})
            windows << f.app->openWindow(id);
        // The reading and notes windows add their own menu before the help.
        QStringList reading = expected;
        // The expected list has four menus, so this inserts at index 3 and pushes the help to
        // index 4.
        reading.insert(reading.size() - 1,
                       u"文字コード: 文字コードを指定して読み込む…, 前回の文字コード: なし"_s);
        for (QWidget* window : windows) {
            // Index 0 is the settings window, so 1 and 2 are the windows opened as "1" and "2".
            const bool text = window == windows[1] || window == windows[2];
            QCOMPARE(menusOf(window), text ? reading : expected);
            const qsizetype before = f.urls.opened.size();
            triggerAndWait(menuItem(window, u"オンラインヘルプ…"_s));
            QCOMPARE(f.urls.opened.size(), before + 1);
            // The build's site, or, where it names none, the shipped manual.
            const QString opened = f.urls.opened.constLast();
            QVERIFY2(opened.startsWith(u"https://"_s) || opened.endsWith(u"/Ostrelin.pdf"_s),
                     qPrintable(opened));
        }
    }

    void settingsOpenFromAWindowWithoutThePanel()
    {
        Fixture f;
        QWidget* notes = f.app->openWindow(u"2"_s);
        f.app->mainWindow()->close();
        QVERIFY(!f.app->mainWindow()->isVisible());
        triggerAndWait(menuItem(notes, u"設定…"_s));
        QCOMPARE(settingsWindows().size(), 1);
        // The settings window's own copy of the shortcut, typed there, finds no rival copy.
        SettingsView* view = settingsWindows().first();
        QApplication::setActiveWindow(view);
        QVERIFY(QTest::qWaitForWindowActive(view));
        QTest::keySequence(view, menuItem(view, u"設定…"_s)->shortcut());
        // The count is 1 already, so a retrying compare would pass at once. Running the queued
        // commands first gives a wrong second window time to appear.
        waitForQueuedCommands();
        QCOMPARE(settingsWindows().size(), 1);
    }

    void showPanelBringsBackAClosedPanel()
    {
        Fixture f;
        QWidget* reading = f.app->openWindow(u"1"_s);
        f.app->mainWindow()->close();
        QVERIFY(!f.app->mainWindow()->isVisible());
        triggerAndWait(menuItem(reading, u"活動パネルを表示"_s));
        QVERIFY(f.app->mainWindow()->isVisible());
        // Qt also reports a minimized window as visible, hence the separate check.
        QVERIFY(!f.app->mainWindow()->isMinimized());
    }

    // The bar adds height only: the 200-point bookmark window keeps the width its content sets.
    void narrowWindowKeepsItsWidth()
    {
        Fixture f;
        QWidget* bookmark = f.app->openWindow(u"3"_s);
        QVERIFY(QTest::qWaitForWindowExposed(bookmark));
        QCOMPARE(bookmark->width(), 240);
        // A layout whose minimum exceeded 240 could force the window wider later, even if its
        // width is right now.
        QVERIFY(bookmark->minimumSizeHint().width() <= 240);
    }

    void windowGoesWithTheProgram()
    {
        // Held by pointer so that the program can be destroyed in mid-test.
        auto f = std::make_unique<Fixture>();
        triggerAndWait(f->settingsItem());
        QCOMPARE(settingsWindows().size(), 1);
        f.reset();
        QCOMPARE(settingsWindows().size(), 0);
        // settingsWindows() passes over hidden views; this loop also catches one that was merely
        // hidden and not deleted.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<SettingsView*>(w));
    }
};

// Qt Test runs only private slots that return void and take no arguments, so menusOf() is not run
// as a test.
QTEST_MAIN(SettingsMenuTest)
#include "settingsmenu_test.moc"
