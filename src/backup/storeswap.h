#pragma once

#include <QString>

// Puts the checked copy `prepared` in the place of the store at `path`, keeping the store's file
// byte for byte under `aside`. At every moment `path` names a whole store, the old one or the new
// one: the old file gets its second name first (a hard link), then the copy is renamed over
// `path`. The database must be closed and its log folded in (StoreDatabase::closeIntoOneFile).
// Returns why it failed; then `path` is as it was and `aside` is not there.
QString swapInStore(const QString& path, const QString& prepared, const QString& aside);
