#pragma once

// Runs a directory check in a forked child (support/unprivilegedchild.h) and reports back
// through a pipe.

#include "dircheck/directorycheckresult.h"
#include "support/unprivilegedchild.h"

#include <QByteArray>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

struct WalkReport
{
    bool ran = false;
    bool unreadable = false;
    QString message;
    QByteArray output; // what the check wrote to its sink
};

// Runs a check in a child, capturing what it writes to its output sink.
inline WalkReport runWalk(const std::function<DirectoryCheckResult(std::FILE*)>& check, int fdHeadroom = 0)
{
    const std::optional<QByteArray> reply = runInChild(
        [&] {
            char* text = nullptr;
            std::size_t length = 0;
            std::FILE* out = ::open_memstream(&text, &length);
            const DirectoryCheckResult result = check(out);
            std::fclose(out);
            QByteArray bytes(result.hasUnreadableDirectory ? "1" : "0");
            bytes += result.message.toUtf8();
            bytes += '\0';
            bytes += QByteArray(text, qsizetype(length));
            std::free(text);
            return bytes;
        },
        fdHeadroom);
    const qsizetype nul = reply ? reply->indexOf('\0') : -1;
    if (nul < 1)
        return {};
    WalkReport report;
    report.ran = true;
    report.unreadable = reply->at(0) == '1';
    report.message = QString::fromUtf8(reply->mid(1, nul - 1));
    report.output = reply->mid(nul + 1);
    return report;
}
