#include "app/application.h"

#include "app/appmenus.h"
#include "app/heaptrim.h"
#include "app/scenewindows.h"
#include "app/unsavedguard.h"
#include "backup/autobackup.h"
#include "backup/backupcommands.h"
#include "base/apppaths.h"
#include "base/clock.h"
#include "base/entrywords.h"
#include "base/hostinfo.h"
#include "base/myapp.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "base/syncedfolder.h"
#include "dircheck/directorycheckflow.h"
#include "panel/buttonview.h"
#include "pdf/pagebreaks.h"
#include "pdf/pdfviewer.h"
#include "reading/fileloaders.h"
#include "settings/settingsview.h"
#include "settings/settingswindow.h"
#include "summary/summarywindow.h"
#include "sync/syncsession.h"
#include "sync/syncwindow.h"
#include "ui/boundtextedit.h"
#include "ui/desktopurlopener.h"
#include "ui/qtdialogs.h"
#include "ui/runending.h"
#include "ui/screenfit.h"
#include "ui/windowplacement.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMainWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// Opens the fonts that the first frame draws with and caches the glyphs it shows most: Japanese
// text, digits and the panel's emoji (the colour emoji font keeps its glyphs as PNG pictures):
// the entry buttons' labels and the lines they write, which fill the log's end.
// Done while the store is read on another thread, it comes off the wait for the first frame.
void warmUpText()
{
    QString glyphs;
    for (const EntryWord& entry : EntryWords::all) {
        glyphs += entry.label;
        glyphs += u' ';
        glyphs += entry.message;
    }
    glyphs += u"2024年03月05日 09時00分00秒"_s;
    QImage scratch(16, 16, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&scratch);
    painter.setFont(QApplication::font());
    painter.drawText(0, 12, glyphs);
}

// Loads Qt's image format plugins, which the first picture read from a file loads all of (each one
// asked whether it reads the file): the menu bar's overflow button reads its icon when it is
// made. On another thread, while this one builds the panel, that comes off the first frame's
// wait; Qt's plugin loader takes its own lock, and the reader then finds them loaded.
void warmUpImageFormats()
{
    QThreadPool::globalInstance()->start([] { QImageReader::supportedImageFormats(); });
}

// Shows `window` and runs the event loop until its first frame is on the screen (at most a
// second), with user input held back: the rest of a long diary is read next, on this thread's
// wait, and a key pressed meanwhile waits in its queue until the store holds the whole text.
void showFirstFrame(QWidget& window)
{
    window.show();
    QWindow* handle = window.windowHandle();
    if (!handle || handle->isExposed())
        return;
    // The first frame is drawn while the expose event is handled; the check runs after it.
    QEventLoop loop;
    const RunEnding::NestedLoop ending(loop);
    QTimer poll;
    QElapsedTimer waited;
    waited.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (handle->isExposed() || waited.elapsed() > 1000)
            loop.quit();
    });
    poll.start(1);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

// Calls `shown` once, on the event loop's next turn after `window` is first exposed: the expose
// event is where the window draws its first frame and hands it to the display, so work started
// then comes after that frame, not before it. A window that is not exposed within a second (a
// start minimised, a window manager that holds it back) stops waiting for it.
class FirstExposure : public QObject
{
public:
    FirstExposure(QWindow& window, std::function<void()> shown)
        : QObject(&window)
        , m_window(window)
        , m_shown(std::move(shown))
    {
        window.installEventFilter(this);
        QTimer::singleShot(1000, this, [this] { done(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && event->type() == QEvent::Expose && m_window.isExposed())
            done();
        return false;
    }

private:
    void done()
    {
        if (!m_shown)
            return;
        QTimer::singleShot(0, QCoreApplication::instance(), std::exchange(m_shown, nullptr));
        m_window.removeEventFilter(this);
        deleteLater();
    }

    QWindow& m_window;
    std::function<void()> m_shown;
};

} // namespace

struct Application::Private
{
    AppEnvironment env;
    std::unique_ptr<Clock> ownClock;
    std::unique_ptr<HostInfo> ownHost;
    std::unique_ptr<UrlOpener> ownUrls;
    std::unique_ptr<Dialogs> ownDialogs;
    PrefStore store;
    std::unique_ptr<StorePersistence> persistence;
    std::unique_ptr<myApp> state;
    std::unique_ptr<DirectoryCheckFlow> directoryCheck;
    // Loaded at the first PDF window (pdf/pdfviewer.h); tried again at the next one when it
    // could not be.
    std::unique_ptr<PdfViewer> pdfViewer;
    std::unique_ptr<BackupCommands> backups;
    std::unique_ptr<AutoBackup> autoBackup;
    std::unique_ptr<UnsavedGuard> unsaved;
    bool quitting = false; // the user's quit is agreed
    // The data folder lies in a synced folder: told once, and shown for this run.
    QString syncedFolderWarning;
    // Exports a text as <downloads>/<fileName>.pdf after the user confirms: the panel's report,
    // the notes window's export (through the shared state) and nothing else.
    std::function<void(const QString& text, const QString& fileName)> exporter;
    QPointer<QMainWindow> mainWindow;
    QPointer<ButtonView> panel;
    QList<QPointer<QWidget>> windows;
    QPointer<SettingsView> settings;
    QPointer<SummaryWindow> summary;
    std::unique_ptr<SyncSession> sync;
    QPointer<SyncWindow> syncWindow;
    QMenu* helpMenu = nullptr;
    MenuCommands menus;
    // What waits for the main window's first frame, and whether it is on the screen.
    QList<std::function<void()>> afterFirstFrame;
    bool firstFrameShown = false;
};

namespace {
template <typename T, typename Own>
T* seam(T* given, std::unique_ptr<T>& owned)
{
    if (!given) {
        owned = std::make_unique<Own>();
        given = owned.get();
    }
    return given;
}
} // namespace

Application::Application(AppEnvironment environment, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>())
{
    d->env = std::move(environment);
    d->env.clock = seam<Clock, SystemClock>(d->env.clock, d->ownClock);
    d->env.host = seam<HostInfo, SystemHostInfo>(d->env.host, d->ownHost);
    d->env.urls = seam<UrlOpener, DesktopUrlOpener>(d->env.urls, d->ownUrls);
    d->env.dialogs = seam<Dialogs, QtDialogs>(d->env.dialogs, d->ownDialogs);
    if (!d->env.exportSteps.alert)
        d->env.exportSteps.alert = [dialogs = d->env.dialogs](const QString& message) {
            dialogs->alert(message);
        };
    const QString storePath = AppPaths::storeFile(d->env.dataDir);
    d->persistence = std::make_unique<StorePersistence>(d->store, storePath);
    const QString backups = DailyBackup::folder(d->env.dataDir);
    d->autoBackup = std::make_unique<AutoBackup>(storePath, backups, *d->env.clock);
    const QString documents = d->env.documentsDir.isEmpty() ? AppPaths::documentsDir() : d->env.documentsDir;
    d->backups = std::make_unique<BackupCommands>(
        BackupServices{*d->persistence, *d->env.dialogs, *d->env.clock, storePath, documents, backups,
                       [this] { d->autoBackup->waitForFinished(); }});
    const QStringList fallbacks =
        d->env.rescueFallbacks.isEmpty() ? AppPaths::rescueFallbacks() : d->env.rescueFallbacks;
    d->unsaved = std::make_unique<UnsavedGuard>(
        UnsavedGuard::Services{d->store, *d->persistence, *d->env.dialogs, *d->env.clock, storePath,
                               QStringList{d->env.dataDir} + fallbacks});
    d->directoryCheck = std::make_unique<DirectoryCheckFlow>();
    SyncSession::Options syncOptions;
    syncOptions.scanEvery = d->env.syncScanEvery;
    syncOptions.flushStore = [this] { d->persistence->flush(); };
    d->sync =
        std::make_unique<SyncSession>(d->store, d->env.dataDir, *d->env.clock,
                                      d->env.host->hostName().value_or(u"このコンピュータ"_s), syncOptions);
    new HeapTrim(this);
    // The export's page breaks, kept on this computer so that the first report of a day lays out
    // only what is new since the last one.
    if (!d->env.cacheDir.isEmpty())
        PageBreakCache::ofThisRun().keepIn(d->env.cacheDir + u"/pagebreaks"_s);
    d->exporter = [this](const QString& text, const QString& fileName) {
        // Over the window that asked (the notes' export from the notes window), which keeps the
        // focus once the confirmation closes; the panel when no window of the program is active.
        QWidget* asking = QApplication::activeWindow();
        runPdfExport(asking ? asking : d->mainWindow.data(), text, fileName, d->env.exportSteps);
    };
    d->menus.showPanel = [this] { raiseMainWindow(); };
    d->menus.showSettings = [this] { showSettings(); };
    d->menus.showSummary = [this] { showSummary(); };
    d->menus.saveBackup = [this] { d->backups->saveBackup(); };
    d->menus.showSync = [this] { showSync(); };
    // A restored backup is united with the merge, never taken as removals of what it lacks: no
    // other computer loses an entry that no user removed.
    d->menus.restoreBackup = [this] {
        d->sync->beginRestore();
        d->backups->restoreBackup();
        d->sync->endRestore();
    };
    d->menus.quit = [this] { requestQuit(); };
    d->menus.urls = d->env.urls;
    d->menus.manualPath = d->env.manualPath;
    d->menus.helpUrl = d->env.helpUrl;
    d->menus.dialogs = d->env.dialogs;
    d->menus.showPdf = [this](const QString& path) {
        openWindow(u"4"_s);
        d->state->setPdfURL(QUrl::fromLocalFile(path));
    };
}

Application::~Application()
{
    // A copy in progress stops and its thread ends before the store closes.
    d->autoBackup.reset();
    if (d->panel)
        d->panel->shutdown();
    delete d->syncWindow;
    d->sync->finish();
    // A signal during the start ends the run here, without the event loop's aboutToQuit.
    if (RunEnding::hasBegun())
        d->unsaved->keepForNextStart();
    flush();
    delete d->mainWindow;
    qDeleteAll(sceneWindows());
    delete d->settings;
    delete d->summary;
    d->pdfViewer.reset();
    d->state.reset();
}

void Application::start()
{
    warmUpImageFormats();
    // The look for a synced folder reads each folder above the data folder: on another thread,
    // while this one builds the windows.
    const QString home = d->env.homeDir.isEmpty() ? QDir::homePath() : d->env.homeDir;
    QFuture<std::optional<SyncedFolder>> syncedFolder = QtConcurrent::run(
        [dataDir = d->env.dataDir, home] { return SyncedFolder::containing(dataDir, home); });
    // With years of diary, reading the store is most of the wait: it runs on a thread of its own
    // while this one gets the drawing ready.
    d->persistence->readAhead();
    // A long diary's end is all that the first frame shows: the windows are built on a preview of
    // the store and shown, and only then is the whole read awaited (the store is then completed
    // before any input is handled).
    const bool previewed = d->persistence->loadPreview(BoundTextEdit::EndWindow);
    // With a long diary the glyphs are readied while the rest of it is read. With nothing to wait
    // for they would only hold the first frame back, which draws those it shows itself: the rest
    // are readied just after it, for the first entry written.
    if (previewed)
        warmUpText();
    else
        afterFirstFrame(warmUpText);
    StoreDatabase::OpenResult opened;
    if (!previewed)
        opened = d->persistence->start();
    // Created after the store is read: the shared state reads two values at creation.
    d->state = std::make_unique<myApp>(d->store, *d->env.dialogs);
    d->state->setExporter(d->exporter);
    d->state->setLoaders(readingFileLoaders());
    buildMainWindow();
    buildMenus();
    if (previewed) {
        showFirstFrame(*d->mainWindow);
        opened = d->persistence->start();
    }
    const auto showStoreProblem = [this] {
        d->panel->setStoreProblem(d->persistence->problem(), d->persistence->storeUnread()
                                                                 ? ButtonView::StoreProblem::UnreadAtStart
                                                                 : ButtonView::StoreProblem::Retrying);
    };
    connect(d->persistence.get(), &StorePersistence::problemChanged, d->panel, showStoreProblem);
    if (!d->persistence->problem().isEmpty()) {
        showStoreProblem();
    } else if (opened.status == StoreDatabase::OpenStatus::MovedAside) {
        d->env.dialogs->alert(opened.notice(), opened.noticeDetail());
    }
    // The line under the store's: what happened to the store's file while the program ran, the
    // automatic backup's failure, and a data folder that a sync program copies to other computers.
    // None stops the work, and none asks the user anything in the middle of typing.
    d->syncedFolderWarning = SyncedFolder::warnOnce(d->store, d->env.dataDir, syncedFolder.result());
    const auto showWarnings = [this] {
        QStringList lines;
        for (const QString& line : {d->persistence->notice(), d->autoBackup->warning(),
                                    d->syncedFolderWarning, d->sync->statusLine()}) {
            if (!line.isEmpty())
                lines.append(line);
        }
        d->panel->setWarningLine(lines.join(u'\n'));
    };
    connect(d->persistence.get(), &StorePersistence::noticeChanged, d->panel, showWarnings);
    connect(d->autoBackup.get(), &AutoBackup::warningChanged, d->panel, showWarnings);
    if (!d->syncedFolderWarning.isEmpty())
        showWarnings();
    connect(d->sync.get(), &SyncSession::changed, d->panel, showWarnings);
    // The store holds its whole texts now. Sync takes up where the last run left it, and reads
    // what arrived while the program was closed, once the first frame is drawn (its merge is
    // made on a thread of its own, but its start reads the folder and the store's texts).
    afterFirstFrame([this] { d->sync->start(); });
    if (d->env.autoBackupDelay.count() >= 0)
        d->autoBackup->start(d->env.autoBackupDelay);
    // The end of the run: what the store cannot take is kept for the next start, unless the user
    // answered for it at the quit.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (d->panel)
            d->panel->shutdown();
        d->sync->finish();
        d->unsaved->keepForNextStart();
    });
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
        flush();
        if (d->persistence->problem().isEmpty())
            return; // nothing to ask about: the session is not held up
        const bool mayAsk = manager.allowsInteraction();
        const bool goOn = endSession(mayAsk);
        if (mayAsk)
            manager.release();
        if (!goOn)
            manager.cancel();
    });
    // Closing the last window is a quit like the menu's: it may have to ask first.
    qApp->setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &Application::requestQuit);
    d->mainWindow->show();
    d->unsaved->bringBack();
    const auto frameShown = [this] {
        d->firstFrameShown = true;
        for (const std::function<void()>& work : std::exchange(d->afterFirstFrame, {}))
            work();
    };
    QWindow* handle = d->mainWindow->windowHandle();
    if (!handle || handle->isExposed())
        QTimer::singleShot(0, this, frameShown);
    else
        new FirstExposure(*handle, [self = QPointer<Application>(this), frameShown] {
            if (self)
                frameShown();
        });
}

void Application::afterFirstFrame(std::function<void()> work)
{
    if (d->firstFrameShown)
        QTimer::singleShot(0, this, std::move(work));
    else
        d->afterFirstFrame.append(std::move(work));
}

void Application::requestQuit()
{
    if (d->quitting || d->unsaved->isAsking())
        return;
    if (!d->unsaved->mayEnd()) {
        if (!anyWindowShown())
            raiseMainWindow(); // the last window was closed: the program is not left invisible
        return;
    }
    d->quitting = true;
    QCoreApplication::quit();
}

bool Application::endSession(bool mayAsk)
{
    if (!mayAsk) {
        d->unsaved->keepForNextStart();
        return true;
    }
    if (d->unsaved->mayEnd())
        return true;
    if (!anyWindowShown())
        raiseMainWindow();
    return false;
}

bool Application::anyWindowShown() const
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](const QWidget* w) {
        return w->isVisible() && w->isWindow() && w->windowType() != Qt::Popup &&
               w->windowType() != Qt::ToolTip;
    });
}

void Application::flush()
{
    d->persistence->flush();
}

void Application::buildMainWindow()
{
    PanelServices services{d->store,
                           *d->env.clock,
                           *d->env.host,
                           *d->env.urls,
                           *d->env.dialogs,
                           *d->directoryCheck,
                           [this](const QString& id) { openWindow(id); },
                           d->exporter};
    d->mainWindow = new QMainWindow;
    d->mainWindow->setWindowTitle(u"Ostrelin"_s);
    d->mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    d->panel = new ButtonView(services, d->mainWindow);
    d->mainWindow->setCentralWidget(d->panel);
    // The log's find bar is hidden until Ctrl+F: building it waits for the first frame.
    afterFirstFrame([this] {
        if (d->panel)
            attachFindBars(*d->mainWindow);
    });
    // 980 pixels is taller than many a laptop's screen: the window opens no taller than the room
    // the desktop leaves it, and the panel scrolls what does not fit.
    d->mainWindow->resize(560, 980);
    WindowPlacement::follow(*d->mainWindow, d->store, Keys::PanelPlacement);
    ScreenFit::fit(*d->mainWindow);
}

void Application::buildMenus()
{
    for (QPushButton* button : d->panel->entryButtons())
        d->menus.entries.append({button->text(), [button = QPointer<QPushButton>(button)] {
                                     if (button)
                                         button->click();
                                 }});
    QMenuBar* bar = installMenuBar(*d->mainWindow, d->menus);
    d->helpMenu = bar->actions().constLast()->menu();
}

PdfViewer* Application::pdfViewer()
{
    if (!d->pdfViewer) {
        QString error;
        d->pdfViewer = PdfViewer::load(*d->state, d->env.pdfViewerModule, &error);
        if (!d->pdfViewer) {
            qWarning("PDF viewer: %s", qPrintable(error));
            d->env.dialogs->alert(PdfViewer::loadFailedMessage(), PdfViewer::loadFailedDetail(error));
        }
    }
    return d->pdfViewer.get();
}

QWidget* Application::openWindow(const QString& identifier)
{
    SceneContext context{*d->state, [this] { return pdfViewer(); }};
    QWidget* window = createSceneWindow(identifier, context);
    if (!window)
        return nullptr;
    window->setAttribute(Qt::WA_DeleteOnClose);
    attachFindBars(*window);
    if (QMenuBar* bar = installMenuBar(*window, d->menus))
        addSceneMenus(*window, *bar);
    if (const TextKey* place = scenePlacementKey(identifier))
        WindowPlacement::follow(*window, d->store, *place);
    ScreenFit::fit(*window);
    d->windows.removeAll(nullptr); // those the user closed
    // Each window of a kind comes back at the one place kept for the kind: a second one would
    // hide the first exactly.
    for (auto it = d->windows.crbegin(); it != d->windows.crend(); ++it) {
        if ((*it)->metaObject() == window->metaObject() && (*it)->isVisible()) {
            ScreenFit::cascade(*window, **it);
            break;
        }
    }
    d->windows.append(window);
    window->show();
    return window;
}

QList<QWidget*> Application::sceneWindows() const
{
    QList<QWidget*> open;
    for (const QPointer<QWidget>& window : d->windows) {
        if (window)
            open.append(window);
    }
    return open;
}

void Application::showSettings()
{
    const bool isNew = !d->settings;
    SettingsView* view = showSettingsWindow(d->settings, d->store);
    if (isNew)
        installMenuBar(*view, d->menus);
}

QWidget* Application::showSummary()
{
    if (!d->summary) {
        d->summary = new SummaryWindow({d->store, *d->env.clock, *d->env.dialogs,
                                        [](const QString& name) { return AppPaths::downloadsFile(name); }});
        d->summary->setAttribute(Qt::WA_DeleteOnClose);
        installMenuBar(*d->summary, d->menus);
        WindowPlacement::follow(*d->summary, d->store, Keys::SummaryPlacement);
        ScreenFit::fit(*d->summary);
    }
    d->summary->show();
    d->summary->setWindowState(d->summary->windowState() & ~Qt::WindowMinimized);
    d->summary->raise();
    d->summary->activateWindow();
    return d->summary;
}

QWidget* Application::showSync()
{
    const bool isNew = !d->syncWindow;
    SyncWindow* window = showSyncWindow(d->syncWindow, *d->sync, *d->env.dialogs);
    if (isNew)
        installMenuBar(*window, d->menus);
    return window;
}

SyncSession& Application::sync() const
{
    return *d->sync;
}

void Application::raiseMainWindow(const QString& activationToken)
{
    if (!d->mainWindow)
        return;
    d->mainWindow->show();
    d->mainWindow->setWindowState(d->mainWindow->windowState() & ~Qt::WindowMinimized);
    d->mainWindow->raise();
    if (!QGuiApplication::platformName().startsWith(u"wayland"_s)) {
        d->mainWindow->activateWindow();
        return;
    }
    if (!activationToken.isEmpty()) {
        // Qt's Wayland plugin sends the token it finds here with the activation request (and
        // takes it out of the environment: a token is good for one request).
        qputenv("XDG_ACTIVATION_TOKEN", activationToken.toLatin1());
        d->mainWindow->activateWindow();
    } else if (QGuiApplication::applicationState() == Qt::ApplicationActive) {
        // Another window of ours has the focus: Qt asks the compositor for a token of its own.
        d->mainWindow->activateWindow();
    } else {
        // A launch from a terminal has no token, and the compositor would refuse the focus.
        QApplication::alert(d->mainWindow);
    }
}

QMainWindow* Application::mainWindow() const
{
    return d->mainWindow;
}
ButtonView* Application::panel() const
{
    return d->panel;
}
myApp& Application::state() const
{
    return *d->state;
}
PrefStore& Application::store() const
{
    return d->store;
}
StorePersistence& Application::persistence() const
{
    return *d->persistence;
}
Dialogs& Application::dialogs() const
{
    return *d->env.dialogs;
}
BackupCommands& Application::backups() const
{
    return *d->backups;
}
AutoBackup& Application::autoBackup() const
{
    return *d->autoBackup;
}
UrlOpener& Application::urls() const
{
    return *d->env.urls;
}
QMenu* Application::helpMenu() const
{
    return d->helpMenu;
}
