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
    bool runInBackground(const QString& label, const BackgroundWork& work) override;
    std::optional<QString> askPassword(const QString& fileName, bool previousWasWrong) override;

private:
    static QWidget* parentWindow();
};
