#pragma once

#include <QRandomGenerator64>

// The soak's draws, all from one seeded generator per process, so that a seed replays a run.
namespace SoakRandom {

// 0 ≤ result < n (n > 0).
inline qsizetype below(QRandomGenerator64& rng, qsizetype n)
{
    return qsizetype(rng.bounded(quint64(n)));
}

// lo ≤ result ≤ hi.
inline qsizetype between(QRandomGenerator64& rng, qsizetype lo, qsizetype hi)
{
    return lo + below(rng, hi - lo + 1);
}

inline bool chance(QRandomGenerator64& rng, int percent)
{
    return below(rng, 100) < percent;
}

template <typename List>
const auto& oneOf(QRandomGenerator64& rng, const List& list)
{
    return list[below(rng, qsizetype(list.size()))];
}

} // namespace SoakRandom
