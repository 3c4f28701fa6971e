#pragma once

#include "pdf/pdfcheck.h"
#include "pdf/pdfopener.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <optional>

class myApp;

// The document behind the shared `pdfURL`, loaded once for every PDF window.
// Each choice of a file tries it first in the checker process (pdf/pdfcheck.h), which a file that
// hangs or crashes the PDF engine cannot take the program down with; meanwhile `current()` says
// `Checking` and the windows stay answering. A file that passes is then loaded here (asking for a
// password if it has one) and the windows are told, which then show it in fresh viewers; so one
// password prompt serves all windows, and a window opened later shows the current document
// without asking again.
class SharedPdfDocument : public QObject
{
    Q_OBJECT

public:
    // The application makes one for the whole run and hands it to every PDF window.
    explicit SharedPdfDocument(myApp& state, PdfCheckOptions options = {}, QObject* parent = nullptr);
    ~SharedPdfDocument() override;

    // The URL the current document came from; nothing before a file is chosen.
    std::optional<QUrl> url() const { return m_url; }
    const PdfOpenResult& current() const { return m_current; }
    // The chosen file is still being tried by the checker.
    bool checking() const { return m_current.status == PdfOpenResult::Checking; }

Q_SIGNALS:
    // A new file was chosen (its check begins), or its check ended in a document or a note;
    // `current()` tells which.
    void replaced();

private:
    void follow();
    void startCheck();
    void dropCheck();
    void checked(PdfCheckVerdict verdict);

    myApp& m_state;
    PdfCheckOptions m_options;
    std::optional<QUrl> m_url;
    PdfOpenResult m_current;
    QPointer<PdfCheck> m_check;
    // The password the running check tries, and whether the user has been asked for this file.
    std::optional<QString> m_password;
    bool m_asked = false;
    // Counts the choices, so that the answer of a check or prompt for an earlier file is dropped.
    quint64 m_choice = 0;
};
