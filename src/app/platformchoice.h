#pragma once

#include "app/inputmethodchoice.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Which platform Qt starts on, where Qt's own choice would print a warning for nothing.
//
// On a Wayland session Qt tries its Wayland plugin first, and when that plugin is not installed
// (Debian's qt6-wayland is only recommended) it says "Could not find the Qt platform plugin
// "wayland"" before it takes X11 through XWayland, which works. So where Qt would try Wayland by
// itself, its plugin is not installed and an X server is there, X11 is asked for at once.
namespace PlatformChoice {

struct Facts
{
    InputMethodChoice::Variables variable;
    // Whether Qt's platform plugin with this file name is installed.
    std::function<bool(const QString& pluginFile)> hasPlugin;
};

// The value for QT_QPA_PLATFORM; nothing to leave Qt's own choice.
std::optional<QByteArray> platformFor(const Facts& facts);

// The environment and the folders Qt looks in for its platform plugins.
Facts systemFacts();

// Sets QT_QPA_PLATFORM as platformFor(systemFacts()) says. Called before the QApplication is made.
void apply();

} // namespace PlatformChoice
