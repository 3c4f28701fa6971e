#pragma once

#include <QString>

#include <optional>

// The user's downloads folder, then the file name as it was given (no trimming, no test for an
// empty name, no replacement of characters) followed by ".pdf". Nothing when the platform names
// no downloads folder. The folder need not exist yet: the export creates it.
std::optional<QString> downloadsPdfPath(const QString& fileName);
