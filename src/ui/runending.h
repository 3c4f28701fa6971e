#pragma once

#include <functional>

class QEventLoop;

// The end of the run (a signal at logout or shutdown) must not wait on anything modal: the session
// ends the program a moment later whatever it is doing. RunEnding::end() rejects every modal
// dialog, ends every nested event loop of ours and asks the work it waits for to stop, and then
// ends the event loop, so the run goes out the normal way and saves. The code that waited goes on
// as after a cancel: every modal step of ours answers "cancelled" once the end has begun, and a
// dialog or loop started after it returns at once. Main thread only.
namespace RunEnding {

void end();
// Whether end() has been called.
bool hasBegun();

// Registers a nested event loop of ours for as long as it lives: end() calls `stop` (to raise
// the cancel flag of the work the loop waits for) and ends the loop. Made after the end, it calls
// `stop` at once and the loop ends as soon as it runs.
class NestedLoop
{
public:
    explicit NestedLoop(QEventLoop& loop, std::function<void()> stop = {});
    ~NestedLoop();
    NestedLoop(const NestedLoop&) = delete;
    NestedLoop& operator=(const NestedLoop&) = delete;

private:
    friend void end();
    void stop();

    QEventLoop& m_loop;
    std::function<void()> m_stop;
};

} // namespace RunEnding
