// The data folder inside a folder that Syncthing carries: the panel's warning line at the top says
// so at the first start, with the reason, and not at the next start on this computer.
#include "app/application.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"
#include "ui/boundtextedit.h"

#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QDir>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Reads the warnings as the user would see them. A bar that is missing or hidden gives an empty
// list, which is how the second start below proves that nothing is said. isVisibleTo(panel) looks
// only at hiding below the panel, so the answer does not depend on the panel itself being on
// screen.
QStringList shownWarnings(ButtonView* panel)
{
    QStringList shown;
    if (auto* bar = panel->findChild<QWidget*>(u"warnings"_s); bar && bar->isVisibleTo(panel)) {
        for (QLabel* label : bar->findChildren<QLabel*>())
            if (label->isVisibleTo(panel))
                shown.append(label->text());
    }
    return shown;
}

} // namespace

class SyncedFolderWarningTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void toldOnceAtTheTopOfThePanel()
    {
        QTemporaryDir dir;
        // Canonical, since the expected line and the stored folder are compared as exact text and
        // a symlink in the temporary path would change them.
        const QString home = QFileInfo(dir.path()).canonicalFilePath() + u"/home"_s;
        // Syncthing's marker folder makes home/Sync a synced folder; no Syncthing has to run.
        QVERIFY(QDir().mkpath(home + u"/Sync/.stfolder"_s));
        const QString dataDir = home + u"/Sync/ostrelin"_s;
        const QString line =
            u"データフォルダ（"_s + dataDir + u"）が同期フォルダ（Syncthing: "_s + home +
            u"/Sync）の中にあります。同期ソフトが記録ファイルを別のコンピューターに複製すると、"
            u"コンピューターごとに書き換えられて二つのファイルに分かれ、片方で書いた記録が見えなくなる"
            u"おそれがあります。データフォルダを同期フォルダの外に移すか、同期の対象から外してください。"_s;
        {
            ScriptedSeams seams;
            AppEnvironment env = seams.environment(dataDir);
            env.homeDir = home;
            Application app(env);
            app.start();
            QCOMPARE(shownWarnings(app.panel()), QStringList{line});
            QLabel* shown = labelShowing(app.panel(), line);
            QVERIFY(shown);
            // At the top of the panel, above the log.
            auto* log = app.panel()->findChild<BoundTextEdit*>();
            QVERIFY(log);
            // Both positions are mapped to the panel first: y() alone is relative to each widget's
            // own parent.
            QVERIFY(shown->mapTo(app.panel(), QPoint()).y() < log->mapTo(app.panel(), QPoint()).y());
            QVERIFY(seams.dialogs.alerts.isEmpty());
            app.flush();
        }
        {
            // New seams and a new Application share only dataDir and home with the first run, so
            // silence here must come from what that run stored.
            ScriptedSeams seams;
            AppEnvironment env = seams.environment(dataDir);
            env.homeDir = home;
            Application app(env);
            app.start();
            QCOMPARE(shownWarnings(app.panel()), QStringList());
            // The key keeps the synced folder, home/Sync, not the data folder inside it.
            QCOMPARE(app.store().text(Keys::SyncedFoldersWarned), QString(home + u"/Sync"_s));
        }
    }
};

QTEST_MAIN(SyncedFolderWarningTest)
#include "syncedfolderwarning_test.moc"
