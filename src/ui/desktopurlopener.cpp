#include "ui/desktopurlopener.h"

#include <QDesktopServices>
#include <QMimeDatabase>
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

QString schemeType(const QString& scheme)
{
    return u"x-scheme-handler/"_s + scheme;
}

// What the desktop opens `url` with is looked up under: a file's MIME type (a PDF viewer for the
// manual), else its scheme's handler (a browser for https).
QString handlerType(const QString& url, const QString& scheme)
{
    if (scheme == u"file")
        return QMimeDatabase().mimeTypeForFile(QUrl(url).toLocalFile()).name();
    return schemeType(scheme);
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
    if (const auto known = m_handled.constFind(schemeType(scheme)); known != m_handled.constEnd())
        return *known && hand(url, scheme);
    whenKnown(schemeType(scheme), [this, url, scheme](bool handled) {
        if (handled)
            hand(url, scheme);
    });
    return true; // handed over; whether it opens is the desktop's to say
}

void DesktopUrlOpener::openUrlOr(const QString& url, const QString& fallback, std::function<void()> unhandled)
{
    const QString scheme = schemeOf(url);
    if (!unhandled) {
        if (scheme.isEmpty() || isWebOrFile(scheme)) {
            if (!openUrl(url))
                openUrl(fallback);
            return;
        }
        whenKnown(schemeType(scheme), [this, url, scheme, fallback](bool handled) {
            if (!handled || !hand(url, scheme))
                openUrl(fallback);
        });
        return;
    }
    // xdg-open "succeeds" for an address that no program takes and fails where we cannot see it;
    // the desktop is asked first, for web and file addresses too.
    auto next = [this, fallback, unhandled] {
        if (fallback.isEmpty())
            unhandled();
        else
            openUrlOr(fallback, {}, unhandled);
    };
    if (scheme.isEmpty()) {
        next();
        return;
    }
    if (isWebOrFile(scheme) && m_xdgMime.isEmpty()) {
        // Nothing to ask: the desktop's own opener (a portal, perhaps) has the last word.
        if (!m_openWeb(QUrl(url)))
            next();
        return;
    }
    whenKnown(handlerType(url, scheme), [this, url, scheme, next](bool handled) {
        if (!handled || !hand(url, scheme))
            next();
    });
}

bool DesktopUrlOpener::hand(const QString& url, const QString& scheme)
{
    if (isWebOrFile(scheme))
        return m_openWeb(QUrl(url));
    // Handed over as one argument, never through a shell.
    return !m_xdgOpen.isEmpty() && QProcess::startDetached(m_xdgOpen, {url});
}

void DesktopUrlOpener::whenKnown(const QString& type, std::function<void(bool handled)> then)
{
    if (const auto known = m_handled.constFind(type); known != m_handled.constEnd()) {
        then(*known);
        return;
    }
    QList<std::function<void(bool)>>& waiting = m_waiting[type];
    waiting.append(std::move(then));
    if (waiting.size() > 1)
        return; // a query is on its way
    auto settle = [this, type](bool handled) {
        m_handled.insert(type, handled);
        const QList<std::function<void(bool)>> callers = m_waiting.take(type);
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
    query->start(m_xdgMime, {u"query"_s, u"default"_s, type});
}
