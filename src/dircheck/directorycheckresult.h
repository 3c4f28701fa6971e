#pragma once

#include <QString>
#include <QStringList>

#include <utility>

class FileProcessor;

// The outcome of one directory check. Only the check creates it, so a result
// always carries one of the check's own messages.
struct DirectoryCheckResult
{
    const bool hasUnreadableDirectory;
    const QString message;
    // For a check that was asked to list its findings: one line per finding, as standard output
    // would name it ("読込不可ディレクトリ: /home/taro/private"), the first ones in walk order,
    // and how many there were in all.
    const QStringList findings;
    const qsizetype findingCount = 0;
    // Why the check could not start, in Japanese where the cause is known; empty otherwise.
    const QString reason;

private:
    friend class FileProcessor;
    DirectoryCheckResult(bool unreadable, QString text, QStringList lines = {}, qsizetype count = 0,
                         QString why = {})
        : hasUnreadableDirectory(unreadable)
        , message(std::move(text))
        , findings(std::move(lines))
        , findingCount(count)
        , reason(std::move(why))
    {
    }
};
