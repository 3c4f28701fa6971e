/*
 * Keeps at most one settings window per QPointer: the first call builds it, later calls bring the
 * same one forward, and closing deletes it, which clears the pointer so that the next call builds
 * afresh.
 */
#include "settings/settingswindow.h"

#include "base/prefstore.h"
#include "settings/settingsview.h"
#include "ui/screenfit.h"
#include "ui/windowplacement.h"

SettingsView* showSettingsWindow(QPointer<SettingsView>& window, PrefStore& store)
{
    if (!window) {
        window = new SettingsView(store);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // A window left open must not outlive the values it shows.
        QObject::connect(&store, &QObject::destroyed, window, [view = window.data()] { delete view; });
        WindowPlacement::follow(*window, store, Keys::SettingsPlacement);
        ScreenFit::fit(*window);
    }
    window->show();
    // Clears only the minimized bit, so a maximized window comes back ma.ximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
    return window;
}

QKeySequence settingsShortcut()
{
    const QList<QKeySequence> keys = QKeySequence::keyBindings(QKeySequence::Preferences);
    return keys.isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Comma) : keys.first();
}
