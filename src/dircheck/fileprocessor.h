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
    // meaningless: the caller discards it. With `listAtMost` above 0 the walk
    // goes on past the first finding, to show the user every one: the result
    // lists the first `listAtMost` findings and counts them all; the output and
    // the message are the same.
    static DirectoryCheckResult checkDirectories(const QString& folder, std::FILE* out = stdout,
                                                 const std::atomic<bool>* cancel = nullptr,
                                                 qsizetype listAtMost = 0);

    // The same for a folder given as raw file-system bytes, which need not be
    // valid UTF-8 (a path from the command line).
    static DirectoryCheckResult checkDirectories(const QByteArray& nativeFolder, std::FILE* out = stdout,
                                                 const std::atomic<bool>* cancel = nullptr,
                                                 qsizetype listAtMost = 0);
};
