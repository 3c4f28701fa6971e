// Find in a 10 MB log: every match of a term, as the find bar's search counts them (folded for
// Japanese text, slice by slice, in the positions the editor shows), beside `grep -c -F` on the
// same text in UTF-8, in the same run, their repetitions interleaved.
//
// grep is a program of its own: each of its runs also starts a process, which costs about as much
// as its search of 10 MB where this was written. So grep also searches an empty file, and the
// peer's figure is each run on the log less the median start-up on the empty file: what grep
// spends reading and searching the text. The start-up is shown as a row of its own, and the log's
// whole grep run beside it. grep counts the lines that match; the find bar counts every match.
//
//   bench_find                 run the benchmarks (5 repetitions) and print RESULT lines

#include "benchlog.h"
#include "find/backgroundfind.h"
#include "resultreporter.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

using namespace Qt::Literals::StringLiterals;

extern char** environ;

namespace {

struct Term
{
    const char16_t* term;
    FindOptions options;
    const char* label; // for the RESULT line
};

const Term terms[] = {
    {u"読書", {true, false}, "読書"},
    {u"しました", {true, true}, "しました, hiragana = katakana"},
    {u"2024年03月", {true, false}, "2024年03月, digits in both widths"},
};

const QString& logText()
{
    static const QString log = BenchLog::make();
    return log;
}

struct Files
{
    QTemporaryDir dir;
    QByteArray log = QFile::encodeName(dir.filePath(u"log10.txt"_s));
    QByteArray empty = QFile::encodeName(dir.filePath(u"empty.txt"_s));

    Files()
    {
        QFile text(QFile::decodeName(log));
        const QByteArray bytes = logText().toUtf8();
        QFile none(QFile::decodeName(empty));
        if (!text.open(QIODevice::WriteOnly) || text.write(bytes) != bytes.size() ||
            !none.open(QIODevice::WriteOnly))
            std::fprintf(stderr, "cannot write the log into %s\n", log.constData());
    }
};

const Files& files()
{
    static const Files f;
    return f;
}

// The find bar's search, on the worker's side: folded matching slice by slice, the editor's
// positions, into a list whose memory is used again (as the bar gives its lists back).
void BM_Find_ours(benchmark::State& state, const Term* term)
{
    const QString& log = logText();
    std::vector<TextMatch> matches;
    for (auto _ : state) {
        matches.clear();
        const TextMatcher matcher(QStringView(term->term), term->options);
        findInSlices(matcher, log, BackgroundFind::SliceLength, {}, matches);
        toEditorPositions(log, matches);
        benchmark::DoNotOptimize(matches.data());
    }
    state.counters["matches"] = double(matches.size());
}

// One run of grep -c -F TERM FILE; what it printed (the count of lines that match), or -1.
// Its output goes through a pipe: GNU grep stops at the first match when its output is /dev/null.
qint64 runGrep(const QByteArray& term, const QByteArray& file)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"grep", "-c", "-F", term.constData(), file.constData(), nullptr};
    pid_t pid = 0;
    const bool started =
        posix_spawnp(&pid, "grep", &actions, nullptr, const_cast<char* const*>(argv), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    QByteArray printed;
    char buffer[64];
    for (ssize_t n; started && (n = read(out[0], buffer, sizeof buffer)) > 0;)
        printed.append(buffer, n);
    close(out[0]);
    int status = -1;
    if (started)
        waitpid(pid, &status, 0);
    bool ok = false;
    const qint64 count = printed.trimmed().toLongLong(&ok);
    return WIFEXITED(status) && WEXITSTATUS(status) <= 1 && ok ? count : -1;
}

void BM_Find_grep(benchmark::State& state, const Term* term)
{
    const QByteArray bytes = QString::fromUtf16(term->term).toUtf8();
    qint64 lines = 0;
    for (auto _ : state) {
        lines = runGrep(bytes, files().log);
        if (lines <= 0)
            state.SkipWithError("grep found nothing");
    }
    state.counters["lines"] = double(lines);
}

void BM_Find_grepStart(benchmark::State& state)
{
    for (auto _ : state) {
        if (runGrep("読書"_ba, files().empty) != 0)
            state.SkipWithError("grep failed");
    }
}

void configure(benchmark::internal::Benchmark* b)
{
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.3);
}

std::string oursName(size_t i)
{
    return "BM_Find_ours/" + std::to_string(i);
}

std::string grepName(size_t i)
{
    return "BM_Find_grep/" + std::to_string(i);
}

} // namespace

int main(int argc, char** argv)
{
    // grep reads the text as the program's users would have it: UTF-8.
    setenv("LC_ALL", "C.UTF-8", 1);
    files();
    for (size_t i = 0; i < std::size(terms); ++i) {
        benchmark::RegisterBenchmark(oursName(i).c_str(), BM_Find_ours, &terms[i])->Apply(configure);
        benchmark::RegisterBenchmark(grepName(i).c_str(), BM_Find_grep, &terms[i])->Apply(configure);
    }
    benchmark::RegisterBenchmark("BM_Find_grepStart", BM_Find_grepStart)->Apply(configure);
    initializeBenchmarks(argc, argv);
    ResultReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const double start = ResultLine::spread(reporter.ms("BM_Find_grepStart")).median;
    for (size_t i = 0; i < std::size(terms); ++i) {
        std::vector<double> searching;
        for (double ms : reporter.ms(grepName(i)))
            searching.push_back(ms - start);
        const std::string what = std::string("Find all matches in a 10 MB log: ") + terms[i].label;
        if (reporter.ms(oursName(i)).empty() || searching.empty())
            continue;
        ResultLine::print(what, "ms", reporter.ms(oursName(i)), "ratio <= 2", "grep -c -F, less its start-up",
                          searching);
        ResultLine::print(what + " (grep's whole run beside)", "ms", reporter.ms(oursName(i)), "-",
                          "grep -c -F", reporter.ms(grepName(i)));
    }
    reporter.result("grep's start-up: grep -c -F on an empty file", "BM_Find_grepStart", "-");
    benchmark::Shutdown();
    return 0;
}
