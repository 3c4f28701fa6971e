#pragma once

#include "base/backgroundwork.h"

#include <QString>
#include <QStringList>

#include <optional>

struct FileChooserSpec
{
    QString title;
    QStringList nameFilters; // e.g. "テキスト (*.txt)"
    QString folder;          // where the chooser opens; empty: where the toolkit chooses
    QStringList places;      // folders offered beside the list, besides the usual ones
};

struct FolderChooserSpec
{
    QString title;
    QString message; // shown inside the chooser, above the folder list
};

struct SaveChooserSpec
{
    QString title;
    QString folder;   // where the chooser opens
    QString fileName; // the name it proposes
    QStringList nameFilters;
};

// One item picked from a list, as the encoding list after a file chooser offers them.
struct ItemChooserSpec
{
    QString title;
    QString label; // shown above the list
    QStringList items;
    int current = 0; // the item selected when the list opens
};

// A question with two answers; the safe one (reject) is the default.
struct ConfirmSpec
{
    QString message;
    QString informative;
    QString acceptLabel; // e.g. "復元"
    QString rejectLabel; // e.g. "キャンセル"
};

// A question with three answers, as an editor asks before it closes a document that is not saved.
// The safe answer is the default, and what Escape, closing the dialog and the run's end give.
struct ChoiceSpec
{
    QString message;
    QString informative;
    QString safeLabel;        // e.g. "終了しない"
    QString acceptLabel;      // e.g. "別の場所に保存して終了…"
    QString destructiveLabel; // e.g. "保存せずに終了"
};

enum class Choice { Safe, Accept, Destructive };

// The modal steps of the program: choosers, alerts, work behind a progress display, passwords.
// The program uses Qt dialogs; tests script the answers so that nothing ever blocks.
class Dialogs
{
public:
    virtual ~Dialogs() = default;
    // One existing file, or nothing when the user cancelled.
    virtual std::optional<QString> chooseFile(const FileChooserSpec& spec) = 0;
    // One existing folder, or nothing when the user cancelled.
    virtual std::optional<QString> chooseFolder(const FolderChooserSpec& spec) = 0;
    // Where to write a new file, or nothing when the user cancelled. The chooser itself asks
    // before it names a file that exists.
    virtual std::optional<QString> chooseSaveFile(const SaveChooserSpec& spec) = 0;
    // True when the user accepts.
    virtual bool confirm(const ConfirmSpec& spec) = 0;
    // The answer the user gave; a seam that cannot ask gives the safe one.
    virtual Choice choose(const ChoiceSpec&) { return Choice::Safe; }
    // The index of the item the user picked, or nothing when the user cancelled.
    virtual std::optional<int> chooseItem(const ItemChooserSpec&) { return std::nullopt; }
    // A modal message with a single OK button.
    virtual void alert(const QString& message, const QString& informative = {}) = 0;
    // A modal message over a list too long for a message's own lines (many folders), which the
    // user can scroll through and copy; a single OK button.
    virtual void showList(const QString& message, const QStringList& lines)
    {
        alert(message, lines.join(u'\n'));
    }
    // Runs `work` off the main thread; the window stays responsive and, when the work takes long,
    // shows a progress display labelled `label` whose Cancel asks the work to stop.
    // Returns false when the user cancelled.
    virtual bool runInBackground(const QString& label, const BackgroundWork& work) = 0;
    // Asks for a document's password; nothing when the user gives up.
    virtual std::optional<QString> askPassword(const QString& fileName, bool previousWasWrong) = 0;
};
