#include "pdf/sharedpdfdocument.h"

#include "base/dialogs.h"
#include "base/myapp.h"

#include <QFileInfo>

SharedPdfDocument::SharedPdfDocument(myApp& state, QObject* parent)
    : QObject(parent)
    , m_state(state)
{
    connect(&state, &myApp::pdfURLChanged, this, &SharedPdfDocument::follow);
    if (state.pdfURL())
        follow();
}

void SharedPdfDocument::follow()
{
    m_url = m_state.pdfURL();
    m_current = {};
    if (m_url && m_url->isLocalFile()) {
        const QString path = m_url->toLocalFile();
        const QString name = QFileInfo(path).fileName();
        m_current = openPdfFile(path, [this, &name](bool previousWasWrong) {
            return m_state.dialogs().askPassword(name, previousWasWrong);
        });
    }
    Q_EMIT replaced();
}
