#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class Dialogs;
class QKeySequence;
class QMenu;
class QMenuBar;
class QWidget;
class UrlOpener;

// What the program's menus do; the application fills it in once.
struct MenuCommands
{
    std::function<void()> showPanel;
    std::function<void()> showSettings;
    std::function<void()> showSummary;
    std::function<void()> showSync;
    std::function<void()> saveBackup;
    std::function<void()> restoreBackup;
    std::function<void()> quit;
    UrlOpener* urls = nullptr;
    QString manualPath; // empty: looked up beside the program and in its install prefix
    // Where the Help pages are; nothing: the address the build names (OSTRELIN_HELP_URL), and
    // where that is empty, the manual.
    std::optional<QString> helpUrl;
    // Tells the user when nothing on the desktop opens a page.
    Dialogs* dialogs = nullptr;
    // Shows a PDF file in the program's own PDF window: the manual, where no viewer is set up.
    std::function<void(const QString& path)> showPdf;
    // The "記録" menu's commands: each entry button's label and its press, in the panel's order.
    struct Entry
    {
        QString label;
        std::function<void()> press;
    };
    QList<Entry> entries;
};

// The shortcut of the `index`th command of the "記録" menu: Ctrl+1 for "出席🐱🐦", and on in
// the panel's order.
QKeySequence entryShortcut(int index);

// The shortcut that closes the front window, of whatever kind: Ctrl+W.
QKeySequence closeWindowShortcut();

// The shortcut of "バックアップを保存…".
QKeySequence saveBackupShortcut();

// Gives `window` the program's menu bar: "Ostrelin", "編集", "記録" and "ヘルプ", the same in
// every window.
// Linux windows have no shared menu bar, so each window carries its own copy; a window without a
// layout of its own is left as it is. Every command of the bar runs queued, once the click, the
// shortcut or the accessible Press that triggered it has returned. Returns the bar.
QMenuBar* installMenuBar(QWidget& window, const MenuCommands& commands);

// The shortcut of "勤務集計…": Ctrl+Shift+T, T for time. No editor of the program takes it.
QKeySequence summaryShortcut();

// Puts a find bar under every plain-text editor of `window` (the log, the reading and notes texts,
// the RTF view), for the find commands of its "編集" menu, which it enables when the window's menu
// bar was installed before.
void attachFindBars(QWidget& window);

// Fills the Edit menu with the find commands, which act on the text of `window` that has the
// focus or is shown; disabled in a window without a text.
void buildEditMenu(QMenu& menu, QWidget& window);

// Fills the Help menu with its three commands.
void buildHelpMenu(QMenu& menu, const MenuCommands& commands);

// Where the manual is: `given` if set, else beside the program or in its install prefix; empty if none.
QString findManual(const QString& given);
