#pragma once

#include <QString>

// The XDG folders the program uses, resolved once.
namespace AppPaths {
// ~/.local/share/ostrelin: the store.
QString dataDir();
// $XDG_RUNTIME_DIR/ostrelin (or a private folder in /tmp): the single-instance lock and socket.
QString runtimeDir();
QString storeFile(const QString& dataDir);
} // namespace AppPaths
