// The work-time summary over a 10 MB activity log (about 150,000 lines, thirty years of days):
// reading it into days, beside a regular expression that only finds the same entries; and what the
// main thread pays while the summary window follows the log: the model taking a new summary, and a
// keystroke that lands while a worker still reads the log (the store's text is shared with the
// worker, so that keystroke copies it), beside an ordinary keystroke.
//
//   bench_summary [--benchmark_repetitions=N ...]   (median and spread of 5 repetitions by default)

#include "base/prefstore.h"
#include "resultreporter.h"
#include "summary/workdaymodel.h"
#include "summary/worksummary.h"

#include <QCoreApplication>
#include <QRegularExpression>

#include <benchmark/benchmark.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Day after day from 1995 on, as the panel writes them, with reading progress lines and a note
// now and then, until the log holds 10 MB of UTF-8.
const QString& tenMegabyteLog()
{
    static const QString log = [] {
        QString text;
        qsizetype bytes = 0;
        auto add = [&](const QString& line) {
            bytes += line.toUtf8().size();
            text += line;
        };
        auto stamp = [](QDate d, int h, int m) {
            return u"%1年%2月%3日 %4時%5分00秒\n"_s.arg(d.year())
                .arg(d.month(), 2, 10, QChar(u'0'))
                .arg(d.day(), 2, 10, QChar(u'0'))
                .arg(h, 2, 10, QChar(u'0'))
                .arg(m, 2, 10, QChar(u'0'));
        };
        for (QDate d(1995, 1, 2); bytes < 10 * 1024 * 1024; d = d.addDays(1)) {
            const int n = int(d.toJulianDay());
            add(u"出席しました。 "_s + stamp(d, 8 + n % 2, n * 7 % 60));
            add(u"読書を予定しました。"_s + stamp(d, 10, n % 60));
            add(u"読書の予定 "_s + QString::number(n % 50 * 10) + u"進めた。\n"_s);
            add(u"離席しました。"_s + stamp(d, 12, 0));
            add(u"着席しました。"_s + stamp(d, 12, 45));
            if (n % 3 == 0)
                add(u"午後は会議。議事録を読んでおくこと。\n"_s);
            add(u"PDF読書を予定しました。"_s + stamp(d, 15, n % 60));
            add(u"退席しました。 "_s + stamp(d, 17 + n % 3, n * 11 % 60));
        }
        return text;
    }();
    return log;
}

void BM_Summarize(benchmark::State& state)
{
    const QString& log = tenMegabyteLog();
    qsizetype days = 0;
    for (auto _ : state) {
        const WorkSummary summary = summarizeLog(log);
        days = summary.days.size();
        if (summary.unreadable != 0)
            state.SkipWithError("the log has unreadable entries");
    }
    state.counters["days"] = double(days);
    state.counters["log_chars"] = double(log.size());
}

// The peer: one regular expression (PCRE2, JIT) finding every entry with its timestamp, and
// nothing more: no dates made, no days summed.
void BM_RegexFindsEntries(benchmark::State& state)
{
    static const QRegularExpression entry(
        u"(出席|退席|着席|離席|PDF読書を予定|読書などを予定|読書を予定)しました。 ?"
        u"(\\d{4})年(\\d{2})月(\\d{2})日 (\\d{2})時(\\d{2})分(\\d{2})秒"_s);
    const QString& log = tenMegabyteLog();
    qsizetype found = 0;
    for (auto _ : state) {
        found = 0;
        for (QRegularExpressionMatchIterator it = entry.globalMatch(log); it.hasNext(); it.next())
            ++found;
        benchmark::DoNotOptimize(found);
    }
    state.counters["entries"] = double(found);
}

// The main thread's part when a reading ends: the table takes the new days (the log grew by a line,
// so one row changes).
void BM_ModelTakesSummary(benchmark::State& state)
{
    const WorkSummary summary = summarizeLog(tenMegabyteLog());
    QList<WorkDay> changed = summary.days;
    changed.last().readings += 1;
    WorkDayModel model;
    model.setDays(summary.days);
    bool flip = false;
    for (auto _ : state) {
        model.setDays(flip ? summary.days : changed);
        benchmark::DoNotOptimize(presenceByDay(summary, summary.days.last().date));
        flip = !flip;
    }
    state.counters["rows"] = double(summary.days.size());
}

void typeInto(benchmark::State& state, bool whileReading)
{
    PrefStore store;
    store.setText(Keys::ActivityLog, tenMegabyteLog());
    const qsizetype middle = tenMegabyteLog().size() / 2;
    for (auto _ : state) {
        state.PauseTiming();
        // The worker's copy of the text, taken when a reading starts.
        QString snapshot = whileReading ? store.text(Keys::ActivityLog) : QString();
        state.ResumeTiming();
        store.editText(Keys::ActivityLog, middle, 0, u"あ");
        state.PauseTiming();
        snapshot.clear();
        store.editText(Keys::ActivityLog, middle, 1, {});
        state.ResumeTiming();
    }
}

void BM_KeystrokeWhileReading(benchmark::State& state)
{
    typeInto(state, true);
}

void BM_Keystroke(benchmark::State& state)
{
    typeInto(state, false);
}

void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

} // namespace

BENCHMARK(BM_Summarize)->Apply(configure);
BENCHMARK(BM_RegexFindsEntries)->Apply(configure);
BENCHMARK(BM_ModelTakesSummary)->Apply(configure);
BENCHMARK(BM_KeystrokeWhileReading)->Apply(configure);
BENCHMARK(BM_Keystroke)->Apply(configure);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    initializeBenchmarks(argc, argv);
    ResultReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.result("Work-time summary of a 10 MB log (on a worker)", "BM_Summarize", "ratio <= 1.5",
                    "a regex finding the entries", "BM_RegexFindsEntries");
    reporter.result("Summary window: the table takes a new summary", "BM_ModelTakesSummary", "<= 2");
    reporter.result("Keystroke in a 10 MB log while the summary reads it", "BM_KeystrokeWhileReading", "-",
                    "a keystroke otherwise", "BM_Keystroke");
    benchmark::Shutdown();
    return 0;
}
