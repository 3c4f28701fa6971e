#pragma once

#include <QString>

// The outcome of one export. A failure carries a short reason, such as the file system's error.
struct ExportResult
{
    enum Status { Written, Cancelled, Failed };

    Status status = Failed;
    QString path;  // the destination, when one was known
    QString error; // set when Failed
};
