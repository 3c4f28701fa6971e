// The program on screens lower than its windows' contents: a laptop's 1366×768, a 1280×720 screen
// and a 2560×1440 screen at twice the scale (1280×720 logical pixels). Every window opens inside
// the screen, every button of it can be reached and pressed, a warning line, when shown, is on the
// screen whatever the window's height, and a second window of a kind does not hide the first.
#include "app/application.h"
#include "panel/buttonview.h"

#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include "base/prefstore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString storeLine =
    u"記録を保存できません（ディスクがいっぱいです）。入力した内容はこのまま保持し、保存を再試行しています。"_s;
const QString backupLine =
    u"自動バックアップを作成できませんでした（ディスクがいっぱいです）。記録ファイルには影響ありません。"_s;

// The screen each run of this test is given, in logical pixels; see main().
QSize expectedScreen;

// Shown unless the program hid it on purpose: a page of a tab widget that is not the current
// one counts as shown, as its tab brings it up.
bool meantToBeShown(const QWidget* widget, const QWidget* window)
{
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) {
        if (w->isHidden() && !qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return false;
    }
    return true;
}

QString describe(const QAbstractButton* button, const QRect& at)
{
    return u"「%1」 (%2) at %3,%4 %5×%6"_s
        .arg(button->text(), QString::fromLatin1(button->metaObject()->className()))
        .arg(at.x())
        .arg(at.y())
        .arg(at.width())
        .arg(at.height());
}

// What a user does to get at a button: brings its tab to the front and scrolls it into sight.
// Then the whole button is on the screen, uncut, and a click at its centre lands on it.
void verifyReachable(QWidget* window, QAbstractButton* button)
{
    for (QWidget* w = button; w && w != window; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget())) {
            if (auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget()))
                tabs->setCurrentWidget(w);
        }
    }
    for (QWidget* w = button->parentWidget(); w && w != window; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            area->ensureWidgetVisible(button, 0, 0);
            // The way to scroll there is itself on the screen.
            if (area->verticalScrollBar()->isVisible()) {
                const QRect bar(area->verticalScrollBar()->mapToGlobal(QPoint(0, 0)),
                                area->verticalScrollBar()->size());
                QVERIFY(window->screen()->availableGeometry().contains(bar));
            }
        }
    }
    QVERIFY2(button->isVisible(), qPrintable(button->text()));
    const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
    QVERIFY2(window->screen()->availableGeometry().contains(shown), qPrintable(describe(button, shown)));
    QVERIFY2(button->visibleRegion().boundingRect() == button->rect(), qPrintable(describe(button, shown)));
    const QWidget* hit = window->childAt(window->mapFromGlobal(shown.center()));
    QVERIFY2(hit == button || button->isAncestorOf(hit), qPrintable(describe(button, shown)));
}

} // namespace

class SmallScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void theScreenIsTheOneGiven()
    {
        QCOMPARE(QGuiApplication::primaryScreen()->geometry(), QRect(QPoint(0, 0), expectedScreen));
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

    void everyButtonCanBePressed_data()
    {
        QTest::addColumn<QString>("window");
        for (const char* window : {"panel", "1", "2", "3", "4", "settings", "summary"})
            QTest::newRow(window) << QString::fromLatin1(window);
    }
    void everyButtonCanBePressed()
    {
        QFETCH(QString, window);
        QTemporaryDir dir;
        ScriptedSeams seams;
        Application app(seams.environment(dir.path() + u"/data"_s));
        app.start();
        QWidget* shown = app.mainWindow();
        if (window == u"settings") {
            app.showSettings();
            shown = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w != app.mainWindow())
                    shown = w;
        } else if (window == u"summary") {
            shown = app.showSummary();
        } else if (window != u"panel") {
            shown = app.openWindow(window);
        }
        QVERIFY(shown);
        QVERIFY(QTest::qWaitForWindowExposed(shown));
        const QRect room = shown->screen()->availableGeometry();
        QVERIFY2(room.contains(shown->frameGeometry()), qPrintable(u"%1×%2 at %3,%4"_s.arg(shown->width())
                                                                       .arg(shown->height())
                                                                       .arg(shown->x())
                                                                       .arg(shown->y())));
        int pressable = 0;
        for (QAbstractButton* button : shown->findChildren<QAbstractButton*>()) {
            if (!meantToBeShown(button, shown))
                continue;
            verifyReachable(shown, button);
            if (QTest::currentTestFailed())
                return;
            ++pressable;
        }
        QVERIFY(pressable > 0 || window == u"3"); // the bookmark window has none
    }

    // A click where the user sees the panel's last entry button, once scrolled to it, writes the
    // entry: the button is not merely drawn there.
    void aScrolledToButtonTakesTheClick()
    {
        QTemporaryDir dir;
        ScriptedSeams seams;
        Application app(seams.environment(dir.path() + u"/data"_s));
        app.start();
        QMainWindow* window = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QAbstractButton* pdfReading = nullptr;
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->text() == u"PDF読書")
                pdfReading = button;
        QVERIFY(pdfReading);
        verifyReachable(window, pdfReading);
        const QPoint at = pdfReading->mapTo(window, pdfReading->rect().center());
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(app.store().text(Keys::ActivityLog),
                     u"PDF読書を予定しました。2024年03月05日 09時00分00秒\n"_s);
    }

    // Each window of a kind opens at the place kept for the kind; the next one of the kind opens
    // down and to the right of it, inside the screen, so that the user sees there are two.
    void windowsOfAKindCascade_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::newRow("reading") << u"1"_s;
        QTest::newRow("notes") << u"2"_s;
        QTest::newRow("pdf") << u"4"_s;
    }
    void windowsOfAKindCascade()
    {
        QFETCH(QString, identifier);
        QTemporaryDir dir;
        ScriptedSeams seams;
        Application app(seams.environment(dir.path() + u"/data"_s));
        app.start();
        QList<QPoint> places;
        for (int i = 0; i < 3; ++i) {
            QWidget* window = app.openWindow(identifier);
            QVERIFY(QTest::qWaitForWindowExposed(window));
            QVERIFY(window->screen()->availableGeometry().contains(window->frameGeometry()));
            QVERIFY2(!places.contains(window->pos()), qPrintable(u"window %1 on top of another"_s.arg(i)));
            places.append(window->pos());
        }
        // To the right, and down where the window's height leaves room for it.
        QVERIFY(places[1].x() > places[0].x());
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
    // The offscreen platform's one screen, as CTest names it for each run: a common laptop's by
    // default, 1280×720, or 2560×1440 at twice the scale.
    const QByteArray screen = qEnvironmentVariableIsSet("SMALLSCREEN") ? qgetenv("SMALLSCREEN") : "laptop";
    expectedScreen = QSize(1366, 768);
    QByteArray config = OSTRELIN_TEST_DATA "/laptop-screen.json";
    if (screen == "hd") {
        expectedScreen = QSize(1280, 720);
        config = OSTRELIN_TEST_DATA "/hd-screen.json";
    } else if (screen == "wide-2x") {
        expectedScreen = QSize(1280, 720);
        config = OSTRELIN_TEST_DATA "/wide-screen.json";
        qputenv("QT_SCALE_FACTOR", "2");
    }
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    QApplication app(argc, argv);
    SmallScreenTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "smallscreen_test.moc"
