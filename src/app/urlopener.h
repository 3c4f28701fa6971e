#pragma once

#include <QUrl>

// Hands a URL to the desktop's default handler for its scheme.
class UrlOpener
{
public:
    virtual ~UrlOpener() = default;
    // True when the desktop accepted the URL; the program does not learn more.
    virtual bool openUrl(const QUrl& url) = 0;
};
