#pragma once

#include <atomic>
#include <functional>

// Progress of long work in percent, 0 to 100. Every long step of the program (loading a file,
// writing a PDF) reports through one of these, so one progress display serves them all.
using PercentProgress = std::function<void(int percent)>;

// Work for a thread of its own: it reports progress and stops early once `cancel` is raised.
using BackgroundWork = std::function<void(const PercentProgress& progress, const std::atomic<bool>& cancel)>;
