#include "ui/desktopurlopener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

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

bool DesktopUrlOpener::openUrl(const QString& url)
{
    const QString scheme = url.section(u':', 0, 0).toLower();
    if (scheme.isEmpty() || scheme == url || !desktopHandles(scheme))
        return false;
    if (scheme == u"http" || scheme == u"https" || scheme == u"file")
        return QDesktopServices::openUrl(QUrl(url));
    // Handed over as one argument, never through a shell.
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return !xdgOpen.isEmpty() && QProcess::startDetached(xdgOpen, {url});
}
