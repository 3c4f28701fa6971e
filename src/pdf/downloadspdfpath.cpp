#include "pdf/downloadspdfpath.h"

#include <QStandardPaths>

using namespace Qt::Literals::StringLiterals;

std::optional<QString> downloadsPdfPath(const QString& fileName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        return std::nullopt;
    return folder + u'/' + fileName + u".pdf"_s;
}
