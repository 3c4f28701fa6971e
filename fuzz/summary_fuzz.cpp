// The work-time summary over any text, read as UTF-8: it never fails, and what it says holds
// together: days in date order, no negative time, each day's time present its span less its time
// away, the unreadable lines in order and inside the text; CRLF line ends change nothing; the CSV
// has one record per day after its header.
#include "summary/summarycsv.h"
#include "summary/worksummary.h"

#include "check.h"

#include <cstdint>
#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool zone = [] { return setenv("TZ", "Europe/Berlin", 1) == 0; }(); // with summer time
    (void)zone;
    const QString log = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const WorkSummary summary = summarizeLog(log);

    for (qsizetype i = 0; i < summary.days.size(); ++i) {
        const WorkDay& day = summary.days[i];
        FUZZ_CHECK(day.date.isValid());
        FUZZ_CHECK(i == 0 || summary.days[i - 1].date < day.date);
        FUZZ_CHECK(day.awaySeconds >= 0 && day.readings >= 0);
        FUZZ_CHECK(day.firstArrival.isValid() || (day.awaySeconds == 0 && !day.presentSeconds));
        FUZZ_CHECK(!day.firstArrival.isValid() || day.firstArrival.date() == day.date);
        FUZZ_CHECK(!day.lastDeparture.isValid() || day.presentSeconds);
        if (day.presentSeconds) {
            FUZZ_CHECK(*day.presentSeconds >= 0);
            FUZZ_CHECK(day.firstArrival.secsTo(day.lastDeparture) == *day.presentSeconds + day.awaySeconds);
        }
        FUZZ_CHECK(day.presentSeconds || day.readings > 0 || day.firstArrival.isValid());
    }
    const qsizetype lines = log.count(u'\n') + 1;
    FUZZ_CHECK(summary.unreadable >= summary.unreadableLines.size());
    FUZZ_CHECK(summary.unreadableLines.size() <= WorkSummary::MaxListedLines);
    FUZZ_CHECK(summary.unreadable <= lines);
    for (qsizetype i = 0; i < summary.unreadableLines.size(); ++i) {
        const qsizetype line = summary.unreadableLines[i];
        FUZZ_CHECK(line >= 1 && line <= lines);
        FUZZ_CHECK(i == 0 || summary.unreadableLines[i - 1] < line);
    }

    QString crlf = log;
    crlf.replace(u"\n"_s, u"\r\n"_s);
    const WorkSummary again = summarizeLog(crlf);
    FUZZ_CHECK(again.days == summary.days);
    FUZZ_CHECK(again.unreadable == summary.unreadable && again.unreadableLines == summary.unreadableLines);

    FUZZ_CHECK(summaryCsv(summary).count("\r\n") == summary.days.size() + 1);
    return 0;
}
