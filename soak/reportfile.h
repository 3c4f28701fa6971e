#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

// The child's announcements to the parent, one line each, appended to a file of their own (the
// program writes diagnostics to standard output, so that cannot carry them). Each line goes out
// in one write(2) to a file opened with O_APPEND: once the call returns it is in the page cache,
// so a SIGKILL right after it loses nothing, and a kill never leaves half a line behind.
//
//   L <fingerprint>          the store as this run loaded it (announced state 0)
//   W ok                     every window opened at start shows the store
//   C <n> <fingerprint>      announced state n: the store may write it from now on
//   S <n>                    a batch reached the disk: every state before announced state n is outdated
//   A <kind>                 the action that starts now
//   K <actions> <kind=count,...>   actions so far (also the heartbeat)
//   Q <threads> <fds> <rss kB>     counts at a quiet point
//   T <text>                 something worth printing
//   F <reason>               a broken invariant; the child then stops
//   X                        the run quit cleanly and the store was flushed
class ReportFile
{
public:
    explicit ReportFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600))
    {
    }
    ~ReportFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    bool isOpen() const { return m_fd >= 0; }

    void line(const QByteArray& text)
    {
        QByteArray out = text;
        out.replace('\n', ' ');
        out.append('\n');
        const char* at = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(m_fd, at, size_t(left));
            if (n <= 0)
                return;
            at += n;
            left -= n;
        }
    }
    void line(const QString& text) { line(text.toUtf8()); }

private:
    int m_fd = -1;
};
