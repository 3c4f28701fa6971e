#pragma once

#include <QString>

#include <memory>

class QWidget;
class myApp;

// The PDF windows ("簡易PDF") and the document they share, made by a module of their own
// (ostrelin-pdfviewer.so). Only the viewer needs Qt PDF, which brings Qt Network and Kerberos:
// linked into the program, loading them cost every start about 3 ms before main(). The module is
// loaded when the first PDF window opens, and stays for the rest of the run.
class PdfViewer
{
public:
    virtual ~PdfViewer() = default;
    // A new PDF window on the one shared document; the caller shows it.
    virtual QWidget* createWindow() = 0;

    // Loads the module at `modulePath` (empty: where the program is installed, or in the build
    // tree) and makes the viewer on `state`; nothing, with `error` saying why, when the module is
    // missing, damaged or of another version than the program.
    static std::unique_ptr<PdfViewer> load(myApp& state, const QString& modulePath = {},
                                           QString* error = nullptr);
    // The alert when load() fails, and its informative text around the error.
    static QString loadFailedMessage();
    static QString loadFailedDetail(const QString& error);
};

// The module's entry point: a viewer on `state`, and the build it belongs to.
#define OSTRELIN_PDF_VIEWER_ENTRY "ostrelinPdfViewer"
using PdfViewerEntry = PdfViewer* (*)(myApp& state, const char* programVersion);
