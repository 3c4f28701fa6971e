#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>

// Pre-order walk below a folder that looks for the first directory this
// process cannot read, or, for a user who is to see them all, every one. Works on raw file-system bytes and
// directory descriptors only, so neither path length nor tree depth limits it.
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
        int error = 0;   // what the system said (errno) when it refused the entry or the folder
    };

    // Where an entry's kind comes from. Some file systems list no kinds, and
    // then each entry is asked; FromEntry forces that path anywhere.
    enum class EntryKinds { FromListing, FromEntry };

    // Descriptors the walk keeps open at most, however deep the tree.
    static constexpr int maxOpenDirectories = 32;

    // Every finding of a walk that goes on past the first: how many, and the first `keep` of
    // them in walk order. Below a directory that cannot be searched, only its first entry is a
    // finding: the rest of its entries fail for the same reason.
    struct AllFindings
    {
        qsizetype keep = 0;
        qsizetype count = 0;
        QList<Finding> kept;
    };

    // Stops at the first finding, which it returns; with `all`, walks on to the end, fills it in
    // and still returns the first.
    static Finding run(const QByteArray& folder, const std::atomic<bool>* cancel = nullptr,
                       EntryKinds kinds = EntryKinds::FromListing, AllFindings* all = nullptr);
};
