// "同期…" in the "Ostrelin" menu: one window "同期", raised when open; the folder chosen through
// the chooser turns sync on; the computer's name is edited there; another computer's entries
// reach the panel's log; a folder that goes away shows in the window and in the panel's warning
// line, and the line goes once the folder is back; "同期をやめる" turns it off.
#include "app/application.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"
#include "sync/syncsession.h"
#include "sync/syncwindow.h"

#include "support/queuedcommands.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

using namespace Qt::Literals::StringLiterals;

namespace {

// The seams are the base class and the application a member, so the application is destroyed
// first, while the clock, dialogs and host it was given still exist.
struct Program : ScriptedSeams
{
    std::unique_ptr<Application> app;

    Program(const QString& dataDir, const QString& hostName)
    {
        // Set before the application is made and started: this name is the computer name the sync
        // window first shows.
        host.host = hostName;
        app = std::make_unique<Application>(environment(dataDir));
        app->start();
    }
    QString log() const { return app->store().text(Keys::ActivityLog); }
};

// Matches the whole text, the "…" included, and returns the first hit among the menus below the
// menu bar, or null.
QAction* itemOf(QWidget* window, const QString& text)
{
    for (QMenu* menu : window->findChild<QMenuBar*>()->findChildren<QMenu*>()) {
        for (QAction* a : menu->actions()) {
            if (a->text() == text)
                return a;
        }
    }
    return nullptr;
}

// Looks through the top-level windows of the whole process, so it would count either program's
// window. Hidden ones are left out.
QList<SyncWindow*> syncWindows()
{
    QList<SyncWindow*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<SyncWindow*>(w); window && window->isVisible())
            out << window;
    }
    return out;
}

QPushButton* button(QWidget* window, const QString& text)
{
    for (QPushButton* b : window->findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

QString stateOf(QWidget* window)
{
    return window->findChild<QLabel*>(u"syncState"_s)->text();
}

// Runs the event loop until the session reports its changes written, and gives false after 60
// seconds.
bool written(Program& program)
{
    return QTest::qWaitFor([&] { return program.app->sync().isWritten(); }, 60000);
}

} // namespace

// Two programs, desk and laptop, live in this one process with separate data folders and meet only
// in the shared folder. The steps build on each other: the desk's window opened first is watched
// to the end, through sync turned on, an entry received, the folder lost and found, and sync
// turned off.
class SyncMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void windowAndFlows()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Program desk(work.filePath(u"desk"_s), u"desk-host"_s);
        Program laptop(work.filePath(u"laptop"_s), u"laptop-host"_s);

        QAction* item = itemOf(desk.app->mainWindow(), u"同期…"_s);
        QVERIFY(item);
        item->trigger();
        QTRY_COMPARE(syncWindows().size(), 1);
        SyncWindow* window = syncWindows().constFirst();
        QCOMPARE(window->windowTitle(), u"同期"_s);
        QCOMPARE(stateOf(window), u"同期していません"_s);
        // Asked again: the same window, not a second one.
        item->trigger();
        // Gives a second window the chance to appear before the count.
        QCoreApplication::processEvents();
        QCOMPARE(syncWindows().size(), 1);

        // The answer is queued before the click, because the click asks the chooser at once: the
        // request is already counted on the next line.
        desk.dialogs.folderAnswers.enqueue(shared);
        QTest::mouseClick(button(window, u"同期フォルダを選ぶ…"_s), Qt::LeftButton);
        QCOMPARE(desk.dialogs.folderRequests.size(), 1);
        QCOMPARE(desk.dialogs.folderRequests.constFirst().title, u"同期フォルダを選ぶ"_s);
        QCOMPARE(stateOf(window), u"同期中"_s);
        QVERIFY(window->findChildren<QLabel*>().size() > 0);
        bool shown = false;
        for (QLabel* label : window->findChildren<QLabel*>())
            shown = shown || label->text() == shared;
        QVERIFY(shown);
        auto* name = window->findChild<QLineEdit*>();
        QCOMPARE(name->text(), u"desk-host"_s);
        name->setText(u"机のPC"_s);
        // setText() does not emit editingFinished, so the test emits it, as Return or leaving the
        // field would.
        Q_EMIT name->editingFinished();
        QCOMPARE(desk.app->sync().computerName(), u"机のPC"_s);

        // The laptop joins through its session, without a window, so the only sync window is the
        // desk's.
        laptop.app->sync().setFolder(shared);
        // The clocks differ by a minute, so the 09:30 expected in the list below can only be the
        // laptop's time of writing, not the desk's 09:31.
        laptop.clock.set(QDateTime({2024, 3, 5}, {9, 30, 0}));
        desk.clock.set(QDateTime({2024, 3, 5}, {9, 31, 0}));
        for (QPushButton* b : laptop.app->panel()->entryButtons()) {
            if (b->text().startsWith(u"出席"_s)) {
                QTest::mouseClick(b, Qt::LeftButton);
                // One click, one entry, even if several buttons begin with this text.
                break;
            }
        }
        QVERIFY(laptop.log().contains(u"出席しました。"_s));
        // The desk can only read what is already in the shared folder, so the laptop's write must
        // be finished before the scan.
        QVERIFY(written(laptop));
        desk.app->sync().scanNow();
        QCOMPARE(desk.log(), laptop.log());
        // The laptop is listed by its name with the time of its last change.
        auto* computers = window->findChild<QTreeWidget*>();
        // One row, although two computers share the folder: the desk does not list itself.
        QTRY_COMPARE(computers->topLevelItemCount(), 1);
        QCOMPARE(computers->topLevelItem(0)->text(0), u"laptop-host"_s);
        QCOMPARE(computers->topLevelItem(0)->text(1), u"2024年03月05日 09時30分"_s);
        QVERIFY(desk.app->panel()->findChildren<QLabel*>().size() > 0);

        // The folder goes away: the window says so, and the panel's warning line too.
        QVERIFY(QDir().rename(shared, shared + u".away"_s));
        desk.app->sync().scanNow();
        QCOMPARE(stateOf(window), u"フォルダが見つかりません"_s);
        // Searches for a part of the text in labels not hidden within the panel; a label that is
        // kept but hidden does not count as a warning.
        const auto warningShown = [&](const QString& text) {
            for (QLabel* label : desk.app->panel()->findChildren<QLabel*>()) {
                if (label->isVisibleTo(desk.app->panel()) && label->text().contains(text))
                    return true;
            }
            return false;
        };
        QVERIFY(warningShown(u"同期：フォルダが見つかりません"_s));
        QVERIFY(QDir().rename(shared + u".away"_s, shared));
        desk.app->sync().scanNow();
        QTRY_COMPARE(stateOf(window), u"同期中"_s);
        // Only the prefix is looked for, so a different sync warning left in the panel would fail
        // too.
        QVERIFY(!warningShown(u"同期："_s));

        QTest::mouseClick(button(window, u"同期をやめる"_s), Qt::LeftButton);
        QCOMPARE(stateOf(window), u"同期していません"_s);
        QVERIFY(!desk.app->sync().isOn());
    }
};

QTEST_MAIN(SyncMenuTest)
#include "syncmenu_test.moc"
