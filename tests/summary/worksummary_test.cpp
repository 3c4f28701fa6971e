/*
 * Sets out the rules by which summarizeLog() turns a free-form activity log into work days,
 * together with presenceByDay() and durationText(). Small builders such as arrive() and leave()
 * write single entries, a table row joins them into a log, and describe() turns the result into
 * one line per day for comparison. Each row also names the lines that could not be read or placed,
 * counted from 1. The time zone is process-wide state: it is set once at the start, and the
 * daylight saving test changes it and puts it back.
 */
#include "summary/worksummary.h"

#include <QTest>

#include <time.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Entries as the panel writes them: the message, then the timestamp, then a line break.
QString arrive(const QString& stamp)
{
    // 出席 and 退席 have a blank between message and stamp, while the three builders below have none,
    // so the ordinary cases already cover both forms.
    return u"出席しました。 "_s + stamp + u'\n';
}
QString leave(const QString& stamp)
{
    return u"退席しました。 "_s + stamp + u'\n';
}
QString seated(const QString& stamp)
{
    return u"着席しました。"_s + stamp + u'\n';
}
QString away(const QString& stamp)
{
    return u"離席しました。"_s + stamp + u'\n';
}
QString reading(const QString& stamp)
{
    return u"読書を予定しました。"_s + stamp + u'\n';
}

// Keeps the seconds, unlike durationText(), so an error of a few seconds still shows. Hours are
// not padded and may pass 24: 1800 gives 0:30:00.
QString hms(qint64 seconds)
{
    return u"%1:%2:%3"_s.arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QChar(u'0'))
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}

// One day in one line, so that a failing row shows everything at once:
// "2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:30:00, present 8:30:00, 2 readings".
QString describe(const WorkDay& day)
{
    // An invalid time stands for an arrival or departure that the log does not give, and is
    // printed as a dash.
    auto when = [](const QDateTime& t) {
        return t.isValid() ? t.toString(u"yyyy-MM-dd HH:mm:ss"_s) : u"—"_s;
    };
    // An unknown time present becomes a dash and a known zero becomes 0:00:00, so the two cannot
    // be mixed up in a comparison.
    return day.date.toString(u"yyyy-MM-dd"_s) + u": "_s + when(day.firstArrival) + u" → "_s +
           when(day.lastDeparture) + u", away "_s + hms(day.awaySeconds) + u", present "_s +
           (day.presentSeconds ? hms(*day.presentSeconds) : u"—"_s) + u", "_s +
           QString::number(day.readings) + u" readings"_s;
}

QStringList describe(const WorkSummary& summary)
{
    QStringList out;
    for (const WorkDay& day : summary.days)
        out << describe(day);
    return out;
}

} // namespace

class WorkSummaryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // Timestamps are local time; these cases are about the log, not daylight saving.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
    }

    void summarize_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("days");
        QTest::addColumn<QList<qsizetype>>("unreadableLines");

        // Both end in a blank, so a time can be appended directly. d6 is the day after d5, which
        // the overnight and missing 退席 cases need.
        const QString d5 = u"2024年03月05日 "_s;
        const QString d6 = u"2024年03月06日 "_s;

        QTest::newRow("empty log") << QString() << QStringList() << QList<qsizetype>();

        // 09:00 to 18:00 is nine hours; the half hour from 12:00 to 12:30 is taken off, which
        // leaves 8:30. The readings change only their own count.
        QTest::newRow("one ordinary day")
            << arrive(d5 + u"09時00分00秒"_s) + away(d5 + u"12時00分00秒"_s) +
                   seated(d5 + u"12時30分00秒"_s) + reading(d5 + u"14時00分00秒"_s) +
                   reading(d5 + u"15時00分00秒"_s) + leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:30:00, present 8:30:00, 2 readings"_s}
            << QList<qsizetype>();

        // The absence crosses midnight as well: 23:30 to 00:15 is 45 minutes, and 22:00 to 02:00
        // less that is 3:15. The 出席 at 10:00 then starts the next day, although the 退席 before it
        // carries the same date.
        QTest::newRow("overnight session belongs to the day of its 出席")
            << arrive(d5 + u"22時00分00秒"_s) + away(d5 + u"23時30分00秒"_s) +
                   seated(d6 + u"00時15分00秒"_s) + leave(d6 + u"02時00分00秒"_s) +
                   arrive(d6 + u"10時00分00秒"_s) + leave(d6 + u"12時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 22:00:00 → 2024-03-06 02:00:00, away 0:45:00, present 3:15:00, 0 readings"_s,
                           u"2024-03-06: 2024-03-06 10:00:00 → 2024-03-06 12:00:00, away 0:00:00, present 2:00:00, 0 readings"_s}
            << QList<qsizetype>();

        // The absence was closed by its 着席 and so stays known as 1:00. The time present needs a
        // departure and remains unknown; it is not reckoned up to the last entry.
        QTest::newRow("missing 退席: the next day's 出席 begins a new day")
            << arrive(d5 + u"09時00分00秒"_s) + away(d5 + u"12時00分00秒"_s) +
                   seated(d5 + u"13時00分00秒"_s) + arrive(d6 + u"09時00分00秒"_s) +
                   leave(d6 + u"17時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → —, away 1:00:00, present —, 0 readings"_s,
                           u"2024-03-06: 2024-03-06 09:00:00 → 2024-03-06 17:00:00, away 0:00:00, present 8:00:00, 0 readings"_s}
            << QList<qsizetype>();

        QTest::newRow("missing 退席 at the end of the log: still at work")
            << arrive(d5 + u"09時00分00秒"_s) + reading(d5 + u"10時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → —, away 0:00:00, present —, 1 readings"_s}
            << QList<qsizetype>();

        // The 退席 closes the open absence at its own time, so 17:00 to 18:00 counts as away and
        // nine hours shrink to eight.
        QTest::newRow("離席 at the end of the day runs to the 退席")
            << arrive(d5 + u"09時00分00秒"_s) + away(d5 + u"17時00分00秒"_s) + leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 1:00:00, present 8:00:00, 0 readings"_s}
            << QList<qsizetype>();

        // On the same date a 出席 inside an open session acts like a 着席: it closes the absence from
        // 12:00 to 13:00 and keeps the first arrival.
        QTest::newRow("離席 without a following 着席: back with 出席")
            << arrive(d5 + u"09時00分00秒"_s) + away(d5 + u"12時00分00秒"_s) +
                   arrive(d5 + u"13時00分00秒"_s) + leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 1:00:00, present 8:00:00, 0 readings"_s}
            << QList<qsizetype>();

        // The 出席 on the next date starts a new day instead of ending the absence. The open absence
        // is dropped and counts as 0:00, not as the 21 hours up to the next arrival.
        QTest::newRow("離席 without a following 着席 or 退席: its end is unknown")
            << arrive(d5 + u"09時00分00秒"_s) + away(d5 + u"12時00分00秒"_s) + arrive(d6 + u"09時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → —, away 0:00:00, present —, 0 readings"_s,
                           u"2024-03-06: 2024-03-06 09:00:00 → —, away 0:00:00, present —, 0 readings"_s}
            << QList<qsizetype>();

        // The absence keeps its first start, 12:00, and ends at the first 着席, 13:00. The 離席 at
        // 12:30 and the 着席 at 13:10 change nothing, and neither is reported as unreadable.
        QTest::newRow("a second 離席 before coming back: left at the first")
            << arrive(d5 + u"09時00分00秒"_s) + away(d5 + u"12時00分00秒"_s) + away(d5 + u"12時30分00秒"_s) +
                   seated(d5 + u"13時00分00秒"_s) + seated(d5 + u"13時10分00秒"_s) +
                   leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 1:00:00, present 8:00:00, 0 readings"_s}
            << QList<qsizetype>();

        QTest::newRow("repeated 出席: the first one counts")
            << arrive(d5 + u"09時00分00秒"_s) + arrive(d5 + u"09時30分00秒"_s) + leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 0 readings"_s}
            << QList<qsizetype>();

        // A 出席 after the 退席 of the same date opens that day again. The gap from 12:00 to 13:00
        // goes to the away time and the later 退席 replaces the earlier one, so there is one day of
        // nine hours less one.
        QTest::newRow("two sessions in a day: the time between is away")
            << arrive(d5 + u"09時00分00秒"_s) + leave(d5 + u"12時00分00秒"_s) +
                   arrive(d5 + u"13時00分00秒"_s) + leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 1:00:00, present 8:00:00, 0 readings"_s}
            << QList<qsizetype>();

        // The stamp is readable, but there is no session to end. The line is reported, and no day
        // is made from a departure alone.
        QTest::newRow("退席 without 出席")
            << leave(d5 + u"18時00分00秒"_s) << QStringList() << QList<qsizetype>{1};

        QTest::newRow("退席 pressed twice: the second has no 出席")
            << arrive(d5 + u"09時00分00秒"_s) + leave(d5 + u"18時00分00秒"_s) + leave(d5 + u"18時05分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 0 readings"_s}
            << QList<qsizetype>{3};

        // These three entries have good stamps and are reported because no session is open at that
        // point. None of them adds away time to the day or moves its arrival or departure.
        QTest::newRow("着席 and 離席 outside a session")
            << seated(d5 + u"08時00分00秒"_s) + away(d5 + u"08時10分00秒"_s) +
                   arrive(d5 + u"09時00分00秒"_s) + leave(d5 + u"18時00分00秒"_s) +
                   away(d5 + u"18時10分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 0 readings"_s}
            << QList<qsizetype>{1, 2, 5};

        // One bad stamp costs two lines: the 出席 opens no session, so the correct 退席 after it has
        // nothing to close.
        QTest::newRow("unparseable timestamp: its 出席 is lost, so is the 退席 after it")
            << u"出席しました。 2024年13月40日 09時00分00秒\n"_s + leave(d5 + u"18時00分00秒"_s)
            << QStringList() << QList<qsizetype>{1, 2};

        // The four bad lines are a stamp without a time, an hour of 24, 30 February and a year of
        // two digits. None is repaired or rolled over to a nearby date, so the day keeps its full
        // nine hours and no absence.
        QTest::newRow("timestamps that break off or name no real time")
            << arrive(d5 + u"09時00分00秒"_s) + u"離席しました。2024年03月05日\n"_s +
                   u"着席しました。2024年03月05日 24時00分00秒\n"_s +
                   u"離席しました。2024年02月30日 12時00分00秒\n"_s +
                   u"着席しました。24年03月05日 13時00分00秒\n"_s + leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 0 readings"_s}
            << QList<qsizetype>{2, 3, 4, 5};

        // These forms must still be read: fields without leading zeros, full-width digits with a
        // full-width blank, and date and time with nothing between them. The absence from 12:00 to
        // 13:00 comes out only if the second and third lines are both understood.
        QTest::newRow("hand-edited stamps: one-digit fields, full-width digits, no blank")
            << u"出席しました。 2024年3月5日 9時0分0秒\n"_s +
                   u"離席しました。２０２４年０３月０５日　１２時００分００秒\n"_s +
                   u"着席しました。 2024年03月05日13時00分00秒\n"_s +
                   u"退席しました。2024年03月05日 18時00分00秒\n"_s
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 1:00:00, present 8:00:00, 0 readings"_s}
            << QList<qsizetype>();

        // A line that begins with an entry's message, leading blanks aside, counts as an entry
        // even without a stamp, and so is reported. Text in brackets after the message does not
        // excuse it.
        QTest::newRow("hand-edited entry whose stamp was removed")
            << arrive(d5 + u"09時00分00秒"_s) + u"  離席しました。\n"_s + u"着席しました。（トイレ）\n"_s +
                   leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 0 readings"_s}
            << QList<qsizetype>{2, 3};

        // The late-train note has an entry's message in mid-sentence with no stamp after it, so it
        // is taken as prose, unlike a line that begins with the message. The line with 出席 and a
        // full stamp lacks the rest of the message and is passed over too, as is the progress
        // line, which does not add to the readings.
        QTest::newRow("typed notes, progress lines and the report's closing text are passed over")
            << u"今日の予定\n"_s + arrive(d5 + u"09時00分00秒"_s) +
                   u"電車が遅れて、遅めに出席しました。\n"_s + reading(d5 + u"10時00分00秒"_s) +
                   u"読書の予定 10進めた。\n"_s + u"出席 2024年03月05日 11時00分00秒 と書いておく\n"_s +
                   leave(d5 + u"18時00分00秒"_s) +
                   u"以上の作業日報を報告いたします。 \n my-computer \n taro\n"_s
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 1 readings"_s}
            << QList<qsizetype>();

        // Here the message also stands in mid-sentence, but a year follows it directly. That looks
        // like a stamp that breaks off, so the line is reported and the session stays as it was.
        QTest::newRow("a note where an entry word runs into a year is counted, not guessed")
            << arrive(d5 + u"09時00分00秒"_s) + u"去年も出席しました。2023年の記録を見る\n"_s +
                   leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 0 readings"_s}
            << QList<qsizetype>{2};

        // An entry may start anywhere in a line and another may follow its stamp directly. The
        // middle line yields both ends of the absence, 12:00 to 12:45, and nine hours less 45
        // minutes is 8:15. Text behind the last stamp is ignored.
        QTest::newRow("entries glued after typed text on the same line")
            << u"メモ出席しました。 2024年03月05日 09時00分00秒\n"_s +
                   u"打ち合わせ離席しました。2024年03月05日 12時00分00秒着席しました。2024年03月05日 12時45分00秒\n"_s +
                   u"退席しました。 2024年03月05日 18時00分00秒 今日はここまで\n"_s
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:45:00, present 8:15:00, 0 readings"_s}
            << QList<qsizetype>();

        // The count is of lines, not of entries, so the number 1 appears once and the total is 1
        // as well.
        QTest::newRow("two unreadable entries on one line count as one line")
            << u"出席しました。 2024年13月01日 09時00分00秒離席しました。2024年13月01日 12時00分00秒\n"_s
            << QStringList() << QList<qsizetype>{1};

        QTest::newRow("CRLF line ends")
            << QString(arrive(d5 + u"09時00分00秒"_s) + away(d5 + u"12時00分00秒"_s) +
                       seated(d5 + u"12時30分00秒"_s) + leave(d5 + u"18時00分00秒"_s) +
                       leave(d5 + u"18時01分00秒"_s))
                   .replace(u"\n"_s, u"\r\n"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:30:00, present 8:30:00, 0 readings"_s}
            << QList<qsizetype>{5};

        // The two years between the sessions add no empty days to the list; filling gaps is left
        // to presenceByDay().
        QTest::newRow("other years, each its own day")
            << arrive(u"2022年07月01日 09時00分00秒"_s) + leave(u"2022年07月01日 17時00分00秒"_s) +
                   arrive(u"2024年07月01日 10時00分00秒"_s) + leave(u"2024年07月01日 17時00分00秒"_s)
            << QStringList{u"2022-07-01: 2022-07-01 09:00:00 → 2022-07-01 17:00:00, away 0:00:00, present 8:00:00, 0 readings"_s,
                           u"2024-07-01: 2024-07-01 10:00:00 → 2024-07-01 17:00:00, away 0:00:00, present 7:00:00, 0 readings"_s}
            << QList<qsizetype>();

        // The reading at 00:30 falls into the open session and so counts for 31 December, not for
        // its own date. 22:00 to 03:00 gives the five hours.
        QTest::newRow("a session across the new year belongs to the old one")
            << arrive(u"2023年12月31日 22時00分00秒"_s) + reading(u"2024年01月01日 00時30分00秒"_s) +
                   leave(u"2024年01月01日 03時00分00秒"_s)
            << QStringList{u"2023-12-31: 2023-12-31 22:00:00 → 2024-01-01 03:00:00, away 0:00:00, present 5:00:00, 1 readings"_s}
            << QList<qsizetype>();

        // The 離席 says 09:30 but stands below an entry of 10:00, so the absence starts at 10:00. Up
        // to 11:00 that is one hour; its own stamp would have made it an hour and a half. The line
        // is not reported.
        QTest::newRow("離席 dated before the entry above: left no earlier than that entry")
            << arrive(d5 + u"09時00分00秒"_s) + reading(d5 + u"10時00分00秒"_s) +
                   away(d5 + u"09時30分00秒"_s) + seated(d5 + u"11時00分00秒"_s) +
                   leave(d5 + u"18時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 1:00:00, present 8:00:00, 1 readings"_s}
            << QList<qsizetype>();

        // Only 離席 is moved forward in this way. The 出席 of 08:00 below a 退席 of 18:00 is reported
        // and does not reopen the day, and the reading of 07:00 is reported and not counted.
        QTest::newRow("other entries dated before the entry above are not placed")
            << arrive(d5 + u"09時00分00秒"_s) + leave(d5 + u"18時00分00秒"_s) +
                   arrive(d5 + u"08時00分00秒"_s) + reading(d5 + u"07時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 18:00:00, away 0:00:00, present 9:00:00, 0 readings"_s}
            << QList<qsizetype>{3, 4};

        // Readings alone are enough to make a day, which then has no arrival, departure or time
        // present. The three messages are worded differently and all count.
        QTest::newRow("reading outside a session counts on its own day")
            << reading(d6 + u"10時00分00秒"_s) + u"読書などを予定しました。"_s + d6 + u"11時00分00秒\n"_s +
                   u"PDF読書を予定しました。"_s + d6 + u"12時00分00秒\n"_s
            << QStringList{u"2024-03-06: — → —, away 0:00:00, present —, 3 readings"_s} << QList<qsizetype>();

        QTest::newRow("reading in an overnight session counts for the session's day")
            << arrive(d5 + u"22時00分00秒"_s) + u"PDF読書を予定しました。"_s + d6 + u"01時00分00秒\n"_s +
                   leave(d6 + u"02時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 22:00:00 → 2024-03-06 02:00:00, away 0:00:00, present 4:00:00, 1 readings"_s}
            << QList<qsizetype>();

        // The session of the 5th is still open at 08:00 on the 6th, so that reading goes to the
        // 5th. The 出席 at 09:00 starts the new day, and the reading after it counts there.
        QTest::newRow("reading after a missing 退席 counts for the open day until the next 出席")
            << arrive(d5 + u"09時00分00秒"_s) + reading(d6 + u"08時00分00秒"_s) +
                   arrive(d6 + u"09時00分00秒"_s) + reading(d6 + u"10時00分00秒"_s)
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → —, away 0:00:00, present —, 1 readings"_s,
                           u"2024-03-06: 2024-03-06 09:00:00 → —, away 0:00:00, present —, 1 readings"_s}
            << QList<qsizetype>();

        // The last entry has to be taken from the end of the text as well as from a finished line;
        // otherwise the departure at 17:00 would be lost.
        QTest::newRow("log without a final line break")
            << arrive(d5 + u"09時00分00秒"_s) + u"退席しました。 2024年03月05日 17時00分00秒"_s
            << QStringList{u"2024-03-05: 2024-03-05 09:00:00 → 2024-03-05 17:00:00, away 0:00:00, present 8:00:00, 0 readings"_s}
            << QList<qsizetype>();
    }
    void summarize()
    {
        QFETCH(QString, log);
        QFETCH(QStringList, days);
        QFETCH(QList<qsizetype>, unreadableLines);
        const WorkSummary summary = summarizeLog(log);
        QCOMPARE(describe(summary), days);
        QCOMPARE(summary.unreadableLines, unreadableLines);
        // Holds because these logs are short: the count and the length of the list part only when
        // more than a hundred lines are unreadable, which the next test covers.
        QCOMPARE(summary.unreadable, unreadableLines.size());
    }

    // A long log of bad lines: every one is counted, the first hundred are named.
    void unreadableLinesAreCountedPastTheListedOnes()
    {
        // The stamps are in order; each line is reported because no 出席 comes before it.
        QString log;
        for (int i = 0; i < 250; ++i)
            log += u"退席しました。 2024年03月05日 18時00分00秒\n"_s;
        const WorkSummary summary = summarizeLog(log);
        QCOMPARE(summary.unreadable, 250);
        QCOMPARE(summary.unreadableLines.size(), 100);
        QCOMPARE(summary.unreadableLines.first(), 1);
        QCOMPARE(summary.unreadableLines.last(), 100);
    }

    // Where the clocks change, a session is as long as it really was.
    void daylightSaving_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("day");
        QTest::addColumn<int>("unreadable");
        // The clock shows eight hours from 22:00 to 06:00, but in Berlin it jumps from 02:00 to
        // 03:00 that night, so seven have passed.
        QTest::newRow("spring forward: an hour shorter")
            << arrive(u"2024年03月30日 22時00分00秒"_s) + leave(u"2024年03月31日 06時00分00秒"_s)
            << u"2024-03-30: 2024-03-30 22:00:00 → 2024-03-31 06:00:00, away 0:00:00, present 7:00:00, 0 readings"_s
            << 0;
        // The hour from 02:00 to 03:00 comes twice that night, which turns eight hours on the
        // clock into nine.
        QTest::newRow("fall back: an hour longer")
            << arrive(u"2024年10月26日 22時00分00秒"_s) + leave(u"2024年10月27日 06時00分00秒"_s)
            << u"2024-10-26: 2024-10-26 22:00:00 → 2024-10-27 06:00:00, away 0:00:00, present 9:00:00, 0 readings"_s
            << 0;
        // 02:30 does not exist on that date, so the 離席 is reported and opens no absence. 01:00 to
        // 06:00 looks like five hours but is four.
        QTest::newRow("a time the clocks skip is not placed")
            << arrive(u"2024年03月31日 01時00分00秒"_s) + u"離席しました。2024年03月31日 02時30分00秒\n"_s +
                   leave(u"2024年03月31日 06時00分00秒"_s)
            << u"2024-03-31: 2024-03-31 01:00:00 → 2024-03-31 06:00:00, away 0:00:00, present 4:00:00, 0 readings"_s
            << 1;
        // Arrival and departure share the same offset here, so the length equals the difference on
        // the clock.
        QTest::newRow("an ordinary day in summer time")
            << arrive(u"2024年07月01日 09時00分00秒"_s) + leave(u"2024年07月01日 17時00分00秒"_s)
            << u"2024-07-01: 2024-07-01 09:00:00 → 2024-07-01 17:00:00, away 0:00:00, present 8:00:00, 0 readings"_s
            << 0;
    }
    void daylightSaving()
    {
        QFETCH(QString, log);
        QFETCH(QString, day);
        QFETCH(int, unreadable);
        // The zone is changed only around the call under test. It must be put back before the
        // comparisons, because a failing QCOMPARE returns from the function at once and the later
        // tests would then run in Berlin time. The lengths are already stored in the summary by
        // then.
        qputenv("TZ", "Europe/Berlin");
        tzset();
        const WorkSummary summary = summarizeLog(log);
        qputenv("TZ", "Asia/Tokyo");
        tzset();
        QCOMPARE(describe(summary), QStringList{day});
        QCOMPARE(summary.unreadable, unreadable);
    }

    // The window counts back from 5 March with that day included: 5 to 29 February is 25 days in a
    // leap year, plus 5 in March makes 30.
    void presenceOfTheLastDays()
    {
        const QString log =
            arrive(u"2024年02月01日 09時00分00秒"_s) + leave(u"2024年02月01日 17時00分00秒"_s) +
            arrive(u"2024年03月01日 09時00分00秒"_s) + leave(u"2024年03月01日 17時30分00秒"_s) +
            reading(u"2024年03月02日 10時00分00秒"_s) + arrive(u"2024年03月04日 09時00分00秒"_s) +
            arrive(u"2024年03月05日 09時00分00秒"_s) + leave(u"2024年03月05日 12時00分00秒"_s);
        const QList<PresenceDay> bars = presenceByDay(summarizeLog(log), QDate(2024, 3, 5), 30);
        QCOMPARE(bars.size(), 30);
        QCOMPARE(bars.first().date, QDate(2024, 2, 5)); // 1 February is outside the window
        QCOMPARE(bars.last().date, QDate(2024, 3, 5));
        QStringList shown;
        for (const PresenceDay& bar : bars) {
            // Days without arrival and time present are left out, which drops the empty days and
            // also 2 March, where the log has only a reading. 4 March has an arrival but no 退席 and
            // is shown with a question mark.
            if (bar.arrived || bar.presentSeconds)
                shown << bar.date.toString(u"MM-dd"_s) + u' ' +
                             (bar.presentSeconds ? hms(*bar.presentSeconds) : u"?"_s);
        }
        QCOMPARE(shown, (QStringList{u"03-01 8:30:00"_s, u"03-04 ?"_s, u"03-05 3:00:00"_s}));
    }

    // Minutes are cut, not rounded: 27959 s is 7:45:59 and gives 7:45. Hours do not wrap at a day,
    // so 93900 s gives 26:05, and a negative length is shown as zero.
    void duration_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << u"0:00"_s;
        QTest::newRow("seconds are dropped") << qint64(59) << u"0:00"_s;
        QTest::newRow("one minute") << qint64(60) << u"0:01"_s;
        QTest::newRow("a working day") << qint64(7 * 3600 + 45 * 60 + 59) << u"7:45"_s;
        QTest::newRow("more than a day") << qint64(26 * 3600 + 5 * 60) << u"26:05"_s;
        QTest::newRow("never negative") << qint64(-120) << u"0:00"_s;
    }
    void duration()
    {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(durationText(seconds), text);
    }
};

// The functions under test work on plain values, so no application object or event loop is set up.
QTEST_APPLESS_MAIN(WorkSummaryTest)
#include "worksummary_test.moc"
