#include "sync/syncedfolder.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {
struct Mark
{
    SyncEngine engine;
    QRegularExpression name;
};

// What each engine keeps in the folder it carries: Syncthing its marker folder and its versions,
// the Nextcloud and ownCloud clients their journal database and log, Dropbox its hidden cache.
const std::vector<Mark>& marks()
{
    static const std::vector<Mark> all{
        {SyncEngine::Syncthing, QRegularExpression(QStringLiteral("^\\.st(folder|versions)$"))},
        {SyncEngine::Nextcloud, QRegularExpression(QStringLiteral("^\\._?sync_[0-9a-f]+\\.db$"))},
        {SyncEngine::Nextcloud, QRegularExpression(QStringLiteral("^\\.(owncloud|nextcloud)sync\\.log$"))},
        {SyncEngine::Dropbox, QRegularExpression(QStringLiteral("^\\.dropbox(\\.cache)?$"))},
    };
    return all;
}
} // namespace

std::optional<SyncedFolder> syncedFolderAbove(const QString& path)
{
    QDir dir(QFileInfo(path).absoluteFilePath());
    for (;;) {
        const QStringList entries =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
        for (const QString& entry : entries) {
            for (const Mark& mark : marks()) {
                if (mark.name.match(entry).hasMatch())
                    return SyncedFolder{mark.engine, dir.absolutePath(), entry};
            }
        }
        if (!dir.cdUp())
            return std::nullopt;
    }
}
