// Backups as a user drives them, from the menus of the running program: a restore shows the
// backup's values in every open window at once and after a restart, and writes nothing of before
// into it; a failed automatic backup is a line in the main window.
#include "app/application.h"
#include "backup/autobackup.h"
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"
#include "panel/buttonview.h"
#include "settings/settingsview.h"
#include "ui/boundtextedit.h"

#include "support/filebytes_support.h"
#include "support/queuedcommands.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Fixture : RunningProgram
{
    void start(std::chrono::milliseconds autoBackupDelay = std::chrono::milliseconds(-1))
    {
        AppEnvironment env = environment(dataDir);
        env.manualPath = u"/nonexistent/Ostrelin.pdf"_s;
        env.documentsDir = dir.path() + u"/documents"_s;
        env.autoBackupDelay = autoBackupDelay;
        RunningProgram::start(env);
    }
};

QString textIn(const StoreDatabase::Inspection& found, const TextKey& key)
{
    QString out;
    for (const StoredChunk& c : found.values.texts.value(key.name.toString()))
        out += c.body;
    return out;
}

SettingsView* settingsWindow()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* view = qobject_cast<SettingsView*>(w))
            return view;
    }
    return nullptr;
}

} // namespace

class BackupMenuTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Saved from the main window's menu, the diary changed, then restored from the notes window's
    // menu: the panel's log, the notes, the bookmark and the checklist show the backup at once.
    void restoreShowsTheBackupEverywhereAtOnce()
    {
        Fixture f;
        f.start();
        QVERIFY(QDir().mkpath(f.dir.path() + u"/documents"_s));
        PrefStore& store = f.app->store();
        const QString saved = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;
        store.setText(Keys::ActivityLog, saved);
        store.setInteger(Keys::Toggle2, 1);
        store.setText(Keys::Bookmark, u"p.10"_s);
        const QString backup = f.dir.path() + u"/documents/ostrelin-backup-2024-03-05.db"_s;
        f.dialogs.saveAnswers << backup;
        triggerAndWait(menuItem(f.app->mainWindow(), u"バックアップを保存…"_s));
        QCOMPARE(f.dialogs.alerts, QStringList{u"バックアップを保存しました。\n"_s + backup});

        store.appendText(Keys::ActivityLog, u"あとで書いた行\n"_s);
        store.setInteger(Keys::Toggle2, 0);
        store.setText(Keys::NotesText, u"あとのメモ"_s);
        store.setText(Keys::Bookmark, u"p.99"_s);
        QWidget* notes = f.app->openWindow(u"2"_s);
        QWidget* bookmark = f.app->openWindow(u"3"_s);
        f.app->showSettings();
        auto* log = f.app->panel()->findChild<BoundTextEdit*>();
        auto* notesEditor = notes->findChild<BoundTextEdit*>();
        auto* field = bookmark->findChild<QLineEdit*>();
        auto* movie = settingsWindow()->findChild<QCheckBox*>(u"intToggle2"_s);
        QVERIFY(log && notesEditor && field && movie);
        QCOMPARE(notesEditor->toPlainText(), u"あとのメモ"_s);
        QVERIFY(!movie->isChecked());

        f.dialogs.fileAnswers << backup;
        f.dialogs.confirmAnswers << true;
        triggerAndWait(menuItem(notes, u"バックアップから復元…"_s));
        const QString aside = f.dataDir + u"/ostrelin.db.before-restore-20240305-090000"_s;
        QCOMPARE(f.dialogs.alerts.constLast(), u"バックアップから復元しました。\n"
                                               u"復元する前の記録ファイルは次の名前で残しています:\n"_s +
                                                   aside);
        QCOMPARE(log->toPlainText(), saved);
        QCOMPARE(notesEditor->toPlainText(), u""_s);
        QCOMPARE(field->text(), u"p.10"_s);
        QVERIFY(movie->isChecked());

        // Nothing shown before the restore finds its way into the restored file, not even through
        // a write put off for a moment (a window's place is stored 400 ms after it moved). Qt fires
        // due timers in the order of their deadlines: once this one has fired, so has every timer
        // started before it with a shorter delay.
        QTimer settled;
        settled.setSingleShot(true);
        QSignalSpy fired(&settled, &QTimer::timeout);
        settled.start(600);
        QVERIFY(fired.wait(60000));
        f.app->flush();
        const StoreDatabase::Inspection now = StoreDatabase::inspect(f.dataDir + u"/ostrelin.db"_s);
        QVERIFY(now.sound());
        QCOMPARE(textIn(now, Keys::ActivityLog), saved);
        QVERIFY(!now.values.texts.contains(u"StringKeyST7"_s));
        QCOMPARE(textIn(now, Keys::Bookmark), u"p.10"_s);
        QCOMPARE(now.values.integers.value(u"IntKeyToggle2"_s), 1);
        const StoreDatabase::Inspection before = StoreDatabase::inspect(aside);
        QCOMPARE(textIn(before, Keys::ActivityLog), saved + u"あとで書いた行\n"_s);
        QCOMPARE(textIn(before, Keys::NotesText), u"あとのメモ"_s);

        // And after a restart.
        f.app.reset();
        f.start();
        QCOMPARE(f.app->panel()->findChild<BoundTextEdit*>()->toPlainText(), saved);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"p.10"_s);
        QVERIFY(!f.app->store().storedText(u"StringKeyST7"));
        QCOMPARE(f.app->store().integer(Keys::Toggle2), 1);
        QVERIFY(f.dialogs.allUsed());
    }

    // The save command's shortcut works from any window, each with its own copy of the menu.
    void saveShortcutFromAnotherWindow()
    {
        Fixture f;
        f.start();
        QWidget* reading = f.app->openWindow(u"1"_s);
        QApplication::setActiveWindow(reading);
        QVERIFY(QTest::qWaitForWindowActive(reading));
        QCOMPARE(menuItem(reading, u"バックアップを保存…"_s)->shortcut(), QKeySequence(u"Ctrl+Shift+S"_s));
        f.dialogs.saveAnswers << std::nullopt;
        QTest::keySequence(reading, QKeySequence(u"Ctrl+Shift+S"_s));
        QTRY_COMPARE_WITH_TIMEOUT(f.dialogs.saveRequests.size(), 1, 60000);
        QVERIFY(menuItem(reading, u"バックアップから復元…"_s)->shortcut().isEmpty());
    }

    // The day's automatic backup runs a moment after start; when it cannot be made the main
    // window says so in a line, the diary is untouched, and the line goes once a backup is made.
    void failedAutomaticBackupIsALineInThePanel()
    {
        Fixture f;
        QVERIFY(QDir().mkpath(f.dataDir));
        QVERIFY(writeBytes(f.dataDir + u"/backups"_s, "in the way"));
        f.start(std::chrono::milliseconds(0));
        f.app->store().setText(Keys::ActivityLog, u"記録\n"_s);
        const QString line =
            u"自動バックアップを作成できませんでした（フォルダではありません）。記録ファイルには影響ありません。"_s;
        QTRY_VERIFY_WITH_TIMEOUT(labelShowing(f.app->panel(), line), 60000);
        QLabel* shown = labelShowing(f.app->panel(), line);
        QVERIFY(shown->isVisibleTo(f.app->panel()));
        QVERIFY(f.app->persistence().problem().isEmpty());
        QCOMPARE(f.app->store().text(Keys::ActivityLog), u"記録\n"_s);
        QVERIFY(f.dialogs.alerts.isEmpty());

        QVERIFY(QFile::remove(f.dataDir + u"/backups"_s));
        f.app->autoBackup().runIfDue();
        QTRY_VERIFY(!shown->isVisibleTo(f.app->panel()));
        const QString made = f.dataDir + u"/backups/ostrelin-2024-03-05.db"_s;
        QVERIFY(QFileInfo::exists(made));
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(made).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
    }
};

QTEST_MAIN(BackupMenuTest)
#include "backupmenu_test.moc"
