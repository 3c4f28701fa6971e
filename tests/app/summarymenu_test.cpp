/*
 * Starts the whole program on a prepared activity log and checks the attendance summary window as
 * a user reaches it: by menu item, by shortcut and from more than one window. Each test builds its
 * own Fixture, so no log or window carries over, while the environment set once in initTestCase()
 * is shared by them. The tests find the summary by searching the application's top-level widgets,
 * which also shows how many are open.
 */
#include "app/application.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"
#include "summary/summarywindow.h"

#include "support/queuedcommands.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <time.h>

using namespace Qt::Literals::StringLiterals;

// "勤務集計…" in the "Ostrelin" menu of every window, on the program's own store.
class SummaryMenuTest : public QObject
{
    Q_OBJECT

    struct Fixture : RunningProgram
    {
        Fixture()
        {
            start();
            // Written after start(), so the program is already running when its log changes. The
            // first day holds a second leaving line at 17:20 after the one at 17:15, and the
            // second day has an arrival with no leaving yet.
            app->store().setText(Keys::ActivityLog, u"出席しました。 2024年03月04日 08時30分00秒\n"
                                                    u"読書などを予定しました。2024年03月04日 10時00分00秒\n"
                                                    u"離席しました。2024年03月04日 11時45分00秒\n"
                                                    u"着席しました。2024年03月04日 12時30分00秒\n"
                                                    u"退席しました。 2024年03月04日 17時15分00秒\n"
                                                    u"退席しました。 2024年03月04日 17時20分00秒\n"
                                                    u"出席しました。 2024年03月05日 09時00分00秒\n"_s);
        }
    };

    static QList<SummaryWindow*> summaryWindows()
    {
        QList<SummaryWindow*> out;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            // Only visible windows count, so a summary that was closed but not yet deleted is left
            // out.
            if (auto* window = qobject_cast<SummaryWindow*>(w); window && window->isVisible())
                out << window;
        }
        return out;
    }

    // Joins the display text of a row's cells into one string, so that a whole table can be
    // compared with a list of literals.
    static QStringList rowsOf(const QAbstractItemModel& model)
    {
        QStringList rows;
        for (int r = 0; r < model.rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model.columnCount(); ++c)
                cells << model.index(r, c).data().toString();
            rows << cells.join(u" | "_s);
        }
        return rows;
    }

    QTemporaryDir m_home;

private Q_SLOTS:
    void initTestCase()
    {
        // The CSV goes to $HOME/Downloads: a home of the test's own, with no user-dirs file.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u".config"_s)));
        qunsetenv("XDG_DOWNLOAD_DIR");
        qputenv("TZ", "Asia/Tokyo");
        // Makes the C library take up the TZ just set; the expected times must not depend on the
        // machine's own zone.
        tzset();
    }

    void menuItemOpensTheSummaryOfTheLog()
    {
        Fixture f;
        QAction* item = menuItem(f.app->mainWindow(), u"勤務集計…"_s);
        QVERIFY(item);
        QCOMPARE(item->shortcut(), QKeySequence(u"Ctrl+Shift+T"_s));
        QCOMPARE(summaryWindows().size(), 0); // nothing opens it at launch
        triggerAndWait(item);
        QCOMPARE(summaryWindows().size(), 1);
        SummaryWindow* window = summaryWindows().first();
        QCOMPARE(window->windowTitle(), u"勤務集計"_s);
        // The summary may fill in after its window opens, so this waits for the count before the
        // rows are compared.
        QTRY_COMPARE_WITH_TIMEOUT(window->unreadableLine()->text(), u"読み取れなかった行: 1"_s, 60000);
        // For the first day, 08:30 to 17:15 is 8:45, less the 0:45 between 11:45 and 12:30, which
        // gives 8:00. The 17:20 line does not move the end. The second day is still open, hence
        // the dashes.
        QCOMPARE(rowsOf(*window->table()->model()),
                 (QStringList{u"2024年03月04日（月） | 08:30 | 17:15 | 0:45 | 8:00 | 1"_s,
                              u"2024年03月05日（火） | 09:00 | — | 0:00 | — | 0"_s}));

        // The window follows the log, whoever writes it.
        f.press(u"退席🐱🐦"_s); // the scripted clock: 2024-03-05 09:00
        QTRY_COMPARE_WITH_TIMEOUT(rowsOf(*window->table()->model()).last(),
                                  u"2024年03月05日（火） | 09:00 | 09:00 | 0:00 | 0:00 | 0"_s, 60000);

        QTest::mouseClick(window->exportButton(), Qt::LeftButton);
        const QString csv = m_home.filePath(u"Downloads/勤務集計.csv"_s);
        // Compared without waiting: the export has to be finished by the time the click returns.
        QCOMPARE(window->statusLine()->text(), u"書き出しました: "_s + csv);
        QVERIFY(QFile::exists(csv));
        QVERIFY(f.dialogs.alerts.isEmpty());
    }

    void oneWindowRaisedFromAnyWindow()
    {
        Fixture f;
        triggerAndWait(menuItem(f.app->mainWindow(), u"勤務集計…"_s));
        QWidget* reading = f.app->openWindow(u"1"_s);
        triggerAndWait(menuItem(reading, u"勤務集計…"_s));
        QCOMPARE(summaryWindows().size(), 1);
        // The summary carries the same bar, so the settings and the panel are reachable from it.
        SummaryWindow* window = summaryWindows().first();
        QVERIFY(menuItem(window, u"設定…"_s));
        QVERIFY(menuItem(window, u"勤務集計…"_s));
        // Once closed, the window must open again from the same menu item of a window that stayed
        // open.
        window->close();
        QCOMPARE(summaryWindows().size(), 0);
        triggerAndWait(menuItem(reading, u"勤務集計…"_s));
        QCOMPARE(summaryWindows().size(), 1);
    }

    void shortcutOpensItFromAnotherWindow()
    {
        Fixture f;
        QWidget* notes = f.app->openWindow(u"2"_s);
        QApplication::setActiveWindow(notes);
        // Qt delivers a window's shortcut only while that window is active, so the keys must wait
        // for activation.
        QVERIFY(QTest::qWaitForWindowActive(notes));
        QTest::keySequence(notes, QKeySequence(u"Ctrl+Shift+T"_s));
        QTRY_COMPARE(summaryWindows().size(), 1);
    }

    void windowGoesWithTheProgram()
    {
        // Held by pointer so that the program can be destroyed in the middle of the test.
        auto f = std::make_unique<Fixture>();
        f->app->showSummary();
        QCOMPARE(summaryWindows().size(), 1);
        f.reset();
        // Looks at hidden windows too, unlike summaryWindows(), so one that outlived the program
        // unseen also fails the test.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<SummaryWindow*>(w));
    }
};

QTEST_MAIN(SummaryMenuTest)
#include "summarymenu_test.moc"
