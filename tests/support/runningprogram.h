#pragma once

// The whole program as the app-level tests start it: the application object on the scripted seams
// (support/scriptedseams.h) with its store in a temporary folder, and what those tests ask of its
// windows (a menu item by its text, a label by what it shows, the outcome of a quit).

#include "app/application.h"
#include "panel/buttonview.h"
#include "support/scriptedseams.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

struct RunningProgram : ScriptedSeams
{
    QTemporaryDir dir;
    QString dataDir = dir.path() + QStringLiteral("/data");
    std::unique_ptr<Application> app;

    // Starts the program on `env`; again on the same folder, it shows what a restart would.
    void start(const AppEnvironment& env)
    {
        app.reset();
        app = std::make_unique<Application>(env);
        app->start();
    }
    void start() { start(environment(dataDir)); }
    // The main window's first frame is on the screen, and what waited for it is done (the log's
    // find bar).
    void waitForFirstFrame()
    {
        bool shown = false;
        app->afterFirstFrame([&shown] { shown = true; });
        QTRY_VERIFY_WITH_TIMEOUT(shown, 20000);
    }

    // Clicks the panel's button with this label.
    void press(const QString& label)
    {
        for (QPushButton* b : app->panel()->findChildren<QPushButton*>())
            if (b->text() == label)
                return QTest::mouseClick(b, Qt::LeftButton);
        QFAIL("no such button");
    }
};

// The item with this text in any menu of the window's menu bar, or null.
inline QAction* menuItem(QWidget* window, const QString& text)
{
    for (QMenu* menu : window->findChild<QMenuBar*>()->findChildren<QMenu*>()) {
        for (QAction* a : menu->actions()) {
            if (a->text() == text)
                return a;
        }
    }
    return nullptr;
}

// The label below `parent` that shows this text, or null.
inline QLabel* labelShowing(QWidget* parent, const QString& text)
{
    for (QLabel* label : parent->findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

// Runs the event loop from a quit through the menu ("終了") until the run ends, by the program's
// quit (returns 0) or, when the program keeps running once the command has run, by the test
// (returns 42). A stuck run ends after a minute with -1, failing the test rather than hanging it;
// -2: the menu has no such item.
inline int quitThroughTheMenu(Application& app)
{
    QAction* quit = menuItem(app.mainWindow(), QStringLiteral("終了"));
    if (!quit)
        return -2;
    quit->trigger(); // the command runs queued, in the loop below
    // Queued behind the command. Qt's quit closes every window before the loop ends: a window
    // still shown means the program did not quit.
    QMetaObject::invokeMethod(
        qApp,
        [window = QPointer<QMainWindow>(app.mainWindow())] {
            if (window && window->isVisible())
                QCoreApplication::exit(42);
        },
        Qt::QueuedConnection);
    QTimer stuck;
    stuck.setSingleShot(true);
    QObject::connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
    stuck.start(60000);
    return QCoreApplication::exec();
}
