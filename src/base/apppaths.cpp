#include "base/apppaths.h"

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
    // Qt makes and checks $XDG_RUNTIME_DIR, or /tmp/runtime-<user> without it, and gives nothing
    // when that folder belongs to someone else. Then the lock and the socket go beside the store,
    // a private folder, rather than into /tmp, where another user could have made the folder first
    // and so hold our lock or answer on our socket.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return (base.isEmpty() ? dataDir() : base) + u"/ostrelin"_s;
}

QString storeFile(const QString& dataDir)
{
    return dataDir + u"/ostrelin.db"_s;
}

QStringList rescueFallbacks()
{
    QStringList folders{u"/var/tmp/ostrelin-"_s + QString::number(::geteuid())};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(u'/'))
        folders.append(runtime + u"/ostrelin"_s);
    return folders;
}

std::optional<QString> downloadsFile(const QString& fileName)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folder.isEmpty())
        return std::nullopt;
    return folder + u'/' + fileName;
}

QString documentsDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

} // namespace AppPaths
