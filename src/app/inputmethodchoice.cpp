#include "app/inputmethodchoice.h"

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace InputMethodChoice {

namespace {

struct Framework
{
    std::array<const char*, 2> busNames; // the names it owns on the session bus
    QByteArray module;                   // its key in QT_IM_MODULE
    QString pluginFile;                  // its Qt module
};

// In this order: a desktop that runs both uses fcitx5 for what it configured last.
const std::array<Framework, 2>& frameworks()
{
    static const std::array<Framework, 2> known{{
        {{"org.fcitx.Fcitx5", nullptr}, "fcitx", u"libfcitx5platforminputcontextplugin.so"_s},
        {{"org.freedesktop.IBus", "org.freedesktop.portal.IBus"},
         "ibus",
         u"libibusplatforminputcontextplugin.so"_s},
    }};
    return known;
}

// Each call to the bus waits no longer: a bus that does not answer costs the start at most a few
// of these, never a hang.
constexpr int BusCallTimeoutMs = 500;

// One private connection to the bus, closed when it goes out of scope.
class BusQuery
{
public:
    explicit BusQuery(const QByteArray& address)
    {
        dbus_error_init(&m_error);
        if (address.isEmpty())
            return;
        m_connection = dbus_connection_open_private(address.constData(), &m_error);
        if (!m_connection)
            return;
        dbus_connection_set_exit_on_disconnect(m_connection, false);
        // libdbus waits for the bus's side of the handshake without a time limit, even in a call
        // given one: the handshake is driven here, step by step, against a deadline.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusCallTimeoutMs);
        while (!dbus_connection_get_is_authenticated(m_connection)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !dbus_connection_get_is_connected(m_connection) ||
                !dbus_connection_read_write(m_connection, int(left.count()))) {
                close();
                return;
            }
        }
        // A connection must say Hello before the bus answers anything else.
        if (DBusMessage* reply = call("Hello", nullptr))
            dbus_message_unref(reply);
        else
            close();
    }
    ~BusQuery()
    {
        close();
        dbus_error_free(&m_error);
    }
    BusQuery(const BusQuery&) = delete;
    BusQuery& operator=(const BusQuery&) = delete;

    bool hasOwner(const char* name)
    {
        if (!m_connection)
            return false;
        DBusMessage* reply = call("NameHasOwner", name);
        if (!reply)
            return false;
        dbus_bool_t owned = false;
        if (!dbus_message_get_args(reply, &m_error, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID))
            owned = false;
        dbus_message_unref(reply);
        return owned;
    }

private:
    DBusMessage* call(const char* method, const char* argument)
    {
        DBusMessage* message = dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                            "org.freedesktop.DBus", method);
        if (!message)
            return nullptr;
        if (argument)
            dbus_message_append_args(message, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
        DBusMessage* reply =
            dbus_connection_send_with_reply_and_block(m_connection, message, BusCallTimeoutMs, &m_error);
        dbus_message_unref(message);
        if (dbus_error_is_set(&m_error)) {
            dbus_error_free(&m_error);
            dbus_error_init(&m_error);
        }
        return reply;
    }
    void close()
    {
        if (!m_connection)
            return;
        dbus_connection_close(m_connection);
        dbus_connection_unref(m_connection);
        m_connection = nullptr;
    }

    DBusError m_error;
    DBusConnection* m_connection = nullptr;
};

} // namespace

QByteArray sessionBusAddress(const Variables& variable)
{
    if (const std::optional<QByteArray> address = variable("DBUS_SESSION_BUS_ADDRESS");
        address && !address->isEmpty())
        return *address;
    const std::optional<QByteArray> runtime = variable("XDG_RUNTIME_DIR");
    if (!runtime || runtime->isEmpty())
        return {};
    const QByteArray socket = *runtime + "/bus";
    struct stat info
    {};
    if (::stat(socket.constData(), &info) != 0 || !S_ISSOCK(info.st_mode))
        return {};
    return "unix:path=" + socket;
}

std::function<bool(const char* busName)> busQuery(const QByteArray& address)
{
    auto query = std::make_shared<std::unique_ptr<BusQuery>>();
    return [query, address](const char* name) {
        if (!*query)
            *query = std::make_unique<BusQuery>(address);
        return (*query)->hasOwner(name);
    };
}

bool platformIsWayland(const Facts& facts)
{
    if (const std::optional<QByteArray> platform = facts.variable("QT_QPA_PLATFORM");
        platform && !platform->isEmpty()) {
        // "wayland;xcb" tries Wayland first; "wayland-egl" and "wayland:arguments" are Wayland too.
        return platform->split(';').constFirst().trimmed().startsWith("wayland");
    }
    return facts.variable("WAYLAND_DISPLAY").has_value() || facts.variable("XDG_SESSION_TYPE") == "wayland";
}

std::optional<QByteArray> moduleFor(const Facts& facts)
{
    if (facts.variable("QT_IM_MODULE").has_value() || !platformIsWayland(facts))
        return std::nullopt;
    for (const Framework& framework : frameworks()) {
        if (!facts.hasPlugin(framework.pluginFile))
            continue;
        for (const char* name : framework.busNames) {
            if (name && facts.ownedOnSessionBus(name))
                return framework.module;
        }
    }
    return std::nullopt;
}

Facts systemFacts()
{
    Facts facts;
    facts.variable = [](const char* name) -> std::optional<QByteArray> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    };
    // One connection for every name asked, opened at the first question.
    auto query = std::make_shared<std::function<bool(const char*)>>();
    facts.ownedOnSessionBus = [query, variable = facts.variable](const char* name) {
        if (!*query)
            *query = busQuery(sessionBusAddress(variable));
        return (*query)(name);
    };
    facts.hasPlugin = [variable = facts.variable](const QString& pluginFile) {
        QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath)};
        if (const std::optional<QByteArray> extra = variable("QT_PLUGIN_PATH"))
            folders += QString::fromLocal8Bit(*extra).split(u':', Qt::SkipEmptyParts);
        for (const QString& folder : folders) {
            if (QFileInfo::exists(folder + u"/platforminputcontexts/"_s + pluginFile))
                return true;
        }
        return false;
    };
    return facts;
}

void apply()
{
    if (const std::optional<QByteArray> module = moduleFor(systemFacts()))
        qputenv("QT_IM_MODULE", *module);
}

} // namespace InputMethodChoice
