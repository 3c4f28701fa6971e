// The program as a native Wayland client on real compositors, started headless by the test:
// weston (its headless backend, run as root), and sway (headless outputs; it refuses root, so it
// runs as "nobody"), which gives the focus, offers xdg-activation and speaks text-input v3 only.
//
// The program runs in a child process, this test binary again with QT_QPA_PLATFORM=wayland, made
// as main() makes it. It says on stdout what the compositor showed it: each window and dialog once
// it is on the screen (exposed), the main window when it becomes active or loses that. The test
// waits for those lines, never for a time. Whatever Qt prints on standard error (a warning, a
// "qt.qpa" line) fails the run.
#include "app/application.h"
#include "app/inputmethodchoice.h"
#include "app/platformchoice.h"
#include "app/singleinstance.h"
#include "base/apppaths.h"
#include "base/dialogs.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "panel/buttonview.h"
#include "settings/settingsview.h"
#include "ui/boundtextedit.h"

#include "support/fixedclock.h"
#include "support/recordingurlopener.h"
#include "support/unprivilegedchild.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLibraryInfo>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

// Waits until `fd` can be read (a gate: the other side has written), for at most `timeoutMs`.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1 && (p.revents & POLLIN);
}

// ------------------------------------------------------------------------------------------------
// The child: the program on the compositor.

// Closes every modal dialog once the compositor shows it, and says which it was.
class DialogCloser : public QObject
{
public:
    DialogCloser() { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* dialog = qobject_cast<QDialog*>(object);
        if (event->type() != QEvent::Show || !dialog || !dialog->isWindow() || !dialog->isModal())
            return false;
        QPointer<QDialog> shown(dialog);
        QTimer::singleShot(0, this, [shown] {
            if (!shown || !QTest::qWaitForWindowExposed(shown, 60000) || !shown)
                return;
            say(u"dialog "_s + QString::fromLatin1(shown->metaObject()->className()));
            // A progress display is ended by its "キャンセル", which asks the work to stop.
            QPushButton* cancel =
                qobject_cast<QProgressDialog*>(shown.data()) ? shown->findChild<QPushButton*>() : nullptr;
            if (cancel)
                cancel->click();
            else
                shown->reject();
        });
        return false;
    }
};

// Says what the input method shows in the editor: its composition, and what it commits.
class InputWatch : public QObject
{
public:
    explicit InputWatch(QWidget& editor) { editor.installEventFilter(this); }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::InputMethod) {
            const auto* im = static_cast<QInputMethodEvent*>(event);
            if (!im->preeditString().isEmpty())
                say(u"preedit "_s + im->preeditString());
            if (!im->commitString().isEmpty())
                say(u"commit "_s + im->commitString());
        }
        return false;
    }
};

bool shownOnScreen(QWidget* window, const QString& name)
{
    if (!window || !QTest::qWaitForWindowExposed(window, 60000))
        return false;
    say(u"window "_s + name);
    return true;
}

// Shows a menu as a popup until the compositor has it on the screen. A popup closes when the
// activation moves (Qt's rule), and the compositor's answer to the previous popup's close may
// come after the next one is shown: such a popup is shown again.
bool popUp(QMenu& menu, QPoint at)
{
    for (int attempt = 0; attempt < 10; ++attempt) {
        menu.popup(at);
        const auto exposed = [&] { return menu.windowHandle() && menu.windowHandle()->isExposed(); };
        if (!QTest::qWaitFor([&] { return exposed() || !menu.isVisible(); }, 60000))
            return false;
        if (menu.isVisible() && exposed())
            return true;
    }
    return false;
}

// Every window and dialog of the program, one after the other, each closed once it is shown.
bool openEveryWindow(Application& app)
{
    if (!shownOnScreen(app.mainWindow(), u"panel"_s))
        return false;
    for (const QString& id : {u"1"_s, u"2"_s, u"3"_s, u"4"_s}) {
        QWidget* window = app.openWindow(id);
        if (!shownOnScreen(window, u"scene "_s + id))
            return false;
        window->close();
    }
    app.showSettings();
    SettingsView* settings = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<SettingsView*>(w); view && view->isVisible())
            settings = view;
    }
    if (!shownOnScreen(settings, u"settings"_s))
        return false;
    settings->close();
    QWidget* summary = app.showSummary();
    if (!shownOnScreen(summary, u"summary"_s))
        return false;
    summary->close();

    // The menus of the menu bar, as popups of the main window.
    const QList<QAction*> menus = app.mainWindow()->menuBar()->actions();
    say(u"menus %1"_s.arg(menus.size()));
    for (QAction* action : menus) {
        QMenu* menu = action->menu();
        if (!menu)
            continue;
        if (!popUp(*menu, app.mainWindow()->mapToGlobal(QPoint(20, 20))))
            return false;
        say(u"window menu "_s + action->text());
        menu->close();
    }

    // Every kind of dialog the program's Qt dialogs show; the closer rejects each.
    Dialogs& dialogs = app.dialogs();
    dialogs.alert(u"お知らせ"_s, u"詳細"_s);
    dialogs.showList(u"読込不可ディレクトリ"_s, {u"/a"_s, u"/b"_s});
    dialogs.confirm({u"よろしいですか"_s, QString(), u"はい"_s, u"キャンセル"_s});
    dialogs.choose(
        {u"終了しますか"_s, QString(), u"終了しない"_s, u"別の場所に保存して終了…"_s, u"保存せずに終了"_s});
    dialogs.chooseFile({u"ファイルを選択"_s, {u"テキスト (*.txt)"_s}, QDir::homePath(), {}});
    dialogs.chooseFolder({u"フォルダを選択"_s, u"フォルダ"_s});
    dialogs.chooseSaveFile({u"保存先"_s, QDir::homePath(), u"a.db"_s, {}});
    dialogs.askPassword(u"a.pdf"_s, false);
    dialogs.runInBackground(u"作業中…"_s, [](const PercentProgress&, const std::atomic<bool>& cancel) {
        cancel.wait(false); // until the progress display's cancel
    });
    // The export's confirmation, from the panel, as its button does.
    app.panel()->savePDF(u"作業日報"_s);
    return true;
}

// Says when the main window becomes active and when it stops being so: the compositor's answer.
void reportActivation(QWidget* mainWindow)
{
    auto was = std::make_shared<bool>(false);
    const auto look = [mainWindow, was] {
        const bool now = mainWindow->windowHandle() && mainWindow->windowHandle()->isActive();
        if (now != *was)
            say(now ? u"active"_s : u"inactive"_s);
        *was = now;
    };
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, mainWindow, look);
    look();
}

int runChild(const QString& scenario, const QString& root)
{
    FixedClock clock(QDateTime({2024, 3, 5}, {9, 0, 0}));
    RecordingUrlOpener urls;
    AppEnvironment environment;
    environment.dataDir = root + u"/data"_s;
    environment.documentsDir = root + u"/documents"_s;
    environment.rescueFallbacks = {root + u"/fallback"_s};
    environment.autoBackupDelay = std::chrono::milliseconds(-1);
    environment.clock = &clock;
    environment.urls = &urls;
    // The dialogs are the real ones, on the compositor.

    if (scenario == u"windows") {
        say(u"platform "_s + QGuiApplication::platformName());
        Application app(environment);
        DialogCloser closer;
        app.start();
        QTimer::singleShot(0, &app, [&] {
            if (!openEveryWindow(app)) {
                say(u"failed"_s);
                QCoreApplication::exit(2);
                return;
            }
            app.requestQuit();
        });
        const int status = qApp->exec();
        say(u"quit"_s);
        return status;
    }

    if (scenario == u"input") {
        // Japanese typed into the log with the input method the program chose by itself.
        say(u"im "_s + QString::fromLocal8Bit(qgetenv("QT_IM_MODULE")));
        Application app(environment);
        app.start();
        auto* log = app.panel()->findChild<BoundTextEdit*>();
        // Qt's test helper for activation declines Wayland; the window's own state is the answer.
        if (!log || !QTest::qWaitFor([&] { return app.mainWindow()->windowHandle()->isActive(); }, 60000))
            return 2;
        log->setFocus();
        InputWatch watch(*log);
        QObject::connect(&app.store(), &PrefStore::textEdited, &app, [&app](const QString& key) {
            if (key == Keys::ActivityLog.name)
                say(u"log "_s + app.store().text(Keys::ActivityLog).replace(u'\n', u"\\n"_s));
        });
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] { app.requestQuit(); });
        if (!QTest::qWaitFor([&] { return log->hasFocus(); }, 60000))
            return 3;
        say(u"ready"_s);
        const int status = qApp->exec();
        say(u"quit"_s);
        return status;
    }

    // "raise": as main() runs the program, the single instance included, until a line on stdin.
    SingleInstance instance(AppPaths::runtimeDir());
    if (!instance.claim())
        return 3;
    Application app(environment);
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&app](const QString& token) {
        say(u"request "_s + (token.isEmpty() ? u"-"_s : token));
        app.raiseMainWindow(token);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&app] {
        const QSize size = app.mainWindow()->size();
        say(u"size %1x%2"_s.arg(size.width()).arg(size.height()));
        app.requestQuit();
    });
    app.start();
    reportActivation(app.mainWindow());
    const int status = qApp->exec();
    say(u"quit"_s);
    return status;
}

// Another program that takes the focus: a plain window.
int runOtherProgram()
{
    QGuiApplication::setDesktopFileName(u"other"_s);
    QWidget window;
    window.setWindowTitle(u"other"_s);
    window.resize(300, 200);
    window.show();
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, qApp, &QCoreApplication::quit);
    if (QTest::qWaitFor([&] { return window.windowHandle() && window.windowHandle()->isActive(); }, 60000))
        say(u"other active"_s);
    return qApp->exec();
}

// ------------------------------------------------------------------------------------------------
// The test's side: the compositors and the processes on them.

// A process whose stdout lines the test waits for.
class Watched
{
public:
    QProcess process;
    QStringList lines;
    QByteArray errors;

    // Until the process has said `line` `times` times in all.
    bool waitFor(const QString& line, qsizetype times = 1, int timeoutMs = 120000)
    {
        // The timeout only keeps a hung process from hanging the test.
        const QDeadlineTimer deadline(timeoutMs);
        take();
        while (lines.count(line) < times) {
            const qint64 left = deadline.remainingTime();
            if (left <= 0)
                return false;
            if (!process.waitForReadyRead(int(left)) && process.state() != QProcess::Running) {
                take();
                return lines.count(line) >= times;
            }
            take();
        }
        return true;
    }
    bool finish(int timeoutMs = 120000)
    {
        const bool ended = process.waitForFinished(timeoutMs);
        take();
        return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QString said() const { return lines.join(u'\n') + u"\nstderr:\n"_s + QString::fromUtf8(errors); }

private:
    void take()
    {
        m_pending += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        for (qsizetype nl; (nl = m_pending.indexOf('\n')) >= 0;) {
            lines << QString::fromUtf8(m_pending.first(nl));
            m_pending.remove(0, nl + 1);
        }
    }
    QByteArray m_pending;
};

class Compositor
{
public:
    enum Kind { Weston, Sway };

    explicit Compositor(Kind kind)
        : m_kind(kind)
    {
    }
    ~Compositor()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(30000))
                m_process.kill();
            m_process.waitForFinished(30000);
        }
        if (m_notify >= 0)
            ::close(m_notify);
    }

    // Starts it and waits until it says it is ready. Empty on success, else why not.
    QString start()
    {
        if (!m_runtime.isValid())
            return u"no runtime folder"_s;
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment env;
        env.insert(u"PATH"_s, qEnvironmentVariable("PATH"));
        env.insert(u"HOME"_s, m_runtime.path());
        env.insert(u"XDG_RUNTIME_DIR"_s, m_runtime.path());
        return m_kind == Weston ? startWeston(env) : startSway(env);
    }
    // The display's socket, as an absolute path: clients then need no runtime folder of its own.
    QString display() const
    {
        return m_runtime.path() + (m_kind == Weston ? u"/wayland-ostrelin"_s : u"/wayland-1"_s);
    }
    QString log() { return QString::fromUtf8(m_process.readAll()); }

private:
    QString startWeston(QProcessEnvironment env)
    {
        // weston tells systemd it is ready (its systemd-notify module) once its shell runs.
        const QByteArray notifyPath = QFile::encodeName(m_runtime.filePath(u"notify"_s));
        m_notify = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, notifyPath.constData(), sizeof address.sun_path - 1);
        if (::bind(m_notify, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return u"no notify socket"_s;
        env.insert(u"NOTIFY_SOCKET"_s, QString::fromLocal8Bit(notifyPath));
        m_process.setProcessEnvironment(env);
        m_process.start(u"weston"_s, {u"--backend=headless-backend.so"_s, u"--socket=wayland-ostrelin"_s,
                                      u"--width=1600"_s, u"--height=1000"_s, u"--idle-time=0"_s,
                                      u"--modules=systemd-notify.so"_s});
        if (!m_process.waitForStarted(30000))
            return u"weston did not start"_s;
        if (!waitReadable(m_notify, 120000))
            return u"weston never said it was ready: "_s + log();
        return {};
    }

    QString startSway(QProcessEnvironment env)
    {
        const Unprivileged nobody = Unprivileged::lookUp();
        const QString fifo = m_runtime.filePath(u"ready"_s);
        if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0)
            return u"no fifo"_s;
        QFile config(m_runtime.filePath(u"sway.conf"_s));
        if (!config.open(QIODevice::WriteOnly))
            return u"no config"_s;
        // "smart": a window that asks for the focus with a valid token on a visible workspace gets it.
        config.write("output HEADLESS-1 resolution 1600x1000\n"
                     "focus_on_window_activation smart\n"
                     "xwayland disable\n"
                     "exec echo ready > " +
                     QFile::encodeName(fifo) + "\n");
        config.close();
        const QByteArray runtime = QFile::encodeName(m_runtime.path());
        for (const QString& path : {m_runtime.path(), fifo, config.fileName()}) {
            if (::chown(QFile::encodeName(path).constData(), nobody.uid, nobody.gid) != 0 && ::geteuid() == 0)
                return u"cannot hand "_s + path + u" to nobody"_s;
        }
        // Opened before sway starts, so that its write finds a reader; not blocking on the open.
        const int ready = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (ready < 0)
            return u"cannot open the fifo"_s;
        env.insert(u"WLR_BACKENDS"_s, u"headless"_s);
        env.insert(u"WLR_RENDERER"_s, u"pixman"_s);
        env.insert(u"WLR_HEADLESS_OUTPUTS"_s, u"1"_s);
        env.insert(u"WLR_LIBINPUT_NO_DEVICES"_s, u"1"_s);
        m_process.setProcessEnvironment(env);
        QStringList arguments{u"-c"_s, config.fileName()};
        QString program = u"sway"_s;
        if (::geteuid() == 0) {
            arguments = QStringList{u"--reuid=%1"_s.arg(nobody.uid), u"--regid=%1"_s.arg(nobody.gid),
                                    u"--clear-groups"_s, u"sway"_s} +
                        arguments;
            program = u"setpriv"_s;
        }
        m_process.start(program, arguments);
        const bool started = m_process.waitForStarted(30000);
        const bool said = started && waitReadable(ready, 120000);
        ::close(ready);
        if (!said)
            return u"sway never said it was ready: "_s + log();
        return {};
    }

    Kind m_kind;
    QTemporaryDir m_runtime;
    QProcess m_process;
    int m_notify = -1;
};

} // namespace

class WaylandTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;

    // The environment of a program on `compositor`: Wayland, a runtime folder of its own, and no
    // logging rules of the test's that would hide Qt's warnings.
    QProcessEnvironment programEnvironment(const Compositor& compositor, const QString& root)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"wayland"_s);
        env.insert(u"WAYLAND_DISPLAY"_s, compositor.display());
        env.insert(u"XDG_SESSION_TYPE"_s, u"wayland"_s);
        env.remove(u"DISPLAY"_s);
        env.remove(u"QT_LOGGING_RULES"_s);
        env.remove(u"XDG_ACTIVATION_TOKEN"_s);
        env.insert(u"HOME"_s, root + u"/home"_s);
        env.insert(u"XDG_DATA_HOME"_s, root + u"/home/data"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, root + u"/home/config"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, root + u"/run"_s);
        // Under the sanitizers (make test-asan) the platform plugins' own allocations, which
        // libwayland-client, libxkbcommon and plugins unloaded at exit keep to the end, would fill
        // standard error: leaks are looked for in the offscreen tests, memory errors here too. And
        // libxkbcommon-x11 copies an X atom's name of known length with strndup, which the strict
        // string check reads as a C string to its end.
        // A session bus that is down, unless the test starts one: with none named, libdbus
        // launches a bus of its own by forking, and under the sanitizers a fork while another of
        // the program's threads allocates leaves the child waiting for ever on the allocator's
        // lock (their allocator has no fork handlers; glibc's malloc has).
        if (!env.contains(u"DBUS_SESSION_BUS_ADDRESS"_s))
            env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + root + u"/run/no-bus"_s);
        if (env.contains(u"ASAN_OPTIONS"_s))
            env.insert(u"ASAN_OPTIONS"_s,
                       env.value(u"ASAN_OPTIONS"_s) + u":detect_leaks=0:strict_string_checks=0"_s);
        QDir().mkpath(root + u"/home"_s);
        QDir().mkpath(root + u"/run"_s);
        ::chmod(QFile::encodeName(root + u"/run"_s).constData(), 0700);
        return env;
    }

    void startChild(Watched& child, const QProcessEnvironment& env, const QStringList& arguments)
    {
        child.process.setProcessEnvironment(env);
        child.process.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(child.process.waitForStarted(30000));
    }

    // A later launch of the real program, which hands over to the running one and exits.
    void launchAgain(const QProcessEnvironment& base, const QString& token)
    {
        QProcessEnvironment env = base;
        if (!token.isEmpty())
            env.insert(u"XDG_ACTIVATION_TOKEN"_s, token);
        Watched later;
        later.process.setProcessEnvironment(env);
        later.process.start(QStringLiteral(OSTRELIN_PATH), {});
        QVERIFY2(later.finish(), qPrintable(later.said()));
        QVERIFY2(later.errors.isEmpty(), later.errors.constData());
    }

private Q_SLOTS:
    void everyWindowAndDialogOnTheCompositor_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("weston") << int(Compositor::Weston);
        QTest::newRow("sway") << int(Compositor::Sway);
    }
    void everyWindowAndDialogOnTheCompositor()
    {
        QFETCH(int, kind);
        Compositor compositor{Compositor::Kind(kind)};
        const QString why = compositor.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));

        QTemporaryDir root;
        QProcessEnvironment env = programEnvironment(compositor, root.path());
        // weston's headless backend has no seat, and Qt 6.4's Wayland text input then reaches for
        // a missing input device as soon as a line edit draws its cursor (a crash that a desktop,
        // which always has a seat, never meets): Qt's compose input method stands in there.
        if (kind == Compositor::Weston)
            env.insert(u"QT_IM_MODULE"_s, u"compose"_s);
        Watched child;
        startChild(child, env, {u"--child"_s, u"windows"_s, root.path()});
        QVERIFY2(child.finish(), qPrintable(child.said()));
        const QStringList expected{u"window panel"_s,
                                   u"window scene 1"_s,
                                   u"window scene 2"_s,
                                   u"window scene 3"_s,
                                   u"window scene 4"_s,
                                   u"window settings"_s,
                                   u"window summary"_s,
                                   u"window menu Ostrelin"_s,
                                   u"dialog QMessageBox"_s,
                                   u"dialog QFileDialog"_s,
                                   u"dialog QInputDialog"_s,
                                   u"dialog QProgressDialog"_s,
                                   u"dialog ExportConfirmDialog"_s,
                                   u"quit"_s};
        for (const QString& line : expected)
            QVERIFY2(child.lines.contains(line), qPrintable(line + u" missing:\n"_s + child.said()));
        const QStringList menus = child.lines.filter(u"menus "_s);
        QCOMPARE(menus.size(), 1);
        QCOMPARE(child.lines.filter(u"window menu "_s).size(), menus.front().mid(6).toInt());
        QCOMPARE(child.lines.count(u"dialog QMessageBox"_s), 4);
        QCOMPARE(child.lines.count(u"dialog QFileDialog"_s), 3);
        QVERIFY2(child.errors.isEmpty(), child.errors.constData());
    }

    // A Wayland session on a system without Qt's Wayland plugin (hidden here in a mount namespace
    // of the child's own): the program takes XWayland (an X server; Xvfb stands in for it) without
    // a word, and every window and dialog works there.
    void withoutTheWaylandPluginItRunsThroughXWayland()
    {
        Compositor compositor{Compositor::Weston};
        const QString why = compositor.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTemporaryDir root;
        QProcess xserver;
        xserver.start(u"Xvfb"_s, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1600x1000x24"_s,
                                  u"-nolisten"_s, u"tcp"_s});
        QVERIFY2(xserver.waitForStarted(30000), "Xvfb is missing");
        QByteArray number;
        while (!number.contains('\n') && xserver.waitForReadyRead(120000))
            number += xserver.readAllStandardOutput();
        QVERIFY2(number.contains('\n'), "Xvfb gave no display");

        // The platform plugins but Wayland's, put over Qt's own folder in the child's namespace.
        const QString platforms = QLibraryInfo::path(QLibraryInfo::PluginsPath) + u"/platforms"_s;
        const QString without = root.filePath(u"platforms"_s);
        QDir().mkpath(without);
        for (const QString& plugin : QDir(platforms).entryList({u"*.so"_s}, QDir::Files)) {
            if (!plugin.contains(u"wayland"))
                QVERIFY(QFile::copy(platforms + u'/' + plugin, without + u'/' + plugin));
        }
        QProcessEnvironment env = programEnvironment(compositor, root.path());
        env.remove(u"QT_QPA_PLATFORM"_s); // as a desktop session starts it: nothing chosen
        env.insert(u"DISPLAY"_s, u":"_s + QString::fromLatin1(number.trimmed()));
        QStringList unshare{u"--mount"_s, u"--propagation"_s, u"private"_s};
        if (::geteuid() != 0)
            unshare.prepend(u"--map-root-user"_s);
        Watched child;
        child.process.setProcessEnvironment(env);
        child.process.start(
            u"unshare"_s,
            unshare + QStringList{u"--"_s, u"sh"_s, u"-c"_s,
                                  u"mount --bind \"$1\" \"$2\" && exec \"$3\" --child windows \"$4\""_s,
                                  u"sh"_s, without, platforms, QCoreApplication::applicationFilePath(),
                                  root.path()});
        QVERIFY2(child.finish(), qPrintable(child.said()));
        QVERIFY2(child.lines.contains(u"platform xcb"_s), qPrintable(child.said()));
        QVERIFY2(child.lines.contains(u"dialog ExportConfirmDialog"_s), qPrintable(child.said()));
        QVERIFY2(child.lines.contains(u"quit"_s), qPrintable(child.said()));
        QVERIFY2(child.errors.isEmpty(), child.errors.constData());
        xserver.terminate();
        QVERIFY(xserver.waitForFinished(30000));
    }

    // sway offers text-input v3 only, which Qt 6.4 does not speak: Japanese reaches the program
    // there only through fcitx5's own Qt module. With QT_IM_MODULE unset, the program chooses it
    // itself when fcitx5 runs on the session bus; real keys (wtype, through sway's virtual
    // keyboard) then type にっき, convert it to 日記 and commit it, and the Return that commits
    // belongs to the input method, not to the log.
    void japaneseInputOnSwayThroughFcitx5()
    {
        Compositor compositor{Compositor::Sway};
        const QString why = compositor.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTemporaryDir root;
        QProcessEnvironment env = programEnvironment(compositor, root.path());
        env.remove(u"QT_IM_MODULE"_s);
        env.remove(u"XMODIFIERS"_s);

        QProcess bus;
        bus.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s,
                                     u"--address=unix:path="_s + root.filePath(u"bus"_s)});
        QVERIFY2(bus.waitForStarted(30000), "dbus-daemon is missing");
        QVERIFY(bus.waitForReadyRead(60000));
        env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, QString::fromLatin1(bus.readLine().trimmed()));

        // fcitx5 with anthy beside the keyboard, in a configuration of the test's own.
        const QString config = root.filePath(u"home/config/fcitx5"_s);
        QVERIFY(QDir().mkpath(config));
        QFile profile(config + u"/profile"_s);
        QVERIFY(profile.open(QIODevice::WriteOnly));
        profile.write("[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=anthy\n\n"
                      "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
                      "[Groups/0/Items/1]\nName=anthy\nLayout=\n\n[GroupOrder]\n0=Default\n");
        profile.close();
        QProcess fcitx;
        fcitx.setProcessEnvironment(env);
        fcitx.setProcessChannelMode(QProcess::MergedChannels);
        fcitx.start(u"fcitx5"_s, {u"--replace"_s});
        QVERIFY2(fcitx.waitForStarted(30000), "fcitx5 is missing");
        const auto run = [&env](const QString& program, const QStringList& arguments) {
            Watched tool;
            tool.process.setProcessEnvironment(env);
            tool.process.start(program, arguments);
            return tool.finish() ? QString() : program + u": "_s + tool.said();
        };
        const QString appeared =
            run(u"gdbus"_s, {u"wait"_s, u"--session"_s, u"--timeout"_s, u"120"_s, u"org.fcitx.Fcitx5"_s});
        QVERIFY2(appeared.isEmpty(), qPrintable(appeared));

        Watched child;
        startChild(child, env, {u"--child"_s, u"input"_s, root.path()});
        QVERIFY2(child.waitFor(u"ready"_s), qPrintable(child.said()));
        QVERIFY2(child.lines.contains(u"im fcitx"_s), qPrintable(child.said()));
        // The editor's input context reaches fcitx5 over the bus after the focus: fcitx5-remote
        // answers 0 until fcitx5 has a focused context, 1 while it is off and 2 once it is on.
        const auto state = [&env] {
            Watched tool;
            tool.process.setProcessEnvironment(env);
            tool.process.start(u"fcitx5-remote"_s, {});
            return tool.finish() ? tool.lines.value(0) : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(state() != u"0" && !state().isEmpty(), 120000);
        // anthy, switched on for that context, as the user's hot key would.
        QString failed = run(u"fcitx5-remote"_s, {u"-s"_s, u"anthy"_s});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        failed = run(u"fcitx5-remote"_s, {u"-o"_s});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QTRY_COMPARE_WITH_TIMEOUT(state(), u"2"_s, 120000);

        failed = run(u"wtype"_s, {u"nikki"_s});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(child.waitFor(u"preedit にっき"_s), qPrintable(child.said()));
        failed = run(u"wtype"_s, {u"-k"_s, u"space"_s});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(child.waitFor(u"preedit 日記"_s), qPrintable(child.said()));
        failed = run(u"wtype"_s, {u"-k"_s, u"Return"_s});
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QVERIFY2(child.waitFor(u"log 日記"_s), qPrintable(child.said()));

        child.process.write("\n");
        QVERIFY2(child.finish(), qPrintable(child.said()));
        // Nothing but the committed word reached the log: no Latin letters, no line break.
        QCOMPARE(child.lines.filter(u"log "_s), QStringList{u"log 日記"_s});
        QVERIFY2(child.errors.isEmpty(), child.errors.constData());
        fcitx.terminate();
        fcitx.waitForFinished(30000);
        bus.terminate();
        bus.waitForFinished(30000);
    }

    // sway gives the focus. A later launch with its launcher's token brings the running program's
    // window forward from another program's; one without a token does not take the focus. The
    // place kept by an X11 run keeps its position through a Wayland run, which changes its size.
    void aLaterLaunchRaisesTheWindowWithItsToken()
    {
        Compositor compositor{Compositor::Sway};
        const QString why = compositor.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        QTemporaryDir root;
        const QProcessEnvironment env = programEnvironment(compositor, root.path());

        // The panel's place as an X11 run on a screen of the same size left it.
        const QRect x11Place(300, 200, 600, 820);
        {
            QWidget record;
            record.setGeometry(x11Place);
            PrefStore store;
            StorePersistence persistence(store, AppPaths::storeFile(root.path() + u"/data"_s));
            persistence.start();
            store.setText(Keys::PanelPlacement, QString::fromLatin1(record.saveGeometry().toBase64()));
            persistence.flush();
        }

        Watched running;
        startChild(running, env, {u"--child"_s, u"raise"_s, root.path()});
        QVERIFY2(running.waitFor(u"active"_s), qPrintable(running.said()));

        Watched other;
        other.process.setProcessEnvironment(env);
        other.process.start(QCoreApplication::applicationFilePath(), {u"--other"_s});
        QVERIFY2(other.waitFor(u"other active"_s), qPrintable(other.said()));
        QVERIFY2(running.waitFor(u"inactive"_s), qPrintable(running.said()));

        // From a terminal: no token. The request is heard, and the focus stays where it is: the
        // next line after it is the next request's, not "active".
        launchAgain(env, {});
        QVERIFY2(running.waitFor(u"request -"_s), qPrintable(running.said()));

        // From a launcher: the token the compositor gave it.
        Watched tokenRequest;
        tokenRequest.process.setProcessEnvironment(env);
        tokenRequest.process.start(QStringLiteral(ACTIVATIONTOKEN_PATH), {u"ostrelin"_s});
        QVERIFY2(tokenRequest.finish(), qPrintable(tokenRequest.said()));
        QCOMPARE(tokenRequest.lines.size(), 1);
        const QString token = tokenRequest.lines.front();
        launchAgain(env, token);
        QVERIFY2(running.waitFor(u"request "_s + token), qPrintable(running.said()));
        QVERIFY2(running.waitFor(u"active"_s, 2), qPrintable(running.said()));
        const qsizetype heard = running.lines.indexOf(u"request -"_s);
        QCOMPARE(running.lines.mid(heard, 3),
                 (QStringList{u"request -"_s, u"request "_s + token, u"active"_s}));

        other.process.write("\n");
        QVERIFY(other.finish());
        running.process.write("\n");
        QVERIFY2(running.finish(), qPrintable(running.said()));
        QVERIFY2(running.errors.isEmpty(), running.errors.constData());

        // The size is the one sway gave the window; the position is the X11 run's.
        const QStringList sizes = running.lines.filter(u"size "_s);
        QCOMPARE(sizes.size(), 1);
        const QStringList wh = sizes.front().mid(5).split(u'x');
        const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
        QVERIFY(size.isValid());
        PrefStore store;
        StorePersistence persistence(store, AppPaths::storeFile(root.path() + u"/data"_s));
        persistence.start();
        QWidget record;
        QVERIFY(record.restoreGeometry(QByteArray::fromBase64(store.text(Keys::PanelPlacement).toLatin1())));
        QCOMPARE(record.geometry().topLeft(), x11Place.topLeft());
        QCOMPARE(record.geometry().size(), size);
    }
};

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0) {
        // As main() does.
        PlatformChoice::apply();
        InputMethodChoice::apply();
        QApplication qtApp(argc, argv);
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 2 && std::strcmp(argv[1], "--other") == 0) {
        QApplication qtApp(argc, argv);
        return runOtherProgram();
    }
    // The test's own side, offscreen, on a screen the size of the compositors' outputs, where it
    // writes and reads the places an X11 run keeps.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" OSTRELIN_TEST_DATA "/wayland-screen.json");
    QApplication qtApp(argc, argv);
    WaylandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "wayland_test.moc"
