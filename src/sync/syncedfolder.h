#pragma once

#include <QString>

#include <optional>

// Whether a folder lies inside a folder that a sync engine carries. The live store must not: an
// engine that copies a SQLite file without its log, or a file changed on two computers, forks it
// into whole-looking copies that each lack the other's changes. Looked for by the marks each
// engine leaves at the top of what it carries.
enum class SyncEngine { Syncthing, Nextcloud, Dropbox };

struct SyncedFolder
{
    SyncEngine engine = SyncEngine::Syncthing;
    QString folder; // the top of the carried folder
    QString mark;   // the entry that says so
};

// `path` or the nearest folder above it that an engine carries; nothing when none does.
std::optional<SyncedFolder> syncedFolderAbove(const QString& path);
