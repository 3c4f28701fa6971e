#pragma once

#include "base/dialogs.h"

#include <QPointer>
#include <QWidget>

// The program's modal steps, as Qt dialogs over the window that asked for them.
class QtDialogs final : public Dialogs
{
public:
    std::optional<QString> chooseFile(const FileChooserSpec& spec) override;
    std::optional<QString> chooseFolder(const FolderChooserSpec& spec) override;
    std::optional<QString> chooseSaveFile(const SaveChooserSpec& spec) override;
    bool confirm(const ConfirmSpec& spec) override;
    Choice choose(const ChoiceSpec& spec) override;
    std::optional<int> chooseItem(const ItemChooserSpec& spec) override;
    void alert(const QString& message, const QString& informative = {}) override;
    void showList(const QString& message, const QStringList& lines) override;
    bool runInBackground(const QString& label, const BackgroundWork& work) override;
    std::optional<QString> askPassword(const QString& fileName, bool previousWasWrong) override;

    // Where a chooser opens: the folder it is asked to, else the folder of the last choice in this
    // run, else the home folder; never the program's working folder, which means nothing to a
    // user who started it from the desktop.
    QString startFolder(const QString& asked) const;

private:
    static QWidget* parentWindow();
    // Keeps the folder of a choice for the next chooser.
    std::optional<QString> remember(std::optional<QString> chosen, bool isFolder);

    QString m_lastFolder;
};
