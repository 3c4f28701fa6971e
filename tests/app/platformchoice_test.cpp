/*
 * Checks the platform rule on made-up facts, without changing the process environment or the
 * plugins on disk. Each data row gives the variables, whether the Wayland plugin exists and the
 * expected platform; the test wraps the first two in callbacks and compares the answer. The last
 * test asks the real system instead, so its result depends on the installed Qt.
 */
#include "app/platformchoice.h"

#include <QMap>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

using Environment = QMap<QByteArray, QByteArray>;
// The alias also hides the comma in QMap's template arguments, which the macro would take for a
// second argument.
Q_DECLARE_METATYPE(Environment)

// X11 is asked for before Qt starts only where Qt would try a Wayland plugin that is not there,
// with XWayland to fall back on: Qt would take the same way after a warning.
class PlatformChoiceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void choice_data()
    {
        QTest::addColumn<Environment>("environment");
        QTest::addColumn<bool>("waylandPlugin");
        QTest::addColumn<QByteArray>("chosen"); // empty: Qt's own choice

        const Environment gnome{
            {"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "wayland"}};
        // The map is taken by value, so a row gets a changed copy and gnome stays as it is.
        const auto with = [](Environment e, const QByteArray& name, const QByteArray& value) {
            e.insert(name, value);
            return e;
        };
        QTest::newRow("Wayland session without the plugin") << gnome << false << QByteArray("xcb");
        QTest::newRow("Wayland session with the plugin") << gnome << true << QByteArray();
        QTest::newRow("only WAYLAND_DISPLAY says Wayland")
            << Environment{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}} << false << QByteArray("xcb");
        QTest::newRow("only the session type says Wayland")
            << Environment{{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":0"}} << false << QByteArray("xcb");
        QTest::newRow("no XWayland") << Environment{{"WAYLAND_DISPLAY", "wayland-0"},
                                                    {"XDG_SESSION_TYPE", "wayland"}}
                                     << false << QByteArray();
        QTest::newRow("the user's platform")
            << with(gnome, "QT_QPA_PLATFORM", "wayland") << false << QByteArray();
        // Set but empty counts as unset: the answer is xcb, as in the first row.
        QTest::newRow("an empty QT_QPA_PLATFORM")
            << with(gnome, "QT_QPA_PLATFORM", "") << false << QByteArray("xcb");
        QTest::newRow("an X11 session")
            << Environment{{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}} << false << QByteArray();
    }
    void choice()
    {
        QFETCH(Environment, environment);
        QFETCH(bool, waylandPlugin);
        QFETCH(QByteArray, chosen);
        PlatformChoice::Facts facts;
        facts.variable = [&](const char* name) -> std::optional<QByteArray> {
            const auto it = environment.constFind(name);
            return it == environment.cend() ? std::nullopt : std::optional<QByteArray>(*it);
        };
        // Only this file name can be found, so a rule asking for another would fail the row with
        // the plugin.
        facts.hasPlugin = [&](const QString& file) {
            return waylandPlugin && file == u"libqwayland-generic.so";
        };
        // No choice becomes the empty array the rows expect.
        QCOMPARE(PlatformChoice::platformFor(facts).value_or(QByteArray()), chosen);
    }

    // The installed plugins as Qt's own folder holds them (this machine has qt6-wayland).
    void theInstalledPluginIsFound()
    {
        const PlatformChoice::Facts facts = PlatformChoice::systemFacts();
        QVERIFY(facts.hasPlugin(u"libqxcb.so"_s));
        QVERIFY(facts.hasPlugin(u"libqwayland-generic.so"_s));
        // Catches a lookup that says yes to every name.
        QVERIFY(!facts.hasPlugin(u"libqnothing.so"_s));
    }
};

// No application object is made, so systemFacts has to answer without one.
QTEST_APPLESS_MAIN(PlatformChoiceTest)
#include "platformchoice_test.moc"
