#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The XDG folders the program uses, resolved once.
namespace AppPaths {
// ~/.local/share/ostrelin: the store.
QString dataDir();
// $XDG_RUNTIME_DIR/ostrelin (or a folder in the private data folder): the single-instance lock
// and socket.
QString runtimeDir();
QString storeFile(const QString& dataDir);
// Where values the store cannot take are kept when the program must end, after the store's own
// folder: folders of the user's own that are most likely on another disk than the home folder.
// /var/tmp/ostrelin-<uid> is kept across a restart; $XDG_RUNTIME_DIR/ostrelin (when that is set)
// lives in memory until the user's last session ends.
QStringList rescueFallbacks();
// The user's downloads folder (XDG_DOWNLOAD_DIR, else ~/Downloads), then the file name as it was
// given. Nothing when the platform names no downloads folder. The folder need not exist yet: the
// exports create it.
std::optional<QString> downloadsFile(const QString& fileName);

// The user's documents folder (~/Documents or its localised name): where backups are offered.
QString documentsDir();
} // namespace AppPaths
