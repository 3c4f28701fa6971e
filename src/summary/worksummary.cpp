#include "summary/worksummary.h"

#include "base/entrywords.h"

#include <QMap>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

using Kind = EntryKind;

struct Message
{
    QStringView stem; // the message without its common ending
    const EntryWord* word;
};

// Every entry the panel writes ends in "しました。", so the log is searched for that ending alone
// and the word before it tells the kind. The longer stems come first, so that "PDF読書を予定" is
// not taken for the "読書を予定" it ends with.
constexpr QStringView Ending = EntryWords::Ending;
constexpr std::array<Message, EntryWords::count> longestFirst()
{
    std::array<Message, EntryWords::count> messages{};
    for (std::size_t i = 0; i < EntryWords::count; ++i)
        messages[i] = {EntryWords::stem(EntryWords::all[i].message), &EntryWords::all[i]};
    std::sort(messages.begin(), messages.end(),
              [](const Message& a, const Message& b) { return a.stem.size() > b.stem.size(); });
    return messages;
}
constexpr std::array<Message, EntryWords::count> Messages = longestFirst();

// ASCII digits, and the full-width ones a Japanese input method types.
int digitAt(QStringView s, qsizetype i)
{
    if (i >= s.size())
        return -1;
    const char16_t c = s[i].unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'０' && c <= u'９')
        return c - u'０';
    return -1;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\u3000';
}

void skipBlanks(QStringView s, qsizetype& i)
{
    while (i < s.size() && isBlank(s[i]))
        ++i;
}

// A number of `minDigits` to `maxDigits` digits, then the unit character.
std::optional<int> field(QStringView s, qsizetype& i, int minDigits, int maxDigits, QChar unit)
{
    int value = 0;
    int digits = 0;
    for (int d; digits < maxDigits && (d = digitAt(s, i)) >= 0; ++digits, ++i)
        value = value * 10 + d;
    if (digits < minDigits || i >= s.size() || s[i] != unit)
        return std::nullopt;
    ++i;
    return value;
}

enum class Stamp { Absent, Unreadable, Read };

// "2024年03月05日 19時08分09秒" at `i`, after optional blanks. A hand-edited stamp with one-digit
// fields or full-width digits reads as well; one that starts with a digit but breaks off, or names
// a date or time that does not exist ("2024年13月40日"), is unreadable. On success `i` moves past it.
Stamp readStamp(QStringView s, qsizetype& i, QDate& date, QTime& time)
{
    qsizetype j = i;
    skipBlanks(s, j);
    if (digitAt(s, j) < 0)
        return Stamp::Absent;
    const auto year = field(s, j, 4, 4, u'年');
    const auto month = year ? field(s, j, 1, 2, u'月') : std::nullopt;
    const auto day = month ? field(s, j, 1, 2, u'日') : std::nullopt;
    if (day)
        skipBlanks(s, j);
    const auto hour = day ? field(s, j, 1, 2, u'時') : std::nullopt;
    const auto minute = hour ? field(s, j, 1, 2, u'分') : std::nullopt;
    const auto second = minute ? field(s, j, 1, 2, u'秒') : std::nullopt;
    if (!second)
        return Stamp::Unreadable;
    date = QDate(*year, *month, *day);
    time = QTime(*hour, *minute, *second);
    if (!date.isValid() || !time.isValid())
        return Stamp::Unreadable;
    i = j;
    return Stamp::Read;
}

// The instant of a local wall-clock time: seconds since the epoch and the zone's offset there.
struct Instant
{
    qint64 utc;
    int offset;
};

// Local wall-clock time to an instant, in the system's time zone. Qt's local time asks the C
// library, whose mktime() looks at /etc/localtime on every call: 0.5 s for the 150,000 entries of
// a 10 MB log, most of the reading. So the zone is asked once, and its offset is kept with the span
// between the zone's transitions that holds it; only an entry outside that span (a change to or
// from summer time) asks the zone again.
class LocalInstants
{
public:
    LocalInstants()
        : m_zone(QTimeZone::systemTimeZone())
    {
    }

    // Nothing for a time the clocks skip (the hour that summer time leaves out).
    std::optional<Instant> operator()(QDate date, QTime time)
    {
        static const qint64 epochDay = QDate(1970, 1, 1).toJulianDay();
        const qint64 wall = (date.toJulianDay() - epochDay) * 86400 + time.msecsSinceStartOfDay() / 1000;
        if (m_known && wall - m_offset >= m_from && wall - m_offset < m_until)
            return Instant{wall - m_offset, m_offset};

        const QDateTime exact = m_zone.isValid() ? QDateTime(date, time, m_zone) : QDateTime(date, time);
        if (!exact.isValid() || exact.date() != date || exact.time() != time)
            return std::nullopt;
        m_offset = exact.offsetFromUtc();
        m_from = std::numeric_limits<qint64>::min();
        m_until = std::numeric_limits<qint64>::max();
        m_known = m_zone.isValid();
        if (m_known && m_zone.hasTransitions()) {
            const QTimeZone::OffsetData before = m_zone.previousTransition(exact.addSecs(1));
            const QTimeZone::OffsetData after = m_zone.nextTransition(exact);
            if (before.atUtc.isValid())
                m_from = before.atUtc.toSecsSinceEpoch();
            if (after.atUtc.isValid())
                m_until = after.atUtc.toSecsSinceEpoch();
        }
        return Instant{exact.toSecsSinceEpoch(), m_offset};
    }

private:
    QTimeZone m_zone;
    bool m_known = false;
    int m_offset = 0;
    qint64 m_from = 0;  // the span, in seconds since the epoch, where m_offset holds
    qint64 m_until = 0; // (exclusive)
};

struct Entry
{
    Kind kind;
    EntryClock clock;
    QDate date; // as written, local
    qint64 at;  // seconds since the epoch
    int offset; // the zone's offset from UTC at that time
};

// The sessions of the log, entry by entry in the log's order, which is the order they were written.
class Sessions
{
public:
    // False when the entry cannot be placed.
    bool add(Entry e)
    {
        if (e.at < m_lastAt) {
            // "離席" carries the time the panel's clock was last refreshed, not the time of the
            // press, so it can be earlier than the entry above it. The user was still there at
            // that entry's time, so leaving then is the earliest moment that is true: a bound from
            // the log itself, not a guess. Any other entry dated backwards was edited by hand into
            // a place its time contradicts.
            if (e.clock != EntryClock::LastReading)
                return false;
            e.at = m_lastAt;
        }
        if (!place(e))
            return false;
        m_lastAt = e.at;
        return true;
    }

    QList<WorkDay> finish()
    {
        if (m_open)
            m_days[m_openDay].open = true;
        QList<WorkDay> days;
        days.reserve(m_days.size());
        for (auto it = m_days.cbegin(); it != m_days.cend(); ++it) {
            const Day& d = it.value();
            WorkDay day;
            day.date = it.key();
            day.firstArrival = dateTime(d.firstArrival);
            day.awaySeconds = d.away;
            day.readings = d.readings;
            if (d.firstArrival && d.lastDeparture && !d.open) {
                day.lastDeparture = dateTime(d.lastDeparture);
                day.presentSeconds = d.lastDeparture->utc - d.firstArrival->utc - d.away;
            }
            days.append(day);
        }
        return days;
    }

private:
    // The wall-clock time it was there, which is what the log said.
    static QDateTime dateTime(const std::optional<Instant>& instant)
    {
        return instant ? QDateTime::fromSecsSinceEpoch(instant->utc, Qt::OffsetFromUTC, instant->offset)
                       : QDateTime();
    }

    struct Day
    {
        std::optional<Instant> firstArrival;
        std::optional<Instant> lastDeparture;
        qint64 away = 0;
        int readings = 0;
        bool open = false; // a session of this day never reached its 退席
    };

    bool place(const Entry& e)
    {
        switch (e.kind) {
        case Kind::Arrival:
            return arrive(e);
        case Kind::Departure:
            if (!m_open)
                return false;
            endAway(e.at);
            m_days[m_openDay].lastDeparture = Instant{e.at, e.offset};
            m_open = false;
            return true;
        case Kind::Seated:
            if (!m_open)
                return false;
            endAway(e.at);
            return true;
        case Kind::Away:
            if (!m_open)
                return false;
            // A second 離席 before coming back: the user left at the first.
            if (m_awaySince < 0)
                m_awaySince = e.at;
            return true;
        case Kind::Reading:
            // Inside a session it counts for the session's day, like the rest of the session.
            ++m_days[m_open ? m_openDay : e.date].readings;
            return true;
        }
        return false;
    }

    bool arrive(const Entry& e)
    {
        if (m_open && e.date > m_openDay) {
            // A new day began with the last one's session still open: its 退席 is missing.
            m_days[m_openDay].open = true;
            m_open = false;
        }
        if (m_open) {
            // Pressed again on the same day, or back from 離席 with 出席 instead of 着席.
            endAway(e.at);
            return true;
        }
        Day& day = m_days[e.date];
        if (!day.firstArrival) {
            day.firstArrival = Instant{e.at, e.offset};
        } else if (day.lastDeparture) {
            // Back on a day already ended with 退席: the time in between was away, so that the
            // day's time present stays its first 出席 to its last 退席 less the time away.
            day.away += e.at - day.lastDeparture->utc;
        }
        m_open = true;
        m_openDay = e.date;
        m_awaySince = -1;
        return true;
    }

    void endAway(qint64 at)
    {
        if (m_awaySince >= 0)
            m_days[m_openDay].away += at - m_awaySince;
        m_awaySince = -1;
    }

    QMap<QDate, Day> m_days;
    bool m_open = false;
    QDate m_openDay;
    qint64 m_awaySince = -1;
    qint64 m_lastAt = std::numeric_limits<qint64>::min();
};

} // namespace

WorkSummary summarizeLog(QStringView log)
{
    WorkSummary summary;
    Sessions sessions;
    LocalInstants localInstants;

    qsizetype line = 1;
    qsizetype lineStart = 0;
    qsizetype nextBreak = log.indexOf(u'\n');
    qsizetype lineContentStart = -1; // past the blanks that begin the line, once asked for
    qsizetype lastUnreadableLine = 0;
    auto unreadable = [&] {
        if (line == lastUnreadableLine)
            return; // a line counts once, however many entries are glued on it
        lastUnreadableLine = line;
        ++summary.unreadable;
        if (summary.unreadableLines.size() < WorkSummary::MaxListedLines)
            summary.unreadableLines.append(line);
    };

    for (qsizetype from = 0, at; (at = log.indexOf(Ending, from)) >= 0;) {
        while (nextBreak >= 0 && nextBreak < at) {
            ++line;
            lineStart = nextBreak + 1;
            nextBreak = log.indexOf(u'\n', lineStart);
        }
        from = at + Ending.size();

        const Message* message = nullptr;
        for (const Message& m : Messages) {
            if (log.first(at).endsWith(m.stem)) {
                message = &m;
                break;
            }
        }
        if (!message)
            continue; // "…しました。" in a note

        QDate date;
        QTime time;
        qsizetype end = from;
        switch (readStamp(log, end, date, time)) {
        case Stamp::Read:
            if (const std::optional<Instant> instant = localInstants(date, time);
                !instant || !sessions.add({message->word->kind, message->word->clock, date, instant->utc,
                                           instant->offset}))
                unreadable();
            from = end;
            break;
        case Stamp::Unreadable:
            unreadable();
            break;
        case Stamp::Absent:
            // At the start of a line it is an entry whose stamp was edited away; further on in a
            // line it is a note that happens to use the word ("今日は早めに出席しました。").
            if (lineContentStart < lineStart) {
                lineContentStart = lineStart;
                skipBlanks(log, lineContentStart);
            }
            if (lineContentStart == at - message->stem.size())
                unreadable();
            break;
        }
    }
    summary.days = sessions.finish();
    return summary;
}

QList<PresenceDay> presenceByDay(const WorkSummary& summary, QDate lastDay, int count)
{
    QList<PresenceDay> out;
    out.reserve(count);
    const QDate first = lastDay.addDays(1 - count);
    // The summary's days are in date order: walk both together.
    auto day = std::lower_bound(summary.days.cbegin(), summary.days.cend(), first,
                                [](const WorkDay& d, QDate date) { return d.date < date; });
    for (QDate date = first; date <= lastDay; date = date.addDays(1)) {
        PresenceDay bar{date, std::nullopt, false};
        if (day != summary.days.cend() && day->date == date) {
            bar.presentSeconds = day->presentSeconds;
            bar.arrived = day->firstArrival.isValid();
            ++day;
        }
        out.append(bar);
    }
    return out;
}

QString durationText(qint64 seconds)
{
    const qint64 minutes = std::max<qint64>(seconds, 0) / 60;
    return QString::number(minutes / 60) + u':' + QString::number(minutes % 60).rightJustified(2, u'0');
}
