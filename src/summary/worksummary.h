#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// One day of the work-time summary. A day is the calendar day of a session's 出席: a session that
// runs past midnight belongs to the day it began on.
struct WorkDay
{
    QDate date;
    QDateTime firstArrival;  // the day's first 出席; invalid on a day with reading entries only
    QDateTime lastDeparture; // the 退席 that ended the day's last session; invalid while it is open
    qint64 awaySeconds = 0; // 離席 until the next 着席 or 出席 (or the 退席), and the gaps between sessions
    // From the first 出席 to the last 退席, less the time away; nothing while a session is open.
    std::optional<qint64> presentSeconds;
    int readings = 0; // 読書, 読書など and PDF読書 entries

    friend bool operator==(const WorkDay&, const WorkDay&) = default;
};

struct WorkSummary
{
    QList<WorkDay> days; // oldest first, at most one per date
    // Entries that could not be placed: a timestamp that does not parse, a 退席, 着席 or 離席
    // outside a session, an entry dated before the one above it.
    qsizetype unreadable = 0;
    // The line numbers (from 1) of the first of them, for the user to find them.
    QList<qsizetype> unreadableLines;

    static constexpr qsizetype MaxListedLines = 100;
};

// Reads the activity log's entries, as the panel writes them, and sums them up per day. Lines that
// hold no entry (notes, progress lines) are passed over. The timestamps are local time.
WorkSummary summarizeLog(QStringView log);

// One bar of the chart of time present.
struct PresenceDay
{
    QDate date;
    std::optional<qint64> presentSeconds; // nothing on a day without 出席 or without its 退席
    bool arrived = false;                 // the day has a 出席

    friend bool operator==(const PresenceDay&, const PresenceDay&) = default;
};

// The `count` days that end with `lastDay`, oldest first, each with its time present.
QList<PresenceDay> presenceByDay(const WorkSummary& summary, QDate lastDay, int count = 30);

// "7:45": whole hours (as many as there are), a colon and two-digit minutes, the seconds dropped.
// The form a spreadsheet reads as a duration.
QString durationText(qint64 seconds);
