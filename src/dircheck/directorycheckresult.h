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
    // The finding, as a line for the user: as standard output names it ("読込不可ディレクトリ:
    // /home/taro/private"), with the cause when an entry could not be looked at; empty without one.
    const QString finding;
    // Why the check could not start, in Japanese where the cause is known; empty otherwise.
    const QString reason;

private:
    friend class FileProcessor;
    DirectoryCheckResult(bool unreadable, QString text, QString line = {}, QString why = {})
        : hasUnreadableDirectory(unreadable)
        , message(std::move(text))
        , finding(std::move(line))
        , reason(std::move(why))
    {
    }
};
