#pragma once

#include "dircheck/directorycheckresult.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>

// Stateless file operations; the type has no instances.
class FileProcessor
{
public:
    FileProcessor() = delete;

    // Tells whether every directory below `folder` can be read by this process.
    // Stops at the first finding and writes one diagnostic line naming it to
    // `out`. Runs to the end synchronously; safe on any thread. When `cancel`
    // becomes true the walk stops before the next entry and the result is
    // meaningless: the caller discards it.
    static DirectoryCheckResult checkDirectories(const QString& folder, std::FILE* out = stdout,
                                                 const std::atomic<bool>* cancel = nullptr);

    // The same for a folder given as raw file-system bytes, which need not be
    // valid UTF-8 (a path from the command line).
    static DirectoryCheckResult checkDirectories(const QByteArray& nativeFolder, std::FILE* out = stdout,
                                                 const std::atomic<bool>* cancel = nullptr);
};
