#include "app/application.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"
#include "settings/settingsview.h"

#include "support/scriptedseams.h"

#include <QApplication>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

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

QTEST_MAIN(WindowPlacementTest)
#include "windowplacement_test.moc"
