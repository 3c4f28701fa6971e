#include "pdf/sharedpdfdocument.h"

#include "base/dialogs.h"
#include "base/myapp.h"

#include <QFileInfo>

SharedPdfDocument::SharedPdfDocument(myApp& state, PdfCheckOptions options, QObject* parent)
    : QObject(parent)
    , m_state(state)
    , m_options(std::move(options))
{
    connect(&state, &myApp::pdfURLChanged, this, &SharedPdfDocument::follow);
    if (state.pdfURL())
        follow();
}

SharedPdfDocument::~SharedPdfDocument()
{
    delete m_check; // kills a checker still at work
}

void SharedPdfDocument::follow()
{
    dropCheck();
    ++m_choice;
    m_url = m_state.pdfURL();
    m_current = {};
    m_password.reset();
    m_asked = false;
    // A FIFO would block even the checker until some writer came: only regular files are tried.
    if (m_url && m_url->isLocalFile() && QFileInfo(m_url->toLocalFile()).isFile()) {
        m_current.status = PdfOpenResult::Checking;
        startCheck();
    }
    Q_EMIT replaced();
}

void SharedPdfDocument::startCheck()
{
    m_check = new PdfCheck(m_url->toLocalFile(), m_password, m_options, this);
    connect(m_check, &PdfCheck::finished, this, [this, choice = m_choice](PdfCheckVerdict verdict) {
        if (choice == m_choice)
            checked(verdict);
    });
    m_check->start();
}

void SharedPdfDocument::dropCheck()
{
    if (!m_check)
        return;
    // It may be the sender of the signal being handled (a new file chosen while a password prompt
    // of the last one was open): deleted later, and heard no more meanwhile.
    m_check->disconnect(this);
    m_check->deleteLater();
    m_check = nullptr;
}

void SharedPdfDocument::checked(PdfCheckVerdict verdict)
{
    dropCheck();
    const QString path = m_url->toLocalFile();
    switch (verdict) {
    case PdfCheckVerdict::Displayable:
        // The checker opened it with this password (or none): loading it here asks nobody.
        m_current = openPdfFile(path, [password = m_password](bool previousWasWrong) {
            return previousWasWrong ? std::nullopt : password;
        });
        break;
    case PdfCheckVerdict::NeedsPassword: {
        const quint64 choice = m_choice;
        std::optional<QString> password = m_state.dialogs().askPassword(QFileInfo(path).fileName(), m_asked);
        if (choice != m_choice)
            return; // another file was chosen while the prompt was open
        if (!password) {
            m_current = {PdfOpenResult::NoPassword, nullptr};
            break;
        }
        m_asked = true;
        m_password = std::move(password);
        startCheck(); // with the password, which the checker tells right from wrong
        return;
    }
    case PdfCheckVerdict::NotPdf:
        m_current = {PdfOpenResult::NotPdf, nullptr};
        break;
    case PdfCheckVerdict::Damaged:
        m_current = {PdfOpenResult::Damaged, nullptr};
        break;
    case PdfCheckVerdict::TooSlow:
        m_current = {PdfOpenResult::TooSlow, nullptr};
        break;
    case PdfCheckVerdict::PageTreeLoop:
        m_current = {PdfOpenResult::PageTreeLoop, nullptr};
        break;
    case PdfCheckVerdict::PageTreeDeep:
        m_current = {PdfOpenResult::PageTreeDeep, nullptr};
        break;
    case PdfCheckVerdict::Crashed:
        m_current = {PdfOpenResult::Crashed, nullptr};
        break;
    case PdfCheckVerdict::NoChecker:
        m_current = {PdfOpenResult::NoChecker, nullptr};
        break;
    }
    Q_EMIT replaced();
}
