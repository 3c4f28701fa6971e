/*
 * Builds the program's paths as strings from Qt's standard locations; it creates no folder.
 */
#include "apppaths.h"

#include <QDir>
#include <QStandardPaths>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace AppPaths {

QString dataDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/ostrelin"_s;
}

QString runtimeDir()
{
    QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    // With no runtime location, the user id keeps users apart in the shared temporary folder, as
    // in ostrelin-1000/ostrelin.
    if (base.isEmpty())
        base = QDir::tempPath() + u"/ostrelin-"_s + QString::number(getuid());
    return base + u"/ostrelin"_s;
}

QString storeFile(const QString& dataDir)
{
    return dataDir + u"/ostrelin.db"_s;
}

} // namespace AppPaths
