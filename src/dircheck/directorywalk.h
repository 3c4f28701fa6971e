#pragma once

#include <QByteArray>

#include <atomic>

// Pre-order walk below a folder that looks for the first directory this
// process cannot read. Works on raw file-system bytes and directory
// descriptors only, so neither path length nor tree depth limits it.
class DirectoryWalk
{
public:
    enum class Outcome {
        CannotStart,   // the folder cannot be opened as a directory
        Clean,         // nothing found (also when cancelled)
        Unreadable,    // `path` is a directory we may not read
        CannotExamine, // the properties of `path` cannot be read
    };

    struct Finding
    {
        Outcome outcome = Outcome::Clean;
        QByteArray path; // the offending entry, `folder` joined with the names below it
    };

    // Where an entry's kind comes from. Some file systems list no kinds, and
    // then each entry is asked; FromEntry forces that path anywhere.
    enum class EntryKinds { FromListing, FromEntry };

    // Descriptors the walk keeps open at most, however deep the tree.
    static constexpr int maxOpenDirectories = 32;

    static Finding run(const QByteArray& folder, const std::atomic<bool>* cancel = nullptr,
                       EntryKinds kinds = EntryKinds::FromListing);
};
