#pragma once

#include "base/urlopener.h"

#include <QStringList>

// Remembers every URL handed to the desktop; answers as the test says.
struct RecordingUrlOpener final : UrlOpener
{
    QStringList opened;
    bool accept = true;
    // Schemes the "desktop" has no handler for.
    QStringList unhandledSchemes;

    bool openUrl(const QString& url) override
    {
        opened.append(url);
        return accept && !unhandledSchemes.contains(url.section(u':', 0, 0));
    }
};
