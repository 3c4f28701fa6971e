#pragma once

#include "base/styledtext.h"
#include "reading/filebytes.h"

#include <QByteArrayView>
#include <QString>

#include <atomic>

struct RtfResult
{
    bool ok = false;
    StyledText doc;
    QString error; // a short reason in Japanese when !ok
    LoadError code = LoadError::None;
};

// Reads an RTF document into styled text.
//
// Kept: the characters, with bold, italic, underline, strike-through, colour, size and font family.
// Paragraph, section and page breaks and table rows become "\n", "\line" becomes U+2028, table cells
// and "\tab" a tab. Fields show their result only; pictures, objects, headers, footers, footnotes,
// document information, list tables (also without their "{\*\listtable" wrapper), the fallback
// beside a nested table ("\nonesttables") and every group that starts with "\*" are dropped; a
// "\*" elsewhere marks only the word after it. Text in "\'hh" bytes is decoded by
// the code page of its font's "\fcharset" (or "\cpg"), else of the document's "\ansicpg".
//
// The reader keeps its own stack of groups, so deep nesting cannot overflow the call stack.
// A file that does not start with "{\rtf", is empty or ends inside a group is refused. The document
// ends where its root group closes; anything after that is ignored, as word processors do.
RtfResult readRtf(QByteArrayView data, const std::atomic<bool>* cancel = nullptr);

// Reads and parses an RTF file. Safe on a worker thread.
RtfResult readRtfFile(const QString& path, const std::atomic<bool>* cancel = nullptr,
                      qint64 sizeLimit = kMaxReadableFileSize);
