// The disk fills while the diary is open. The data folder is a small file system of its own
// (tmpfs), filled with dd, and the user types into the panel's log with real key events. Quitting
// through the menu asks first, and each answer does what it says; a SIGTERM to the running program
// asks nothing and leaves a rescue file in the fallback folder; with room again, the next start
// brings the lines back exactly once and says where they were kept.
//
// Mounting needs root, which CI has: as root a mount that fails is a failure; without root (a
// developer's machine) the test is skipped, saying so.
#include "app/application.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "base/storerescue.h"
#include "panel/buttonview.h"
#include "ui/boundtextedit.h"

#include "support/filebytes_support.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"
#include "support/tmpfsmount.h"
#include "support/typing.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/statvfs.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(Choice)

namespace {

// What earlier days left in the log.
const QString Diary =
    u"出席しました。 2024年03月04日 09時00分00秒\n退席しました。 2024年03月04日 18時00分00秒\n"_s;
// The five lines typed while the disk is full; the Japanese one comes through the input method.
const QString FiveLines =
    u"09:30 standup\n10:00 review the plan\n会議の準備\n11:15 call with Sato\n12:00 lunch\n"_s;

qint64 freeBytes(const QString& folder)
{
    struct statvfs fs = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return -1;
    return qint64(fs.f_bavail) * qint64(fs.f_frsize);
}

struct Disk : ScriptedSeams
{
    QTemporaryDir dir;
    std::unique_ptr<TmpfsMount> fs;
    std::unique_ptr<Application> app;

    QString dataDir() const { return dir.path() + u"/data"_s; }
    // Where /var/tmp/ostrelin-<uid> would be: a private folder on another file system.
    QString fallback() const { return dir.path() + u"/var-tmp/ostrelin-0"_s; }
    QString filler() const { return dataDir() + u"/filler"_s; }

    // Mounts the data folder; false when the test cannot go on (skipped or failed).
    bool mount()
    {
        if (::geteuid() != 0) {
            QTest::qSkip("mounting a small file system needs root (the suite runs as root in CI)", __FILE__,
                         __LINE__);
            return false;
        }
        if (!QDir().mkpath(dataDir()) || !QDir().mkpath(dir.path() + u"/var-tmp"_s))
            return false;
        fs = std::make_unique<TmpfsMount>(dataDir(), "3m");
        if (!fs->mounted()) {
            const QByteArray why =
                "as root, mount -t tmpfs -o size=3m failed: " + QByteArray(std::strerror(errno));
            QTest::qFail(why.constData(), __FILE__, __LINE__);
            return false;
        }
        return true;
    }
    AppEnvironment env()
    {
        AppEnvironment e = environment(dataDir());
        e.rescueFallbacks = {fallback()};
        return e;
    }
    void start()
    {
        app = std::make_unique<Application>(env());
        app->start();
    }
    // A store with the earlier days' log, as the program writes it.
    bool seed()
    {
        start();
        app->store().setText(Keys::ActivityLog, Diary);
        app.reset();
        return QFile::exists(dataDir() + u"/ostrelin.db"_s);
    }
    // dd fills the disk to its last block, as a download or a copy that runs away does.
    bool fill() const
    {
        QProcess dd;
        dd.start(u"dd"_s, {u"if=/dev/zero"_s, u"of="_s + filler(), u"bs=64k"_s});
        return dd.waitForFinished(60000) && freeBytes(dataDir()) == 0;
    }
    bool makeRoom() const { return QFile::remove(filler()) && freeBytes(dataDir()) > 0; }
    BoundTextEdit* log() const { return app->panel()->findChild<BoundTextEdit*>(); }
    // Types at the end of the log, then waits for the store to say that it cannot take it.
    bool typeOnTheFullDisk()
    {
        QSignalSpy problems(&app->persistence(), &StorePersistence::problemChanged);
        QTest::keyClick(log(), Qt::Key_End, Qt::ControlModifier);
        typeInto(log(), FiveLines);
        return problems.wait(60000) && !app->persistence().problem().isEmpty();
    }
    QStringList filesIn(const QString& folder) const
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
};

} // namespace

class FullDiskTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitThroughTheMenu_data()
    {
        QTest::addColumn<Choice>("answer");
        QTest::newRow("終了しない") << Choice::Safe;
        QTest::newRow("別の場所に保存して終了…") << Choice::Accept;
        QTest::newRow("保存せずに終了") << Choice::Destructive;
    }
    void quitThroughTheMenu()
    {
        QFETCH(Choice, answer);
        Disk d;
        if (!d.mount())
            return;
        QVERIFY(d.seed());
        d.start();
        QVERIFY(d.fill());
        QVERIFY(d.typeOnTheFullDisk());
        const QString reason = d.app->persistence().problem();
        QCOMPARE(d.app->store().text(Keys::ActivityLog), Diary + FiveLines);

        const QString usb = d.dir.path() + u"/usb"_s;
        QVERIFY(QDir().mkpath(usb));
        d.dialogs.choiceAnswers << answer;
        if (answer == Choice::Accept)
            d.dialogs.folderAnswers << usb;
        QCOMPARE(::quitThroughTheMenu(*d.app), answer == Choice::Safe ? 42 : 0);
        QCOMPARE(d.dialogs.choiceRequests.size(), 1);
        const ChoiceSpec asked = d.dialogs.choiceRequests.front();
        QCOMPARE(asked.message, u"記録ファイルに保存できていない内容があります。"_s);
        QCOMPARE(
            asked.informative,
            u"保存できていない内容: 活動記録\n理由: "_s + reason +
                u"\n終了しなければ、保存の再試行を続けます。このまま終了すると、これらの内容は失われます。"_s);
        QCOMPARE(asked.safeLabel, u"終了しない"_s);
        QCOMPARE(asked.acceptLabel, u"別の場所に保存して終了…"_s);
        QCOMPARE(asked.destructiveLabel, u"保存せずに終了"_s);

        QString afterRestart = Diary;
        if (answer == Choice::Safe) {
            // Still running; with room on the disk again the retries save what was typed, and the
            // rescue file that the test's own end of the loop wrote is removed with it.
            QVERIFY(d.app->mainWindow()->isVisible());
            QVERIFY(d.makeRoom());
            QTRY_VERIFY_WITH_TIMEOUT(d.app->persistence().problem().isEmpty(), 60000);
            QCOMPARE(d.filesIn(d.fallback()), QStringList());
            afterRestart = Diary + FiveLines;
        } else {
            // The program has quit; the disk gets room only after its end.
            QVERIFY(!d.app->mainWindow()->isVisible());
            d.app.reset();
            QVERIFY(d.makeRoom());
        }
        if (answer == Choice::Accept) {
            QCOMPARE(d.filesIn(usb), (QStringList{u"ostrelin-rescue-20240305-090000.txt"_s,
                                                  u"活動記録-20240305-090000.txt"_s}));
            QCOMPARE(QString::fromUtf8(bytesOf(usb + u"/活動記録-20240305-090000.txt"_s)), Diary + FiveLines);
        }
        // Nothing left behind in the store's folder, and no rescue file for an answered quit.
        QCOMPARE(d.filesIn(d.dataDir()).filter(u"rescue"_s), QStringList());
        QCOMPARE(d.filesIn(d.fallback()), QStringList());
        d.app.reset();
        d.start();
        QCOMPARE(d.app->store().text(Keys::ActivityLog), afterRestart);
        QVERIFY(d.dialogs.alerts.isEmpty());
    }

    // SIGTERM to the running program (a logout, a shutdown): nothing is asked, the program ends
    // through its event loop (status 0), and what the full disk could not take is in a rescue
    // file in the fallback folder, whole. With room again, the next start brings it back exactly
    // once, says so in one message and removes the file.
    void sigtermKeepsWhatTheDiskCouldNotTake_data()
    {
        QTest::addColumn<bool>("loadALongText");
        QTest::newRow("five lines typed into the log") << false;
        QTest::newRow("and a 20 MB text loaded into the reading window") << true;
    }
    void sigtermKeepsWhatTheDiskCouldNotTake()
    {
        QFETCH(bool, loadALongText);
        Disk d;
        if (!d.mount())
            return;
        QVERIFY(d.seed());
        const QString longText =
            u"第一章\n吾輩は猫である。名前はまだ無い。どこで生れたかとんと見当がつかぬ。\n"_s.repeated(
                20 * 1024 * 1024 / 100);
        const QString textFile = d.dir.path() + u"/novel.txt"_s;
        if (loadALongText)
            QVERIFY(writeBytes(textFile, longText.toUtf8()));

        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{d.dataDir(), d.fallback(), FiveLines, u"--gate"_s};
        if (loadALongText)
            args << u"--load"_s << textFile;
        child.start(QStringLiteral(PROGRAMCHILD_PATH), args);
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("started\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QCOMPARE(said, "started\n"_ba);
        QVERIFY(d.fill());
        child.write("go\n");
        while (!said.contains("ready\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        // The reading window says that it loaded the file, as it always does.
        const QByteArray shown =
            loadALongText ? "started\nasked 読み込みました\nready\n"_ba : "started\nready\n"_ba;
        QCOMPARE(said, shown);

        QCOMPARE(::kill(pid_t(child.processId()), SIGTERM), 0);
        QVERIFY(child.waitForFinished(120000));
        said += child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0); // through the event loop; 143 would be the watchdog
        QCOMPARE(said, shown);         // nothing asked on the way out

        // Not beside the store (the disk is full, and no partial file is left there): in the fallback.
        QCOMPARE(d.filesIn(d.dataDir()).filter(u"rescue"_s), QStringList());
        QCOMPARE(d.filesIn(d.fallback()), QStringList{u"ostrelin-rescue-20240305-090000.txt"_s});
        const QString kept = d.fallback() + u"/ostrelin-rescue-20240305-090000.txt"_s;
        const StoreRescue::Decoded rescue = StoreRescue::decode(bytesOf(kept));
        QVERIFY2(rescue.file, qPrintable(rescue.problem));

        // Room for the five lines; the long text needs more than this small disk has: it comes
        // back into the windows, and its file stays until the store holds it on disk.
        QVERIFY(d.makeRoom());
        d.start();
        const QString log = d.app->store().text(Keys::ActivityLog);
        QVERIFY(log.startsWith(Diary));
        QCOMPARE(log.count(FiveLines), 1);
        QVERIFY(log.endsWith(FiveLines));
        const QString brought = u"前回の終了時に保存できなかった内容を、記録に戻しました。\n戻した内容: "_s;
        if (loadALongText) {
            QVERIFY(d.app->store().text(Keys::ReadingText) == longText);
            QVERIFY(log.contains(u"読書の予定"_s));
            QCOMPARE(d.dialogs.alerts,
                     QStringList{brought +
                                 u"活動記録、読書の本文\n"
                                 u"保管していたファイル（記録ファイルに保存でき次第、削除します）:\n"_s +
                                 kept});
            QVERIFY(!d.app->persistence().problem().isEmpty());
            QCOMPARE(d.filesIn(d.fallback()), QStringList{u"ostrelin-rescue-20240305-090000.txt"_s});
            QVERIFY(d.fs->resize("256m"));
            QTRY_VERIFY_WITH_TIMEOUT(d.app->persistence().problem().isEmpty(), 60000);
        } else {
            QCOMPARE(d.dialogs.alerts,
                     QStringList{brought +
                                 u"活動記録\n"
                                 u"保管していたファイル（記録ファイルに保存したので削除しました）:\n"_s +
                                 kept});
        }
        QCOMPARE(d.filesIn(d.fallback()), QStringList());
        // Once, and once only.
        d.app.reset();
        d.dialogs.alerts.clear();
        d.start();
        QCOMPARE(d.app->store().text(Keys::ActivityLog), log);
        if (loadALongText)
            QVERIFY(d.app->store().text(Keys::ReadingText) == longText);
        QVERIFY(d.dialogs.alerts.isEmpty());
    }
};

QTEST_MAIN(FullDiskTest)

#include "fulldisk_test.moc"
