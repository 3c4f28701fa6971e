/*
 * Decides from the environment and the plugin folders whether to ask Qt for xcb, and stores the
 * answer in QT_QPA_PLATFORM. apply() gathers the facts and passes them to platformFor(), which
 * looks at nothing else. main() runs this before InputMethodChoice::apply(), which reads the same
 * variable: once it says xcb, no Wayland input-method module is chosen.
 */
#include "app/platformchoice.h"

#include <QFileInfo>
#include <QLibraryInfo>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace PlatformChoice {

std::optional<QByteArray> platformFor(const Facts& facts)
{
    const auto isSet = [&](const char* name) { return facts.variable(name).has_value(); };
    if (const std::optional<QByteArray> platform = facts.variable("QT_QPA_PLATFORM");
        platform && !platform->isEmpty())
        return std::nullopt; // the user's choice
    const bool qtTriesWayland = isSet("WAYLAND_DISPLAY") || facts.variable("XDG_SESSION_TYPE") == "wayland";
    const std::optional<QByteArray> display = facts.variable("DISPLAY");
    // The plugin check comes last, so folders are searched only when the variables leave the
    // choice open. WAYLAND_DISPLAY=wayland-0 with DISPLAY=:0 and no plugin gives xcb; an empty
    // DISPLAY gives nothing.
    if (!qtTriesWayland || !display || display->isEmpty() || facts.hasPlugin(u"libqwayland-generic.so"_s))
        return std::nullopt;
    return QByteArray("xcb");
}

Facts systemFacts()
{
    Facts facts;
    facts.variable = [](const char* name) -> std::optional<QByteArray> {
        if (!qEnvironmentVariableIsSet(name))
            return std::nullopt;
        return qgetenv(name);
    };
    facts.hasPlugin = [variable = facts.variable](const QString& pluginFile) {
        QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms"_s};
        if (const std::optional<QByteArray> extra = variable("QT_PLUGIN_PATH")) {
            for (const QString& folder : QString::fromLocal8Bit(*extra).split(u':', Qt::SkipEmptyParts))
                folders << folder + u"/platforms"_s;
        }
        // This folder is searched as it stands, without "/platforms" and without splitting at
        // colons.
        if (const std::optional<QByteArray> platforms = variable("QT_QPA_PLATFORM_PLUGIN_PATH"))
            folders << QString::fromLocal8Bit(*platforms);
        for (const QString& folder : folders) {
            if (QFileInfo::exists(folder + u'/' + pluginFile))
                return true;
        }
        return false;
    };
    return facts;
}

void apply()
{
    if (const std::optional<QByteArray> platform = platformFor(systemFacts()))
        qputenv("QT_QPA_PLATFORM", *platform);
}

} // namespace PlatformChoice
