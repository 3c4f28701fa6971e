#pragma once

#include "base/urlopener.h"

#include <QHash>
#include <QObject>

#include <functional>

class QUrl;

// Opens URLs with the desktop's handlers (xdg-open behind QDesktopServices).
// Whether anything handles a scheme other than the web's and files' is asked of xdg-mime once per
// run, in the background: the query can take seconds, and a click must never wait for it.
class DesktopUrlOpener final : public QObject, public UrlOpener
{
    Q_OBJECT

public:
    using WebOpener = std::function<bool(const QUrl&)>;
    // `xdgMime` and `xdgOpen` are the commands to run (empty: looked up on PATH); `openWeb` opens
    // web and file addresses (empty: QDesktopServices, which knows the desktop's portals).
    explicit DesktopUrlOpener(const QString& xdgMime = {}, const QString& xdgOpen = {},
                              WebOpener openWeb = {}, QObject* parent = nullptr);

    // A scheme whose answer is not known yet is handed over once the desktop has answered.
    bool openUrl(const QString& url) override;
    void openUrlOr(const QString& url, const QString& fallback,
                   std::function<void()> unhandled = {}) override;

private:
    // Calls `then` with whether the desktop has a default program for `type` (a MIME type, or
    // "x-scheme-handler/" and a scheme): at once when known, else when xdg-mime has answered (on
    // this thread, from the event loop).
    void whenKnown(const QString& type, std::function<void(bool handled)> then);
    bool hand(const QString& url, const QString& scheme);

    QString m_xdgMime;
    QString m_xdgOpen;
    WebOpener m_openWeb;
    QHash<QString, bool> m_handled;                             // type → answer
    QHash<QString, QList<std::function<void(bool)>>> m_waiting; // type → callers waiting
};
