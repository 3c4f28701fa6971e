#pragma once

#include <QString>

struct sqlite3;

// Why SQLite could not open or write a file of the store, as SQLite and the system said it.
struct StoreFailure
{
    // What the file's folder looked like right after the failure. SQLite says the same for a
    // folder that is gone, a read-only disk and a folder the user may not write in (it could not
    // open a file, "no such file": it tried again without creating it), so the folder tells them
    // apart.
    enum class Folder {
        NotLooked,
        Missing,
        ReadOnlyDisk,
        NotWritable,
        Writable,
    };

    int code = 0;        // SQLite's extended result code
    int systemErrno = 0; // sqlite3_system_errno(), which SQLite sets only with its I/O and open errors
    QString message;     // SQLite's own message
    Folder folder = Folder::NotLooked;

    // What `db` says of its last failure; the folder (that of the file being opened) is looked at
    // only when SQLite's answer leaves the cause open.
    static StoreFailure of(sqlite3* db, const QString& folder);
};

// The reason the user is told, in Japanese: the cause where SQLite or the system names one
// ("ディスクがいっぱいです"), SQLite's own message after a Japanese phrase where neither does.
QString storeFailureReason(const StoreFailure& failure);

// Why a system call on a file or folder of the program's own failed with `error` (errno), as the
// user reads it: in Japanese where the cause is one the user can act on, else in the system's own
// words (strerror, in the user's language where the system has it). For the calls the program
// makes itself (folders, rescue files), where the errno is all there is; ENOENT there means that
// the folder is gone.
QString systemFailureReason(int error);

// Why a folder or an entry in it could not be opened or looked at with `error` (errno), when the
// program only reads (the directory check): in Japanese where the cause is known, else in the
// system's own words.
QString readFailureReason(int error);

// A Qt file's errorString(), the system's words for the errno behind it (often English), as the
// user reads it: the Japanese cause of systemFailureReason where the text is the system's text
// for an error of that table, else the text as it is.
QString systemTextReason(const QString& systemText);

// What the folder `folder` looks like now, for StoreFailure::folder.
StoreFailure::Folder lookAtFolder(const QString& folder);
