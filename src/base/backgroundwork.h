#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// Progress of long work in percent, 0 to 100. Every long step of the program (loading a file,
// writing a PDF) reports through one of these, so one progress display serves them all.
using PercentProgress = std::function<void(int percent)>;

// Work for a thread of its own: it reports progress and stops early once `cancel` is raised. It
// may look at the flag now and then, or wait on it (std::atomic::wait): raising it notifies.
using BackgroundWork = std::function<void(const PercentProgress& progress, const std::atomic<bool>& cancel)>;

// Reports "done of total" as a percent figure, calling the sink only when the figure rises: work
// that tries one way after another (a decoder's candidates) never shows progress going back, and
// the sink is not called for every chunk.
class PercentReporter
{
public:
    explicit PercentReporter(const PercentProgress& sink)
        : m_sink(sink)
    {
    }
    void report(qint64 done, qint64 total)
    {
        const int percent = total > 0 ? int(100 * done / total) : 100;
        if (m_sink && percent > m_last) {
            m_last = percent;
            m_sink(percent);
        }
    }

private:
    const PercentProgress& m_sink;
    int m_last = -1;
};
