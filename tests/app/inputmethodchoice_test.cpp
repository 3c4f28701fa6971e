#include "app/inputmethodchoice.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

using Environment = QMap<QByteArray, QByteArray>;
Q_DECLARE_METATYPE(Environment)

namespace {

// Facts from a table: the environment, the names owned on the bus, the plugins installed. It
// counts the bus's questions, so a test sees that the bus is not asked when nothing depends on it.
struct ScriptedFacts
{
    Environment environment;
    QStringList busNames;
    QStringList plugins{u"libfcitx5platforminputcontextplugin.so"_s,
                        u"libibusplatforminputcontextplugin.so"_s};
    int busQuestions = 0;

    InputMethodChoice::Facts facts()
    {
        InputMethodChoice::Facts f;
        f.variable = [this](const char* name) -> std::optional<QByteArray> {
            const auto it = environment.constFind(name);
            return it == environment.cend() ? std::nullopt : std::optional<QByteArray>(*it);
        };
        f.ownedOnSessionBus = [this](const char* name) {
            ++busQuestions;
            return busNames.contains(QString::fromLatin1(name));
        };
        f.hasPlugin = [this](const QString& file) { return plugins.contains(file); };
        return f;
    }
};

} // namespace

// QT_IM_MODULE is chosen before Qt starts only where Qt would otherwise find no input method:
// on Wayland, with nothing chosen by the user, and a framework running whose Qt module exists.
class InputMethodChoiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<QStringList>("busNames");
        QTest::addColumn<QStringList>("plugins");
        QTest::addColumn<QByteArray>("chosen"); // empty: QT_IM_MODULE left as it is
        QTest::addColumn<bool>("busAsked");

        const QStringList fcitx{u"org.fcitx.Fcitx5"_s};
        const QStringList ibus{u"org.freedesktop.IBus"_s};
        const QStringList both{u"libfcitx5platforminputcontextplugin.so"_s,
                               u"libibusplatforminputcontextplugin.so"_s};
        const Environment sway{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "wayland"}};
        const auto with = [](Environment e, const QByteArray& name, const QByteArray& value) {
            e.insert(name, value);
            return e;
        };

        QTest::newRow("sway with fcitx5") << sway << fcitx << both << QByteArray("fcitx") << true;
        QTest::newRow("GNOME with IBus")
            << Environment{{"XDG_SESSION_TYPE", "wayland"}} << ibus << both << QByteArray("ibus") << true;
        QTest::newRow("IBus known by its portal name only")
            << sway << QStringList{u"org.freedesktop.portal.IBus"_s} << both << QByteArray("ibus") << true;
        QTest::newRow("both running: fcitx5")
            << sway << (fcitx + ibus) << both << QByteArray("fcitx") << true;
        QTest::newRow("Wayland asked for by QT_QPA_PLATFORM alone")
            << Environment{{"QT_QPA_PLATFORM", "wayland"}} << fcitx << both << QByteArray("fcitx") << true;
        QTest::newRow("Wayland first of a list")
            << Environment{{"QT_QPA_PLATFORM", "wayland;xcb"}, {"DISPLAY", ":0"}} << fcitx << both
            << QByteArray("fcitx") << true;
        QTest::newRow("wayland-egl") << Environment{{"QT_QPA_PLATFORM", "wayland-egl"}} << fcitx << both
                                     << QByteArray("fcitx") << true;
        QTest::newRow("the user's own QT_IM_MODULE")
            << with(sway, "QT_IM_MODULE", "ibus") << fcitx << both << QByteArray() << false;
        QTest::newRow("QT_IM_MODULE set empty")
            << with(sway, "QT_IM_MODULE", "") << fcitx << both << QByteArray() << false;
        QTest::newRow("X11 asked for on a Wayland session")
            << with(sway, "QT_QPA_PLATFORM", "xcb") << fcitx << both << QByteArray() << false;
        QTest::newRow("an X11 session") << Environment{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}
                                        << fcitx << both << QByteArray() << false;
        QTest::newRow("offscreen") << with(sway, "QT_QPA_PLATFORM", "offscreen") << fcitx << both
                                   << QByteArray() << false;
        QTest::newRow("no framework running") << sway << QStringList() << both << QByteArray() << true;
        QTest::newRow("fcitx5 without its Qt module")
            << sway << fcitx << QStringList{u"libibusplatforminputcontextplugin.so"_s} << QByteArray()
            << true;
        QTest::newRow("fcitx5's module missing, IBus running")
            << sway << (fcitx + ibus) << QStringList{u"libibusplatforminputcontextplugin.so"_s}
            << QByteArray("ibus") << true;
    }
    void choice()
    {
        QFETCH(Environment, environment);
        QFETCH(QStringList, busNames);
        QFETCH(QStringList, plugins);
        QFETCH(QByteArray, chosen);
        QFETCH(bool, busAsked);
        ScriptedFacts scripted{environment, busNames, plugins};
        const std::optional<QByteArray> module = InputMethodChoice::moduleFor(scripted.facts());
        QCOMPARE(module.value_or(QByteArray()), chosen);
        QCOMPARE(module.has_value(), !chosen.isEmpty());
        QCOMPARE(scripted.busQuestions > 0, busAsked);
    }

    // The real bus: a private dbus-daemon on which this test owns fcitx5's name, a bus address that
    // leads nowhere, and a socket that takes the connection and never answers. The last must cost
    // the start a bounded wait, not a hang; none may launch a bus of its own.
    void theSessionBusIsAskedWithATimeLimit()
    {
        QTemporaryDir dir;
        QProcess daemon;
        daemon.start(u"dbus-daemon"_s, {u"--session"_s, u"--nofork"_s, u"--print-address"_s,
                                        u"--address=unix:path="_s + dir.filePath(u"bus"_s)});
        QVERIFY2(daemon.waitForStarted(), "dbus-daemon is missing");
        QVERIFY(daemon.waitForReadyRead(30000));
        const QByteArray address = daemon.readLine().trimmed();
        QVERIFY(!address.isEmpty());
        {
            QDBusConnection fcitx = QDBusConnection::connectToBus(QString::fromLatin1(address), u"fcitx"_s);
            QVERIFY(fcitx.isConnected());
            QVERIFY(fcitx.registerService(u"org.fcitx.Fcitx5"_s));

            const auto ask = [](const QByteArray& busAddress, const QByteArray& runtimeDir,
                                const char* name) {
                Environment environment;
                if (!busAddress.isEmpty())
                    environment.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
                if (!runtimeDir.isEmpty())
                    environment.insert("XDG_RUNTIME_DIR", runtimeDir);
                const QByteArray found = InputMethodChoice::sessionBusAddress(
                    [environment](const char* variable) -> std::optional<QByteArray> {
                        const auto it = environment.constFind(variable);
                        return it == environment.cend() ? std::nullopt : std::optional<QByteArray>(*it);
                    });
                return InputMethodChoice::busQuery(found)(name);
            };
            QVERIFY(ask(address, {}, "org.fcitx.Fcitx5"));
            QVERIFY(!ask(address, {}, "org.freedesktop.IBus"));
            // No address: the runtime folder's "bus", where systemd's user bus listens.
            QVERIFY(ask({}, QFile::encodeName(dir.path()), "org.fcitx.Fcitx5"));
            // Nothing listens there; no address and no runtime folder's bus.
            QVERIFY(!ask("unix:path=" + QFile::encodeName(dir.filePath(u"none"_s)), {}, "org.fcitx.Fcitx5"));
            QVERIFY(!ask({}, QFile::encodeName(dir.filePath(u"empty"_s)), "org.fcitx.Fcitx5"));

            // A socket that accepts (the kernel does, into its backlog) and never says a word.
            const int mute = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un where{};
            where.sun_family = AF_UNIX;
            const QByteArray mutePath = QFile::encodeName(dir.filePath(u"mute"_s));
            std::strncpy(where.sun_path, mutePath.constData(), sizeof where.sun_path - 1);
            QCOMPARE(::bind(mute, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
            QCOMPARE(::listen(mute, 8), 0);
            QVERIFY(!ask("unix:path=" + mutePath, {}, "org.fcitx.Fcitx5"));
            ::close(mute);
            fcitx.unregisterService(u"org.fcitx.Fcitx5"_s);
        }
        QDBusConnection::disconnectFromBus(u"fcitx"_s);
        daemon.terminate();
        QVERIFY(daemon.waitForFinished(30000));
    }
};

QTEST_GUILESS_MAIN(InputMethodChoiceTest)
#include "inputmethodchoice_test.moc"
