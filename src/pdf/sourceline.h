#pragma once

#include <QString>
#include <QStringView>

// One logical line of an exported text: the characters in [start, end), without the break that
// ended it. LF, CR, CR LF, VT, FF, NEL (U+0085), LINE SEPARATOR and PARAGRAPH SEPARATOR all end a
// line; a form feed also ends the page. A break at the very end of the text opens no further line,
// so "a\n" is one line and the empty text has none.
struct SourceLine
{
    qsizetype start = 0;
    qsizetype end = 0;
    qsizetype next = 0;     // start of the following line; the text's size when none follows
    bool pageBreak = false; // ended by a form feed

    static SourceLine at(QStringView text, qsizetype start);
    static bool isBreak(char16_t c);

    // The characters that get laid out. Control characters other than tab draw nothing: they are
    // left out, so an escape sequence pasted into a log cannot upset the line or show a box; so is
    // a surrogate that is not half of a pair.
    static QString displayText(QStringView line);
    static bool isDropped(char16_t c);
};
