#include "app/signalwatcher.h"

#include "base/storepersistence.h"
#include "ui/runending.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Shared with the signal handler, so plain globals that live as long as the process: a handler
// may run after the watcher is gone.
int g_pipe[2] = {-1, -1};
// Posted by the handler: a signal came.
sem_t g_alarm;
// Posted once the event loop has quit (or the watcher goes): the watchdog stands down.
sem_t g_quit;
volatile sig_atomic_t g_lastSignal = 0;
volatile sig_atomic_t g_watching = 0;
bool g_semaphoresReady = false;

// Only async-signal-safe calls here: write(2) and sem_post(3).
void onSignal(int number)
{
    if (!g_watching)
        return;
    const int savedErrno = errno;
    g_lastSignal = number;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    sem_post(&g_alarm);
    errno = savedErrno;
}

timespec after(std::chrono::milliseconds wait)
{
    timespec deadline = {};
    clock_gettime(CLOCK_REALTIME, &deadline);
    const auto ns = deadline.tv_nsec + std::chrono::nanoseconds(wait).count();
    deadline.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    deadline.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return deadline;
}

// True when `semaphore` was posted before `wait` ran out.
bool waitFor(sem_t& semaphore, std::chrono::milliseconds wait)
{
    const timespec deadline = after(wait);
    for (;;) {
        if (sem_timedwait(&semaphore, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

void watch(std::chrono::milliseconds grace)
{
    while (sem_wait(&g_alarm) != 0) {
    }
    if (waitFor(g_quit, grace))
        return; // the event loop answered; the normal way out saves everything
    // The main thread is stuck. Whatever it still holds is out of reach; what the writer thread
    // holds is saved by the writer, which then ends the process.
    const int status = 128 + g_lastSignal;
    if (StorePersistence::exitOnceHandedBatchesAreSaved(status))
        waitFor(g_quit, SignalWatcher::WriterGrace);
    ::_exit(status);
}
} // namespace

SignalWatcher::SignalWatcher(std::initializer_list<int> signalNumbers, std::chrono::milliseconds grace,
                             QObject* parent)
    : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0)
        return;
    if (!g_semaphoresReady) {
        sem_init(&g_alarm, 0, 0);
        sem_init(&g_quit, 0, 0);
        g_semaphoresReady = true;
    }
    while (sem_trywait(&g_alarm) == 0 || sem_trywait(&g_quit) == 0) {
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char byte = 0;
        while (::read(g_pipe[0], &byte, 1) == 1) {
            m_received = true;
            Q_EMIT received(byte);
        }
    });
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [] { sem_post(&g_quit); });
    m_watchdog = std::thread(watch, grace);
    g_watching = 1;
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : signalNumbers)
        sigaction(number, &action, nullptr);
}

void SignalWatcher::endRunOnSignal()
{
    connect(this, &SignalWatcher::received, this, [] { RunEnding::end(); });
}

SignalWatcher::~SignalWatcher()
{
    // From here on a signal is ignored: the program is on its normal way out and saving.
    g_watching = 0;
    if (m_watchdog.joinable()) {
        sem_post(&g_quit);
        sem_post(&g_alarm);
        m_watchdog.join();
    }
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}
