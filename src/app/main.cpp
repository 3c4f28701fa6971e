#include "app/application.h"
#include "app/heaptrim.h"
#include "app/inputmethodchoice.h"
#include "app/platformchoice.h"
#include "app/signalwatcher.h"
#include "app/singleinstance.h"
#include "app/translations.h"
#include "base/apppaths.h"

#include <QApplication>
#include <QDBusConnection>
#include <QIcon>
#include <QLocale>
#include <QStandardPaths>
#include <QThreadPool>

int main(int argc, char* argv[])
{
    HeapTrim::limitArenas();
    // The launcher's activation token, for the running program when this launch only hands over
    // to it; read before Qt, which takes the token for its first window.
    const QByteArray activationToken = qgetenv("XDG_ACTIVATION_TOKEN");
    // Qt reads the platform and the input-method module when the application object is made.
    PlatformChoice::apply();
    InputMethodChoice::apply();
    QApplication qtApp(argc, argv);
    // The accessibility bridge connects to the session bus when the first widget is made, and
    // waits for it. Asked for on another thread now, the connection is made while this one gets on
    // with the start. Only to a bus that is there: without one, libdbus forks a launcher, and a
    // fork while the start's other threads allocate can leave the child stuck on a lock they held.
    if (!InputMethodChoice::sessionBusAddress(InputMethodChoice::systemFacts().variable).isEmpty())
        QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
    QApplication::setApplicationName(QStringLiteral("Ostrelin"));
    QApplication::setApplicationVersion(QStringLiteral(OSTRELIN_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("ostrelin"));
    installQtTranslations(qtApp, QLocale());

    // The lock comes first, before anything is read; the socket that a later launch knocks on
    // comes after the first frame (the later launch keeps trying meanwhile).
    SingleInstance instance(AppPaths::runtimeDir());
    if (!instance.claim(activationToken, SingleInstance::Listening::Later))
        return 0;

    AppEnvironment environment;
    environment.dataDir = AppPaths::dataDir();
    environment.cacheDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/ostrelin");
    Application app(environment);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, &Application::raiseMainWindow);
    // SIGTERM, SIGINT and SIGHUP end the run through the event loop, so the store is flushed, from
    // any dialog that is open; if the event loop cannot answer, the watcher ends the run after the
    // store's writer has saved.
    SignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    watcher.endRunOnSignal();
    app.afterFirstFrame([&instance] { instance.listen(); });
    // Looking the icon up in the theme's folders comes after the first frame; the windows take it
    // when it is set.
    app.afterFirstFrame([] { QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("ostrelin"))); });
    app.start();
    // Ended during the start, an alert it showed included: the store is saved as the run winds down.
    if (watcher.hasReceived())
        return 0;
    return qtApp.exec();
}
