#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class PdfExportJob;

struct FileChooserSpec
{
    QString title;
    QStringList nameFilters; // e.g. "テキスト (*.txt)"
};

struct FolderChooserSpec
{
    QString title;
    QString message; // shown inside the chooser, above the folder list
};

// The modal steps of the program: choosers, alerts, the export confirmation, passwords.
// The program uses Qt dialogs; tests script the answers so that nothing ever blocks.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // One existing file, or nothing when the user cancelled.
    virtual std::optional<QString> chooseFile(const FileChooserSpec& spec) = 0;
    // One existing folder, or nothing when the user cancelled.
    virtual std::optional<QString> chooseFolder(const FolderChooserSpec& spec) = 0;
    // A modal message with a single OK button.
    virtual void alert(const QString& message, const QString& informative = {}) = 0;
    // Shows what an export will write; true when the user confirms.
    virtual bool confirmExport(const PdfExportJob& job) = 0;
    // Asks for a document's password; nothing when the user gives up.
    virtual std::optional<QString> askPassword(const QString& fileName, bool previousWasWrong) = 0;
};
