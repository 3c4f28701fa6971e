#pragma once

#include "base/storedvalues.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include <sys/types.h>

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

    // What a file holds, looked at without writing to it (beside it, SQLite may make the index of a
    // log that the file comes with): whether it is a sound store of this program, and if so its
    // values. A backup is looked at this way before it is used.
    struct Inspection
    {
        enum class Verdict {
            Sound,
            NotAFile,        // a folder, a FIFO, a device
            Unreadable,      // no right to read it, or an I/O error
            Empty,           // no bytes at all
            NotADatabase,    // not an SQLite file
            ForeignDatabase, // another program's database, or an empty one
            WrongSchema,     // our tables' names, but not as this program makes them
            NewerSchema,     // written by a newer Ostrelin
            Damaged,         // fails the integrity check, or its rows do not read whole
        };
        Verdict verdict = Verdict::Unreadable;
        QString detail;      // what was found, for a diagnostic
        int errorNumber = 0; // errno, when the file could not be opened
        StoredValues values; // of a sound store

        bool sound() const { return verdict == Verdict::Sound; }
    };

    static constexpr int SchemaVersion = 1;
    // From this size on the damage check runs on a connection of its own while the values are read.
    static constexpr qint64 ParallelCheckBytes = qint64(1) << 20;
    // Texts of this many chunks and more (2 MB of text) are long: read into room made for them at
    // once, and shown from their end first.
    static constexpr qint64 WorthReserving = 64;

    StoreDatabase() = default;
    ~StoreDatabase();
    StoreDatabase(const StoreDatabase&) = delete;
    StoreDatabase& operator=(const StoreDatabase&) = delete;

    // Opens (or creates) the store at `path`, private to the user, checks it for damage and reads
    // every value. A damaged store is moved aside and what can still be read from it is carried over.
    // `TextForm::Joined` reads each text whole into `joinedTexts`, for the store to take as it is.
    enum class TextForm { Chunks, Joined };
    OpenResult open(const QString& path, TextForm form = TextForm::Chunks);
    bool isOpen() const { return m_db != nullptr; }
    QString path() const { return m_path; }

    // Applies one batch in one transaction: on disk a value is always a whole old or whole new one.
    // Returns an empty string on success, else the reason, in the user's words where the system
    // names the cause (storeFailureReason).
    QString write(const StoreBatch& batch);
    // The steps of write(), told on the writing thread to whoever set this: the crash tests' writer
    // announces each and is killed there. The program sets none. A global, not a member, because
    // StorePersistence makes the database it writes through.
    enum class WriteStep { Begin, Commit, Committed };
    static inline void (*writeWatcher)(WriteStep step, const StoreBatch& batch) = nullptr;
    // Tries again to open a store that failed; writes nothing else.
    QString reopen();

    // The file at the store's path is no longer the one this connection writes: it was deleted or
    // renamed away (with its folder, maybe), or another file was put in its place. SQLite would go
    // on writing into the file it has open, which nobody reads again, so before each batch the
    // path is looked at (one stat) and, when it names another file or none, the store is made anew
    // there: a file found at the path is first kept aside as it was, under asideName(path,
    // "put-in-place") with its side files, never written into; the connection to the lost file is
    // closed (what it had in its log goes into that file, wherever it is now); a new store is made
    // at the path. It holds nothing yet: the caller writes every value into it, not the batch it
    // meant to write. While the new store cannot be made, each call tries again and says why not,
    // and write() refuses.
    struct Renewal
    {
        bool renewed = false;   // a new, empty store is open at the path
        QStringList movedAside; // files found at the path, kept under these names
        QString error;          // why no new store could be made (yet)
    };
    Renewal renewIfLost();
    // What the user is told once a new store holds every value: that the file had gone or been
    // replaced, naming the files kept aside in this run.
    static QString renewalNotice(const QStringList& movedAside);
    // What the file holds now, read on this connection with every text whole: what a value that
    // could not be written is compared with. Empty when there is no file yet; nothing when it
    // cannot be read, or could not be at open.
    std::optional<StoredValues> readBack();
    // Whether the file existed at open but could not be read: then it is never written, and what
    // it holds is unknown to this run.
    bool wasUnreadAtOpen() const { return !m_unread.isEmpty(); }

    void close();

    // Folds the write-ahead log into the file and closes it, so that the file alone is the whole
    // store and may be moved. Fails, leaving the database closed, when the log keeps anything.
    QString closeIntoOneFile();

    // Looks at the file at `path` (full integrity check, schema, every row) without writing.
    static Inspection inspect(const QString& path);
    // Opens the file at `path` for reading only (SQLITE_OPEN_* result; `db` to be closed either
    // way). A file with neither a log nor a journal beside it is all in itself and is opened as
    // immutable: SQLite then puts no side files beside it and needs no right to write there.
    static int openForReading(const QString& path, sqlite3** db);

    // What a window needs to show a store with a long text before the whole of it has been read:
    // every value, except that each text of `WorthReserving` chunks and more holds only its end,
    // from the last paragraph that starts at least `endChars` before it (after a "\n"); those keys
    // are `partial`. Read on a read-only connection of its own, beside an open() on another thread.
    // Not checked for damage: a preview is only shown until open() has read and checked the file,
    // and nothing in it is kept or written unless the file passes (PrefStore::completeTexts).
    // Nothing when the file is no store of this program, holds no such text, or has no line
    // break near the end of one.
    struct Preview
    {
        StoredValues values; // texts in `joinedTexts`
        QStringList partial;
    };
    static std::optional<Preview> readPreview(const QString& path, qsizetype endChars);
    // Whether the store at `path` (its write-ahead log counted) is small enough to be read whole
    // in less time than a second connection takes to open and look for long texts: about a
    // millisecond for an empty one. Such a store has no preview.
    static bool isSmall(const QString& path);

    // The name under which a file at `path` is kept aside: "<path>.<why>-YYYYMMDD-HHMMSS", with a
    // number after it when that name is taken. Its side files take the same name plus "-wal", "-shm".
    static QString asideName(const QString& path, QStringView why, const QDateTime& at);

private:
    // A file as the system knows it: where the path pointed when the store was opened.
    struct FileId
    {
        dev_t device = 0;
        ino_t inode = 0;
        bool operator==(const FileId&) const = default;
    };
    // The files of the open store (the database, its log and the log's index), taken when it is
    // opened, and those of a store whose file was lost, until one is made anew.
    struct Files
    {
        std::optional<FileId> database;
        std::optional<FileId> log;
        std::optional<FileId> index;
    };
    static std::optional<FileId> idAt(const QString& path);
    enum class AtPath { Same, Gone, Other, Unknown };
    AtPath lookAtPath() const;
    void rememberFiles();
    QString keepAside(const QDateTime& at, QStringList& movedAside);
    QString makeAnew();

    QString openConnection(bool create);
    QString checkSchema(bool& empty);
    QString prepareSchema();
    QString readChecked(StoredValues& out, bool& damaged, TextForm form);
    QString readAll(StoredValues& out, bool& damaged, TextForm form);
    void reserveJoinedTexts(StoredValues& out);
    std::optional<Preview> previewOpened(qsizetype endChars);
    QHash<QString, qint64> chunkCounts();
    bool readEnd(const QString& key, qsizetype endChars, JoinedText& out);
    QString schemaMismatch();
    QString lastError() const;
    Inspection inspectOpened();

    sqlite3* m_db = nullptr;
    QString m_path;
    bool m_notOurs = false; // the file is readable but not a store this program may write
    Inspection::Verdict m_whyNotOurs = Inspection::Verdict::Sound;
    QString m_unread;         // why an existing store could not be read at open: then it is never written
    QSet<QString> m_endsOnly; // texts whose chunks readAll leaves out (a preview reads their ends)
    Files m_files;            // of the open store
    Files m_lost;             // of the store whose file was lost, while a new one is being made
    bool m_renewing = false;
    QString m_renewError;
};
