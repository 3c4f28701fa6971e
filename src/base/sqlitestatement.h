/*
 * Owns one prepared statement for a scope, so an early return still finalises it. Callers test it
 * for a failed prepare, bind from index 1, then step through rows reading columns from 0, or call
 * run() once per write.
 */
#pragma once

#include <QString>

#include <sqlite3.h>

// Every statement of the store is prepared, bound and finalised through this guard.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3* db, const char* sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            m_stmt = nullptr;
    }
    ~SqliteStatement() { sqlite3_finalize(m_stmt); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    explicit operator bool() const { return m_stmt != nullptr; }
    sqlite3_stmt* get() const { return m_stmt; }
    void bind(int i, const QString& text)
    {
        // The length is in bytes, so 3 UTF-16 units pass 6; SQLITE_TRANSIENT makes SQLite copy
        // them, so `text` may be a temporary.
        sqlite3_bind_text16(m_stmt, i, text.utf16(), int(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    }
    void bind(int i, qint64 value) { sqlite3_bind_int64(m_stmt, i, value); }
    void bindNull(int i) { sqlite3_bind_null(m_stmt, i); }
    int step() { return sqlite3_step(m_stmt); }
    void reset() { sqlite3_reset(m_stmt); }
    // Leaves the statement ready for the next binds, even after a failure; a returned row counts
    // as failure.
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
        // Asked after the text, whose fetch may convert the value to UTF-16 and change its size.
        const int bytes = sqlite3_column_bytes16(m_stmt, column);
        return data ? QString::fromUtf16(data, bytes / 2) : QString();
    }
    qint64 integer(int column) const { return sqlite3_column_int64(m_stmt, column); }
    int type(int column) const { return sqlite3_column_type(m_stmt, column); }

private:
    sqlite3_stmt* m_stmt = nullptr;
};
