#pragma once

// Stores as the program writes them, and what a file holds, for the tests of the store and its
// backups.

#include "base/prefstore.h"
#include "base/sqlitestatement.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"

#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

inline QString joinedChunks(const QList<StoredChunk>& chunks)
{
    QString out;
    for (const StoredChunk& c : chunks)
        out += c.body;
    return out;
}

// The text under `key` in the file at `path`, read without writing; "<unsound>" when the file
// is no sound store.
inline QString textIn(const QString& path, const TextKey& key)
{
    const StoreDatabase::Inspection found = StoreDatabase::inspect(path);
    if (!found.sound())
        return QStringLiteral("<unsound>");
    return joinedChunks(found.values.texts.value(key.name.toString()));
}

// Writes a store at `path` with these values, as the program would, and closes it.
inline bool writeStore(const QString& path, const QString& log, qint64 toggle1 = 0,
                       const QString& bookmark = {})
{
    PrefStore store;
    StorePersistence persistence(store, path);
    persistence.start();
    store.setText(Keys::ActivityLog, log);
    store.setInteger(Keys::Toggle1, toggle1);
    if (!bookmark.isEmpty())
        store.setText(Keys::Bookmark, bookmark);
    persistence.flush();
    return persistence.problem().isEmpty();
}

inline mode_t modeOf(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Gives a test's folder tree to the user of an unprivileged child (when we are root).
inline bool handOver(const QString& path, uid_t uid, gid_t gid)
{
    if (::geteuid() != 0)
        return true;
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

// What the file system holding `folder` has in use.
inline qint64 usedBytes(const QString& folder)
{
    struct statvfs fs = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_blocks - fs.f_bfree) * qint64(fs.f_frsize);
}

// The store's size as SQLite counts it: what a copy of it takes.
inline qint64 storeBytes(const QString& path)
{
    sqlite3* db = nullptr;
    qint64 bytes = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        SqliteStatement pages(db, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size");
        if (pages && pages.step() == SQLITE_ROW)
            bytes = pages.integer(0);
    }
    sqlite3_close_v2(db);
    return bytes;
}

// Runs `sql` on the file at `path`; false when it cannot be opened or the statement fails.
inline bool runSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK &&
                    sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

// A query's first answer, read without writing anything (the disk may be full or read-only);
// -1 when there is none.
inline qint64 askFile(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    qint64 answer = -1;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        SqliteStatement query(db, sql);
        if (query && query.step() == SQLITE_ROW)
            answer = query.integer(0);
    }
    sqlite3_close_v2(db);
    return answer;
}
