#pragma once

#include "pdf/pdfexportrunner.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AutoBackup;
class BackupCommands;
class ButtonView;
class Clock;
class Dialogs;
class HostInfo;
class PdfViewer;
class PrefStore;
class QMainWindow;
class QMenu;
class QWidget;
class StorePersistence;
class SyncSession;
class UrlOpener;
class myApp;

// Where the program keeps its data and which seams it talks through.
// The program passes the real folder and leaves the seams empty (the desktop's are used);
// tests pass a temporary folder and scripted seams.
struct AppEnvironment
{
    QString dataDir;
    Clock* clock = nullptr;
    HostInfo* host = nullptr;
    UrlOpener* urls = nullptr;
    Dialogs* dialogs = nullptr;
    // The export's platform steps; each one left empty takes the real one, but for its alerts,
    // which go through `dialogs`.
    PdfExportSteps exportSteps;
    QString manualPath; // empty: looked up beside the program and in its install prefix
    // The PDF viewer's module (pdf/pdfviewer.h); empty: where the program is installed, or in the
    // build tree.
    QString pdfViewerModule;
    // The Help pages' address; nothing: the build's (empty by default: Help opens the manual).
    std::optional<QString> helpUrl;
    QString documentsDir; // where backups are offered; empty: the user's documents folder
    // Where the look for a synced folder above the data folder ends; empty: the user's home folder.
    QString homeDir;
    // How long after start-up the day's automatic backup is looked at (then every hour), so that
    // it never competes with the first window; negative: never.
    std::chrono::milliseconds autoBackupDelay{5000};
    // How often the synced folder is read besides when it is seen to change.
    std::chrono::milliseconds syncScanEvery{10000};
    // Where what the store cannot take is kept when the run must end and the store's own folder
    // takes nothing either (a full disk); empty: AppPaths::rescueFallbacks().
    QStringList rescueFallbacks;
    // This computer's cache folder, for what the program can make again (the export's page
    // breaks), never carried with the diary; empty: nothing is kept between runs.
    QString cacheDir;
};

// The application object: owns the store, the shared state, the directory check, the PDF viewer
// (with the shared PDF document, loaded at the first PDF window) and every window for the whole
// run.
class Application : public QObject
{
    Q_OBJECT

public:
    explicit Application(AppEnvironment environment, QObject* parent = nullptr);
    ~Application() override;

    // Opens the store and shows the main window.
    void start();
    // Runs `work` once, on this thread, after the main window's first frame is on the screen (the
    // event loop's next turn after the window is first exposed): what the first frame does not
    // show waits for it. Asked before start(), it waits for the window start() shows.
    void afterFirstFrame(std::function<void()> work);
    // Writes every unsaved value to disk and waits for it.
    void flush();
    // The user's quit: the menu's "終了" (Ctrl+Q) and closing the last window. While the store
    // cannot take what the windows show, asks first (UnsavedGuard); kept running, the program
    // shows its main window when no other is open.
    void requestQuit();
    // The desktop session ends (commitDataRequest). With `mayAsk` the user is asked as at a quit
    // while the store cannot take everything, and false means the user keeps the program running
    // (the logout is to be cancelled); without, what the store cannot take goes to a rescue file.
    bool endSession(bool mayAsk);

    QMainWindow* mainWindow() const;
    ButtonView* panel() const;
    myApp& state() const;
    PrefStore& store() const;
    StorePersistence& persistence() const;
    Dialogs& dialogs() const;
    BackupCommands& backups() const;
    AutoBackup& autoBackup() const;
    UrlOpener& urls() const;
    QMenu* helpMenu() const;

    // Opens a new window of the scene with this identifier ("1" to "4"); nothing for another text.
    QWidget* openWindow(const QString& identifier);
    // The windows of the scenes "1" to "4" that are open now, oldest first.
    QList<QWidget*> sceneWindows() const;
    void showSettings();
    // Opens the work-time summary, or brings the open one to the front.
    QWidget* showSummary();
    // Opens the window "同期", or brings the open one to the front.
    QWidget* showSync();
    SyncSession& sync() const;
    // Brings the main window to the front: on X11 at once; on Wayland, where a program may take
    // the focus from another only with a token the compositor issued (a later launch hands over
    // its launcher's), with `activationToken`, else by asking for the user's attention.
    void raiseMainWindow(const QString& activationToken = {});

private:
    struct Private;
    void buildMainWindow();
    void buildMenus();
    bool anyWindowShown() const;
    // Loaded at the first PDF window; null, the user told why, when it cannot be.
    PdfViewer* pdfViewer();
    std::unique_ptr<Private> d;
};
