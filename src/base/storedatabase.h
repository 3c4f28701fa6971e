#pragma once

#include "base/storedvalues.h"

#include <QHash>
#include <QString>
#include <QStringList>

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
        // MovedAside of a damaged store of this program: `values` is what could still be read from
        // it, key by key and chunk by chunk, and it was carried into the new store.
        bool salvaged = false;
        bool carriedOver = false;     // the salvaged values reached the new file (else they await a write)
        QStringList lostKeys;         // keys whose value could not be read at all
        QHash<QString, int> textGaps; // texts that lost part of their chunks: how many stretches

        // What the user is told when the old file was moved aside: a sentence and its detail.
        QString notice() const;
        QString noticeDetail() const;
    };

    static constexpr int SchemaVersion = 1;
    // From this size on the damage check runs on a connection of its own while the values are read.
    static constexpr qint64 ParallelCheckBytes = qint64(1) << 20;

    StoreDatabase() = default;
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    // Opens (or creates) the store at `path`, private to the user, checks it for damage and reads
    // every value. A damaged store is moved aside and what can still be read from it is carried over.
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
    QString readChecked(StoredValues& out, bool& damaged);
    QString readAll(StoredValues& out, bool& damaged);
    QString schemaMismatch();
    QString lastError() const;

    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_notOurs = false; // the file is readable but not a store this program may write
    QString m_unread;       // why an existing store could not be read at open: then it is never written
};
