/*
 * Puts each question to the user in a modal dialog and returns the answer as a plain value, with
 * nothing or false standing for a cancel. Dialogs take the active window as parent. Long work goes
 * to a pool thread while a local event loop keeps the interface responding, so callers still see
 * one blocking call.
 */
#include "qtdialogs.h"

#include "pdf/exportconfirmdialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

// Null when none of the program's windows is active; the dialog then opens without a parent.
QWidget* QtDialogs::parentWindow()
{
    return QApplication::activeWindow();
}

std::optional<QString> QtDialogs::chooseFile(const FileChooserSpec& spec)
{
    QFileDialog dialog(parentWindow(), spec.title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(spec.nameFilters);
    dialog.setOption(QFileDialog::ReadOnly, true);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

std::optional<QString> QtDialogs::chooseFolder(const FolderChooserSpec& spec)
{
    // Qt's own dialog, so that the message can stand above the folder list and no "new folder"
    // control is offered, whatever the desktop's native chooser would do.
    QFileDialog dialog(parentWindow(), spec.title);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog | QFileDialog::ReadOnly);
    if (auto* layout = qobject_cast<QGridLayout*>(dialog.layout())) {
        auto* message = new QLabel(spec.message, &dialog);
        message->setWordWrap(true);
        layout->addWidget(message, layout->rowCount(), 0, 1, layout->columnCount());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

void QtDialogs::alert(const QString& message, const QString& informative)
{
    QMessageBox box(parentWindow());
    box.setIcon(QMessageBox::NoIcon);
    box.setText(message);
    box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

bool QtDialogs::runInBackground(const QString& label, const BackgroundWork& work)
{
    // Both flags are shared between the worker and this thread, hence atomic. The worker never
    // touches the dialog: it stores a number, and the timer below shows it from this thread.
    std::atomic<bool> cancel{false};
    std::atomic<int> percent{0};
    QProgressDialog progress(label, QStringLiteral("キャンセル"), 0, 100, parentWindow());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(400); // quick work never flashes a dialog
    // Reaching 100 must not reset or hide the dialog, since the work may still be finishing; it
    // goes when this function returns.
    progress.setAutoReset(false);
    progress.setAutoClose(false);
    // Cancelling only raises the flag. The work has to look at it and return; until then the loop
    // below keeps running.
    QObject::connect(&progress, &QProgressDialog::canceled, [&cancel] { cancel = true; });

    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &progress, [&] { progress.setValue(percent.load()); });
    poll.start(50);
    // The future is set after the finished signal is connected, so even work that ends at once
    // stops the loop. The lambda borrows locals by reference, which holds because the loop ends
    // only when the work has.
    watcher.setFuture(QtConcurrent::run([&] { work([&percent](int p) { percent = p; }, cancel); }));
    loop.exec();
    // False once the user has cancelled, even if the work still ran to its end.
    return !cancel;
}

std::optional<QString> QtDialogs::askPassword(const QString& fileName, bool previousWasWrong)
{
    bool ok = false;
    const QString label = previousWasWrong
                              ? QStringLiteral("パスワードが違います。もう一度入力してください:\n%1").arg(fileName)
                              : QStringLiteral("このPDFにはパスワードが必要です:\n%1").arg(fileName);
    const QString password = QInputDialog::getText(parentWindow(), QStringLiteral("パスワード"), label,
                                                   QLineEdit::Password, {}, &ok);
    // Only a cancel gives nothing; an empty password confirmed with OK is returned as an empty
    // string.
    if (!ok)
        return std::nullopt;
    return password;
}

bool QtDialogs::confirmExport(const PdfExportJob& job)
{
    ExportConfirmDialog dialog(job, parentWindow());
    return dialog.exec() == QDialog::Accepted;
}
