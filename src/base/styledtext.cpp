/*
 * Compares two runs by format alone; operator== adds start and length.
 */
#include "base/styledtext.h"

bool StyleRun::sameFormat(const StyleRun& other) const
{
    // An invalid foreground differs from explicit black.
    return bold == other.bold && italic == other.italic && underline == other.underline &&
           strikeOut == other.strikeOut && foreground == other.foreground && pointSize == other.pointSize &&
           fontFamily == other.fontFamily;
}
