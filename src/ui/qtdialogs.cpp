#include "ui/qtdialogs.h"

#include "ui/modalwork.h"
#include "ui/runending.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace {

// Shows `dialog` until it is answered; false when the run is ending (RunEnding): nothing is shown
// once the end has begun, and a step the end closed answers "cancelled" whatever the dialog was
// left with, so the command that asked does nothing on its way out.
bool answered(QDialog& dialog)
{
    if (RunEnding::hasBegun())
        return false;
    dialog.exec();
    return !RunEnding::hasBegun();
}

std::optional<QString> chosen(QFileDialog& dialog)
{
    if (!answered(dialog) || dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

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
    if (!spec.folder.isEmpty())
        dialog.setDirectory(spec.folder);
    QList<QUrl> places = dialog.sidebarUrls();
    for (const QString& place : spec.places) {
        if (QFileInfo(place).isDir())
            places.append(QUrl::fromLocalFile(place));
    }
    dialog.setSidebarUrls(places);
    return chosen(dialog);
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
    return chosen(dialog);
}

std::optional<QString> QtDialogs::chooseSaveFile(const SaveChooserSpec& spec)
{
    QFileDialog dialog(parentWindow(), spec.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(spec.nameFilters);
    dialog.setDirectory(spec.folder);
    dialog.selectFile(spec.fileName);
    const QString suffix = QFileInfo(spec.fileName).suffix();
    if (!suffix.isEmpty())
        dialog.setDefaultSuffix(suffix);
    return chosen(dialog);
}

bool QtDialogs::confirm(const ConfirmSpec& spec)
{
    QMessageBox box(parentWindow());
    box.setIcon(QMessageBox::Question);
    box.setText(spec.message);
    box.setInformativeText(spec.informative);
    QPushButton* accept = box.addButton(spec.acceptLabel, QMessageBox::AcceptRole);
    QPushButton* reject = box.addButton(spec.rejectLabel, QMessageBox::RejectRole);
    box.setDefaultButton(reject);
    box.setEscapeButton(reject);
    return answered(box) && box.clickedButton() == accept;
}

Choice QtDialogs::choose(const ChoiceSpec& spec)
{
    QMessageBox box(parentWindow());
    box.setIcon(QMessageBox::Warning);
    box.setText(spec.message);
    box.setInformativeText(spec.informative);
    // The roles place the buttons as the desktop places those of "save before closing?".
    QPushButton* safe = box.addButton(spec.safeLabel, QMessageBox::RejectRole);
    QPushButton* accept = box.addButton(spec.acceptLabel, QMessageBox::AcceptRole);
    QPushButton* destructive = box.addButton(spec.destructiveLabel, QMessageBox::DestructiveRole);
    box.setDefaultButton(safe);
    box.setEscapeButton(safe);
    if (!answered(box))
        return Choice::Safe;
    if (box.clickedButton() == accept)
        return Choice::Accept;
    if (box.clickedButton() == destructive)
        return Choice::Destructive;
    return Choice::Safe;
}

std::optional<int> QtDialogs::chooseItem(const ItemChooserSpec& spec)
{
    QInputDialog dialog(parentWindow());
    dialog.setWindowTitle(spec.title);
    dialog.setLabelText(spec.label);
    // A list rather than a drop-down: every choice in sight.
    dialog.setOption(QInputDialog::UseListViewForComboBoxItems, true);
    dialog.setComboBoxItems(spec.items);
    if (spec.current >= 0 && spec.current < spec.items.size())
        dialog.setTextValue(spec.items[spec.current]);
    if (!answered(dialog) || dialog.result() != QDialog::Accepted)
        return std::nullopt;
    const qsizetype index = spec.items.indexOf(dialog.textValue());
    return index < 0 ? std::nullopt : std::optional<int>(int(index));
}

void QtDialogs::alert(const QString& message, const QString& informative)
{
    QMessageBox box(parentWindow());
    box.setIcon(QMessageBox::NoIcon);
    box.setText(message);
    box.setInformativeText(informative);
    box.setStandardButtons(QMessageBox::Ok);
    answered(box);
}

bool QtDialogs::runInBackground(const QString& label, const BackgroundWork& work)
{
    return runModalWork(parentWindow(), {label, {}, Qt::WindowModal}, work);
}

std::optional<QString> QtDialogs::askPassword(const QString& fileName, bool previousWasWrong)
{
    if (RunEnding::hasBegun())
        return std::nullopt;
    bool ok = false;
    const QString label =
        previousWasWrong ? QStringLiteral("パスワードが違います。もう一度入力してください:\n%1").arg(fileName)
                         : QStringLiteral("このPDFにはパスワードが必要です:\n%1").arg(fileName);
    const QString password = QInputDialog::getText(parentWindow(), QStringLiteral("パスワード"), label,
                                                   QLineEdit::Password, {}, &ok);
    if (!ok || RunEnding::hasBegun())
        return std::nullopt;
    return password;
}
