#include "ui/desktopurlopener.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

// xdg-mime can hang on a broken desktop set-up; past this it counts as "no handler".
constexpr int QueryTimeoutMs = 5000;

bool isWebOrFile(const QString& scheme)
{
    return scheme == u"http" || scheme == u"https" || scheme == u"file";
}

QString schemeOf(const QString& url)
{
    const QString scheme = url.section(u':', 0, 0).toLower();
    return scheme == url ? QString() : scheme;
}

QString orOnPath(const QString& given, const QString& name)
{
    return given.isEmpty() ? QStandardPaths::findExecutable(name) : given;
}

} // namespace

DesktopUrlOpener::DesktopUrlOpener(const QString& xdgMime, const QString& xdgOpen, WebOpener openWeb,
                                   QObject* parent)
    : QObject(parent)
    , m_xdgMime(orOnPath(xdgMime, u"xdg-mime"_s))
    , m_xdgOpen(orOnPath(xdgOpen, u"xdg-open"_s))
    , m_openWeb(openWeb ? std::move(openWeb) : WebOpener(&QDesktopServices::openUrl))
{
}

bool DesktopUrlOpener::openUrl(const QString& url)
{
    const QString scheme = schemeOf(url);
    if (scheme.isEmpty())
        return false;
    if (isWebOrFile(scheme))
        return m_openWeb(QUrl(url));
    if (const auto known = m_handled.constFind(scheme); known != m_handled.constEnd())
        return *known && hand(url, scheme);
    whenKnown(scheme, [this, url, scheme](bool handled) {
        if (handled)
            hand(url, scheme);
    });
    return true; // handed over; whether it opens is the desktop's to say
}

void DesktopUrlOpener::openUrlOr(const QString& url, const QString& fallback)
{
    const QString scheme = schemeOf(url);
    if (scheme.isEmpty() || isWebOrFile(scheme)) {
        if (!openUrl(url))
            openUrl(fallback);
        return;
    }
    whenKnown(scheme, [this, url, scheme, fallback](bool handled) {
        if (!handled || !hand(url, scheme))
            openUrl(fallback);
    });
}

bool DesktopUrlOpener::hand(const QString& url, const QString& scheme)
{
    if (isWebOrFile(scheme))
        return m_openWeb(QUrl(url));
    // Handed over as one argument, never through a shell.
    return !m_xdgOpen.isEmpty() && QProcess::startDetached(m_xdgOpen, {url});
}

void DesktopUrlOpener::whenKnown(const QString& scheme, std::function<void(bool handled)> then)
{
    if (const auto known = m_handled.constFind(scheme); known != m_handled.constEnd()) {
        then(*known);
        return;
    }
    QList<std::function<void(bool)>>& waiting = m_waiting[scheme];
    waiting.append(std::move(then));
    if (waiting.size() > 1)
        return; // a query is on its way
    auto settle = [this, scheme](bool handled) {
        m_handled.insert(scheme, handled);
        const QList<std::function<void(bool)>> callers = m_waiting.take(scheme);
        for (const auto& caller : callers)
            caller(handled);
    };
    if (m_xdgMime.isEmpty()) {
        // Still answered from the event loop, as a real query would be.
        QTimer::singleShot(0, this, [settle] { settle(false); });
        return;
    }
    // xdg-open starts even for a scheme that nothing handles and fails where we cannot see it,
    // so the desktop is asked first.
    auto* query = new QProcess(this);
    auto* timeout = new QTimer(query);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, query, [query] { query->kill(); });
    connect(query, &QProcess::finished, this, [query, settle](int exitCode, QProcess::ExitStatus status) {
        const bool handled = status == QProcess::NormalExit && exitCode == 0 &&
                             !query->readAllStandardOutput().trimmed().isEmpty();
        query->deleteLater();
        settle(handled);
    });
    connect(query, &QProcess::errorOccurred, this, [query, settle](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash or a kill also ends in finished()
        query->deleteLater();
        settle(false);
    });
    timeout->start(QueryTimeoutMs);
    query->start(m_xdgMime, {u"query"_s, u"default"_s, u"x-scheme-handler/"_s + scheme});
}
