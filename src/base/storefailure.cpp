#include "base/storefailure.h"

#include <QFile>

#include <sqlite3.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

bool leavesTheFolderOpen(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_CANTOPEN || primary == SQLITE_READONLY;
}

const QString full = u"ディスクがいっぱいです"_s;
const QString quota = u"ディスクの使用量が割り当ての上限に達しています"_s;
const QString readOnlyDisk = u"ディスクが読み取り専用です"_s;
const QString noRight = u"書き込む権限がありません"_s;
const QString readOnlyFile = u"ファイルが読み取り専用になっています"_s;
const QString ioError = u"ディスクの読み書きでエラーが起きました"_s;
const QString moved = u"ファイルが移動されたか削除されました"_s;
const QString folderGone = u"フォルダが見つかりません"_s;
const QString notAFolder = u"フォルダではありません"_s;
const QString tooManyFiles = u"同時に開いているファイルが多すぎます"_s;
const QString noMemory = u"メモリが足りません"_s;
const QString busy = u"ほかのプログラムが記録ファイルを使用中です"_s;
const QString damaged = u"記録ファイルが壊れています"_s;
const QString cannotOpen = u"記録ファイルを開けません"_s;

// The errors whose cause is the same whatever the call was.
std::optional<QString> plainCause(int error)
{
    switch (error) {
    case ENOSPC:
        return full;
    case EDQUOT:
        return quota;
    case EROFS:
        return readOnlyDisk;
    case EACCES:
    case EPERM:
        return noRight;
    case EIO:
        return ioError;
    case EMFILE:
    case ENFILE:
        return tooManyFiles;
    case ENOMEM:
        return noMemory;
    default:
        return std::nullopt;
    }
}

} // namespace

StoreFailure StoreFailure::of(sqlite3* db, const QString& folder)
{
    StoreFailure failure;
    if (!db) {
        failure.code = SQLITE_NOMEM; // sqlite3_open_v2 gives no handle only when memory ran out
        failure.message = QString::fromUtf8(sqlite3_errstr(SQLITE_NOMEM));
        return failure;
    }
    failure.code = sqlite3_extended_errcode(db);
    failure.systemErrno = sqlite3_system_errno(db);
    failure.message = QString::fromUtf8(sqlite3_errmsg(db));
    if (leavesTheFolderOpen(failure.code) && !folder.isEmpty())
        failure.folder = lookAtFolder(folder);
    return failure;
}

StoreFailure::Folder lookAtFolder(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder);
    struct statvfs fs = {};
    if (::statvfs(path.constData(), &fs) != 0)
        return errno == ENOENT || errno == ENOTDIR ? StoreFailure::Folder::Missing
                                                   : StoreFailure::Folder::NotLooked;
    if (fs.f_flag & ST_RDONLY)
        return StoreFailure::Folder::ReadOnlyDisk;
    if (::access(path.constData(), W_OK | X_OK) != 0)
        return errno == EROFS ? StoreFailure::Folder::ReadOnlyDisk : StoreFailure::Folder::NotWritable;
    return StoreFailure::Folder::Writable;
}

QString systemFailureReason(int error)
{
    if (const std::optional<QString> cause = plainCause(error))
        return *cause;
    switch (error) {
    case ENOENT:
        return folderGone;
    case ENOTDIR:
    case ELOOP: // a link where a folder should be, opened without following it
        return notAFolder;
    default:
        return QString::fromLocal8Bit(std::strerror(error));
    }
}

QString readFailureReason(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return u"読む権限がありません"_s;
    case ENOENT:
        return u"見つかりません"_s;
    default:
        return systemFailureReason(error);
    }
}

QString systemTextReason(const QString& systemText)
{
    for (int error : {ENOSPC, EDQUOT, EROFS, EACCES, EPERM, EIO, EMFILE, ENFILE, ENOMEM, ENOENT, ENOTDIR}) {
        if (systemText.contains(QString::fromLocal8Bit(std::strerror(error)), Qt::CaseInsensitive))
            return systemFailureReason(error);
    }
    return systemText;
}

QString storeFailureReason(const StoreFailure& failure)
{
    const int code = failure.code;
    const int primary = code & 0xff;
    if (code == SQLITE_READONLY_DBMOVED)
        return moved;
    // The system's own error first, where SQLite keeps it: with its I/O and open errors only (with
    // any other code it is left over from an earlier failure). ENOENT is not among them: SQLite
    // says it for a folder that is gone and for one it may not create a file in alike.
    if (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) {
        if (const std::optional<QString> cause = plainCause(failure.systemErrno))
            return *cause;
    }
    if (leavesTheFolderOpen(code)) {
        switch (failure.folder) {
        case StoreFailure::Folder::Missing:
            return folderGone;
        case StoreFailure::Folder::ReadOnlyDisk:
            return readOnlyDisk;
        case StoreFailure::Folder::NotWritable:
            return noRight;
        case StoreFailure::Folder::NotLooked:
        case StoreFailure::Folder::Writable:
            break;
        }
    }
    switch (code) {
    case SQLITE_FULL:
        return full;
    case SQLITE_PERM:
    case SQLITE_READONLY_DIRECTORY:
        return noRight;
    case SQLITE_READONLY: // the file itself: SQLite opened it for reading only
        return readOnlyFile;
    case SQLITE_IOERR_NOMEM:
        return noMemory;
    default:
        break;
    }
    switch (primary) {
    case SQLITE_IOERR:
        return ioError;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return damaged;
    case SQLITE_NOMEM:
        return noMemory;
    case SQLITE_CANTOPEN:
        return cannotOpen;
    default:
        break;
    }
    // A cause this program does not expect: SQLite's words, for whoever is asked to help.
    return u"予期しないエラーが起きました: "_s + failure.message;
}
