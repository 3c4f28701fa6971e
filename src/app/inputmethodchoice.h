#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Which input-method module Qt loads on Wayland, decided before the application object exists.
//
// Qt 6.4 speaks only the text-input protocols v1 and v2, and GNOME's and sway's compositors offer
// only v3: there, Japanese input reaches the program only through the input-method framework's
// own Qt module, named in QT_IM_MODULE. So when the program will run on Wayland, QT_IM_MODULE is
// unset, and fcitx5 or IBus is running on the session bus (with its Qt module installed), that
// module is chosen. A QT_IM_MODULE the user set, even empty, is left alone.
namespace InputMethodChoice {

// The environment variable's value; nothing when it is unset.
using Variables = std::function<std::optional<QByteArray>(const char* name)>;

// What the decision looks at. The program's are systemFacts(); tests script them.
struct Facts
{
    Variables variable;
    // Whether a program owns `busName` on the user's session bus (false without a bus).
    std::function<bool(const char* busName)> ownedOnSessionBus;
    // Whether Qt's input-context plugin with this file name is installed.
    std::function<bool(const QString& pluginFile)> hasPlugin;
};

// Whether Qt will take Wayland as its platform, as QGuiApplication decides it: QT_QPA_PLATFORM's
// first choice when it is set, else Wayland when WAYLAND_DISPLAY is set or the session is a
// Wayland one.
bool platformIsWayland(const Facts& facts);

// The value for QT_IM_MODULE; nothing to leave the environment as it is. The bus is asked only when
// the platform and the environment leave the choice open.
std::optional<QByteArray> moduleFor(const Facts& facts);

// The environment, the session bus (asked with a time limit, never through an auto-launched bus)
// and Qt's plugin folders.
Facts systemFacts();

// The session bus's address: DBUS_SESSION_BUS_ADDRESS, else the runtime folder's "bus" socket
// where there is one (systemd's user bus); empty for none. Not libdbus's last resort, which would
// launch a bus of its own where the desktop has none.
QByteArray sessionBusAddress(const Variables& variable);

// Asks the bus at `address` whether a name has an owner, over one connection opened at the first
// question; each call to the bus waits half a second at most. False without a bus.
std::function<bool(const char* busName)> busQuery(const QByteArray& address);

// Sets QT_IM_MODULE as moduleFor(systemFacts()) says. Called before the QApplication is made.
void apply();

} // namespace InputMethodChoice
