#include "pdf/sourceline.h"

bool SourceLine::isBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool SourceLine::isDropped(char16_t c)
{
    return (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F);
}

SourceLine SourceLine::at(QStringView text, qsizetype start)
{
    const qsizetype size = text.size();
    const char16_t* data = text.utf16();
    qsizetype i = start;
    while (i < size && !isBreak(data[i]))
        ++i;
    SourceLine line{start, i, i, false};
    if (i == size)
        return line;
    line.pageBreak = data[i] == u'\f';
    line.next = (data[i] == u'\r' && i + 1 < size && data[i + 1] == u'\n') ? i + 2 : i + 1;
    return line;
}

QString SourceLine::displayText(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && !isDropped(line[i].unicode()))
        ++i;
    if (i == line.size())
        return line.toString();
    QString out;
    out.reserve(line.size());
    for (QChar c : line) {
        if (!isDropped(c.unicode()))
            out.append(c);
    }
    return out;
}
