#include "application.h"

#include "apppaths.h"
#include "buttonview.h"
#include "clock.h"
#include "desktopurlopener.h"
#include "hostinfo.h"
#include "myapp.h"
#include "prefstore.h"
#include "qtdialogs.h"
#include "scenewindows.h"
#include "settingswindow.h"
#include "storepersistence.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QSessionManager>

using namespace Qt::Literals::StringLiterals;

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
    QPointer<QMainWindow> mainWindow;
    QPointer<ButtonView> panel;
    QMenu* helpMenu = nullptr;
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
    d->persistence = std::make_unique<StorePersistence>(d->store, AppPaths::storeFile(d->env.dataDir));
}

Application::~Application()
{
    if (d->panel)
        d->panel->shutdown();
    flush();
    delete d->mainWindow;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->property("ostrelinScene").isValid())
            delete window;
    }
    d->state.reset();
}

void Application::start()
{
    const StoreDatabase::OpenResult opened = d->persistence->start();
    // Created after the store is read: the shared state reads two values at creation.
    d->state = std::make_unique<myApp>(d->store, *d->env.dialogs);
    d->state->setExporter([this](const QString& text, const QString& name) { exportPdf(text, name); });
    buildMainWindow();
    buildMenus();
    connect(d->persistence.get(), &StorePersistence::problemChanged, d->panel, &ButtonView::setStoreProblem);
    if (!d->persistence->problem().isEmpty()) {
        d->panel->setStoreProblem(d->persistence->problem());
    } else if (opened.status == StoreDatabase::OpenStatus::MovedAside) {
        d->env.dialogs->alert(u"記録ファイルを読み込めなかったため、新しい記録ファイルを作成しました。"_s,
                              u"読み込めなかったファイルは次の名前で残しています:\n"_s + opened.movedTo);
    }
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (d->panel)
            d->panel->shutdown();
        flush();
    });
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) { flush(); });
    d->mainWindow->show();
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
                           [this](const QString& id) { openWindow(id); },
                           [this](const QString& text, const QString& name) { exportPdf(text, name); }};
    d->mainWindow = new QMainWindow;
    d->mainWindow->setWindowTitle(u"Ostrelin"_s);
    d->mainWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    d->panel = new ButtonView(services, d->mainWindow);
    d->mainWindow->setCentralWidget(d->panel);
    d->mainWindow->resize(560, 980);
}

void Application::buildMenus()
{
    QMenuBar* bar = d->mainWindow->menuBar();
    QMenu* app = bar->addMenu(u"Ostrelin"_s);
    // The settings open only from here; the shortcut works from every window of the program.
    QAction* settings = app->addAction(u"設定…"_s, this, [this] { showSettingsWindow(d->store); });
    settings->setShortcut(settingsShortcut());
    settings->setShortcutContext(Qt::ApplicationShortcut);
    settings->setMenuRole(QAction::PreferencesRole);
    app->addSeparator();
    QAction* quit = app->addAction(u"終了"_s, qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence::Quit);
    d->helpMenu = bar->addMenu(u"ヘルプ"_s);
    buildHelpMenu(*d->helpMenu, *d->env.urls, d->env.manualPath);
}

QWidget* Application::openWindow(const QString& identifier)
{
    SceneContext context{*d->state, *d->env.dialogs, *d->env.urls,
                         [this](const QString& text, const QString& name) { exportPdf(text, name); }};
    QWidget* window = createSceneWindow(identifier, context);
    if (!window)
        return nullptr;
    window->setProperty("ostrelinScene", identifier);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->show();
    return window;
}

void Application::raiseMainWindow()
{
    if (!d->mainWindow)
        return;
    d->mainWindow->show();
    d->mainWindow->setWindowState(d->mainWindow->windowState() & ~Qt::WindowMinimized);
    d->mainWindow->raise();
    d->mainWindow->activateWindow();
}

void Application::exportPdf(const QString& text, const QString& fileName)
{
    exportTextAsPdf(text, fileName, *d->env.dialogs, d->mainWindow);
}

QMainWindow* Application::mainWindow() const { return d->mainWindow; }
ButtonView* Application::panel() const { return d->panel; }
myApp& Application::state() const { return *d->state; }
PrefStore& Application::store() const { return d->store; }
StorePersistence& Application::persistence() const { return *d->persistence; }
Dialogs& Application::dialogs() const { return *d->env.dialogs; }
UrlOpener& Application::urls() const { return *d->env.urls; }
QMenu* Application::helpMenu() const { return d->helpMenu; }
