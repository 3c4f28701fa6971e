#include "backup/storeswap.h"

#include "base/storefailure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// What could not be done and why, for the restore's alert.
QString failed(const QString& step, int error)
{
    return step + u": "_s + systemFailureReason(error);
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
    // NOLINTNEXTLINE(misc-redundant-expression): ENOTSUP is EOPNOTSUPP on Linux, not everywhere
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
            return failed(u"記録ファイルの付属ファイルを削除できません"_s, errno);
    }
    bool moved = false;
    if (QFileInfo::exists(path) && ::link(store.constData(), kept.constData()) != 0) {
        const int error = errno;
        if (!noHardLinks(error))
            return failed(u"元の記録ファイルを別名で残せません"_s, error);
        // Without links there is a moment without a store: a crash then leaves it under `aside`.
        if (::rename(store.constData(), kept.constData()) != 0)
            return failed(u"元の記録ファイルを別名で残せません"_s, errno);
        moved = true;
    }
    if (::rename(copy.constData(), store.constData()) != 0) {
        const int error = errno;
        if (moved)
            ::rename(kept.constData(), store.constData());
        else
            ::unlink(kept.constData());
        return failed(u"バックアップを記録ファイルの場所に置けません"_s, error);
    }
    syncFolder(path);
    return {};
}
