/*
 * Runs one export from the first question to the last message. Steps left empty get the real ones,
 * then the destination is found, the job built, the confirmation asked and the writing handed to
 * runModalWork. A missing destination and a failed write raise an alert, while a cancel stays
 * silent.
 */
#include "pdf/pdfexportrunner.h"

#include "pdf/downloadspdfpath.h"
#include "pdf/exportconfirmdialog.h"
#include "pdf/pdfexportjob.h"

#include "ui/modalwork.h"
#include "ui/runending.h"

#include <QMessageBox>

using namespace Qt::Literals::StringLiterals;

namespace {

// The steps are taken by value, so the caller's struct stays as given. An empty wrapOutput is left
// empty, since that already means no wrapper.
PdfExportSteps withDefaults(QWidget* parent, PdfExportSteps steps)
{
    if (!steps.destination)
        steps.destination = downloadsPdfPath;
    if (!steps.confirm) {
        steps.confirm = [parent](const PdfExportJob& job) {
            // Nothing is asked once the run is ending, and a confirmation that the end closed is no
            // consent: the export writes nothing.
            if (RunEnding::hasBegun())
                return false;
            ExportConfirmDialog dialog(job, parent);
            return dialog.exec() == QDialog::Accepted && !RunEnding::hasBegun();
        };
    }
    if (!steps.alert)
        steps.alert = [parent](const QString& message) {
            if (!RunEnding::hasBegun())
                QMessageBox::warning(parent, u"PDF出力"_s, message);
        };
    return steps;
}

} // namespace

QString exportFailureMessage(const ExportResult& result)
{
    if (result.path.isEmpty())
        return u"PDFを保存できません。ダウンロードフォルダが見つかりません。"_s;
    return u"PDFを保存できませんでした。\n%1\n%2"_s.arg(result.path, result.error);
}

ExportResult runPdfExport(QWidget* parent, const QString& sourceText, const QString& fileName,
                          const PdfExportSteps& given)
{
    const PdfExportSteps steps = withDefaults(parent, given);

    const std::optional<QString> destination = steps.destination(fileName);
    if (!destination) {
        // The empty path makes exportFailureMessage choose the text about the missing folder; the
        // error given here goes only into the result.
        ExportResult result{ExportResult::Failed, {}, u"ダウンロードフォルダが見つかりません"_s};
        steps.alert(exportFailureMessage(result));
        return result;
    }

    const PdfExportJob job(sourceText, *destination);
    if (!steps.confirm(job))
        return {ExportResult::Cancelled, *destination, {}};

    ExportResult result;
    // The work refers to job, steps and result in this frame, so runModalWork must not return
    // before the work has ended.
    runModalWork(parent, {u"PDFを保存しています…"_s, u"PDF出力"_s, Qt::ApplicationModal},
                 [&job, &result, &steps](const PercentProgress& progress, const std::atomic<bool>& cancel) {
                     PercentReporter percent(progress);
                     const auto report = [&percent](qint64 done, qint64 total) {
                         percent.report(done, total);
                     };
                     result = job.write(report, &cancel, steps.wrapOutput);
                 });
    if (result.status == ExportResult::Failed)
        steps.alert(exportFailureMessage(result));
    return result;
}
