#pragma once

#include "pdf/pdfopener.h"

#include <QObject>
#include <QUrl>

#include <optional>

class myApp;

// The document behind the shared `pdfURL`, loaded once for every PDF window.
// Each choice of a file loads it anew (asking for a password if it has one) and tells the windows,
// which then show it in fresh viewers; so one password prompt serves all windows, and a window
// opened later shows the current document without asking again.
class SharedPdfDocument : public QObject
{
    Q_OBJECT

public:
    // The application makes one for the whole run and hands it to every PDF window.
    explicit SharedPdfDocument(myApp& state, QObject* parent = nullptr);

    // The URL the current document came from; nothing before a file is chosen.
    std::optional<QUrl> url() const { return m_url; }
    const PdfOpenResult& current() const { return m_current; }

Q_SIGNALS:
    // A new file was chosen and loaded (or failed to load); `current()` tells which.
    void replaced();

private:
    void follow();

    myApp& m_state;
    std::optional<QUrl> m_url;
    PdfOpenResult m_current;
};
