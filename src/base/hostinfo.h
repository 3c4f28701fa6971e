#pragma once

#include <QString>
#include <optional>

// Facts about this computer, its user and their locale that the panel's header shows.
class HostInfo
{
public:
    virtual ~HostInfo() = default;
    // The computer's name, or nothing when the system names none.
    virtual std::optional<QString> hostName() const = 0;
    // The login (short account) name of the user running the program.
    virtual QString userName() const = 0;
    // IANA identifier of the current time zone, e.g. "Asia/Tokyo".
    virtual QString timeZoneId() const = 0;
    // The zone's localized long standard name in the user's locale, or nothing.
    virtual std::optional<QString> timeZoneLocalizedName() const = 0;
    // The currency symbol of the user's locale, or nothing when it has none.
    virtual std::optional<QString> currencySymbol() const = 0;
};

class SystemHostInfo final : public HostInfo
{
public:
    std::optional<QString> hostName() const override;
    QString userName() const override;
    QString timeZoneId() const override;
    std::optional<QString> timeZoneLocalizedName() const override;
    std::optional<QString> currencySymbol() const override;
};
