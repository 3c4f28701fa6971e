#pragma once

#include <QString>

// The XDG folders the program uses, resolved once.
namespace AppPaths {
// ~/.local/share/ostrelin: the store.
QString dataDir();
// $XDG_RUNTIME_DIR/ostrelin (or a folder in the private data folder): the single-instance lock
// and socket.
QString runtimeDir();
QString storeFile(const QString& dataDir);
// The user's documents folder (~/Documents or its localised name): where backups are offered.
QString documentsDir();
} // namespace AppPaths
