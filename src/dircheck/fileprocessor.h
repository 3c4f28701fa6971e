#pragma once

#include "dircheck/directorycheckresult.h"
#include "dircheck/directorywalk.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>
#include <functional>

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

    using ResultHandler = std::function<void(const DirectoryCheckResult&)>;
    using LineHandler = std::function<void(const QString& line)>;
    // DirectoryWalk::run's shape, so that a test can script what a walk finds and when.
    using Walk =
        std::function<DirectoryWalk::Finding(const QByteArray& folder, const std::atomic<bool>* cancel,
                                             const DirectoryWalk::FindingHandler& onFinding)>;

    // The check above for a user who is also to see every finding, not only the first. The
    // result goes to `report` the moment it is known, as checkDirectories returns it, with the
    // same single line on `out`: at the first finding, before the walk reads anything further.
    // After a finding the walk then goes on to its end, or until `cancel` is set, and gives each
    // later finding to `listLater` as a line like the result's `finding`; nothing more goes to
    // `out`. Returns when the walk ends.
    static void checkAndList(const QString& folder, std::FILE* out, const std::atomic<bool>* cancel,
                             const ResultHandler& report, const LineHandler& listLater);
    // The same over `walk` in place of the file system's.
    static void checkAndList(const QString& folder, std::FILE* out, const std::atomic<bool>* cancel,
                             const ResultHandler& report, const LineHandler& listLater, const Walk& walk);

private:
    // The result for the first finding, or for a walk that ended without one; prints the one
    // diagnostic line a finding gets.
    static DirectoryCheckResult resultFor(const DirectoryWalk::Finding& found, std::FILE* out);
};
