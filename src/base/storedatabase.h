#pragma once

#include "base/storedvalues.h"

#include <QString>

struct sqlite3;

// The SQLite file that keeps every stored value between runs.
// Used by one thread at a time: opened and read at start-up, then written by the store's writer thread.
class StoreDatabase
{
public:
    enum class OpenStatus {
        Opened,     // an existing store, read back
        Created,    // no store yet: a new empty one
        MovedAside, // the old file was unreadable; it was kept under another name and a new one made
        Failed,     // no store could be opened or made; the program runs on memory only
    };
    struct OpenResult
    {
        OpenStatus status = OpenStatus::Failed;
        StoredValues values;
        QString movedTo; // where an unreadable file was kept
        QString error;
    };

    static constexpr int SchemaVersion = 1;

    StoreDatabase() = default;
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    // Opens (or creates) the store at `path`, private to the user, and reads every value.
    OpenResult open(const QString& path);
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    // Applies one batch in one transaction: on disk a value is always a whole old or whole new one.
    // Returns an empty string on success, else the reason.
    QString write(const StoreBatch& batch);
    // Tries again to open a store that failed; writes nothing else.
    QString reopen();

    void close();

private:
    QString openConnection(bool create);
    QString checkSchema(bool& empty);
    QString prepareSchema();
    QString readAll(StoredValues& out);
    QString schemaMismatch();
    QString lastError() const;

    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_notOurs = false; // the file is readable but not a store this program may write
    QString m_unread;       // why an existing store could not be read at open: then it is never written
};
