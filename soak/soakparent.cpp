#include "soakparent.h"

#include "corpus.h"
#include "soakchild.h"
#include "soakrandom.h"
#include "storefingerprint.h"

#include "support/courier.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator64>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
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

// Reaps what ended among the processes of a run's group that this one adopted (see
// PR_SET_CHILD_SUBREAPER): only that group's, never the other computer's run, which this process
// still waits for by its id.
void reapStrays(pid_t group)
{
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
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

// An entry a run wrote: its line, and the first state it announced that holds it.
struct Entry
{
    qint64 firstState;
    QString line;
};

struct Run
{
    enum class End { Kill, Terminate, Quit, Verify };

    int lane = 0; // which computer (always 0 with one)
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

    // The two-computer mode.
    bool settle = false;        // Verify: reads the folder whenever told, answers, quits when told
    qint64 lastAnnounced = 0;   // the last state announced ("C n")
    std::vector<Entry> entries; // in the order written
    int settled = 0;            // answers to "settle"
    QString settledFingerprint; // the store after the last one
    QString settledLog;         // its log
    QString syncState;          // the sync's state and warnings after it
};

// One computer of the soak: its private home and reports, and what its next run may find.
struct Lane
{
    QString name;           // "desk" or "laptop"; empty with one computer
    QString work;           // home/, run/, corpus/, exports/, tree/ and the reports
    QString folder;         // its view of the synced folder (the two-computer mode)
    quint64 seed = 0;       // its runs' seeds come from it
    QRandomGenerator64 rng; // when its runs end
    int runs = 0;
    bool done = false;
    // What the next run may find on disk: one of these states (see checkLoaded()).
    std::vector<Candidate> acceptable;
    QString acceptableFrom; // which run announced them, for messages
    // Entries of the last run that read the store, not yet known to be in it (checkLoaded()).
    std::vector<Entry> pending;
    // Every entry written (a line may be written more than once), and those announced saved.
    std::map<QString, qint64> written;
    std::map<QString, qint64> saved;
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
    {
    }
    int run();

private:
    // A child process while it runs: its pipes, its report and the parent's clocks of it.
    struct Watched
    {
        Run* run = nullptr;
        pid_t pid = 0;
        int out = -1;
        int err = -1;
        int in = -1; // its standard input (a settling run), else -1
        QFile report;
        QByteArray reportTail, outTail, errTail;
        QElapsedTimer clock;
        qint64 lastLineMs = 0;
        qint64 lastSampleMs = -1000;
        qint64 signalledMs = -1;
        qint64 failureMs = -1;
        bool hung = false;
        int status = 0;
        bool done = false;
    };

    bool prepare();
    void prepareLane(Lane& lane);
    void supervise(Run& run);
    std::unique_ptr<Watched> spawn(Run& run);
    void look(Watched& w);
    void drain(Watched& w, bool last);
    void conclude(Watched& w);
    void send(Watched& w, const QByteArray& command);
    void handle(Run& run, const QByteArray& line, qint64 atMs);
    void checkLoaded(Run& run, const QString& fingerprint);
    void forward(const Run& run, const QByteArray& line);
    void endGroup(const Run& run, pid_t group);
    void afterRun(const Run& run);
    void judgeFinalRun(const Run& run);
    void summary();
    QStringList childArguments(const Run& run) const;
    QByteArrayList childEnvironment(const Lane& lane) const;
    void setFailure(const QString& reason);
    QString runName(const Run& run) const;

    Run nextRun(Lane& lane, qint64 leftMs, qint64 finalMs);
    void runOneComputer();
    void runTwoComputers();
    void carry();
    void settle();
    QByteArray folderState() const;
    void judgeTwoComputers(const std::vector<Run>& runs);

    SoakSettings m_settings;
    QTemporaryDir m_tmp{QDir::tempPath() + u"/ostrelin-soak-XXXXXX"_s};
    QString m_work;
    QString m_failure;
    Totals m_totals;
    std::vector<Lane> m_lanes; // one computer, or the desk and the laptop
    std::unique_ptr<Courier> m_courier;
    const qint64 m_clockFrom = QDateTime::currentMSecsSinceEpoch(); // the computers' clocks follow it
    QElapsedTimer m_sinceCarried;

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
    if (m_settings.mode == SoakSettings::Mode::OneComputer) {
        m_lanes.emplace_back();
        m_lanes.back().work = m_work;
        m_lanes.back().seed = m_settings.seed;
    } else {
        // Two computers, each with a home of its own; one synced folder they share, or one each
        // and the courier carrying files between them as sync engines do.
        const bool courier = m_settings.mode == SoakSettings::Mode::Courier;
        for (const QString& name : {u"desk"_s, u"laptop"_s}) {
            Lane lane;
            lane.name = name;
            lane.work = m_work + u'/' + name;
            lane.folder = m_work + (courier ? u"/synced-"_s + name : u"/synced"_s);
            lane.seed = childSeed(m_settings.seed, -1 - int(m_lanes.size()));
            QDir().mkpath(lane.folder);
            m_lanes.push_back(lane);
        }
        if (courier)
            m_courier = std::make_unique<Courier>(QStringList{m_lanes[0].folder, m_lanes[1].folder},
                                                  childSeed(m_settings.seed, -2));
    }
    for (Lane& lane : m_lanes) {
        lane.rng.seed(lane.seed);
        prepareLane(lane);
    }
    return true;
}

void Soak::prepareLane(Lane& lane)
{
    for (const QString& sub : {u"home/.local/share"_s, u"home/.config"_s, u"home/.cache"_s,
                               u"home/Downloads"_s, u"run"_s, u"exports"_s}) {
        QDir().mkpath(lane.work + u'/' + sub);
    }
    QFile::setPermissions(lane.work + u"/run"_s,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Corpus::build(lane.work + u"/corpus"_s, m_settings.sourceDir, m_settings.seed);
    const PrefStore empty;
    lane.acceptable = {{0, StoreFingerprint::of(empty)}};
    lane.acceptableFrom = u"(none: a new store is empty)"_s;
}

QString Soak::runName(const Run& run) const
{
    const QString& lane = m_lanes[size_t(run.lane)].name;
    const QString name = u"run "_s + QString::number(run.index);
    return lane.isEmpty() ? name : lane + u' ' + name;
}

QStringList Soak::childArguments(const Run& run) const
{
    const Lane& lane = m_lanes[size_t(run.lane)];
    QStringList args{u"--child"_s,
                     u"--work"_s,
                     lane.work,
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
    if (!lane.folder.isEmpty())
        args << u"--sync"_s << lane.folder << u"--computer"_s << QString::number(run.lane)
             << u"--clock-from"_s << QString::number(m_clockFrom);
    if (run.settle)
        args << u"--settle"_s;
    return args;
}

QByteArrayList Soak::childEnvironment(const Lane& lane) const
{
    // A private home: the store, the downloads folder, the caches and the runtime folder all lie
    // in the run's temporary folder, whatever the real environment says.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString home = lane.work + u"/home"_s;
    env.insert(u"HOME"_s, home);
    env.insert(u"XDG_DATA_HOME"_s, home + u"/.local/share"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home + u"/.config"_s);
    env.insert(u"XDG_CACHE_HOME"_s, home + u"/.cache"_s);
    env.insert(u"XDG_STATE_HOME"_s, home + u"/.local/state"_s);
    env.insert(u"XDG_RUNTIME_DIR"_s, lane.work + u"/run"_s);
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

void Soak::forward(const Run& run, const QByteArray& line)
{
    // Warnings that repeat are counted, not repeated: a run of an hour must not drown its log.
    qint64& seen = m_totals.stderrLines[line];
    if (++seen <= 3)
        std::fprintf(stderr, "  [%s] %s\n", runName(run).toUtf8().constData(), line.constData());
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
    Lane& lane = m_lanes[size_t(run.lane)];
    for (const Candidate& c : lane.acceptable) {
        if (c.fingerprint == fingerprint) {
            run.candidates = {{0, fingerprint}};
            // The entries of the run before that the state found holds are in the store: saved.
            // (No action removes an entry when two computers share the diary, so the states that
            // hold an entry are all the states from the first that does.)
            for (const Entry& e : lane.pending) {
                if (e.firstState <= c.n)
                    ++lane.saved[e.line];
            }
            lane.pending.clear();
            return;
        }
    }
    QString reason = u"%1 found a store that run %2 never announced as possibly saved.\n"
                     "    found:        %3\n"_s.arg(runName(run), lane.acceptableFrom, fingerprint);
    if (!lane.acceptable.empty()) {
        const Candidate& first = lane.acceptable.front();
        const Candidate& last = lane.acceptable.back();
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
        run.lastAnnounced = rest.left(space).toLongLong();
        run.candidates.push_back({run.lastAnnounced, QString::fromUtf8(rest.mid(space + 1))});
        break;
    }
    case 'E':
        // Written just now: the next state announced is the first that holds it.
        run.entries.push_back({run.lastAnnounced + 1, QString::fromUtf8(rest)});
        break;
    case 'R':
        ++run.settled;
        run.settledFingerprint = QString::fromUtf8(rest);
        break;
    case 'G':
        run.settledLog = QString::fromUtf8(QByteArray::fromBase64(rest));
        break;
    case 'Y':
        run.syncState = QString::fromUtf8(rest);
        break;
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
        run.failure = runName(run) + u": "_s + QString::fromUtf8(rest);
        break;
    case 'X':
        run.quitCleanly = true;
        break;
    default:
        break;
    }
}

std::unique_ptr<Soak::Watched> Soak::spawn(Run& run)
{
    const Lane& lane = m_lanes[size_t(run.lane)];
    const QString reportPath = childReportPath(lane.work, run.index);
    QFile::remove(reportPath);

    auto w = std::make_unique<Watched>();
    w->run = &run;
    w->done = true;
    int out[2];
    int err[2];
    int in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
        (run.settle && ::pipe2(in, O_CLOEXEC) != 0)) {
        run.failure = u"no pipe"_s;
        return w;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    if (run.settle)
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    const QByteArray program = QFile::encodeName(m_settings.program);
    QByteArrayList args{program};
    for (const QString& a : childArguments(run))
        args << QFile::encodeName(a);
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    QByteArrayList envList = childEnvironment(lane);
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
    const int spawned =
        posix_spawn(&w->pid, program.constData(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (in[0] >= 0)
        ::close(in[0]);
    if (spawned != 0) {
        ::close(out[0]);
        ::close(err[0]);
        if (in[1] >= 0)
            ::close(in[1]);
        run.failure = u"could not start the child: %1"_s.arg(QString::fromLocal8Bit(std::strerror(spawned)));
        return w;
    }
    w->done = false;
    w->out = out[0];
    w->err = err[0];
    w->in = in[1];
    w->report.setFileName(reportPath);
    w->clock.start();
    ::fcntl(w->out, F_SETFL, O_NONBLOCK);
    ::fcntl(w->err, F_SETFL, O_NONBLOCK);
    return w;
}

void Soak::send(Watched& w, const QByteArray& command)
{
    if (w.in < 0)
        return;
    const QByteArray line = command + '\n';
    if (::write(w.in, line.constData(), size_t(line.size())) != line.size())
        w.run->failure = runName(*w.run) + u" took no command"_s;
}

// What the child said since the last look: its report's lines, its standard output (counted) and
// its standard error (forwarded).
void Soak::drain(Watched& w, bool last)
{
    Run& run = *w.run;
    const auto pipe = [&](int fd, QByteArray& tail, bool isErr) {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0)
                return;
            tail.append(buffer, n);
            qsizetype nl;
            while ((nl = tail.indexOf('\n')) >= 0) {
                if (isErr)
                    forward(run, tail.left(nl));
                else
                    ++m_totals.stdoutLines;
                tail.remove(0, nl + 1);
            }
        }
    };
    pipe(w.out, w.outTail, false);
    pipe(w.err, w.errTail, true);
    if (last && !w.errTail.isEmpty())
        forward(run, w.errTail);
    if (!w.report.isOpen() && !w.report.open(QIODevice::ReadOnly))
        return;
    w.reportTail += w.report.readAll();
    qsizetype nl;
    while ((nl = w.reportTail.indexOf('\n')) >= 0) {
        handle(run, w.reportTail.left(nl), w.clock.elapsed());
        w.reportTail.remove(0, nl + 1);
        w.lastLineMs = w.clock.elapsed();
    }
}

// One look at a running child: what it said, whether it ended, its memory, the signal its run
// ends with when that is due, and whether it still answers.
void Soak::look(Watched& w)
{
    if (w.done)
        return;
    Run& run = *w.run;
    drain(w, false);
    const pid_t ended = ::waitpid(w.pid, &w.status, WNOHANG);
    if (ended == w.pid || (ended < 0 && errno == ECHILD)) {
        w.done = true;
        return;
    }
    const pid_t pid = w.pid;
    const qint64 now = w.clock.elapsed();
    if (g_interrupted && w.signalledMs < 0) {
        run.failure = u"interrupted (signal %1)"_s.arg(int(g_interrupted));
        ::kill(-pid, SIGKILL);
        w.signalledMs = now;
    }
    if (now - w.lastSampleMs >= 1000) {
        w.lastSampleMs = now;
        const qint64 rss = statusKb(pid, "VmRSS:");
        if (rss > 0) {
            run.samples.push_back({now, rss});
            run.peakKb = std::max(run.peakKb, rss);
        }
    }
    const bool ends = run.end == Run::End::Kill || run.end == Run::End::Terminate;
    if (ends && w.signalledMs < 0 && now >= run.endAfterMs && run.failure.isEmpty()) {
        ::kill(pid, run.end == Run::End::Kill ? SIGKILL : SIGTERM);
        w.signalledMs = now;
    }
    if (!run.failure.isEmpty() && w.failureMs < 0)
        w.failureMs = now;
    if (w.failureMs >= 0 && w.signalledMs < 0 && now - w.failureMs > 10000) {
        ::kill(pid, SIGKILL); // a broken invariant the parent found; the child goes on otherwise
        w.signalledMs = now;
    }
    if (w.signalledMs >= 0 && run.end == Run::End::Terminate && now - w.signalledMs > QuitMs) {
        run.failure = u"%1 did not quit within %2 of SIGTERM"_s.arg(runName(run), describe(QuitMs));
        ::kill(pid, SIGKILL);
    }
    // A settling run waits for the parent's next command: its silence is the parent's.
    if (!w.hung && now - w.lastLineMs > HangMs && !(run.settle && run.windowsShown)) {
        // No heartbeat: the program is stuck (a reader that never returns, a dead lock).
        w.hung = true;
        run.failure = u"%1 stopped answering for %2 (seed %3) during the action \"%4\": hung; the "
                      "stacks of its threads are above"_s.arg(runName(run), describe(HangMs))
                          .arg(run.seed)
                          .arg(run.lastAction);
        printStacks(pid);
        ::kill(pid, SIGABRT);
    }
    if (w.hung && now - w.lastLineMs > HangMs + 30000)
        ::kill(pid, SIGKILL);
}

// After the child ended: the rest of what it said, its process group, and whether it ended as its
// run was to end.
void Soak::conclude(Watched& w)
{
    Run& run = *w.run;
    if (w.pid == 0)
        return; // never started; the run says why
    drain(w, true);
    ::close(w.out);
    ::close(w.err);
    if (w.in >= 0)
        ::close(w.in);
    run.livedMs = w.clock.elapsed();
    run.status = w.status;
    endGroup(run, w.pid);

    const int status = w.status;
    const bool killedByUs =
        run.end == Run::End::Kill && w.signalledMs >= 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    if (!run.failure.isEmpty())
        return;
    if (killedByUs)
        return;
    if (WIFSIGNALED(status)) {
        run.failure = u"%1 died of signal %2 (%3) after %4 (seed %5)"_s.arg(runName(run))
                          .arg(WTERMSIG(status))
                          .arg(QString::fromLatin1(strsignal(WTERMSIG(status))))
                          .arg(describe(run.livedMs))
                          .arg(run.seed);
        // SIGTERM before the program had installed its handler ends it as the default action does.
        if (run.end == Run::End::Terminate && WTERMSIG(status) == SIGTERM && !run.began)
            run.failure.clear();
        return;
    }
    if (run.end == Run::End::Terminate && w.signalledMs >= 0 && WEXITSTATUS(status) == 128 + SIGTERM) {
        // The signal watcher's way out when the event loop could not answer in time: the writer
        // saved what it had been handed, as after a kill.
        run.endedByWatchdog = true;
        return;
    }
    if (WEXITSTATUS(status) != 0) {
        run.failure =
            u"%1 exited with code %2 after %3 (seed %4; a sanitizer report is above)"_s.arg(runName(run))
                .arg(WEXITSTATUS(status))
                .arg(describe(run.livedMs))
                .arg(run.seed);
        return;
    }
    if (!run.quitCleanly)
        run.failure = u"%1 exited without flushing its store"_s.arg(runName(run));
}

void Soak::supervise(Run& run)
{
    const std::unique_ptr<Watched> w = spawn(run);
    while (!w->done) {
        pollfd fds[2] = {{w->out, POLLIN, 0}, {w->err, POLLIN, 0}};
        ::poll(fds, 2, 50);
        look(*w);
    }
    conclude(*w);
}

// What the run started must end with it. A process of its group still there once the run has
// ended (the PDF checker, orphaned when the program was killed) gets the time the program would
// have given it (its time limit) and is then a finding: it would have gone on alone.
void Soak::endGroup(const Run& run, pid_t group)
{
    reapStrays(group);
    QElapsedTimer waited;
    waited.start();
    QStringList left = groupMembers(group);
    while (!left.isEmpty() && waited.elapsed() < 15000 && !g_interrupted) {
        ::usleep(200000);
        reapStrays(group);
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
    reapStrays(group);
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
    say(u"  %1 (seed %2): %3; %4 actions; %5; peak %6 MB"_s.arg(runName(run))
            .arg(run.seed)
            .arg(how)
            .arg(run.actions)
            .arg(!run.loaded        ? u"ended before it had read the store"_s
                 : run.windowsShown ? u"store as announced, every window shows it"_s
                                    : u"store as announced"_s)
            .arg(double(run.peakKb) / 1024, 0, 'f', 1));

    // What the next run may find.
    Lane& lane = m_lanes[size_t(run.lane)];
    for (const Entry& e : run.entries)
        ++lane.written[e.line];
    if (!run.loaded)
        return;
    lane.acceptableFrom = QString::number(run.index);
    if (run.quitCleanly)
        lane.acceptable = {run.candidates.back()};
    else
        lane.acceptable = run.candidates;
    // Which of its entries the store holds, the next run's start tells.
    lane.pending = run.entries;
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
    const QString mode = m_settings.mode == SoakSettings::Mode::OneComputer    ? QString()
                         : m_settings.mode == SoakSettings::Mode::SharedFolder ? u" SOAK_MODE=sync"_s
                                                                               : u" SOAK_MODE=sync-courier"_s;
    say(u"soak summary (seed %1; replay with SOAK_SEED=%1 SOAK_SECONDS=%2%3)"_s.arg(m_settings.seed)
            .arg(m_settings.seconds)
            .arg(mode));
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

// The next run of a computer: killed or terminated at a random moment, or, once no more than
// `finalMs` is left, its last run, which quits through the menu when the time is up.
Run Soak::nextRun(Lane& lane, qint64 leftMs, qint64 finalMs)
{
    Run run;
    run.lane = int(&lane - m_lanes.data());
    run.index = lane.runs++;
    run.seed = childSeed(lane.seed, run.index);
    if (leftMs <= finalMs) {
        run.end = Run::End::Quit;
        run.seconds = std::max<qint64>(5, leftMs / 1000);
        return run;
    }
    run.end = chance(lane.rng, 85) ? Run::End::Kill : Run::End::Terminate;
    // Many ends come during start-up or the first writes; others after a long stretch.
    const qsizetype roll = below(lane.rng, 100);
    qint64 after = roll < 25   ? between(lane.rng, 0, 2500)
                   : roll < 75 ? between(lane.rng, 2500, 20000)
                               : between(lane.rng, 20000, 60000);
    run.endAfterMs = std::clamp<qint64>(after, 0, std::max<qint64>(0, leftMs - finalMs));
    return run;
}

void Soak::runOneComputer()
{
    const qint64 totalMs = m_settings.seconds * 1000;
    // The last run is never killed: memory, threads and descriptors are judged on it.
    const qint64 finalMs = totalMs <= 30000 ? totalMs : std::clamp<qint64>(totalMs / 2, 30000, 900000);
    QElapsedTimer clock;
    clock.start();
    Lane& lane = m_lanes.front();
    for (bool last = false; !last && m_failure.isEmpty() && !g_interrupted;) {
        Run run = nextRun(lane, totalMs - clock.elapsed(), finalMs);
        last = run.end == Run::End::Quit;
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
        verify.index = lane.runs;
        verify.seed = childSeed(lane.seed, verify.index);
        verify.end = Run::End::Verify;
        supervise(verify);
        afterRun(verify);
        if (!verify.failure.isEmpty())
            setFailure(verify.failure);
        else if (!verify.windowsShown)
            setFailure(u"the check after the last run did not finish"_s);
    }
}

// The courier's part, now and then: what changed in either folder is carried a few steps further.
void Soak::carry()
{
    if (!m_courier || (m_sinceCarried.isValid() && m_sinceCarried.elapsed() < 200))
        return;
    m_sinceCarried.start();
    m_courier->collect();
    for (int i = 0; i < 12 && m_courier->step(); ++i) {
    }
}

// Both computers at once, each killed, terminated and started again on its own schedule while the
// other goes on; both end with a run that quits through the menu. Then settle().
void Soak::runTwoComputers()
{
    const qint64 totalMs = m_settings.seconds * 1000;
    // Most of the time goes to runs that end at random; memory is not judged in this mode.
    const qint64 finalMs = std::clamp<qint64>(totalMs / 6, std::min<qint64>(totalMs, 10000), 60000);
    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Run>> runs(m_lanes.size());
    std::vector<std::unique_ptr<Watched>> watched(m_lanes.size());
    const auto begin = [&](size_t k) {
        runs[k] = std::make_unique<Run>(nextRun(m_lanes[k], totalMs - clock.elapsed(), finalMs));
        watched[k] = spawn(*runs[k]);
    };
    for (size_t k = 0; k < m_lanes.size(); ++k)
        begin(k);
    bool stopping = false;
    for (;;) {
        std::vector<pollfd> fds;
        for (const auto& w : watched) {
            if (w && !w->done) {
                fds.push_back({w->out, POLLIN, 0});
                fds.push_back({w->err, POLLIN, 0});
            }
        }
        if (fds.empty())
            break;
        ::poll(fds.data(), nfds_t(fds.size()), 50);
        for (size_t k = 0; k < m_lanes.size(); ++k) {
            if (!watched[k])
                continue;
            look(*watched[k]);
            if (!watched[k]->done)
                continue;
            conclude(*watched[k]);
            const Run& run = *runs[k];
            afterRun(run);
            watched[k].reset();
            if (!run.failure.isEmpty()) {
                setFailure(run.failure);
                stopping = true;
            }
            if (run.end == Run::End::Quit)
                m_lanes[k].done = true;
            else if (!stopping && !g_interrupted)
                begin(k);
        }
        if ((stopping || g_interrupted)) {
            // The other computer's run is ended too; its end is no finding of its own.
            for (const auto& w : watched) {
                if (w && !w->done && w->signalledMs < 0) {
                    ::kill(-w->pid, SIGKILL);
                    w->signalledMs = w->clock.elapsed();
                    w->run->failure = u"ended: the soak stops"_s;
                }
            }
        }
        carry();
    }
    if (m_failure.isEmpty() && g_interrupted)
        setFailure(u"interrupted"_s);
    if (m_failure.isEmpty())
        settle();
}

// Every file of the synced folder (or of both, with the courier), with its size and digest.
QByteArray Soak::folderState() const
{
    QByteArray state;
    QStringList folders;
    for (const Lane& lane : m_lanes) {
        if (!folders.contains(lane.folder))
            folders << lane.folder;
    }
    for (const QString& folder : std::as_const(folders)) {
        QStringList files;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        files.sort();
        for (const QString& path : std::as_const(files)) {
            QFile file(path);
            const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
            state += QFile::encodeName(path) + ' ' + QByteArray::number(bytes.size()) + ' ' +
                     QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '\n';
        }
    }
    return state;
}

// Both computers started once more, with nothing to do but read the folder whenever told. Told in
// turns (the courier delivering everything before each), until a whole round changes no file in
// the folder: then each has read everything either wrote, and neither has anything left to write.
// Then they must hold the same diary, with every entry either announced saved.
void Soak::settle()
{
    constexpr int MaxRounds = 12;
    std::vector<Run> runs(m_lanes.size());
    std::vector<std::unique_ptr<Watched>> watched;
    for (size_t k = 0; k < m_lanes.size(); ++k) {
        Run& run = runs[k];
        run.lane = int(k);
        run.index = m_lanes[k].runs++;
        run.seed = childSeed(m_lanes[k].seed, run.index);
        run.end = Run::End::Verify;
        run.settle = true;
        watched.push_back(spawn(run));
    }
    // Until every watched child meets `ready`; false when one ended or failed first.
    const auto waitFor = [&](const std::function<bool(const Run&)>& ready) {
        for (;;) {
            bool all = true;
            for (const auto& w : watched) {
                if (w->done || !w->run->failure.isEmpty() || g_interrupted)
                    return false;
                all = all && ready(*w->run);
            }
            if (all)
                return true;
            std::vector<pollfd> fds;
            for (const auto& w : watched) {
                fds.push_back({w->out, POLLIN, 0});
                fds.push_back({w->err, POLLIN, 0});
            }
            ::poll(fds.data(), nfds_t(fds.size()), 50);
            for (const auto& w : watched)
                look(*w);
        }
    };
    bool quiet = false;
    int rounds = 0;
    if (waitFor([](const Run& run) { return run.windowsShown; })) {
        QByteArray before = folderState();
        for (rounds = 1; rounds <= MaxRounds && !quiet; ++rounds) {
            bool answered = true;
            for (size_t k = 0; k < watched.size() && answered; ++k) {
                if (m_courier)
                    m_courier->finish();
                send(*watched[k], "settle");
                const int round = rounds;
                answered = waitFor(
                    [&, k, round](const Run& run) { return &run != &runs[k] || run.settled >= round; });
            }
            if (!answered)
                break;
            const QByteArray after = folderState();
            quiet = after == before && runs[0].settledFingerprint == runs[1].settledFingerprint;
            before = after;
        }
        for (const auto& w : watched)
            send(*w, "quit");
    }
    for (const auto& w : watched) {
        while (!w->done) {
            pollfd fds[2] = {{w->out, POLLIN, 0}, {w->err, POLLIN, 0}};
            ::poll(fds, 2, 50);
            look(*w);
        }
        conclude(*w);
        afterRun(*w->run);
        if (!w->run->failure.isEmpty())
            setFailure(w->run->failure);
    }
    if (!m_failure.isEmpty())
        return;
    if (!quiet) {
        setFailure(
            u"the two computers did not settle: after %1 rounds of reading the folder in turns, "
            "files still changed or the stores still differ (%2)"_s.arg(MaxRounds)
                .arg(StoreFingerprint::difference(runs[0].settledFingerprint, runs[1].settledFingerprint)));
        return;
    }
    m_finalFigures << u"settled after %1 rounds of reading the folder in turns"_s.arg(rounds - 1);
    judgeTwoComputers(runs);
}

// The settled stores: the same diary on both, sync in order on both, and in the log every entry
// either computer announced saved, exactly as often as it was written (once, but for a line
// written twice), each a line of its own, and no entry line that no computer wrote.
void Soak::judgeTwoComputers(const std::vector<Run>& runs)
{
    for (const Run& run : runs) {
        if (run.syncState != u"同期中"_s)
            setFailure(u"%1 ended with sync in the state \"%2\""_s.arg(runName(run), run.syncState));
    }
    if (runs[0].settledLog != runs[1].settledLog)
        setFailure(u"the two logs differ though the stores' fingerprints agree"_s);
    static const QRegularExpression stamp(u"\\d{4}年\\d{2}月\\d{2}日 \\d{2}時\\d{2}分\\d{2}秒"_s);
    std::map<QString, qint64> shown;
    for (const QString& line : runs[0].settledLog.split(u'\n')) {
        if (line.contains(stamp))
            ++shown[line];
    }
    std::map<QString, qint64> written, saved;
    qint64 entries = 0, savedEntries = 0;
    for (const Lane& lane : m_lanes) {
        for (const auto& [line, n] : lane.written) {
            written[line] += n;
            entries += n;
        }
        for (const auto& [line, n] : lane.saved) {
            saved[line] += n;
            savedEntries += n;
        }
    }
    QStringList problems;
    for (const auto& [line, n] : shown) {
        const qint64 w = written.count(line) ? written.at(line) : 0;
        if (w == 0)
            problems << u"a line with a time that no computer wrote as an entry: \"%1\""_s.arg(line);
        else if (n > w)
            problems << u"\"%1\" written %2 times, shown %3 times"_s.arg(line).arg(w).arg(n);
    }
    for (const auto& [line, n] : saved) {
        const qint64 s = shown.count(line) ? shown.at(line) : 0;
        if (s < n)
            problems << u"\"%1\" announced saved %2 times, shown %3 times"_s.arg(line).arg(n).arg(s);
    }
    qint64 shownEntries = 0;
    for (const auto& [line, n] : shown)
        shownEntries += n;
    m_finalFigures << u"entries: %1 written on the two computers, %2 of them announced saved, %3 in the "
                      "settled log (%4 lines, %5 characters)"_s.arg(entries)
                          .arg(savedEntries)
                          .arg(shownEntries)
                          .arg(runs[0].settledLog.count(u'\n'))
                          .arg(runs[0].settledLog.size());
    if (m_courier) {
        const Courier::Counts& c = m_courier->counts();
        m_finalFigures
            << u"courier: %1 deliveries (%2 again), %3 prefixes, %4 renames, %5 overwrites in place, "
               "%6 removals, %7 conflicts"_s.arg(c.deliveries)
                   .arg(c.duplicates)
                   .arg(c.prefixes)
                   .arg(c.renames)
                   .arg(c.overwrites)
                   .arg(c.removals)
                   .arg(m_courier->conflicts().size());
        // One writer per file: a courier that had to keep a folder's own change over a delivery
        // found a file written on both computers.
        for (const QString& conflict : m_courier->conflicts())
            problems << u"courier: "_s + conflict;
    }
    // Kept for a look afterwards: each computer's settled log, and every problem found in it.
    for (const Run& run : runs) {
        QFile file(m_work + u'/' + m_lanes[size_t(run.lane)].name + u"-settled-log.txt"_s);
        if (file.open(QIODevice::WriteOnly))
            file.write(run.settledLog.toUtf8());
    }
    if (!problems.isEmpty()) {
        QFile file(m_work + u"/entry-problems.txt"_s);
        if (file.open(QIODevice::WriteOnly))
            file.write(problems.join(u'\n').toUtf8() + '\n');
        const qsizetype shownCount = std::min<qsizetype>(problems.size(), 20);
        setFailure(
            u"the settled diary breaks the entries' rule in %1 places (all in entry-problems.txt):\n    "_s
                .arg(problems.size()) +
            problems.mid(0, shownCount).join(u"\n    "_s));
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

    const char* mode = m_settings.mode == SoakSettings::Mode::OneComputer ? ""
                       : m_settings.mode == SoakSettings::Mode::SharedFolder
                           ? ", two computers sharing one folder"
                           : ", two computers with a folder each and a courier between them";
    say(u"soak: seed %1 (replay with SOAK_SEED=%1), %2 s%3%4"_s.arg(m_settings.seed)
            .arg(m_settings.seconds)
            .arg(QLatin1StringView(mode))
            .arg(Sanitized ? u", under AddressSanitizer"_s : QString()));
    if (!prepare()) {
        summary();
        return 1;
    }
    if (m_lanes.size() == 1)
        runOneComputer();
    else
        runTwoComputers();
    summary();
    return m_failure.isEmpty() ? 0 : 1;
}

} // namespace

int runSoakParent(const SoakSettings& settings)
{
    Soak soak(settings);
    return soak.run();
}
