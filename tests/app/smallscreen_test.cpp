// The main window on a laptop's screen of 1366×768, which is lower than the panel's content: the
// window opens no taller than it must, and a warning line, when shown, is on the screen whatever
// the window's height.
#include "app/application.h"
#include "panel/buttonview.h"

#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString storeLine =
    u"記録を保存できません（ディスクがいっぱいです）。入力した内容はこのまま保持し、保存を再試行しています。"_s;
const QString backupLine =
    u"自動バックアップを作成できませんでした（ディスクがいっぱいです）。記録ファイルには影響ありません。"_s;

} // namespace

class SmallScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theScreenIsALaptops()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(0, 0, 1366, 768));
    }

    void windowOpensNoTallerThanItMust()
    {
        QTemporaryDir dir;
        ScriptedSeams seams;
        Application app(seams.environment(dir.path() + u"/data"_s));
        app.start();
        QMainWindow* window = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        const QRect room = window->screen()->availableGeometry();
        // The panel's content sets the least height; beyond it the window keeps to the screen.
        const int most = std::max(room.height(), window->minimumSizeHint().height());
        QVERIFY2(window->height() <= most,
                 qPrintable(u"%1 high, %2 at most"_s.arg(window->height()).arg(most)));
        QVERIFY(window->width() <= room.width());
    }

    void warningLinesAreOnScreen_data()
    {
        QTest::addColumn<int>("height"); // 0: as the window opens; -1: its least height
        QTest::newRow("as opened") << 0;
        QTest::newRow("least height") << -1;
        QTest::newRow("taller than the screen") << 1400;
    }
    void warningLinesAreOnScreen()
    {
        QFETCH(int, height);
        QTemporaryDir dir;
        ScriptedSeams seams;
        Application app(seams.environment(dir.path() + u"/data"_s));
        app.start();
        QMainWindow* window = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (height != 0) {
            window->resize(window->width(), height < 0 ? window->minimumSizeHint().height() : height);
            QTRY_VERIFY(height < 0 ? window->height() == window->minimumSizeHint().height()
                                   : window->height() == height);
        }
        app.panel()->setStoreProblem(u"ディスクがいっぱいです"_s);
        app.panel()->setWarningLine(backupLine);
        const QRect screen = window->screen()->geometry();
        for (const QString& text : {storeLine, backupLine}) {
            QLabel* line = labelShowing(app.panel(), text);
            QVERIFY2(line, qPrintable(text));
            QTRY_VERIFY(line->isVisible() && line->height() > 0);
            const QRect shown(line->mapToGlobal(QPoint(0, 0)), line->size());
            QVERIFY2(screen.contains(shown), qPrintable(u"%1 shown at %2,%3 %4×%5"_s.arg(text)
                                                            .arg(shown.x())
                                                            .arg(shown.y())
                                                            .arg(shown.width())
                                                            .arg(shown.height())));
            // Whole, not cut by the window: every wrapped line of it fits its height.
            QVERIFY(line->height() >= line->heightForWidth(line->width()));
        }
        app.panel()->setStoreProblem({});
        app.panel()->setWarningLine({});
        QVERIFY(!labelShowing(app.panel(), storeLine));
        QVERIFY(!labelShowing(app.panel(), backupLine));
    }
};

int main(int argc, char* argv[])
{
    // The offscreen platform's one screen, made the size of a common laptop's.
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" OSTRELIN_TEST_DATA "/laptop-screen.json");
    QApplication app(argc, argv);
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "smallscreen_test.moc"
