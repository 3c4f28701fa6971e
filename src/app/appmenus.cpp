#include "app/appmenus.h"

#include "base/dialogs.h"
#include "base/urlopener.h"
#include "find/findbar.h"
#include "settings/settingswindow.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QKeySequence>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPointer>
#include <QUrl>

using namespace Qt::Literals::StringLiterals;

// Empty unless the build names a real site: Help then opens the manual, never a dead address.
#ifndef OSTRELIN_HELP_URL
#define OSTRELIN_HELP_URL ""
#endif

namespace {

// A command of the menu bar runs once control is back in the event loop, never inside the call
// that triggered it: an accessible Press (a screen reader, voice control) on an item that opens a
// dialog returns at once instead of when the dialog closes, which the caller would take for a
// hang. A click or a shortcut runs the same way, a moment later.
QAction* addCommand(QMenu& menu, const QString& text, std::function<void()> command)
{
    QAction* action = menu.addAction(text);
    QObject::connect(
        action, &QAction::triggered, &menu, [command = std::move(command)] { command(); },
        Qt::QueuedConnection);
    return action;
}

void buildApplicationMenu(QMenu& menu, const MenuCommands& commands, QWidget& window)
{
    // Every window has these shortcuts in its own bar, so they are window shortcuts: as
    // application shortcuts the copies would be ambiguous and none would fire.
    QAction* settings = addCommand(menu, u"設定…"_s, commands.showSettings);
    settings->setShortcut(settingsShortcut());
    settings->setMenuRole(QAction::PreferencesRole);
    addCommand(menu, u"活動パネルを表示"_s, commands.showPanel);
    QAction* summary = addCommand(menu, u"勤務集計…"_s, commands.showSummary);
    summary->setShortcut(summaryShortcut());
    if (commands.showSync)
        addCommand(menu, u"同期…"_s, commands.showSync);
    menu.addSeparator();
    addCommand(menu, u"バックアップを保存…"_s, commands.saveBackup)->setShortcut(saveBackupShortcut());
    // No shortcut: replacing the whole diary is not a keystroke away, confirmation or not.
    addCommand(menu, u"バックアップから復元…"_s, commands.restoreBackup);
    menu.addSeparator();
    // The window whose bar it is: the front one, as its bar's shortcuts are the window's own.
    addCommand(menu, u"ウィンドウを閉じる"_s, [front = QPointer<QWidget>(&window)] {
        if (front)
            front->close();
    })->setShortcut(closeWindowShortcut());
    QAction* quit = addCommand(menu, u"終了"_s, commands.quit);
    quit->setShortcut(QKeySequence::Quit);
    quit->setMenuRole(QAction::QuitRole);
}

QMenuBar* barOf(QWidget& window)
{
    if (auto* main = qobject_cast<QMainWindow*>(&window))
        return main->menuBar();
    if (!window.layout())
        return nullptr;
    // Above the content, outside its margins; the bar adds height only, so a narrow window keeps
    // its content's width and the bar folds its titles into an extension button.
    auto* bar = new QMenuBar(&window);
    window.layout()->setMenuBar(bar);
    return bar;
}

} // namespace

QKeySequence saveBackupShortcut()
{
    // "Save a copy": the Save As keys, since the diary itself saves as it goes.
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S);
}

QKeySequence entryShortcut(int index)
{
    return QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + index));
}

QKeySequence closeWindowShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::Key_W);
}

QMenuBar* installMenuBar(QWidget& window, const MenuCommands& commands)
{
    QMenuBar* bar = barOf(window);
    if (!bar)
        return nullptr;
    buildApplicationMenu(*bar->addMenu(u"Ostrelin"_s), commands, window);
    buildEditMenu(*bar->addMenu(u"編集"_s), window);
    // The entries without the mouse, from whichever window is in front; the panel writes them.
    QMenu* record = bar->addMenu(u"記録"_s);
    for (int i = 0; i < commands.entries.size(); ++i)
        addCommand(*record, commands.entries[i].label, commands.entries[i].press)
            ->setShortcut(entryShortcut(i));
    buildHelpMenu(*bar->addMenu(u"ヘルプ"_s), commands);
    return bar;
}

QKeySequence summaryShortcut()
{
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T);
}

// Marks the "編集" menu's find commands, which have something to act on once a bar is attached.
constexpr char findCommandProperty[] = "ostrelinFindCommand";

void attachFindBars(QWidget& window)
{
    for (QPlainTextEdit* editor : window.findChildren<QPlainTextEdit*>())
        FindBar::attach(*editor);
    // The panel's bar comes after its first frame, and so after its menu bar.
    if (window.findChildren<FindBar*>().isEmpty())
        return;
    for (QAction* action : window.findChildren<QAction*>()) {
        if (action->property(findCommandProperty).toBool())
            action->setEnabled(true);
    }
}

void buildEditMenu(QMenu& menu, QWidget& window)
{
    const bool hasText = !window.findChildren<FindBar*>().isEmpty();
    auto add = [&](const QString& text, const QKeySequence& keys, void (FindBar::*command)()) {
        QAction* action = addCommand(menu, text, [&window, command] {
            if (FindBar* bar = FindBar::of(window))
                (bar->*command)();
        });
        action->setShortcut(keys);
        action->setEnabled(hasText);
        action->setProperty(findCommandProperty, true);
    };
    add(u"検索…"_s, QKeySequence(Qt::CTRL | Qt::Key_F), &FindBar::open);
    add(u"次を検索"_s, QKeySequence(Qt::Key_F3), &FindBar::findNext);
    add(u"前を検索"_s, QKeySequence(Qt::SHIFT | Qt::Key_F3), &FindBar::findPrevious);
}

QString findManual(const QString& given)
{
    if (!given.isEmpty())
        return QFileInfo::exists(given) ? given : QString();
    const QString appDir = QCoreApplication::applicationDirPath();
    const QStringList candidates{
        appDir + u"/../share/doc/ostrelin/Ostrelin.pdf"_s, // installed
        appDir + u"/../../docs/Ostrelin.pdf"_s,            // build tree
    };
    for (const QString& path : candidates) {
        if (QFileInfo::exists(path))
            return QFileInfo(path).canonicalFilePath();
    }
    return {};
}

void buildHelpMenu(QMenu& menu, const MenuCommands& commands)
{
    UrlOpener& urls = *commands.urls;
    // The manual in the desktop's PDF viewer, or, where none is set up, in the program's own PDF
    // window. No manual installed: nothing happens.
    auto openManual = [&urls, manualPath = commands.manualPath, showPdf = commands.showPdf] {
        const QString manual = findManual(manualPath);
        if (manual.isEmpty())
            return;
        urls.openUrlOr(QUrl::fromLocalFile(manual).toString(QUrl::FullyEncoded), {}, [showPdf, manual] {
            if (showPdf)
                showPdf(manual);
        });
    };
    const QString help = commands.helpUrl.value_or(QString::fromUtf8(OSTRELIN_HELP_URL));
    std::function<void()> openHelp = openManual;
    if (!help.isEmpty()) {
        openHelp = [&urls, help, dialogs = commands.dialogs] {
            if (!QUrl(help, QUrl::StrictMode).isValid())
                return;
            urls.openUrlOr(help, {}, [dialogs, help] {
                if (dialogs)
                    dialogs->alert(u"ウェブブラウザが見つからないため、ヘルプのページを開けませんでした。"_s,
                                   u"次のアドレスをコピーして、ブラウザで開いてください。\n%1"_s.arg(help));
            });
        };
    }
    addCommand(menu, u"HelpSample ヘルプ…"_s, openHelp);
    addCommand(menu, u"オンラインヘルプ…"_s, openHelp);
    addCommand(menu, u"添付マニュアルをお読みください"_s, openManual);
}
