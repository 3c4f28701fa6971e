/*
 * Counts breaks in full on reset, then adds each edit's difference.
 */
#include "linecount.h"

#include "linecounter.h"

void LineCount::reset(QStringView text)
{
    m_breaks = countBreaks(text);
}

void LineCount::applyEdit(QStringView removed, QStringView added)
{
    m_breaks += countBreaks(added) - countBreaks(removed);
}
