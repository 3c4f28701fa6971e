#pragma once

// A small memory file system mounted over a test's folder, to make real faults: a folder that
// turns read-only, a disk that fills up. Needs the right to mount (root in CI); tests skip
// without it. Unmounted when it goes out of scope.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sys/mount.h>

class TmpfsMount
{
public:
    TmpfsMount(const QString& folder, const QByteArray& size)
        : m_path(QFile::encodeName(folder))
    {
        m_mounted = ::mount("tmpfs", m_path.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                            QByteArray("mode=0700,size=" + size).constData()) == 0;
    }
    ~TmpfsMount()
    {
        if (m_mounted)
            ::umount2(m_path.constData(), MNT_DETACH);
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    bool mounted() const { return m_mounted; }
    bool setReadOnly(bool readOnly)
    {
        return ::mount("tmpfs", m_path.constData(), "tmpfs",
                       MS_REMOUNT | MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0), nullptr) == 0;
    }
    bool resize(const QByteArray& size)
    {
        return ::mount("tmpfs", m_path.constData(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV,
                       QByteArray("size=" + size).constData()) == 0;
    }

private:
    QByteArray m_path;
    bool m_mounted = false;
};
