/*
 * Asks the system and Qt for each fact afresh on every call and keeps nothing; a host name, zone
 * name or currency symbol that comes back empty or meaningless becomes nullopt, so the caller
 * chooses what to show instead.
 */
#include "base/hostinfo.h"

#include <QLocale>
#include <QTimeZone>

#include <pwd.h>
#include <unistd.h>

#include <vector>

std::optional<QString> SystemHostInfo::hostName() const
{
    // One byte is held back from a zeroed buffer, so even a name that was cut short ends in a
    // null.
    char buf[256] = {};
    if (gethostname(buf, sizeof buf - 1) != 0 || buf[0] == '\0')
        return std::nullopt;
    const QString name = QString::fromLocal8Bit(buf);
    if (name.isEmpty() || name == u"(none)" || name == u"localhost")
        return std::nullopt;
    return name;
}

QString SystemHostInfo::userName() const
{
    // The account database, not $USER: the environment can be changed by anyone who starts us.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() answers -1 when it knows no limit; 16384 bytes serve then.
    std::vector<char> buf(size > 0 ? size_t(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    // getpwuid_r() also returns 0 for an account without an entry and leaves `found` null; the
    // user's number then stands in as the name.
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(geteuid());
}

QString SystemHostInfo::timeZoneId() const
{
    return QString::fromUtf8(QTimeZone::systemTimeZoneId());
}

std::optional<QString> SystemHostInfo::timeZoneLocalizedName() const
{
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QString name = zone.displayName(QTimeZone::StandardTime, QTimeZone::LongName, QLocale());
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<QString> SystemHostInfo::currencySymbol() const
{
    const QLocale locale;
    // The C locale has no currency: Qt answers with an empty symbol.
    if (locale.language() == QLocale::C)
        return std::nullopt;
    const QString symbol = locale.currencySymbol(QLocale::CurrencySymbol);
    if (symbol.isEmpty())
        return std::nullopt;
    return symbol;
}
