#pragma once

#include "base/dialogs.h"

#include <QList>
#include <QQueue>
#include <QTest>

#include <functional>

// Dialogs answered from a script: each modal step takes the next answer of its kind.
// A step with no answer left fails the test, and so do answers left unused (call verifyUsed()).
class ScriptedDialogs final : public Dialogs
{
public:
    struct Chooser
    {
        FileChooserSpec file;
        FolderChooserSpec folder;
    };

    QQueue<std::optional<QString>> fileAnswers;
    QQueue<std::optional<QString>> folderAnswers;
    QQueue<bool> exportAnswers;
    QQueue<std::optional<QString>> passwordAnswers;
    QQueue<std::optional<QString>> saveAnswers;
    QQueue<bool> confirmAnswers;
    QQueue<Choice> choiceAnswers;
    QQueue<std::optional<int>> itemAnswers;

    QList<FileChooserSpec> fileRequests;
    QList<FolderChooserSpec> folderRequests;
    QList<SaveChooserSpec> saveRequests;
    QList<ConfirmSpec> confirmRequests;
    QList<ChoiceSpec> choiceRequests;
    QList<ItemChooserSpec> itemRequests;
    QStringList alerts; // message, then informative text when there is one
    int exportRequests = 0;
    QStringList backgroundLabels;
    bool cancelBackgroundWork = false;
    std::function<void()> onBackgroundWork; // runs as background work starts
    std::function<void()> onFolderRequest;  // runs while the "modal" chooser is open

    std::optional<QString> chooseFile(const FileChooserSpec& spec) override
    {
        fileRequests.append(spec);
        return take(fileAnswers, "file chooser");
    }
    std::optional<QString> chooseFolder(const FolderChooserSpec& spec) override
    {
        folderRequests.append(spec);
        if (onFolderRequest)
            onFolderRequest();
        return take(folderAnswers, "folder chooser");
    }
    std::optional<QString> chooseSaveFile(const SaveChooserSpec& spec) override
    {
        saveRequests.append(spec);
        return take(saveAnswers, "save chooser");
    }
    bool confirm(const ConfirmSpec& spec) override
    {
        confirmRequests.append(spec);
        if (confirmAnswers.isEmpty()) {
            QTest::qFail("confirmation asked with no scripted answer", __FILE__, __LINE__);
            return false;
        }
        return confirmAnswers.dequeue();
    }
    Choice choose(const ChoiceSpec& spec) override
    {
        choiceRequests.append(spec);
        if (choiceAnswers.isEmpty()) {
            QTest::qFail("question asked with no scripted answer", __FILE__, __LINE__);
            return Choice::Safe;
        }
        return choiceAnswers.dequeue();
    }
    std::optional<int> chooseItem(const ItemChooserSpec& spec) override
    {
        itemRequests.append(spec);
        if (itemAnswers.isEmpty()) {
            QTest::qFail("item list opened with no scripted answer", __FILE__, __LINE__);
            return std::nullopt;
        }
        return itemAnswers.dequeue();
    }
    void alert(const QString& message, const QString& informative = {}) override
    {
        alerts.append(informative.isEmpty() ? message : message + u'\n' + informative);
    }
    // Not a Dialogs step: the export's confirmation (PdfExportSteps::confirm), scripted here with
    // the other modal answers. ScriptedSeams wires it.
    bool confirmExport()
    {
        ++exportRequests;
        if (exportAnswers.isEmpty()) {
            QTest::qFail("export confirmation asked with no scripted answer", __FILE__, __LINE__);
            return false;
        }
        return exportAnswers.dequeue();
    }
    // Background work runs right here, so a test sees its effect when the call returns.
    bool runInBackground(const QString& label, const BackgroundWork& work) override
    {
        backgroundLabels.append(label);
        if (onBackgroundWork)
            onBackgroundWork();
        std::atomic<bool> cancel{cancelBackgroundWork};
        work([](int) {}, cancel);
        return !cancel;
    }
    std::optional<QString> askPassword(const QString&, bool) override
    {
        return take(passwordAnswers, "password prompt");
    }

    bool allUsed() const
    {
        return fileAnswers.isEmpty() && folderAnswers.isEmpty() && exportAnswers.isEmpty() &&
               passwordAnswers.isEmpty() && saveAnswers.isEmpty() && confirmAnswers.isEmpty() &&
               choiceAnswers.isEmpty() && itemAnswers.isEmpty();
    }

private:
    template <typename T>
    static std::optional<QString> take(QQueue<T>& answers, const char* what)
    {
        if (answers.isEmpty()) {
            QTest::qFail(QByteArray(what).append(" opened with no scripted answer").constData(), __FILE__,
                         __LINE__);
            return std::nullopt;
        }
        return answers.dequeue();
    }
};
