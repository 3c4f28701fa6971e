#pragma once

// The machine-readable line that every benchmark prints for each figure, and that bench/run.sh
// gathers into one table:
//
//   RESULT|what|unit|ours median|ours min|ours max|peer|peer median|peer min|peer max|target
//
// The peer fields are empty when there is no peer. The target is "<= 2" (our median, in the unit),
// "ratio <= 1.5" or "ratio < 1" (our median over the peer's), or "-" for a figure shown for its own
// sake.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace ResultLine {

struct Spread
{
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread(std::vector<double> samples)
{
    if (samples.empty())
        return {};
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
    return {median, samples.front(), samples.back()};
}

// The value below which `fraction` of the samples lie (nearest rank).
inline double percentile(std::vector<double> samples, double fraction)
{
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    size_t rank = size_t(fraction * double(samples.size()) + 0.999999);
    rank = std::clamp<size_t>(rank, 1, samples.size());
    return samples[rank - 1];
}

inline void print(const std::string& what, const std::string& unit, const std::vector<double>& ours,
                  const std::string& target, const std::string& peer = {},
                  const std::vector<double>& theirs = {})
{
    const Spread a = spread(ours);
    std::printf("RESULT|%s|%s|%.6g|%.6g|%.6g|", what.c_str(), unit.c_str(), a.median, a.min, a.max);
    if (peer.empty() || theirs.empty()) {
        std::printf("||||");
    } else {
        const Spread b = spread(theirs);
        std::printf("%s|%.6g|%.6g|%.6g|", peer.c_str(), b.median, b.min, b.max);
    }
    std::printf("%s\n", target.c_str());
    std::fflush(stdout);
}

} // namespace ResultLine
