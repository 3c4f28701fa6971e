/*
 * Makes stamps that rise with every call: now() takes the wall clock when it is above m_last, else
 * the next number after m_last, which observe() can raise.
 */
#include "sync/hlc.h"

#include "base/clock.h"

#include <algorithm>

HybridClock::HybridClock(const Clock& clock, Hlc last)
    : m_clock(clock)
    , m_last(last)
{
}

Hlc HybridClock::now()
{
    const Hlc wall = Hlc::of(m_asOf ? *m_asOf : wallNow());
    // The counter's overflow carries into the milliseconds: still above every earlier stamp.
    m_last = wall > m_last ? wall : Hlc{m_last.packed + 1};
    return m_last;
}

qint64 HybridClock::wallNow() const
{
    return m_clock.now().toMSecsSinceEpoch();
}

void HybridClock::observe(Hlc seen)
{
    m_last = std::max(m_last, seen);
}

qint64 HybridClock::aheadOfClock(Hlc seen) const
{
    // Reads the clock itself, so stampAsOf has no effect here.
    return std::max<qint64>(0, seen.wallMs() - m_clock.now().toMSecsSinceEpoch());
}
