#pragma once

// Console output of Google Benchmark with the repetitions folded into their aggregates, keeping
// every repetition's real time so that a RESULT line can show the median and the spread.

#include "resultline.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

// Google Benchmark's own flags, with `repetitions` repetitions unless the command line sets
// --benchmark_repetitions (a count set in the code would override the command line), and the
// repetitions of every benchmark interleaved at random, so that ours and a peer's take turns and
// meet the same load, unless the command line says otherwise.
inline void initializeBenchmarks(int argc, char** argv, int repetitions = 5)
{
    static std::string defaultCount;
    static std::string interleave = "--benchmark_enable_random_interleaving=true";
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    bool given = false;
    bool interleaveGiven = false;
    for (int i = 1; i < argc; ++i) {
        given = given || std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
        interleaveGiven =
            interleaveGiven || std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    }
    if (!given) {
        defaultCount = "--benchmark_repetitions=" + std::to_string(repetitions);
        args.push_back(defaultCount.data());
    }
    if (!interleaveGiven)
        args.push_back(interleave.data());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
}

class ResultReporter : public benchmark::ConsoleReporter
{
public:
    // Colour only on a terminal, so a saved log stays plain text.
    ResultReporter()
        : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular)
    {
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate || r.repetitions <= 1)
                shown.push_back(r);
            if (r.run_type == Run::RT_Iteration && !r.error_occurred)
                m_ms[r.run_name.function_name].push_back(r.GetAdjustedRealTime() /
                                                         benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e3);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }

    // Milliseconds of each repetition of the benchmark function `name`; empty if it did not run.
    std::vector<double> ms(const std::string& name) const
    {
        const auto it = m_ms.find(name);
        return it == m_ms.end() ? std::vector<double>{} : it->second;
    }

    // A RESULT line for `ours`, beside `peer` when given; nothing when `ours` did not run (filtered).
    void result(const std::string& what, const std::string& ours, const std::string& target,
                const std::string& peerLabel = {}, const std::string& peer = {}) const
    {
        if (ms(ours).empty())
            return;
        ResultLine::print(what, "ms", ms(ours), target, peerLabel,
                          peer.empty() ? std::vector<double>{} : ms(peer));
    }

private:
    std::map<std::string, std::vector<double>> m_ms;
};
