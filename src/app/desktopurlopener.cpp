#include "desktopurlopener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>

namespace {

// xdg-open starts even for a scheme that nothing handles, and fails later where we cannot see it.
// So for a scheme other than the web's and files', ask the desktop first whether anything handles it.
bool desktopHandles(const QString& scheme)
{
    if (scheme == u"http" || scheme == u"https" || scheme == u"file")
        return true;
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        return false;
    QProcess query;
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/") + scheme});
    if (!query.waitForFinished(3000) || query.exitCode() != 0)
        return false;
    return !query.readAllStandardOutput().trimmed().isEmpty();
}

} // namespace

bool DesktopUrlOpener::openUrl(const QUrl& url)
{
    if (!url.isValid() || !desktopHandles(url.scheme()))
        return false;
    return QDesktopServices::openUrl(url);
}
