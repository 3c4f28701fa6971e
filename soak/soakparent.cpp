#include "soakparent.h"

#include "corpus.h"
#include "soakchild.h"
#include "soakrandom.h"
#include "storefingerprint.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator64>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SOAK_SANITIZED 1
#endif
#endif
#ifndef SOAK_SANITIZED
#define SOAK_SANITIZED 0
#endif

using namespace Qt::Literals::StringLiterals;
using namespace SoakRandom;

namespace {

// AddressSanitizer keeps freed memory in quarantine and runs everything several times slower:
// memory is not judged under it, and a child is given longer before it counts as hung.
constexpr bool Sanitized = SOAK_SANITIZED;
constexpr qint64 HangMs = Sanitized ? 600000 : 120000;
constexpr qint64 QuitMs = Sanitized ? 300000 : 60000;
constexpr double MaxGrowth = 0.10;
constexpr int ThreadSlack = 4;
constexpr int DescriptorSlack = 8;

// Ctrl+C, SIGTERM or SIGHUP to the soak: its children run in process groups of their own, so it
// ends them itself before it goes.
volatile sig_atomic_t g_interrupted = 0;

void onInterrupt(int signalNumber)
{
    g_interrupted = signalNumber;
}

// The processes of the process group `group` that are still there, as "pid command line".
QStringList groupMembers(pid_t group)
{
    QStringList members;
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...: comm may hold spaces and parentheses.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.value(2).toInt() != group || fields.value(0) == "Z")
            continue;
        QFile cmdline(u"/proc/"_s + entry + u"/cmdline"_s);
        QByteArray command = cmdline.open(QIODevice::ReadOnly) ? cmdline.readAll() : QByteArray();
        command.replace('\0', ' ');
        members << entry + u' ' + QString::fromLocal8Bit(command.trimmed());
    }
    return members;
}

// Where every thread of a hung process is, from the debugger when there is one.
void printStacks(pid_t pid)
{
    const QString gdb = QStandardPaths::findExecutable(u"gdb"_s);
    if (gdb.isEmpty())
        return;
    QProcess debugger;
    debugger.setProcessChannelMode(QProcess::MergedChannels);
    debugger.start(gdb, {u"-p"_s, QString::number(pid), u"-batch"_s, u"-ex"_s, u"thread apply all bt 40"_s});
    if (!debugger.waitForFinished(120000))
        debugger.kill();
    for (const QByteArray& line : debugger.readAll().split('\n')) {
        if (line.startsWith('#') || line.startsWith("Thread"))
            std::fprintf(stderr, "  [stack %d] %s\n", int(pid), line.constData());
    }
}

// Reaps what ended among the processes this one adopted (see PR_SET_CHILD_SUBREAPER).
void reapStrays()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

void say(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

quint64 childSeed(quint64 seed, int index)
{
    // splitmix64: neighbouring runs get unrelated streams.
    quint64 z = seed + 0x9E3779B97F4A7C15ull * quint64(index + 1);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

struct Candidate
{
    qint64 n;
    QString fingerprint;
};

struct Quiet
{
    qint64 atMs;
    int threads;
    int fds;
    qint64 rssKb;
    qint64 undoSteps;
    qint64 heapInUseKb; // the allocator's figures at that moment
    qint64 heapFreeKb;
};

struct Sample
{
    qint64 atMs;
    qint64 rssKb;
};

struct Run
{
    enum class End { Kill, Terminate, Quit, Verify };

    int index = 0;
    quint64 seed = 0;
    End end = End::Kill;
    qint64 endAfterMs = 0; // Kill, Terminate: when the signal goes
    qint64 seconds = 0;    // Quit: how long the child runs before it quits

    // From the report.
    bool began = false;
    bool loaded = false;
    bool windowsShown = false;
    bool quitCleanly = false;
    qint64 tourDoneMs = -1;
    QString failure;
    std::vector<Candidate> candidates; // from the floor on
    qint64 actions = 0;
    std::map<QString, qint64> counts;
    std::vector<Quiet> quiet;
    std::vector<Sample> samples;
    qint64 peakKb = 0;
    qint64 livedMs = 0;
    int status = 0;
    bool endedByWatchdog = false;
    QString lastAction;
};

struct Totals
{
    std::map<QString, qint64> counts;
    qint64 actions = 0;
    int kills = 0;
    int terminations = 0;
    int watchdogExits = 0;
    int restartsChecked = 0;
    qint64 peakKb = 0;
    int maxThreads = 0;
    int maxFds = 0;
    qint64 stdoutLines = 0;
    std::map<QByteArray, qint64> stderrLines;
};

class Soak
{
public:
    explicit Soak(const SoakSettings& settings)
        : m_settings(settings)
        , m_rng(settings.seed)
    {
    }
    int run();

private:
    bool prepare();
    void supervise(Run& run);
    void handle(Run& run, const QByteArray& line, qint64 atMs);
    void checkLoaded(Run& run, const QString& fingerprint);
    void forward(int index, const QByteArray& line);
    void endGroup(const Run& run, pid_t group);
    void afterRun(const Run& run);
    void judgeFinalRun(const Run& run);
    void summary();
    QStringList childArguments(const Run& run) const;
    QByteArrayList childEnvironment() const;
    void setFailure(const QString& reason);

    SoakSettings m_settings;
    QRandomGenerator64 m_rng;
    QTemporaryDir m_tmp{QDir::tempPath() + u"/ostrelin-soak-XXXXXX"_s};
    QString m_work;
    QString m_failure;
    Totals m_totals;

    // What the next run may find on disk: one of these states (see checkLoaded()).
    std::vector<Candidate> m_acceptable;
    QString m_acceptableFrom; // which run announced them, for messages

    QStringList m_finalFigures;
    QStringList m_findings; // defects that do not stop the soak, reported at its end
};

QString describe(qint64 ms)
{
    return ms >= 60000 ? u"%1 min"_s.arg(double(ms) / 60000, 0, 'f', 1)
                       : u"%1 s"_s.arg(double(ms) / 1000, 0, 'f', 1);
}

qint64 statusKb(pid_t pid, const char* field)
{
    QFile status(u"/proc/%1/status"_s.arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray name(field);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

bool Soak::prepare()
{
    if (!m_tmp.isValid()) {
        setFailure(u"no temporary folder"_s);
        return false;
    }
    m_work = m_tmp.path();
    for (const QString& sub : {u"home/.local/share"_s, u"home/.config"_s, u"home/.cache"_s,
                               u"home/Downloads"_s, u"run"_s, u"exports"_s}) {
        QDir().mkpath(m_work + u'/' + sub);
    }
    QFile::setPermissions(m_work + u"/run"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Corpus::build(m_work + u"/corpus"_s, m_settings.sourceDir, m_settings.seed);
    return true;
}

QStringList Soak::childArguments(const Run& run) const
{
    QStringList args{u"--child"_s,
                     u"--work"_s,
                     m_work,
                     u"--seed"_s,
                     QString::number(run.seed),
                     u"--index"_s,
                     QString::number(run.index)};
    if (run.index == 0)
        args << u"--fresh"_s;
    if (run.end == Run::End::Quit)
        args << u"--seconds"_s << QString::number(run.seconds);
    if (run.end == Run::End::Verify)
        args << u"--verify"_s;
    return args;
}

QByteArrayList Soak::childEnvironment() const
{
    // A private home: the store, the downloads folder, the caches and the runtime folder all lie
    // in the run's temporary folder, whatever the real environment says.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = m_work + u"/home"_s;
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    env.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, m_work + u"/run"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
    env.insert(u"QT_LOGGING_RULES"_s, u"qt.qpa.*=false"_s);
    env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    env.remove(u"SESSION_MANAGER"_s);
    QByteArrayList out;
    for (const QString& entry : env.toStringList())
        out << QFile::encodeName(entry);
    return out;
}

void Soak::setFailure(const QString& reason)
{
    if (m_failure.isEmpty())
        m_failure = reason;
}

void Soak::forward(int index, const QByteArray& line)
{
    // Warnings that repeat are counted, not repeated: a run of an hour must not drown its log.
    qint64& seen = m_totals.stderrLines[line];
    if (++seen <= 3)
        std::fprintf(stderr, "  [run %d] %s\n", index, line.constData());
}

// What the next run must find on disk, after a run announced its states ("C n <fingerprint>") and
// the floors it reached ("S n"):
//
//  - A run that was killed (or ended any way other than a clean quit) may have left any state it
//    announced from its last reported floor on: its batches are taken at announced states only,
//    and the batch behind saved() number k was taken after saved() number k - 1, when the floor
//    was announced. So the store holds exactly one of the announced states numbered at or above
//    the last floor the run reported, never an older one, never a mixture, never anything else.
//    Before its first saved() the floor is state 0: what the run loaded.
//  - A run that quit cleanly ("X": the store flushed at quit) leaves exactly its last state.
//  - A run killed before it reported what it loaded changed nothing: the states before it still
//    stand.
void Soak::checkLoaded(Run& run, const QString& fingerprint)
{
    for (const Candidate& c : m_acceptable) {
        if (c.fingerprint == fingerprint) {
            run.candidates = {{0, fingerprint}};
            return;
        }
    }
    QString reason = u"run %1 found a store that run %2 never announced as possibly saved.\n"
                     "    found:        %3\n"_s.arg(run.index)
                         .arg(m_acceptableFrom, fingerprint);
    if (!m_acceptable.empty()) {
        const Candidate& first = m_acceptable.front();
        const Candidate& last = m_acceptable.back();
        reason += u"    floor (state %1): %2\n      differs in: %3\n"_s.arg(first.n).arg(
            first.fingerprint, StoreFingerprint::difference(first.fingerprint, fingerprint));
        reason += u"    last (state %1):  %2\n      differs in: %3"_s.arg(last.n).arg(
            last.fingerprint, StoreFingerprint::difference(last.fingerprint, fingerprint));
    }
    run.failure = reason;
}

void Soak::handle(Run& run, const QByteArray& line, qint64 atMs)
{
    const QByteArray rest = line.mid(2);
    switch (line.isEmpty() ? '?' : line[0]) {
    case 'B':
        run.began = true;
        break;
    case 'L':
        run.loaded = true;
        checkLoaded(run, QString::fromUtf8(rest));
        break;
    case 'W':
        run.windowsShown = true;
        break;
    case 'C': {
        const qsizetype space = rest.indexOf(' ');
        run.candidates.push_back({rest.left(space).toLongLong(), QString::fromUtf8(rest.mid(space + 1))});
        break;
    }
    case 'S': {
        const qint64 floor = rest.toLongLong();
        const auto keep = std::find_if(run.candidates.begin(), run.candidates.end(),
                                       [floor](const Candidate& c) { return c.n >= floor; });
        run.candidates.erase(run.candidates.begin(), keep);
        if (run.candidates.empty() || run.candidates.front().n != floor)
            run.failure = u"run %1 reported floor %2, a state it never announced"_s.arg(run.index).arg(floor);
        break;
    }
    case 'A':
        run.lastAction = QString::fromUtf8(rest);
        break;
    case 'K': {
        const QList<QByteArray> parts = rest.split(' ');
        run.actions = parts.value(0).toLongLong();
        run.counts.clear();
        for (const QByteArray& pair : parts.value(1).split(',')) {
            const qsizetype eq = pair.indexOf('=');
            if (eq > 0)
                run.counts[QString::fromUtf8(pair.left(eq))] = pair.mid(eq + 1).toLongLong();
        }
        break;
    }
    case 'Q': {
        const QList<QByteArray> parts = rest.split(' ');
        run.quiet.push_back({atMs, parts.value(0).toInt(), parts.value(1).toInt(),
                             parts.value(2).toLongLong(), parts.value(3).toLongLong(),
                             parts.value(4).toLongLong(), parts.value(5).toLongLong()});
        break;
    }
    case 'T':
        if (rest.startsWith("tour done"))
            run.tourDoneMs = atMs;
        break;
    case 'F':
        run.failure = u"run %1: "_s.arg(run.index) + QString::fromUtf8(rest);
        break;
    case 'X':
        run.quitCleanly = true;
        break;
    default:
        break;
    }
}

void Soak::supervise(Run& run)
{
    const QString reportPath = childReportPath(m_work, run.index);
    QFile::remove(reportPath);

    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        run.failure = u"no pipe"_s;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    const QByteArray program = QFile::encodeName(m_settings.program);
    QByteArrayList args{program};
    for (const QString& a : childArguments(run))
        args << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QByteArrayList envList = childEnvironment();
    std::vector<char*> envp;
    for (QByteArray& e : envList)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    // A process group of its own: whatever the program starts (the PDF checker) can be found,
    // and ended, after the program was killed.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        run.failure = u"could not start the child: %1"_s.arg(QString::fromLocal8Bit(std::strerror(spawned)));
        return;
    }

    QElapsedTimer clock;
    clock.start();
    QFile report(reportPath);
    QByteArray reportTail;
    QByteArray outTail;
    QByteArray errTail;
    qint64 lastLineMs = 0;
    qint64 lastSampleMs = -1000;
    qint64 signalledMs = -1;
    qint64 failureMs = -1;
    bool hung = false;
    int status = 0;

    const auto readReport = [&] {
        if (!report.isOpen() && !report.open(QIODevice::ReadOnly))
            return;
        reportTail += report.readAll();
        qsizetype nl;
        while ((nl = reportTail.indexOf('\n')) >= 0) {
            handle(run, reportTail.left(nl), clock.elapsed());
            reportTail.remove(0, nl + 1);
            lastLineMs = clock.elapsed();
        }
    };
    const auto drain = [&](int fd, QByteArray& tail, bool isErr) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return n == 0;
            tail.append(buffer, n);
            qsizetype nl;
            while ((nl = tail.indexOf('\n')) >= 0) {
                if (isErr)
                    forward(run.index, tail.left(nl));
                else
                    ++m_totals.stdoutLines;
                tail.remove(0, nl + 1);
            }
        }
    };
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);

    for (;;) {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        ::poll(fds, 2, 50);
        drain(out[0], outTail, false);
        drain(err[0], errTail, true);
        readReport();
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        const qint64 now = clock.elapsed();
        if (g_interrupted && signalledMs < 0) {
            run.failure = u"interrupted (signal %1)"_s.arg(int(g_interrupted));
            ::kill(-pid, SIGKILL);
            signalledMs = now;
        }
        if (now - lastSampleMs >= 1000) {
            lastSampleMs = now;
            const qint64 rss = statusKb(pid, "VmRSS:");
            if (rss > 0) {
                run.samples.push_back({now, rss});
                run.peakKb = std::max(run.peakKb, rss);
            }
        }
        const bool ends = run.end == Run::End::Kill || run.end == Run::End::Terminate;
        if (ends && signalledMs < 0 && now >= run.endAfterMs && run.failure.isEmpty()) {
            ::kill(pid, run.end == Run::End::Kill ? SIGKILL : SIGTERM);
            signalledMs = now;
        }
        if (!run.failure.isEmpty() && failureMs < 0)
            failureMs = now;
        if (failureMs >= 0 && signalledMs < 0 && now - failureMs > 10000) {
            ::kill(pid, SIGKILL); // a broken invariant the parent found; the child goes on otherwise
            signalledMs = now;
        }
        if (signalledMs >= 0 && run.end == Run::End::Terminate && now - signalledMs > QuitMs) {
            run.failure = u"run %1 did not quit within %2 of SIGTERM"_s.arg(run.index).arg(describe(QuitMs));
            ::kill(pid, SIGKILL);
        }
        if (!hung && now - lastLineMs > HangMs) {
            // No heartbeat: the program is stuck (a reader that never returns, a dead lock).
            hung = true;
            run.failure = u"run %1 stopped answering for %2 (seed %3) during the action \"%4\": hung; the "
                          "stacks of its threads are above"_s.arg(run.index)
                              .arg(describe(HangMs))
                              .arg(run.seed)
                              .arg(run.lastAction);
            printStacks(pid);
            ::kill(pid, SIGABRT);
        }
        if (hung && now - lastLineMs > HangMs + 30000)
            ::kill(pid, SIGKILL);
    }
    drain(out[0], outTail, false);
    drain(err[0], errTail, true);
    if (!errTail.isEmpty())
        forward(run.index, errTail);
    ::close(out[0]);
    ::close(err[0]);
    readReport();
    run.livedMs = clock.elapsed();
    run.status = status;
    endGroup(run, pid);

    const bool killedByUs =
        run.end == Run::End::Kill && signalledMs >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!run.failure.isEmpty())
        return;
    if (killedByUs)
        return;
    if (WIFSIGNALED(status)) {
        run.failure = u"run %1 died of signal %2 (%3) after %4 (seed %5)"_s.arg(run.index)
                          .arg(WTERMSIG(status))
                          .arg(QString::fromLatin1(strsignal(WTERMSIG(status))))
                          .arg(describe(run.livedMs))
                          .arg(run.seed);
        // SIGTERM before the program had installed its handler ends it as the default action does.
        if (run.end == Run::End::Terminate && WTERMSIG(status) == SIGTERM && !run.began)
            run.failure.clear();
        return;
    }
    if (run.end == Run::End::Terminate && signalledMs >= 0 && WEXITSTATUS(status) == 128 + SIGTERM) {
        // The signal watcher's way out when the event loop could not answer in time: the writer
        // saved what it had been handed, as after a kill.
        run.endedByWatchdog = true;
        return;
    }
    if (WEXITSTATUS(status) != 0) {
        run.failure =
            u"run %1 exited with code %2 after %3 (seed %4; a sanitizer report is above)"_s.arg(run.index)
                .arg(WEXITSTATUS(status))
                .arg(describe(run.livedMs))
                .arg(run.seed);
        return;
    }
    if (!run.quitCleanly)
        run.failure = u"run %1 exited without flushing its store"_s.arg(run.index);
}

// What the run started must end with it. A process of its group still there once the run has
// ended (the PDF checker, orphaned when the program was killed) gets the time the program would
// have given it (its time limit) and is then a finding: it would have gone on alone.
void Soak::endGroup(const Run& run, pid_t group)
{
    reapStrays();
    QElapsedTimer waited;
    waited.start();
    QStringList left = groupMembers(group);
    while (!left.isEmpty() && waited.elapsed() < 15000 && !g_interrupted) {
        ::usleep(200000);
        reapStrays();
        left = groupMembers(group);
    }
    if (left.isEmpty())
        return;
    for (const QString& member : left) {
        m_findings << u"run %1 (seed %2) left a process that outlived it by %3 s and was still at work: %4"_s
                          .arg(run.index)
                          .arg(run.seed)
                          .arg(waited.elapsed() / 1000)
                          .arg(member);
    }
    ::kill(-group, SIGKILL);
    ::usleep(100000);
    reapStrays();
}

void Soak::afterRun(const Run& run)
{
    for (const auto& [name, count] : run.counts)
        m_totals.counts[name] += count;
    m_totals.actions += run.actions;
    m_totals.peakKb = std::max(m_totals.peakKb, run.peakKb);
    for (const Quiet& q : run.quiet) {
        m_totals.maxThreads = std::max(m_totals.maxThreads, q.threads);
        m_totals.maxFds = std::max(m_totals.maxFds, q.fds);
    }
    if (run.index > 0 && run.loaded && run.windowsShown)
        ++m_totals.restartsChecked;
    if (run.end == Run::End::Kill && run.began)
        ++m_totals.kills;
    if (run.end == Run::End::Terminate && run.quitCleanly)
        ++m_totals.terminations;
    if (run.endedByWatchdog)
        ++m_totals.watchdogExits;

    QString how;
    switch (run.end) {
    case Run::End::Kill:
        how = u"SIGKILL after %1"_s.arg(describe(run.endAfterMs));
        break;
    case Run::End::Terminate:
        how = u"SIGTERM after %1"_s.arg(describe(run.endAfterMs));
        break;
    case Run::End::Quit:
        how = u"quit through the menu after %1"_s.arg(describe(run.seconds * 1000));
        break;
    case Run::End::Verify:
        how = u"check only"_s;
        break;
    }
    say(u"  run %1 (seed %2): %3; %4 actions; %5; peak %6 MB"_s.arg(run.index)
            .arg(run.seed)
            .arg(how)
            .arg(run.actions)
            .arg(!run.loaded        ? u"ended before it had read the store"_s
                 : run.windowsShown ? u"store as announced, every window shows it"_s
                                    : u"store as announced"_s)
            .arg(double(run.peakKb) / 1024, 0, 'f', 1));

    // What the next run may find.
    if (!run.loaded)
        return;
    m_acceptableFrom = QString::number(run.index);
    if (run.quitCleanly)
        m_acceptable = {run.candidates.back()};
    else
        m_acceptable = run.candidates;
}

// Memory, threads and descriptors of the long last run, which is never killed: after a warm-up in
// which it did everything once (its first actions fill it up and then do one of each kind) and
// which lasts at least a third of its life, its resident memory must stay within 10 % of the highest it
// reached in the warm-up, and its threads and descriptors within a few of their warm-up maxima.
void Soak::judgeFinalRun(const Run& run)
{
    const qint64 life = run.seconds * 1000;
    const qint64 warmUp = std::max(life / 3, run.tourDoneMs);
    qint64 warmPeak = 0;
    qint64 atWarmEnd = 0;
    std::vector<qint64> tail;
    for (const Sample& s : run.samples) {
        if (s.atMs <= warmUp) {
            warmPeak = std::max(warmPeak, s.rssKb);
            atWarmEnd = s.rssKb;
        } else if (s.atMs <= life) {
            tail.push_back(s.rssKb);
        }
    }
    int warmThreads = 0, warmFds = 0, laterThreads = 0, laterFds = 0;
    qint64 undoAtWarmEnd = 0, undoAtEnd = 0;
    const Quiet* heapAtWarmEnd = nullptr;
    const Quiet* heapAtEnd = nullptr;
    for (const Quiet& q : run.quiet) {
        (q.atMs <= warmUp ? undoAtWarmEnd : undoAtEnd) = q.undoSteps;
        (q.atMs <= warmUp ? heapAtWarmEnd : heapAtEnd) = &q;
        if (q.atMs <= warmUp) {
            warmThreads = std::max(warmThreads, q.threads);
            warmFds = std::max(warmFds, q.fds);
        } else {
            laterThreads = std::max(laterThreads, q.threads);
            laterFds = std::max(laterFds, q.fds);
        }
    }
    // The end of the run: the median of its last five samples, before it quit.
    if (tail.size() > 5)
        tail.erase(tail.begin(), tail.end() - 5);
    std::sort(tail.begin(), tail.end());
    const qint64 finalKb = tail.empty() ? 0 : tail[tail.size() / 2];
    const double growth = warmPeak > 0 ? double(finalKb - warmPeak) / double(warmPeak) : 0;

    m_finalFigures
        << u"memory of the last run (%1, warm-up %2): %3 MB at the end of the warm-up, warm-up peak %4 MB, "
           "peak %5 MB, final %6 MB (%7%8 % against the warm-up peak)%9"_s.arg(describe(life))
               .arg(describe(warmUp))
               .arg(double(atWarmEnd) / 1024, 0, 'f', 1)
               .arg(double(warmPeak) / 1024, 0, 'f', 1)
               .arg(double(run.peakKb) / 1024, 0, 'f', 1)
               .arg(double(finalKb) / 1024, 0, 'f', 1)
               .arg(growth >= 0 ? u"+"_s : QString())
               .arg(growth * 100, 0, 'f', 1)
               .arg(Sanitized ? u"; not judged under AddressSanitizer"_s : QString());
    QStringList curve;
    for (size_t i = 0; i < run.samples.size(); i += std::max<size_t>(1, run.samples.size() / 12))
        curve << u"%1 s %2"_s.arg(run.samples[i].atMs / 1000)
                     .arg(double(run.samples[i].rssKb) / 1024, 0, 'f', 0);
    m_finalFigures << u"resident memory of the last run over time (MB): "_s + curve.join(u", "_s);
    if (heapAtWarmEnd && heapAtEnd)
        m_finalFigures
            << u"heap of the last run: %1 MB in use and %2 MB free at the end of the warm-up, %3 MB in use "
               "and %4 MB free at the end"_s.arg(double(heapAtWarmEnd->heapInUseKb) / 1024, 0, 'f', 1)
                   .arg(double(heapAtWarmEnd->heapFreeKb) / 1024, 0, 'f', 1)
                   .arg(double(heapAtEnd->heapInUseKb) / 1024, 0, 'f', 1)
                   .arg(double(heapAtEnd->heapFreeKb) / 1024, 0, 'f', 1);
    m_finalFigures << u"undo steps kept by the open editors: %1 at the end of the warm-up, %2 at the end"_s
                          .arg(undoAtWarmEnd)
                          .arg(undoAtEnd);
    m_finalFigures
        << u"threads of the last run: warm-up max %1, later max %2; descriptors: warm-up max %3, later max %4"_s
               .arg(warmThreads)
               .arg(laterThreads)
               .arg(warmFds)
               .arg(laterFds);
    // A last run shorter than a minute, or that spent most of its life warming up (a loaded
    // machine, a short soak), cannot say whether memory grows: its figures are shown, not judged.
    if (life < 60000 || run.tourDoneMs < 0 || run.tourDoneMs > life / 2 || tail.size() < 3 ||
        warmThreads == 0) {
        m_finalFigures << u"memory, threads and descriptors not judged: the last run, or its warm-up, %1"_s
                              .arg(life < 60000         ? u"is shorter than a minute"_s
                                   : run.tourDoneMs < 0 ? u"did not finish"_s
                                                        : u"took %1"_s.arg(describe(run.tourDoneMs)));
        return;
    }
    if (!Sanitized && growth >= MaxGrowth)
        setFailure(u"resident memory grew by %1 % after the warm-up (seed %2)"_s.arg(growth * 100, 0, 'f', 1)
                       .arg(m_settings.seed));
    if (laterThreads > warmThreads + ThreadSlack)
        setFailure(u"threads grew from %1 to %2 after the warm-up"_s.arg(warmThreads).arg(laterThreads));
    if (laterFds > warmFds + DescriptorSlack)
        setFailure(u"file descriptors grew from %1 to %2 after the warm-up"_s.arg(warmFds).arg(laterFds));
}

void Soak::summary()
{
    say(u"soak summary (seed %1; replay with SOAK_SEED=%1 SOAK_SECONDS=%2)"_s.arg(m_settings.seed)
            .arg(m_settings.seconds));
    QStringList kinds;
    for (const auto& [name, count] : m_totals.counts)
        kinds << name + u' ' + QString::number(count);
    say(u"  actions performed: %1 (%2)"_s.arg(m_totals.actions).arg(kinds.join(u", "_s)));
    say(u"  kills survived: %1 SIGKILL, %2 SIGTERM with a clean quit, %3 SIGTERM ended by the signal watcher"_s
            .arg(m_totals.kills)
            .arg(m_totals.terminations)
            .arg(m_totals.watchdogExits));
    say(u"  restarts checked: %1 (the store as announced before the end, every window showing it)"_s.arg(
        m_totals.restartsChecked));
    say(u"  peak resident memory of any run: %1 MB; threads at most %2, descriptors at most %3"_s
            .arg(double(m_totals.peakKb) / 1024, 0, 'f', 1)
            .arg(m_totals.maxThreads)
            .arg(m_totals.maxFds));
    for (const QString& line : m_finalFigures)
        say(u"  "_s + line);
    say(u"  program's diagnostic lines on standard output: %1"_s.arg(m_totals.stdoutLines));
    qint64 repeated = 0;
    for (const auto& [line, count] : m_totals.stderrLines)
        repeated += std::max<qint64>(0, count - 3);
    if (repeated > 0)
        say(u"  repeated warnings not shown: %1"_s.arg(repeated));
    for (const QString& finding : m_findings)
        say(u"  finding: "_s + finding);
    if (m_failure.isEmpty() && !m_findings.isEmpty())
        m_failure = u"%1 finding(s), listed above"_s.arg(m_findings.size());
    if (m_failure.isEmpty()) {
        say(u"soak: PASS"_s);
    } else {
        m_tmp.setAutoRemove(false);
        say(u"soak: FAIL: "_s + m_failure);
        say(u"  the run's folder (store, reports, corpus) is kept in "_s + m_work);
    }
}

int Soak::run()
{
    // Processes the program leaves behind when it is killed come to this one, which reaps them.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction interrupt = {};
    interrupt.sa_handler = onInterrupt;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signalNumber, &interrupt, nullptr);

    say(u"soak: seed %1 (replay with SOAK_SEED=%1), %2 s%3"_s.arg(m_settings.seed)
            .arg(m_settings.seconds)
            .arg(Sanitized ? u", under AddressSanitizer"_s : QString()));
    if (!prepare()) {
        summary();
        return 1;
    }
    const PrefStore empty;
    m_acceptable = {{0, StoreFingerprint::of(empty)}};
    m_acceptableFrom = u"(none: a new store is empty)"_s;

    const qint64 totalMs = m_settings.seconds * 1000;
    // The last run is never killed: memory, threads and descriptors are judged on it.
    const qint64 finalMs = totalMs <= 30000 ? totalMs : std::clamp<qint64>(totalMs / 2, 30000, 900000);
    QElapsedTimer clock;
    clock.start();
    int index = 0;
    for (bool last = false; !last && m_failure.isEmpty() && !g_interrupted; ++index) {
        Run run;
        run.index = index;
        run.seed = childSeed(m_settings.seed, index);
        const qint64 left = totalMs - clock.elapsed();
        last = left <= finalMs;
        if (last) {
            run.end = Run::End::Quit;
            run.seconds = std::max<qint64>(5, left / 1000);
        } else {
            run.end = chance(m_rng, 85) ? Run::End::Kill : Run::End::Terminate;
            // Many ends come during start-up or the first writes; others after a long stretch.
            const qsizetype roll = below(m_rng, 100);
            qint64 after = roll < 25   ? between(m_rng, 0, 2500)
                           : roll < 75 ? between(m_rng, 2500, 20000)
                                       : between(m_rng, 20000, 60000);
            run.endAfterMs = std::clamp<qint64>(after, 0, std::max<qint64>(0, left - finalMs));
        }
        supervise(run);
        afterRun(run);
        if (!run.failure.isEmpty()) {
            setFailure(run.failure);
            break;
        }
        if (last)
            judgeFinalRun(run);
    }
    if (m_failure.isEmpty() && g_interrupted)
        setFailure(u"interrupted"_s);
    if (m_failure.isEmpty()) {
        // After the clean quit: exactly the last state, in every window.
        Run verify;
        verify.index = index;
        verify.seed = childSeed(m_settings.seed, index);
        verify.end = Run::End::Verify;
        supervise(verify);
        afterRun(verify);
        if (!verify.failure.isEmpty())
            setFailure(verify.failure);
        else if (!verify.windowsShown)
            setFailure(u"the check after the last run did not finish"_s);
    }
    summary();
    return m_failure.isEmpty() ? 0 : 1;
}

} // namespace

int runSoakParent(const SoakSettings& settings)
{
    Soak soak(settings);
    return soak.run();
}
