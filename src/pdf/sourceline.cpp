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

// A surrogate that is not half of a pair stands for no character, and Qt lays the runs after one
// out of place (they are drawn back over the text before them), so it is left out like a control.
static bool isUnpairedSurrogate(QStringView line, qsizetype i)
{
    const QChar c = line[i];
    if (c.isHighSurrogate())
        return i + 1 == line.size() || !line[i + 1].isLowSurrogate();
    if (c.isLowSurrogate())
        return i == 0 || !line[i - 1].isHighSurrogate();
    return false;
}

static bool isLeftOut(QStringView line, qsizetype i)
{
    return SourceLine::isDropped(line[i].unicode()) || isUnpairedSurrogate(line, i);
}

QString SourceLine::displayText(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && !isLeftOut(line, i))
        ++i;
    if (i == line.size())
        return line.toString();
    QString out;
    out.reserve(line.size());
    for (qsizetype k = 0; k < line.size(); ++k) {
        if (!isLeftOut(line, k))
            out.append(line[k]);
    }
    return out;
}
