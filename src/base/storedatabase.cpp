#include "base/storedatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every statement is prepared, bound and finalised through this guard.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    void bind(int i, const QString& text)
    {
        sqlite3_bind_text16(m_stmt, i, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 value) { sqlite3_bind_int64(m_stmt, i, value); }
    void bindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    int step() { return sqlite3_step(m_stmt); }
    bool run()
    {
        const int rc = sqlite3_step(m_stmt);
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
        return rc == SQLITE_DONE;
    }
    QString text(int column) const
    {
        const auto* data = static_cast<const char16_t*>(sqlite3_column_text16(m_stmt, column));
        const int bytes = sqlite3_column_bytes16(m_stmt, column);
        return data ? QString::fromUtf16(data, bytes / 2) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    int type(int column) const { return sqlite3_column_type(m_stmt, column); }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool isUnreadableFileError(int rc)
{
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_FORMAT;
}

} // namespace

StoreDatabase::~StoreDatabase()
{
    close();
}

void StoreDatabase::close()
{
    if (m_db) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
    }
}

QString StoreDatabase::lastError() const
{
    return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("no database");
}

QString StoreDatabase::openConnection(bool create)
{
    close();
    const QFileInfo info(m_path);
    QDir dir = info.absoluteDir();
    if (!dir.exists() && !dir.mkpath(u"."_s))
        return QStringLiteral("cannot create the folder %1").arg(dir.path());
    // The diary is private: the folder 0700, the file (and SQLite's side files, which copy its mode) 0600.
    ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
    const QByteArray file = QFile::encodeName(m_path);
    if (create && !info.exists()) {
        const int fd = ::open(file.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
    }
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(file.constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString error = lastError();
        close();
        return error.isEmpty() ? QStringLiteral("cannot open") : error;
    }
    ::chmod(file.constData(), 0600);
    sqlite3_busy_timeout(m_db, 2000);
    return {};
}

// Decides, without writing anything, whether the file is a store this program may use: an empty
// database (a first start) or one that names a schema version it can read. `empty` tells which.
QString StoreDatabase::checkSchema(bool& empty)
{
    empty = false;
    Statement version(m_db, "SELECT value FROM meta WHERE name = 'schema_version'");
    if (!version) {
        if (isUnreadableFileError(sqlite3_extended_errcode(m_db)))
            return lastError();
        // No meta table: an empty database is ours to fill, one with tables is not.
        Statement tables(m_db, "SELECT 1 FROM sqlite_master LIMIT 1");
        const int rc = tables ? tables.step() : SQLITE_ERROR;
        if (rc == SQLITE_DONE) {
            empty = true;
            return {};
        }
        if (rc == SQLITE_ROW) {
            m_notOurs = true;
            return QStringLiteral("the file holds another program's database");
        }
        return lastError();
    }
    const int rc = version.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return lastError();
    bool ok = false;
    const int found = rc == SQLITE_ROW ? version.text(0).toInt(&ok) : 0;
    if (!ok || found > SchemaVersion) {
        m_notOurs = true;
        return ok ? QStringLiteral("the store was written by a newer Ostrelin (schema %1)").arg(found)
                  : QStringLiteral("the store names no schema version this program can read");
    }
    return {};
}

QString StoreDatabase::prepareSchema()
{
    // Texts are stored as UTF-16 so that a chunk boundary may fall anywhere, even inside a pair.
    exec(m_db, "PRAGMA encoding = 'UTF-16le'");
    if (!exec(m_db, "PRAGMA journal_mode = WAL"))
        return lastError();
    // FULL: a committed batch survives power loss, not only a killed process.
    exec(m_db, "PRAGMA synchronous = FULL");
    // One transaction: a crash while the store is being made leaves all of it or none.
    const char* schema = R"(
        BEGIN IMMEDIATE;
        CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);
        CREATE TABLE IF NOT EXISTS pref(
            key TEXT PRIMARY KEY,
            type TEXT NOT NULL CHECK (type IN ('text', 'integer')),
            int_value INTEGER);
        CREATE TABLE IF NOT EXISTS text_chunk(
            key TEXT NOT NULL,
            seq INTEGER NOT NULL,
            body TEXT NOT NULL,
            PRIMARY KEY (key, seq)) WITHOUT ROWID;
        INSERT OR IGNORE INTO meta(name, value) VALUES ('schema_version', '1');
        COMMIT;
    )";
    if (!exec(m_db, schema)) {
        const QString error = lastError();
        exec(m_db, "ROLLBACK");
        return error;
    }
    return {};
}

// Our tables without the columns they should have: the file was changed by other means.
QString StoreDatabase::schemaMismatch()
{
    if ((sqlite3_extended_errcode(m_db) & 0xff) == SQLITE_ERROR)
        m_notOurs = true;
    return lastError();
}

QString StoreDatabase::readAll(StoredValues& out)
{
    Statement prefs(m_db, "SELECT key, type, int_value FROM pref");
    if (!prefs)
        return schemaMismatch();
    int rc;
    while ((rc = prefs.step()) == SQLITE_ROW) {
        if (prefs.text(1) == u"integer")
            out.integers.insert(prefs.text(0), prefs.integer(2));
        else
            out.texts.insert(prefs.text(0), {});
    }
    if (rc != SQLITE_DONE)
        return lastError();
    Statement chunks(m_db, "SELECT key, seq, body FROM text_chunk ORDER BY key, seq");
    if (!chunks)
        return schemaMismatch();
    while ((rc = chunks.step()) == SQLITE_ROW) {
        auto it = out.texts.find(chunks.text(0));
        if (it != out.texts.end())
            it->push_back({chunks.integer(1), chunks.text(2)});
    }
    if (rc != SQLITE_DONE)
        return lastError();
    return {};
}

StoreDatabase::OpenResult StoreDatabase::open(const QString& path)
{
    m_path = path;
    m_notOurs = false;
    m_unread.clear();
    OpenResult result;
    const bool existed = QFileInfo::exists(path);
    QString error = openConnection(true);
    // Everything is read before anything is written: a file that fails to read stays as it was.
    bool empty = false;
    if (error.isEmpty())
        error = checkSchema(empty);
    if (error.isEmpty() && !empty)
        error = readAll(result.values);
    const bool read = error.isEmpty();
    if (error.isEmpty())
        error = prepareSchema();
    if (error.isEmpty()) {
        result.status = existed ? OpenStatus::Opened : OpenStatus::Created;
        return result;
    }
    const int code = m_db ? sqlite3_extended_errcode(m_db) : SQLITE_CANTOPEN;
    const bool unreadable = isUnreadableFileError(code) || m_notOurs;
    close();
    if (!existed || !unreadable) {
        result.error = error;
        result.status = OpenStatus::Failed;
        // Values read whole are the store's and later writes build on them. A store that could
        // not be read (locked, an I/O error) must not be written from an empty memory: the
        // first edit would replace the diary it holds.
        if (existed && !read) {
            result.values = {};
            m_unread = error;
        }
        return result;
    }
    // What a damaged file gave before it failed is no value of the store that follows.
    result.values = {};
    // Never write over a file we cannot read: keep it, with its side files, under a dated name.
    const QString aside =
        path + u".unreadable-"_s + QDateTime::currentDateTime().toString(u"yyyyMMdd-HHmmss"_s);
    if (!QFile::rename(path, aside)) {
        result.error = error;
        result.status = OpenStatus::Failed;
        return result;
    }
    for (const char* side : {"-wal", "-shm"})
        QFile::rename(path + QLatin1StringView(side), aside + QLatin1StringView(side));
    result.movedTo = aside;
    result.error = error;
    error = openConnection(true);
    if (error.isEmpty())
        error = prepareSchema();
    result.status = error.isEmpty() ? OpenStatus::MovedAside : OpenStatus::Failed;
    if (!error.isEmpty()) {
        close();
        result.error = error;
    }
    return result;
}

QString StoreDatabase::reopen()
{
    QString error = openConnection(true);
    bool empty = false;
    if (error.isEmpty())
        error = checkSchema(empty);
    if (error.isEmpty())
        error = prepareSchema();
    if (!error.isEmpty())
        close();
    return error;
}

QString StoreDatabase::write(const StoreBatch& batch)
{
    if (!m_unread.isEmpty())
        return QStringLiteral("the store could not be read at start (%1); it is left as it is until "
                              "Ostrelin starts again")
            .arg(m_unread);
    if (!m_db) {
        const QString error = reopen();
        if (!error.isEmpty())
            return error;
    }
    if (!exec(m_db, "BEGIN IMMEDIATE"))
        return lastError();
    auto fail = [this] {
        const QString error = lastError();
        exec(m_db, "ROLLBACK");
        return error;
    };
    Statement setText(m_db, "INSERT OR REPLACE INTO pref(key, type, int_value) VALUES (?1, 'text', NULL)");
    Statement setInt(m_db, "INSERT OR REPLACE INTO pref(key, type, int_value) VALUES (?1, 'integer', ?2)");
    Statement dropChunks(m_db, "DELETE FROM text_chunk WHERE key = ?1");
    Statement dropChunk(m_db, "DELETE FROM text_chunk WHERE key = ?1 AND seq = ?2");
    Statement putChunk(m_db, "INSERT OR REPLACE INTO text_chunk(key, seq, body) VALUES (?1, ?2, ?3)");
    if (!setText || !setInt || !dropChunks || !dropChunk || !putChunk)
        return fail();

    for (const StoreBatch::TextWrite& w : batch.texts) {
        setText.bind(1, w.key);
        if (!setText.run())
            return fail();
        if (w.rewrite) {
            dropChunks.bind(1, w.key);
            if (!dropChunks.run())
                return fail();
        }
        for (qint64 seq : w.deleted) {
            dropChunk.bind(1, w.key);
            dropChunk.bind(2, seq);
            if (!dropChunk.run())
                return fail();
        }
        for (const StoredChunk& c : w.chunks) {
            putChunk.bind(1, w.key);
            putChunk.bind(2, c.seq);
            putChunk.bind(3, c.body);
            if (!putChunk.run())
                return fail();
        }
    }
    for (auto it = batch.integers.begin(); it != batch.integers.end(); ++it) {
        setInt.bind(1, it.key());
        setInt.bind(2, it.value());
        dropChunks.bind(1, it.key());
        if (!setInt.run() || !dropChunks.run())
            return fail();
    }
    if (!exec(m_db, "COMMIT"))
        return fail();
    return {};
}
