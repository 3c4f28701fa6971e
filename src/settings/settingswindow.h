#pragma once

#include <QKeySequence>
#include <QPointer>

class PrefStore;
class SettingsView;

// Shows the one settings window, kept in `window` by its owner: made on first use, brought to the
// front while it is open. It closes for good when the user closes it, and goes with the store it
// shows.
SettingsView* showSettingsWindow(QPointer<SettingsView>& window, PrefStore& store);

// The desktop's shortcut for an application's settings, or Ctrl+, where the desktop names none.
QKeySequence settingsShortcut();
