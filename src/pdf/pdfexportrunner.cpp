#include "pdfexportrunner.h"

#include "downloadspdfpath.h"
#include "exportconfirmdialog.h"
#include "pdfexportjob.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

// Writing that ends sooner shows no progress dialog.
constexpr int kProgressDelayMs = 400;

PdfExportSteps withDefaults(QWidget* parent, PdfExportSteps steps)
{
    if (!steps.destination)
        steps.destination = downloadsPdfPath;
    if (!steps.confirm) {
        steps.confirm = [parent](const PdfExportJob& job) {
            ExportConfirmDialog dialog(job, parent);
            return dialog.exec() == QDialog::Accepted;
        };
    }
    if (!steps.alert)
        steps.alert = [parent](const QString& message) { QMessageBox::warning(parent, u"PDF出力"_s, message); };
    return steps;
}

struct Progress {
    std::atomic<qint64> done{0};
    std::atomic<qint64> total{0};
    std::atomic<bool> cancel{false};
};

// Waits for the worker without blocking the window: first briefly with user input held back,
// then with a progress dialog that can cancel.
void waitForWrite(QWidget* parent, QFutureWatcher<ExportResult>& watcher, Progress& progress)
{
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(kProgressDelayMs, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (watcher.isFinished())
        return;

    QProgressDialog dialog(u"PDFを保存しています…"_s, u"キャンセル"_s, 0, 1000, parent);
    dialog.setWindowTitle(u"PDF出力"_s);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setMinimumDuration(0);
    dialog.setAutoClose(false);
    dialog.setAutoReset(false);
    QObject::connect(&dialog, &QProgressDialog::canceled, [&progress] { progress.cancel = true; });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &dialog, [&] {
        const qint64 total = progress.total.load();
        dialog.setValue(total > 0 ? int(progress.done.load() * 1000 / total) : 0);
    });
    tick.start(100);
    dialog.show();
    if (!watcher.isFinished())
        loop.exec();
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
        const ExportResult result{ExportResult::Failed, {}, u"ダウンロードフォルダが見つかりません"_s};
        steps.alert(exportFailureMessage(result));
        return result;
    }

    const PdfExportJob job(sourceText, *destination);
    if (!steps.confirm(job))
        return {ExportResult::Cancelled, *destination, {}};

    Progress progress;
    QFutureWatcher<ExportResult> watcher;
    watcher.setFuture(QtConcurrent::run([&job, &progress] {
        return job.write(
            [&progress](qint64 done, qint64 total) {
                progress.total = total;
                progress.done = done;
            },
            &progress.cancel);
    }));
    waitForWrite(parent, watcher, progress);
    watcher.waitForFinished();

    const ExportResult result = watcher.result();
    if (result.status == ExportResult::Failed)
        steps.alert(exportFailureMessage(result));
    return result;
}
