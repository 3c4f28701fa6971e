#include "backup/storeswap.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString failed(const char* step, int error)
{
    return QStringLiteral("%1: %2").arg(QLatin1StringView(step), QString::fromLocal8Bit(::strerror(error)));
}

void syncFolder(const QString& path)
{
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// File systems without hard links (FAT, some network shares) answer with one of these.
bool noHardLinks(int error)
{
    return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP || error == EMLINK || error == ENOSYS;
}

} // namespace

QString swapInStore(const QString& path, const QString& prepared, const QString& aside)
{
    const QByteArray store = QFile::encodeName(path);
    const QByteArray kept = QFile::encodeName(aside);
    const QByteArray copy = QFile::encodeName(prepared);
    // The closed store's log is empty and its index describes it: neither may be taken for the
    // new file's. SQLite removes both at a clean close; this makes sure.
    for (const char* side : {"-wal", "-shm"}) {
        const QByteArray file = store + side;
        if (::unlink(file.constData()) != 0 && errno != ENOENT)
            return failed("remove the store's side file", errno);
    }
    bool moved = false;
    if (QFileInfo::exists(path) && ::link(store.constData(), kept.constData()) != 0) {
        const int error = errno;
        if (!noHardLinks(error))
            return failed("keep the store aside", error);
        // Without links there is a moment without a store: a crash then leaves it under `aside`.
        if (::rename(store.constData(), kept.constData()) != 0)
            return failed("keep the store aside", errno);
        moved = true;
    }
    if (::rename(copy.constData(), store.constData()) != 0) {
        const int error = errno;
        if (moved)
            ::rename(kept.constData(), store.constData());
        else
            ::unlink(kept.constData());
        return failed("put the backup in place", error);
    }
    syncFolder(path);
    return {};
}
