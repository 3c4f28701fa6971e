#include "base/syncedfolder.h"

#include "base/prefkeys.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Marker
{
    QString pattern;
    QDir::Filters kind; // a file, a folder or either
    SyncedFolder::Engine engine;
};

// In the order they are looked for in one folder. Syncthing marks each shared folder with
// ".stfolder" (a folder since 1.x, a file before) and keeps old versions in ".stversions";
// the Nextcloud and ownCloud clients keep their journal database (".sync_<hash>.db", earlier
// "._sync_<hash>.db") and their log at the top of the synced folder; Dropbox keeps a file
// ".dropbox" and its cache folder there. Its own settings live in a folder "~/.dropbox", which
// marks nothing: a file of that name does.
const Marker markers[] = {
    {u".stfolder"_s, QDir::Files | QDir::Dirs, SyncedFolder::Engine::Syncthing},
    {u".stversions"_s, QDir::Dirs, SyncedFolder::Engine::Syncthing},
    {u".sync_*.db"_s, QDir::Files, SyncedFolder::Engine::Nextcloud},
    {u"._sync_*.db"_s, QDir::Files, SyncedFolder::Engine::Nextcloud},
    {u".owncloudsync.log"_s, QDir::Files, SyncedFolder::Engine::Nextcloud},
    {u".dropbox"_s, QDir::Files, SyncedFolder::Engine::Dropbox},
    {u".dropbox.cache"_s, QDir::Dirs, SyncedFolder::Engine::Dropbox},
};

// Whether a name in the folder could be a marker: the folder is read once, where looking for each
// marker on its own reads it seven times (the walk up from the data folder passes the home folder
// and its parents, of many entries, at every start).
bool mayHoldMarker(const QDir& dir)
{
    static const QRegularExpression patterns(
        QRegularExpression::anchoredPattern(u"\\.stfolder|\\.stversions|\\._?sync_.*\\.db|"
                                            u"\\.owncloudsync\\.log|\\.dropbox|\\.dropbox\\.cache"_s));
    const QStringList names =
        dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    return std::any_of(names.cbegin(), names.cend(), [](const QString& name) {
        return name.startsWith(u'.') && patterns.match(name).hasMatch();
    });
}

std::optional<SyncedFolder> markedIn(const QString& folder)
{
    const QDir dir(folder);
    if (!mayHoldMarker(dir))
        return std::nullopt;
    for (const Marker& marker : markers) {
        const QDir::Filters filters =
            marker.kind | QDir::Hidden | QDir::System | QDir::CaseSensitive | QDir::NoDotAndDotDot;
        const QStringList found = dir.entryList({marker.pattern}, filters, QDir::Name);
        if (!found.isEmpty())
            return SyncedFolder{marker.engine, folder, found.front()};
    }
    return std::nullopt;
}

// Where `path` really is: links resolved, from the nearest part of it that exists.
QString realPath(const QString& path)
{
    QString existing = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    QString rest;
    while (!QFileInfo::exists(existing) && existing != u"/"_s) {
        const QFileInfo info(existing);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + u'/' + rest;
        existing = info.path();
    }
    const QString real = QFileInfo(existing).canonicalFilePath();
    const QString base = real.isEmpty() ? existing : real;
    return rest.isEmpty() ? base : QDir::cleanPath(base + u'/' + rest);
}

bool within(const QString& path, const QString& folder)
{
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

// The synced folders the user has been told about, one a line.
QStringList toldOf(const PrefStore& store)
{
    return store.text(Keys::SyncedFoldersWarned).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

QString SyncedFolder::engineName() const
{
    switch (engine) {
    case Engine::Syncthing:
        return u"Syncthing"_s;
    case Engine::Nextcloud:
        return u"Nextcloud/ownCloud"_s;
    case Engine::Dropbox:
        return u"Dropbox"_s;
    }
    return {};
}

std::optional<SyncedFolder> SyncedFolder::containing(const QString& path, const QString& home)
{
    const QString start = realPath(path);
    const QString realHome = home.isEmpty() ? QString() : realPath(home);
    const QString last = !realHome.isEmpty() && within(start, realHome) ? realHome : u"/"_s;
    for (QString folder = start;; folder = QFileInfo(folder).path()) {
        if (std::optional<SyncedFolder> found = markedIn(folder))
            return found;
        if (folder == last || folder == u"/"_s)
            return std::nullopt;
    }
}

QString SyncedFolder::warnOnce(PrefStore& store, const QString& dataDir, const QString& home)
{
    return warnOnce(store, dataDir, containing(dataDir, home));
}

QString SyncedFolder::warnOnce(PrefStore& store, const QString& dataDir,
                               const std::optional<SyncedFolder>& found)
{
    if (!found)
        return {};
    QStringList told = toldOf(store);
    if (told.contains(found->folder))
        return {};
    told.append(found->folder);
    store.setText(Keys::SyncedFoldersWarned, told.join(u'\n'));
    return u"データフォルダ（%1）が同期フォルダ（%2: %3）の中にあります。"
           u"同期ソフトが記録ファイルを別のコンピューターに複製すると、コンピューターごとに書き換えられて"
           u"二つのファイルに分かれ、片方で書いた記録が見えなくなるおそれがあります。"
           u"データフォルダを同期フォルダの外に移すか、同期の対象から外してください。"_s.arg(
               QDir::toNativeSeparators(dataDir), found->engineName(),
               QDir::toNativeSeparators(found->folder));
}
