#pragma once

#include <QAction>
#include <QCoreApplication>
#include <QTest>

#include <memory>

// The program's menu commands run queued, once the click, shortcut or accessible Press that
// triggered them has returned. These let a test wait for them by an event: a call queued behind
// them has run, so every command queued before it has too.

// Returns once every call queued so far (a command a shortcut just triggered, say) has run.
inline void waitForQueuedCommands()
{
    // Shared, not on this stack: should the wait fail, the call may still come later.
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(*reached, 60000);
}

// Triggers a menu item and returns once its command has run.
inline void triggerAndWait(QAction* action)
{
    QVERIFY(action);
    action->trigger();
    waitForQueuedCommands();
}
