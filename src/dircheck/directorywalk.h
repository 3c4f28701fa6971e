#pragma once

#include <QByteArray>
#include <QList>

#include <atomic>
#include <functional>

// Pre-order walk below a folder that looks for the first directory this
// process cannot read, or, for a user who is to see them all, every one. Works on raw file-system
// bytes and directory descriptors only, so neither path length nor tree depth limits it.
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

    // Told of each finding on the walking thread, at the moment it is made and before the walk
    // reads anything further; returns true for the walk to go on. Below a directory that cannot
    // be searched, only its first entry is a finding: the rest of its entries fail for the same
    // reason.
    using FindingHandler = std::function<bool(const Finding&)>;

    // Returns the first finding. Without `onFinding` the walk stops there; with it, it goes on
    // for as long as `onFinding` asks it to (and `cancel` is not set).
    static Finding run(const QByteArray& folder, const std::atomic<bool>* cancel = nullptr,
                       EntryKinds kinds = EntryKinds::FromListing, const FindingHandler& onFinding = {});
};
