/*
 * Answers host queries from public fields read on each call, so a fact changed mid-test shows in
 * the next answer.
 */
#pragma once

#include "base/hostinfo.h"

// Host facts chosen by the test, including the ones a system may lack.
struct FakeHostInfo final : HostInfo
{
    // Set to std::nullopt to act as a host without a name; user and zone can only be emptied.
    std::optional<QString> host = QStringLiteral("studyroom");
    QString user = QStringLiteral("hanako");
    QString zone = QStringLiteral("Asia/Tokyo");
    std::optional<QString> zoneName = QStringLiteral("日本標準時");
    // Full-width U+FFE5, not U+00A5: the two compare unequal.
    std::optional<QString> currency = QStringLiteral("￥");

    std::optional<QString> hostName() const override { return host; }
    QString userName() const override { return user; }
    QString timeZoneId() const override { return zone; }
    std::optional<QString> timeZoneLocalizedName() const override { return zoneName; }
    std::optional<QString> currencySymbol() const override { return currency; }
};
