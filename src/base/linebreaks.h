#pragma once

#include <QStringView>

// Line counting of the reading and notes texts.
//
// A text is cut at every one of U+000A, U+000B, U+000C, U+000D, U+0085, U+2028 and U+2029, each on
// its own (CR LF is two cuts), and its line count is the number of pieces: an empty text has one
// line, and a trailing break adds an empty last line.

// Number of break characters in `text`. Linear in the text, vectorised: a 100 MB text is counted at
// memory speed, so callers may recount after a load without a worker thread.
qint64 countBreaks(QStringView text);

// Number of "\r\n" pairs in `text`, which an editor shows as one line break each.
qint64 countCrlfPairs(QStringView text);

// Number of lines of `text`: 1 + countBreaks(text).
qint64 countLines(QStringView text);

// True for the characters that end a line.
constexpr bool isLineBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}
