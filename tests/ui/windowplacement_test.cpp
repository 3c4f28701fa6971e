#include "app/application.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"
#include "settings/settingsview.h"

#include "support/scriptedseams.h"

#include <QApplication>
#include <QMainWindow>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

QString rectText(const QRect& r)
{
    return u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

// Every kind of window comes back where it was left, across a restart of the program.
class WindowPlacementTest : public QObject
{
    Q_OBJECT

    struct Session : ScriptedSeams
    {
        std::unique_ptr<Application> app;

        explicit Session(const QString& dataDir)
        {
            app = std::make_unique<Application>(environment(dataDir));
            app->start();
        }
        // Opens the window of this kind: "panel", "settings", "summary", or a panel window's identifier.
        QWidget* open(const QString& kind)
        {
            if (kind == u"panel")
                return app->mainWindow();
            if (kind == u"settings") {
                app->showSettings();
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<SettingsView*>(w))
                        return w;
                return nullptr;
            }
            if (kind == u"summary")
                return app->showSummary();
            return app->openWindow(kind);
        }
    };

    // Moves and resizes `window` to a place of its own (no smaller than the window allows) and
    // returns where it ended up.
    static QRect moveAway(QWidget* window, QPoint to)
    {
        const QSize size = window->minimumSizeHint().expandedTo(QSize(470, 410)) + QSize(23, 17);
        window->setGeometry(QRect(to, size));
        [&] { QTRY_COMPARE(window->geometry().size(), size); }();
        return window->geometry();
    }

private Q_SLOTS:
    void eachKindReopensWhereItWasLeft_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("panel") << u"panel"_s;
        QTest::newRow("reading") << u"1"_s;
        QTest::newRow("notes") << u"2"_s;
        QTest::newRow("bookmark") << u"3"_s;
        QTest::newRow("PDF") << u"4"_s;
        QTest::newRow("settings") << u"settings"_s;
        QTest::newRow("summary") << u"summary"_s;
    }
    void eachKindReopensWhereItWasLeft()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString data = dir.path() + u"/data"_s;
        QRect placed;
        {
            Session first(data);
            QWidget* window = first.open(kind);
            QVERIFY(window);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            placed = moveAway(window, {60, 90}); // inside the 800×600 screen: a window opens there
            window->close();                     // closing keeps the place at once, with no wait
        }
        Session second(data);
        QWidget* window = second.open(kind);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->geometry(), placed);
    }

    // A move the user made is kept even when the program is killed rather than closed.
    void aMoveIsKeptWithoutClosing()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + u"/data"_s;
        QRect placed;
        {
            Session first(data);
            QWidget* panel = first.open(u"panel"_s);
            QVERIFY(QTest::qWaitForWindowExposed(panel));
            placed = moveAway(panel, {60, 40});
            QTRY_VERIFY(first.app->store().storedText(u"WindowPlacement.panel").has_value());
            first.app->flush();
            first.app->panel()->shutdown();
        }
        Session second(data);
        QVERIFY(QTest::qWaitForWindowExposed(second.app->mainWindow()));
        QCOMPARE(second.app->mainWindow()->geometry(), placed);
    }

    // A place on a screen that is gone (a monitor unplugged since) comes back onto one that exists.
    void aPlaceOffEveryScreenIsBroughtBack()
    {
        QTemporaryDir dir;
        const QString data = dir.path() + u"/data"_s;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        {
            Session first(data);
            QWidget* notes = first.open(u"2"_s);
            QVERIFY(QTest::qWaitForWindowExposed(notes));
            notes->setGeometry(screen.right() + 3000, screen.bottom() + 2000, 400, 300);
            notes->close();
        }
        Session second(data);
        QWidget* notes = second.open(u"2"_s);
        QVERIFY(QTest::qWaitForWindowExposed(notes));
        QVERIFY2(screen.intersects(notes->frameGeometry()),
                 qPrintable(u"placed at %1,%2"_s.arg(notes->x()).arg(notes->y())));
    }

    // A run at twice the scale (QT_SCALE_FACTOR=2, in a child process: the ratio is fixed when Qt
    // starts) keeps where it leaves the window under a key of its own, and the usual place stays as
    // it was for the next run at the usual scale.
    void aRunAtAnotherScaleKeepsItsOwnPlace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("panel") << u"panel"_s;
        QTest::newRow("notes") << u"2"_s;
    }
    void aRunAtAnotherScaleKeepsItsOwnPlace()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString data = dir.path() + u"/data"_s;
        QRect usual;
        {
            Session first(data);
            QWidget* window = first.open(kind);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            usual = moveAway(window, {330, 190});
            window->close();
        }
        const auto runAtScale2 = [&](const QStringList& move) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(u"QT_SCALE_FACTOR"_s, u"2"_s);
            child.setProcessEnvironment(env);
            child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child.start(QCoreApplication::applicationFilePath(),
                        QStringList{u"--child"_s, data, kind} + move);
            if (!child.waitForFinished(120000) || child.exitCode() != 0)
                return QString();
            return QString::fromUtf8(child.readAllStandardOutput()).trimmed();
        };
        // Qt does not bring back a place kept for a screen of half the width: the window opens
        // at its default place, and is moved and made smaller.
        const QString atScale2 = runAtScale2({u"40"_s, u"30"_s});
        QVERIFY2(atScale2.startsWith(u"opened "_s), qPrintable(atScale2));
        const QString left = atScale2.section(u"closed "_s, 1);
        QVERIFY(!left.isEmpty());
        QVERIFY(left != rectText(usual));

        {
            Session usualAgain(data);
            QWidget* window = usualAgain.open(kind);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QCOMPARE(window->geometry(), usual);
            window->close();
            // The place at twice the scale is a key of its own, of this computer's as its key is.
            const TextKey& key = kind == u"panel" ? Keys::PanelPlacement : Keys::NotesPlacement;
            const QString atTwice = Keys::placementAt(key, 2.0);
            QCOMPARE(atTwice, QString(key.name + u"@2x"_s));
            QVERIFY(usualAgain.app->store().holdsValue(atTwice));
            QCOMPARE(Keys::scope(atTwice), std::optional<KeyScope>(KeyScope::ThisComputer));
            QVERIFY(!Keys::scope(u"StringKeyST90@2x"));
            QVERIFY(!Keys::scope(QString(key.name + u"@"_s)));
        }
        const QString scale2Again = runAtScale2({});
        QVERIFY2(scale2Again.startsWith(u"opened "_s + left), qPrintable(scale2Again));
    }

    // The places are kept apart from the diary: none of the diary's keys is written.
    void placesNeverTouchTheDiarysKeys()
    {
        QTemporaryDir dir;
        Session session(dir.path() + u"/data"_s);
        QWidget* reading = session.open(u"1"_s);
        QVERIFY(QTest::qWaitForWindowExposed(reading));
        reading->setGeometry(100, 100, 420, 380);
        reading->close();
        const QStringList diary{u"StringKeyST90"_s, u"StringKeyST70"_s, u"StringKeyST7"_s, u"SioriField"_s};
        for (const QString& key : diary)
            QVERIFY2(!session.app->store().holdsValue(key), qPrintable(key));
        QVERIFY(session.app->store().holdsValue(u"WindowPlacement.reading"));
    }
};

// The child of aRunAtAnotherScaleKeepsItsOwnPlace: opens the window of `kind` on the store in
// `data`, says where it opened, moves it when told to, closes it and says where it was left.
//
//     test_app_windowplacement --child <data> <kind> [<x> <y>]
static int runChild(const QStringList& args)
{
    ScriptedSeams seams;
    Application app(seams.environment(args[2]));
    app.start();
    QWidget* window = nullptr;
    if (args[3] == u"panel") {
        window = app.mainWindow();
    } else {
        window = app.openWindow(args[3]);
    }
    if (!window || !QTest::qWaitForWindowExposed(window))
        return 2;
    std::printf("opened %s\n", qPrintable(rectText(window->geometry())));
    if (args.size() >= 6) {
        const QSize size = window->minimumSizeHint().expandedTo(QSize(300, 260)) + QSize(11, 7);
        window->setGeometry(QRect(QPoint(args[4].toInt(), args[5].toInt()), size));
        if (!QTest::qWaitFor([&] { return window->geometry().size() == size; }, 30000))
            return 3;
    }
    const QRect left = window->geometry();
    window->close();
    app.flush();
    std::printf("closed %s\n", qPrintable(rectText(left)));
    return 0;
}

int main(int argc, char* argv[])
{
    // One screen large enough for every window at twice the scale too.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" OSTRELIN_TEST_DATA "/placement-screen.json");
    QApplication qtApp(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QCoreApplication::arguments());
    WindowPlacementTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "windowplacement_test.moc"
