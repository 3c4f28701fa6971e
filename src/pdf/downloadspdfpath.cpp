/*
 * Appends the suffix unconditionally, so "a.pdf" becomes "a.pdf.pdf", and lets AppPaths place it.
 */
#include "pdf/downloadspdfpath.h"

#include "base/apppaths.h"

using namespace Qt::Literals::StringLiterals;

std::optional<QString> downloadsPdfPath(const QString& fileName)
{
    return AppPaths::downloadsFile(fileName + u".pdf"_s);
}
