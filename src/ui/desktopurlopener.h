#pragma once

#include "base/urlopener.h"

// Opens URLs with the desktop's handlers (xdg-open behind QDesktopServices).
class DesktopUrlOpener final : public UrlOpener
{
public:
    bool openUrl(const QString& url) override;
};
