#pragma once

#include <QString>

#include <functional>

// Hands a URL to the desktop's default handler for its scheme.
// URLs travel as their exact text: a "dict://" link with a percent-encoded word is not a valid
// host name to QUrl, yet it is what a dictionary handler expects to receive unchanged.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // True when the desktop has a handler and accepted the URL; the program does not learn more.
    virtual bool openUrl(const QString& url) = 0;
    // Opens `url`, or `fallback` (if any) when nothing on the desktop handles url's scheme. Given
    // `unhandled`, a web or file address counts as handled only where the desktop names a program
    // for it (a browser, a PDF viewer), and `unhandled` is called when neither address is: the
    // user is to be told, where without it the failure would be silent. Returns at once; the
    // desktop may answer later. This one answers at once.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): a sink, which overrides keep past the call
    virtual void openUrlOr(const QString& url, const QString& fallback, std::function<void()> unhandled = {})
    {
        if (openUrl(url))
            return;
        if (!fallback.isEmpty() && openUrl(fallback))
            return;
        if (unhandled)
            unhandled();
    }
};
