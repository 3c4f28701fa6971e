#pragma once

#include <QObject>

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <thread>

class QSocketNotifier;

// Turns Unix signals into a Qt signal on the main thread (through a self-pipe), so that a
// terminated program still quits through its event loop and saves.
// A main thread that cannot answer (stuck in a library call that cannot be interrupted) must not
// make the program deaf to a logout or shutdown, which would end it with SIGKILL a moment later:
// the signal also wakes a watchdog thread, and if the event loop has not quit `grace` after the
// signal, the store's writer saves what it has been handed and the process ends with status
// 128 + the signal's number. One watcher per process.
class SignalWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds DefaultGrace{3000};
    // How long the watchdog then waits for the writer before it ends the process regardless.
    static constexpr std::chrono::milliseconds WriterGrace{5000};

    explicit SignalWatcher(std::initializer_list<int> signalNumbers,
                           std::chrono::milliseconds grace = DefaultGrace, QObject* parent = nullptr);
    ~SignalWatcher() override;

    // From now on a signal ends the run the program's way: every modal dialog and nested event
    // loop of ours ends as if cancelled and the event loop quits (RunEnding), so that the run ends
    // through aboutToQuit, saved, well before the watchdog's grace, even from a dialog.
    void endRunOnSignal();

    // Whether a signal has come. One that came while the program ran an event loop of its own
    // before QCoreApplication::exec() (the first frame of a long diary, an alert at start-up)
    // found no main loop yet to end: the caller then ends the run instead of entering exec().
    bool hasReceived() const { return m_received; }

Q_SIGNALS:
    void received(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
    std::thread m_watchdog;
    bool m_received = false;
};
