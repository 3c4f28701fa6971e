#pragma once

#include <QString>

#include <utility>

class FileProcessor;

// The outcome of one directory check. Only the check creates it, so a result
// always carries one of the check's own messages.
struct DirectoryCheckResult
{
    const bool hasUnreadableDirectory;
    const QString message;

private:
    friend class FileProcessor;
    DirectoryCheckResult(bool unreadable, QString text)
        : hasUnreadableDirectory(unreadable)
        , message(std::move(text))
    {
    }
};
