#pragma once

#include "base/backgroundwork.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>

// Largest file that the text and RTF loaders accept. A bigger file is refused before any of it is
// read, so a wrong pick in the open dialog cannot exhaust memory.
inline constexpr qint64 kMaxReadableFileSize = qint64(1) << 30;

// Why a text or RTF file could not be loaded.
enum class LoadError {
    None,
    NotFound,
    Unreadable,
    TooBig,
    Cancelled,
    Binary,      // text loading: control bytes that no text file holds
    Undecodable, // text loading: no candidate encoding decodes every byte
    OtherKind,   // text loading: plainly a file of another kind (RTF, PDF, an image, an archive ...)
    Empty,       // RTF: nothing in the file
    NotRtf,      // RTF: does not start with "{\rtf"
    Truncated,   // RTF: the file ends inside a group
    Unbalanced,  // RTF: a "}" closes more groups than were opened
    TooDeep,     // RTF: groups nested beyond what the reader keeps in memory
};

// Load progress (PercentProgress) is called only when the figure changes.

struct FileBytes
{
    bool ok = false;
    QByteArray data;
    LoadError code = LoadError::None;
    QString error;
};

// Reads a whole file. Safe on a worker thread: it touches nothing but the file and its arguments.
// `progress` receives 0..100 over the read; `cancel`, when set, is polled between chunks.
FileBytes readWholeFile(const QString& path, qint64 sizeLimit = kMaxReadableFileSize,
                        const std::atomic<bool>* cancel = nullptr, const PercentProgress& progress = {});

// The user-facing reason for an error code, in Japanese.
QString loadErrorText(LoadError code);
