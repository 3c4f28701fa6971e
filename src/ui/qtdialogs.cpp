#include "ui/qtdialogs.h"

#include "ui/modalwork.h"
#include "ui/runending.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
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
    // Looked up afresh for every dialog. It is null while no window of the program is active, and
    // the dialog then simply has no parent.
    return QApplication::activeWindow();
}

QString QtDialogs::startFolder(const QString& asked) const
{
    if (!asked.isEmpty())
        return asked;
    if (!m_lastFolder.isEmpty() && QFileInfo(m_lastFolder).isDir())
        return m_lastFolder;
    return QDir::homePath();
}

std::optional<QString> QtDialogs::remember(std::optional<QString> chosen, bool isFolder)
{
    if (chosen)
        m_lastFolder = isFolder ? *chosen : QFileInfo(*chosen).absolutePath();
    return chosen;
}

std::optional<QString> QtDialogs::chooseFile(const FileChooserSpec& spec)
{
    QFileDialog dialog(parentWindow(), spec.title);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(spec.nameFilters);
    dialog.setOption(QFileDialog::ReadOnly, true);
    dialog.setDirectory(startFolder(spec.folder));
    QList<QUrl> places = dialog.sidebarUrls();
    for (const QString& place : spec.places) {
        if (QFileInfo(place).isDir())
            places.append(QUrl::fromLocalFile(place));
    }
    dialog.setSidebarUrls(places);
    // A chooser that names its own folder (the backups') leaves the user's last folder alone.
    return spec.folder.isEmpty() ? remember(chosen(dialog), false) : chosen(dialog);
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
    dialog.setDirectory(startFolder({}));
    return remember(chosen(dialog), true);
}

std::optional<QString> QtDialogs::chooseSaveFile(const SaveChooserSpec& spec)
{
    QFileDialog dialog(parentWindow(), spec.title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(spec.nameFilters);
    dialog.setDirectory(startFolder(spec.folder));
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
    // A reason, a path or an address in the message can be copied.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setStandardButtons(QMessageBox::Ok);
    answered(box);
}

void QtDialogs::showList(const QString& message, const QStringList& lines)
{
    QMessageBox box(parentWindow());
    box.setIcon(QMessageBox::NoIcon);
    box.setText(message);
    // The box's details: a scrolling, selectable text below the message, as long as it must be.
    box.setDetailedText(lines.join(u'\n'));
    box.setStandardButtons(QMessageBox::Ok);
    // Wide enough that a path of a few folders stays on one line, narrower than a small screen.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(560, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
    // The list is what the user asked for: shown at once, not behind the box's own details button.
    for (QAbstractButton* button : box.buttons()) {
        if (box.buttonRole(button) == QMessageBox::ActionRole)
            button->click();
    }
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
