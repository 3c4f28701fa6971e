#pragma once

#include <QHashFunctions>
#include <QtGlobal>

#include <compare>

// A computer that takes part in sync: a random number made when sync is first turned on there.
using ComputerId = quint64;

// Every change and every line has an identity that no other computer can make: the epoch is a
// random number drawn each time a computer starts writing its journal (so that a cloned home or a
// restored backup, which would count on from the same numbers, still makes new identities), the
// counter numbers the identities made within that epoch.
struct OpId
{
    quint64 epoch = 0;
    quint32 counter = 0;

    bool isNull() const { return epoch == 0 && counter == 0; }
    friend auto operator<=>(const OpId&, const OpId&) = default;
};

inline size_t qHash(const OpId& id, size_t seed = 0) noexcept
{
    return qHashMulti(seed, id.epoch, id.counter);
}
