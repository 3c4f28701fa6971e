// The entry point of ostrelin-pdfviewer.so (pdf/pdfviewer.h): the PDF windows and their shared
// document, the only part of the program that links Qt PDF. The module resolves the program's
// own code (myApp, the widgets every window shares) against the program that loads it, which
// exports its symbols for it.
#include "pdf/pdfviewer.h"
#include "pdf/pdfwindow.h"
#include "pdf/sharedpdfdocument.h"

#include <cstring>

namespace {
class ModuleViewer final : public PdfViewer
{
public:
    explicit ModuleViewer(myApp& state)
        : m_state(state)
        , m_document(state)
    {
    }

    QWidget* createWindow() override { return new PdfWindow(m_state, m_document); }

private:
    myApp& m_state;
    SharedPdfDocument m_document;
};
} // namespace

extern "C" Q_DECL_EXPORT PdfViewer* ostrelinPdfViewer(myApp& state, const char* programVersion)
{
    // The program and the module share their classes' layouts: a module of another version is
    // refused rather than called.
    if (std::strcmp(programVersion, OSTRELIN_VERSION) != 0)
        return nullptr;
    return new ModuleViewer(state);
}
