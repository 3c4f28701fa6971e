#include "backup/storecopy.h"

#include "base/sqlitestatement.h"
#include "base/storedatabase.h"
#include "base/storefailure.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using Outcome = StoreCopy::Outcome;

// Pages per step (a few MB): between steps a cancel is seen and progress reported.
constexpr int PagesPerStep = 1024;

// The reasons the user reads in the backup's alerts and warning line are Japanese where the cause
// is known, as the store's own are.
QString errorOf(sqlite3* db, const QString& file)
{
    return storeFailureReason(StoreFailure::of(db, QFileInfo(file).absolutePath()));
}

// SQLite connections that close themselves.
struct Connection
{
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Opens the source for reading and begins the read transaction that the whole copy is taken in:
// the store's writer goes on committing into its log, unseen by this copy, which so holds one
// moment of the store.
QString openSource(const QString& path, Connection& source)
{
    if (StoreDatabase::openForReading(path, &source.db) == SQLITE_OK && exec(source.db, "BEGIN") &&
        exec(source.db, "SELECT count(*) FROM (SELECT 1 FROM sqlite_master LIMIT 1)"))
        return {};
    return errorOf(source.db, path);
}

Outcome sideOf(int code)
{
    code &= 0xff;
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT ? Outcome::SourceFailed : Outcome::WriteFailed;
}

// The pages of `source` into the new file `target`, then the copy's own journal mode.
StoreCopy backUp(sqlite3* source, const QString& target, const std::atomic<bool>& cancel,
                 const PercentProgress& progress)
{
    // Made here, not by SQLite, so that it is private from its first byte.
    const QByteArray file = QFile::encodeName(target);
    const int fd = ::open(file.constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0)
        return {Outcome::WriteFailed, systemFailureReason(errno)};
    ::close(fd);
    Connection copy;
    if (sqlite3_open_v2(file.constData(), &copy.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
        SQLITE_OK)
        return {Outcome::WriteFailed, errorOf(copy.db, target)};
    sqlite3_backup* backup = sqlite3_backup_init(copy.db, "main", source, "main");
    if (!backup)
        return {Outcome::WriteFailed, errorOf(copy.db, target)};
    PercentReporter percent(progress);
    int rc = SQLITE_OK;
    while (rc == SQLITE_OK) {
        if (cancel) {
            sqlite3_backup_finish(backup);
            return {Outcome::Cancelled, {}};
        }
        rc = sqlite3_backup_step(backup, PagesPerStep);
        const int total = sqlite3_backup_pagecount(backup);
        percent.report(total - sqlite3_backup_remaining(backup), total);
    }
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return {sideOf(rc), storeFailureReason({rc, 0, QString::fromUtf8(sqlite3_errstr(rc))})};
    // The pages came with the store's write-ahead-log mode; a copy in rollback mode is one file.
    SqliteStatement mode(copy.db, "PRAGMA journal_mode = DELETE");
    if (!mode || mode.step() != SQLITE_ROW)
        return {Outcome::WriteFailed, errorOf(copy.db, target)};
    if (mode.text(0) != u"delete")
        return {Outcome::WriteFailed, u"the copy stays in write-ahead-log mode"_s};
    return {};
}

} // namespace

void removeStoreFiles(const QString& path)
{
    for (const QString& suffix : {u""_s, u"-journal"_s, u"-wal"_s, u"-shm"_s})
        QFile::remove(path + suffix);
}

StoreCopy copyStore(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                    const PercentProgress& progress)
{
    const QString partial = to + u".partial"_s;
    removeStoreFiles(partial);
    StoreCopy result;
    {
        Connection source;
        const QString error = openSource(from, source);
        result = error.isEmpty() ? backUp(source.db, partial, cancel, progress)
                                 : StoreCopy{Outcome::SourceFailed, error};
    }
    if (result.ok()) {
        const StoreDatabase::Inspection check = StoreDatabase::inspect(partial);
        if (!check.sound())
            result = {Outcome::CheckFailed, check.detail};
    }
    if (result.ok() &&
        ::rename(QFile::encodeName(partial).constData(), QFile::encodeName(to).constData()) != 0)
        result = {Outcome::WriteFailed, systemFailureReason(errno)};
    if (!result.ok()) {
        removeStoreFiles(partial);
        return result;
    }
    // The new name is on disk before the copy counts as made.
    const int dir = ::open(QFile::encodeName(QFileInfo(to).absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return result;
}
