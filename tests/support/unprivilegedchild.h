#pragma once

// Work in a forked child that is not root. Root may read and write every file, so when the suite
// runs as root (CI) the child first becomes the unprivileged user "nobody"; otherwise it keeps our
// ids. Unreadable files and folders that refuse writes are then real for it.

#include <QByteArray>
#include <QThreadPool>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <vector>

struct Unprivileged
{
    uid_t uid = 65534;
    gid_t gid = 65534;

    static Unprivileged lookUp()
    {
        Unprivileged who;
        if (const passwd* pw = ::getpwnam("nobody")) {
            who.uid = pw->pw_uid;
            who.gid = pw->pw_gid;
        }
        return who;
    }

    // Async-signal-safe: called between fork and exec too.
    bool become() const
    {
        if (::geteuid() != 0)
            return true;
        return ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0 && ::geteuid() != 0;
    }
};

inline int highestOpenFd()
{
    int highest = 2;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            highest = std::max(highest, std::atoi(e->d_name));
        ::closedir(d);
    }
    return highest;
}

// Our threads other than the calling one, each with its state letter and how often it has been
// switched in and out, from /proc/self/task.
struct OtherThreads
{
    struct Thread
    {
        long tid = 0;
        char state = 0;
        long long switches = -1;
        bool operator==(const Thread&) const = default;
    };
    std::vector<Thread> threads;
    bool operator==(const OtherThreads&) const = default;

    static OtherThreads now()
    {
        OtherThreads found;
        const long self = long(::gettid());
        if (DIR* d = ::opendir("/proc/self/task")) {
            while (const dirent* e = ::readdir(d)) {
                const long tid = std::atol(e->d_name);
                if (tid <= 0 || tid == self)
                    continue;
                Thread t{tid, 0, 0};
                char path[64];
                std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
                if (std::FILE* f = std::fopen(path, "re")) {
                    char line[256];
                    while (std::fgets(line, sizeof line, f)) {
                        long long n = 0;
                        if (std::sscanf(line, "State: %c", &t.state) == 1)
                            continue;
                        if (std::sscanf(line, "voluntary_ctxt_switches: %lld", &n) == 1 ||
                            std::sscanf(line, "nonvoluntary_ctxt_switches: %lld", &n) == 1)
                            t.switches += n;
                    }
                    std::fclose(f);
                }
                if (t.state != 0) // a thread gone while we looked is gone
                    found.threads.push_back(t);
            }
            ::closedir(d);
        }
        std::sort(found.threads.begin(), found.threads.end(),
                  [](const Thread& a, const Thread& b) { return a.tid < b.tid; });
        return found;
    }

    // No thread is running: each waits in the kernel (S), is stopped (T, t) or is past its end
    // (Z, X). A thread on its way out keeps running until it is gone.
    bool allAsleep() const
    {
        return std::all_of(threads.begin(), threads.end(), [](const Thread& t) {
            return t.state == 'S' || t.state == 'T' || t.state == 't' || t.state == 'Z' || t.state == 'X';
        });
    }
};

// Only the forking thread lives on in a child, with every lock as the other threads held it then.
// Qt's thread pool would still count the parent's idle workers and hand them work nobody runs, and
// a thread that was still ending (QThread::wait returns before the system thread is gone) may
// hold the allocator's lock under AddressSanitizer. So the pool is emptied, and the fork waits
// until every other thread is asleep, twice in a row without having run in between; a thread
// that is ending runs until it is gone.
inline void settleThreads()
{
    QThreadPool::globalInstance()->waitForDone();
    // A last resort against a thread that never sleeps.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (OtherThreads before = OtherThreads::now(); std::chrono::steady_clock::now() < giveUp;) {
        const OtherThreads after = OtherThreads::now();
        if (after == before && after.allAsleep())
            return;
        before = after;
        ::usleep(500);
    }
}

inline bool writeAll(int fd, const QByteArray& data)
{
    for (qsizetype done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.constData() + done, std::size_t(data.size() - done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Runs `work` in a forked child (as "nobody" when we are root) and returns
// the bytes it produced; nothing when the child failed. `fdHeadroom` > 0 caps
// the child's descriptors at that many beyond those already open, so a walk
// that kept one descriptor per level would fail.
inline std::optional<QByteArray> runInChild(const std::function<QByteArray()>& work, int fdHeadroom = 0)
{
    const Unprivileged who = Unprivileged::lookUp();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return {};
    settleThreads();
    const pid_t pid = ::fork();
    if (pid < 0)
        return {};
    if (pid == 0) {
        ::close(fds[0]);
        if (!who.become())
            ::_exit(3);
        if (fdHeadroom > 0) {
            const rlim_t cap = rlim_t(highestOpenFd()) + 1 + rlim_t(fdHeadroom);
            const rlimit limit{cap, cap};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
                ::_exit(4);
        }
        ::_exit(writeAll(fds[1], work()) ? 0 : 5);
    }
    ::close(fds[1]);
    QByteArray reply;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;)
        reply.append(chunk, n);
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return reply;
}
