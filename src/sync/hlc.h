#pragma once

#include <QtGlobal>

#include <compare>
#include <optional>

class Clock;

// A hybrid logical clock stamp: the wall clock's milliseconds since 1970 in the high bits and a
// counter in the low 16, so that stamps compare as plain numbers. A stamp made after another was
// seen is always greater than it, whatever the two computers' clocks say.
struct Hlc
{
    quint64 packed = 0;

    static constexpr int LogicalBits = 16;
    static constexpr quint64 LogicalMask = (quint64(1) << LogicalBits) - 1;

    static Hlc of(qint64 wallMs, quint32 logical = 0)
    {
        return {(quint64(std::max<qint64>(wallMs, 0)) << LogicalBits) | (logical & LogicalMask)};
    }
    qint64 wallMs() const { return qint64(packed >> LogicalBits); }
    quint32 logical() const { return quint32(packed & LogicalMask); }
    bool isNull() const { return packed == 0; }

    friend auto operator<=>(const Hlc&, const Hlc&) = default;
};

// Makes the stamps of this computer's changes from its clock (base/clock.h), never going back and
// never below a stamp read from another computer's journal. A computer whose clock runs an hour
// fast therefore wins no write made after its value was read: the reader's next stamp is above it.
class HybridClock
{
public:
    explicit HybridClock(const Clock& clock, Hlc last = {});

    // The stamp of a change made now.
    Hlc now();
    // A stamp read from another computer: later changes here come after it.
    void observe(Hlc seen);
    // The wall clock's milliseconds now.
    qint64 wallNow() const;
    // Until cleared, stamps are made as at `wallMs` of the wall clock (changes made earlier and
    // taken only now: what was typed while the merge was made on another thread), still above
    // every stamp made or seen.
    void stampAsOf(std::optional<qint64> wallMs) { m_asOf = wallMs; }
    Hlc last() const { return m_last; }
    // How many milliseconds `seen` lies ahead of this computer's clock (0 when it does not):
    // what a status line can warn about.
    qint64 aheadOfClock(Hlc seen) const;

private:
    const Clock& m_clock;
    Hlc m_last;
    std::optional<qint64> m_asOf;
};
