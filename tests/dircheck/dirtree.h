#pragma once

// A scratch tree for the directory walk, built with raw byte names (not
// necessarily UTF-8) and descriptor-relative calls, so that it may be deeper
// than PATH_MAX. Everything lives under a fresh temporary directory that other
// users may enter, because the walk tests run as an unprivileged user when the
// suite runs as root.

#include <QByteArray>
#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

class DirTree
{
public:
    DirTree()
        : m_tmp(QDir::tempPath() + QStringLiteral("/ostrelin-dircheck-XXXXXX"))
    {
        m_tmp.setAutoRemove(false);
        m_base = QFile::encodeName(m_tmp.path());
        ::chmod(m_base.constData(), 0755);
    }

    ~DirTree()
    {
        // Give back owner access (parents first) so that a non-root run can
        // delete what it locked; rm copes with trees deeper than PATH_MAX.
        std::sort(m_locked.begin(), m_locked.end(),
                  [](const QByteArray& a, const QByteArray& b) { return a.size() < b.size(); });
        for (const QByteArray& rel : m_locked)
            setMode(rel, 0755);
        QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), m_tmp.path()});
    }

    DirTree(const DirTree&) = delete;
    DirTree& operator=(const DirTree&) = delete;

    bool isValid() const { return m_tmp.isValid(); }
    QByteArray base() const { return m_base; }
    QByteArray path(const QByteArray& rel) const { return m_base + '/' + rel; }

    bool dir(const QByteArray& rel, mode_t mode = 0755)
    {
        return at(rel, [](int fd, const char* name) { return ::mkdirat(fd, name, 0700) == 0; }) &&
               setMode(rel, mode);
    }

    bool file(const QByteArray& rel, mode_t mode = 0644)
    {
        const bool made = at(rel, [](int fd, const char* name) {
            const int f = ::openat(fd, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            return f >= 0 && ::write(f, "text\n", 5) == 5 && ::close(f) == 0;
        });
        return made && setMode(rel, mode);
    }

    bool fifo(const QByteArray& rel)
    {
        return at(rel, [](int fd, const char* name) { return ::mkfifoat(fd, name, 0644) == 0; });
    }

    bool symlink(const QByteArray& rel, const QByteArray& target)
    {
        return at(rel,
                  [&](int fd, const char* name) { return ::symlinkat(target.constData(), fd, name) == 0; });
    }

    bool setMode(const QByteArray& rel, mode_t mode)
    {
        if ((mode & 0700) != 0700)
            m_locked.push_back(rel);
        return at(rel, [mode](int fd, const char* name) { return ::fchmodat(fd, name, mode, 0) == 0; });
    }

    // rel/name/name/... `depth` levels; returns the deepest one.
    QByteArray chain(const QByteArray& rel, const QByteArray& name, int depth)
    {
        QByteArray bottom = rel;
        int fd = openDir(rel);
        for (int i = 0; i < depth && fd >= 0; ++i) {
            ::mkdirat(fd, name.constData(), 0755);
            const int next = ::openat(fd, name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            bottom += '/' + name;
        }
        if (fd < 0)
            return {};
        ::close(fd);
        return bottom;
    }

    // Visible names of a directory in the file system's listing order.
    QByteArrayList listing(const QByteArray& rel) const
    {
        QByteArrayList names;
        const int path = openDir(rel);
        const int fd = path >= 0 ? ::openat(path, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (path >= 0)
            ::close(path);
        if (DIR* d = fd >= 0 ? ::fdopendir(fd) : nullptr) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    names << QByteArray(e->d_name);
            ::closedir(d);
        }
        return names;
    }

private:
    // Runs op(parentFd, leafName) with the parent reached one name at a time.
    template <typename Op>
    bool at(const QByteArray& rel, Op op) const
    {
        const qsizetype slash = rel.lastIndexOf('/');
        const int fd = openDir(slash < 0 ? QByteArray() : rel.left(slash));
        if (fd < 0)
            return false;
        const bool ok = op(fd, rel.mid(slash + 1).constData());
        ::close(fd);
        return ok;
    }

    // An O_PATH descriptor: enough for the *at calls, and needs no read permission.
    int openDir(const QByteArray& rel) const
    {
        int fd = ::open(m_base.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (const QByteArray& part : rel.split('/')) {
            if (part.isEmpty() || fd < 0)
                continue;
            const int next = ::openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        return fd;
    }

    QTemporaryDir m_tmp;
    QByteArray m_base;
    std::vector<QByteArray> m_locked;
};
