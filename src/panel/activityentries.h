#pragma once

#include <QDateTime>
#include <QString>
#include <QUrl>

#include <optional>

class HostInfo;

// The texts that the activity panel writes into the log and shows in its header.
namespace ActivityEntries {

// "2024年03月05日 19時08分09秒": Gregorian year, ASCII digits, 24-hour clock, local time.
QString formatTimestamp(const QDateTime& time);

// message + timestamp + "\n", with nothing else before or between.
QString entryLine(QStringView message, const QDateTime& time);

// The three lines that close a daily report, signed with the computer's and the user's names.
QString reportClosingText(const QString& hostName, const QString& userName);

// The computer's name, or the advice that stands in for it when the system names none.
QString hostNameOrAdvice(const std::optional<QString>& hostName);

// "dict://" and the fixed word, percent-encoded with upper-case hex.
QString dictionaryUrl();
// Where the word is looked up when the desktop has no dictionary for "dict:" links.
QString dictionaryWebSearchUrl();

struct HeaderLines
{
    QString computer; // "コンピュータ名：…"
    QString zoneId;   // "この地域は…"
    QString zoneName; // the zone's localized name, or its identifier
    QString login;    // "…さんがログインしました。"
    QString currency; // "…が通貨記号です。"
};
HeaderLines headerLines(const HostInfo& host, const QString& hostName);

} // namespace ActivityEntries
