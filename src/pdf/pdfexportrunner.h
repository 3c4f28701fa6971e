#pragma once

#include "pdf/exportresult.h"
#include "pdf/pdffile.h"

#include <QString>

#include <functional>
#include <optional>

class PdfExportJob;
class QWidget;

// The steps of an export that involve the user or the platform. Each one left empty takes the
// real one; tests script them so that nothing waits on a dialog.
struct PdfExportSteps
{
    // The file for a name; empty → downloadsPdfPath().
    std::function<std::optional<QString>(const QString& fileName)> destination;
    // Asked before anything is written; false cancels. Empty → ExportConfirmDialog.
    std::function<bool(const PdfExportJob& job)> confirm;
    // Tells the user why nothing was saved. Empty → a warning box.
    std::function<void(const QString& message)> alert;
    // Test seam: a device between the PDF writer and the file, made on the writer's thread
    // (PdfOutputWrapper). Empty → none.
    PdfOutputWrapper wrapOutput{};
};

// Exports `sourceText` to the file named `fileName` + ".pdf" in the downloads folder, the way a
// button action does it: confirm, write on a worker thread, report a failure.
//
// The call returns only when the export has ended, like a modal dialog: callers simply do
//     runPdfExport(this, log, u"作業日報"_s);
// from their button's slot. Meanwhile a local event loop keeps windows painting; a progress
// dialog with a cancel button appears, application-modal, when writing takes longer than a
// moment, and user input is held back until it does, so the same export cannot start twice.
//
// Cancelling (in the confirmation or the progress) writes nothing and says nothing. A failure
// alerts with the path and the reason, and the result is returned either way.
ExportResult runPdfExport(QWidget* parent, const QString& sourceText, const QString& fileName,
                          const PdfExportSteps& steps = {});

// The alert's text for a failed result.
QString exportFailureMessage(const ExportResult& result);
