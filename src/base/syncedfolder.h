#pragma once

#include "base/prefstore.h"

#include <QString>

#include <optional>

// A folder that a sync program carries to the user's other computers, found by the marker each
// program leaves at its folder's top. The store is one SQLite file with its journal beside it: a
// sync program that copies it between two computers that both write it ends with two files, one
// renamed as a conflict, each holding one computer's entries, and no error anywhere. So the data
// folder must not lie inside one, and the user is told when it does.
struct SyncedFolder
{
    enum class Engine { Syncthing, Nextcloud, Dropbox };

    Engine engine = Engine::Syncthing;
    QString folder; // the synced folder: where its marker is
    QString marker; // the marker's name, as found there

    bool operator==(const SyncedFolder&) const = default;

    // The program's name as its users know it.
    QString engineName() const;

    // The innermost synced folder that holds `path`: the folder itself, then each one above it,
    // up to `home` when `path` lies in it (what lies above the home folder is other users' or the
    // system's), else up to the root. Links are followed first: it is where the files really are
    // that a sync program sees. A path not made yet is looked up from the nearest folder that is.
    static std::optional<SyncedFolder> containing(const QString& path, const QString& home);

    // The panel's line when the data folder lies inside a synced folder that the user has not yet
    // been told about; then it is remembered, as this computer's value, so that each synced folder
    // is named once. Empty when there is nothing to tell.
    static QString warnOnce(PrefStore& store, const QString& dataDir, const QString& home);
    // The same, with what containing(dataDir, home) found (looked up on another thread).
    static QString warnOnce(PrefStore& store, const QString& dataDir,
                            const std::optional<SyncedFolder>& found);
};
