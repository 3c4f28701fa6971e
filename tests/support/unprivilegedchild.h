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
#include <cstdlib>
#include <functional>
#include <optional>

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

inline int threadCount()
{
    int count = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (const dirent* e = ::readdir(d))
            count += e->d_name[0] != '.';
        ::closedir(d);
    }
    return count;
}

// Only the forking thread lives on in a child, with every lock as the other threads held it then.
// Qt's thread pool would still count the parent's idle workers and hand them work nobody runs, and
// a thread that was still ending (QThread::wait returns before the system thread is gone) may
// hold the allocator's lock under AddressSanitizer. So the pool is emptied, and the fork waits
// until no thread has ended for a while.
inline void settleThreads()
{
    QThreadPool::globalInstance()->waitForDone();
    int last = threadCount();
    for (int tries = 0, steady = 0; tries < 400 && steady < 4; ++tries) {
        ::usleep(5000);
        const int now = threadCount();
        steady = now == last ? steady + 1 : 0;
        last = now;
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
            const rlim_t cap = rlim_t(highestOpenFd() + 1 + fdHeadroom);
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
