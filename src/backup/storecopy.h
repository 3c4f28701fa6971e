#pragma once

#include "base/backgroundwork.h"

#include <QString>

#include <atomic>

// A copy of a store, made with SQLite's online backup while the store's writer goes on writing,
// checked whole before it takes its name.
struct StoreCopy
{
    enum class Outcome {
        Copied,
        Cancelled,
        SourceFailed, // the store to copy could not be read
        WriteFailed,  // the copy could not be written (a full disk, a read-only folder …)
        CheckFailed,  // the copy was written but does not read back as a sound store
    };
    Outcome outcome = Outcome::Copied;
    QString detail; // SQLite's or the system's words, for the message

    bool ok() const { return outcome == Outcome::Copied; }
};

// Copies the store at `from` into a new file at `to`, private to the user (0600): into
// "<to>.partial" first, in one read transaction so that it holds one moment of the store, then
// checked (integrity, schema, every row) and renamed over `to`. On any failure, or when `cancel`
// is raised, the partial file goes and whatever was at `to` stays. The copy is a single file in
// rollback-journal mode, readable where it is put, even on a read-only medium.
StoreCopy copyStore(const QString& from, const QString& to, const std::atomic<bool>& cancel,
                    const PercentProgress& progress = {});

// Removes a file and the side files SQLite may have left beside it.
void removeStoreFiles(const QString& path);
