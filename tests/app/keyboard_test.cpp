// The program without the mouse: every window's "記録" menu writes the entries its buttons write,
// by the same clock rule, and Ctrl+W closes the front window, whatever its kind.
#include "app/application.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"

#include "support/queuedcommands.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

struct Fixture : ScriptedSeams
{
    QTemporaryDir dir;
    std::unique_ptr<Application> app;

    Fixture()
    {
        app = std::make_unique<Application>(environment(dir.path() + u"/data"_s));
        app->start();
    }
    QWidget* open(const QString& kind)
    {
        if (kind == u"panel")
            return app->mainWindow();
        if (kind == u"summary")
            return app->showSummary();
        if (kind == u"settings") {
            app->showSettings();
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle().startsWith(u"Setting"_s))
                    return w;
            return nullptr;
        }
        return app->openWindow(kind);
    }
    QString log() const { return app->store().text(Keys::ActivityLog); }
};

QMenu* menuOf(QWidget* window, const QString& title)
{
    for (QAction* action : window->findChild<QMenuBar*>()->actions())
        if (action->text() == title)
            return action->menu();
    return nullptr;
}

void activate(QWidget* window)
{
    window->show();
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window));
}

const QStringList allKinds{u"panel"_s, u"1"_s, u"2"_s, u"3"_s, u"4"_s, u"settings"_s, u"summary"_s};

} // namespace

class KeyboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyWindowHasTheRecordMenu_data()
    {
        QTest::addColumn<QString>("kind");
        for (const QString& kind : allKinds)
            QTest::newRow(qPrintable(kind)) << kind;
    }
    void everyWindowHasTheRecordMenu()
    {
        QFETCH(QString, kind);
        Fixture f;
        QWidget* window = f.open(kind);
        QVERIFY(window);
        QMenu* record = menuOf(window, u"記録"_s);
        QVERIFY(record);
        QStringList items;
        QList<QKeySequence> keys;
        for (QAction* action : record->actions()) {
            items << action->text();
            keys << action->shortcut();
        }
        QCOMPARE(items, (QStringList{u"出席🐱🐦"_s, u"退席🐱🐦"_s, u"着席🐱🐦"_s, u"離席🐱🐦"_s, u"読書🐱🐦"_s,
                                     u"読書など🐱🐦"_s, u"PDF読書"_s}));
        QCOMPARE(keys, (QList<QKeySequence>{QKeySequence(u"Ctrl+1"_s), QKeySequence(u"Ctrl+2"_s),
                                            QKeySequence(u"Ctrl+3"_s), QKeySequence(u"Ctrl+4"_s),
                                            QKeySequence(u"Ctrl+5"_s), QKeySequence(u"Ctrl+6"_s),
                                            QKeySequence(u"Ctrl+7"_s)}));
        // The menu's entries are the panel's own buttons, in their order.
        QStringList buttons;
        for (QPushButton* button : f.app->panel()->entryButtons())
            buttons << button->text();
        QCOMPARE(items, buttons);
    }

    // Keys pressed in other windows write what the buttons write: the texts, the timestamps, and
    // "離席" keeping the time of the last refresh; a reading plan opens its window, as its button does.
    void keysWriteTheEntriesByTheButtonsRules()
    {
        Fixture f;
        QWidget* reading = f.app->openWindow(u"1"_s);
        activate(reading);
        QTest::keySequence(reading, QKeySequence(u"Ctrl+1"_s));
        waitForQueuedCommands();
        QCOMPARE(f.log(), u"出席しました。 2024年03月05日 09時00分00秒\n"_s);

        f.clock.advance(10min);
        QWidget* settings = f.open(u"settings"_s);
        activate(settings);
        QTest::keySequence(settings, QKeySequence(u"Ctrl+4"_s)); // no refresh: 09:00 still
        waitForQueuedCommands();
        QTest::keySequence(settings, QKeySequence(u"Ctrl+3"_s));
        waitForQueuedCommands();
        QCOMPARE(f.log(), u"出席しました。 2024年03月05日 09時00分00秒\n"
                          u"離席しました。2024年03月05日 09時00分00秒\n"
                          u"着席しました。2024年03月05日 09時10分00秒\n"_s);

        const qsizetype before = f.app->sceneWindows().size();
        activate(reading);
        QTest::keySequence(reading, QKeySequence(u"Ctrl+5"_s));
        waitForQueuedCommands();
        QVERIFY(f.log().endsWith(u"読書を予定しました。2024年03月05日 09時10分00秒\n"_s));
        QCOMPARE(f.app->sceneWindows().size(), before + 1);
        QCOMPARE(f.app->sceneWindows().constLast()->windowTitle(), u"読書"_s);
        QCOMPARE(f.app->panel()->now(), f.clock.now());
    }

    // The panel closed, its entries still come from the keys of another window.
    void entriesWithThePanelClosed()
    {
        Fixture f;
        QWidget* notes = f.app->openWindow(u"2"_s);
        f.app->mainWindow()->close();
        activate(notes);
        QTest::keySequence(notes, QKeySequence(u"Ctrl+2"_s));
        waitForQueuedCommands();
        QCOMPARE(f.log(), u"退席しました。 2024年03月05日 09時00分00秒\n"_s);
        QVERIFY(!f.app->mainWindow()->isVisible());
    }

    // The notes' export asks over the notes window, and the notes window keeps the focus after.
    void notesExportAsksOverTheNotesWindow()
    {
        QStandardPaths::setTestModeEnabled(true);
        QTemporaryDir dir;
        ScriptedSeams seams;
        AppEnvironment env = seams.environment(dir.path() + u"/data"_s);
        env.exportSteps.confirm = {}; // the real confirmation, answered below
        Application app(env);
        app.start();
        QWidget* notes = app.openWindow(u"2"_s);
        activate(notes);
        QPushButton* exportButton = nullptr;
        for (QPushButton* button : notes->findChildren<QPushButton*>())
            if (button->text() == u"PDF出力")
                exportButton = button;
        QVERIFY(exportButton);
        QPointer<QWidget> over;
        QTimer::singleShot(0, qApp, [&over] {
            QWidget* dialog = QApplication::activeModalWidget();
            if (!dialog)
                return;
            over = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
            QMetaObject::invokeMethod(dialog, "reject");
        });
        exportButton->setFocus();
        QTest::keyClick(exportButton, Qt::Key_Space);
        QCOMPARE(over.data(), notes);
        // The window manager gives the focus back to the window the dialog stood over (there is
        // none offscreen); inside it, the focus is where it was.
        QCOMPARE(notes->focusWidget(), exportButton);
        QVERIFY(app.store().text(Keys::ActivityLog).startsWith(u"読書のPDF出力 10"_s));
    }

    void ctrlWClosesTheFrontWindow_data() { everyWindowHasTheRecordMenu_data(); }
    void ctrlWClosesTheFrontWindow()
    {
        QFETCH(QString, kind);
        Fixture f;
        QWidget* other = kind == u"1" ? f.app->openWindow(u"2"_s) : f.app->openWindow(u"1"_s);
        QPointer<QWidget> window = f.open(kind); // closed, most kinds are deleted
        QVERIFY(window);
        activate(window);
        QTest::keySequence(window, QKeySequence(u"Ctrl+W"_s));
        waitForQueuedCommands();
        QVERIFY(!window || !window->isVisible());
        QVERIFY(other->isVisible()); // only the front one
    }
};

QTEST_MAIN(KeyboardTest)
#include "keyboard_test.moc"
