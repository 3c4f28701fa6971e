// A logout's SIGTERM ends the program at once, whatever modal dialog is open, and everything typed
// is saved. The test runs itself as a child program with the real Qt dialogs (the offscreen
// platform), wired to the signal as the program's main() is. The child opens a dialog the way the
// program does, and when the awaited window shows it types into the store and says so on stdout;
// the test then sends SIGTERM. Status 0 is the normal way out, through the event loop; a run that
// a dialog held up is ended by the watchdog with status 143 instead.
#include "app/application.h"
#include "app/signalwatcher.h"
#include "base/dialogs.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"
#include "base/storerescue.h"
#include "panel/buttonview.h"

#include "support/filebytes_support.h"
#include "support/runningprogram.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString Typed = u"ダイアログを開いたまま書いたメモ"_s;
const QString BackupNotes = u"バックアップのメモ"_s;
const QByteArray ExistingBytes = "a file the user keeps";

QString dataDir(const QString& root)
{
    return root + u"/data"_s;
}
QString documents(const QString& root)
{
    return root + u"/documents"_s;
}
QString downloads(const QString& root)
{
    return root + u"/home/Downloads"_s;
}
QString backupFile(const QString& root)
{
    return documents(root) + u"/backup.db"_s;
}
QString existingFile(const QString& root)
{
    return documents(root) + u"/existing.db"_s;
}
QString newBackupFile(const QString& root)
{
    return documents(root) + u"/saved.db"_s;
}
QString rescueFallback(const QString& root)
{
    return root + u"/fallback"_s;
}

void say(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Watches the windows the program shows. The chooser it is given a file for is answered with that
// file, as a user would; at the first modal window of the awaited kind the child types into the
// store and tells the test.
class Gate : public QObject
{
public:
    Gate(Application& app, QString awaited, QString choose)
        : m_app(app)
        , m_awaited(std::move(awaited))
        , m_choose(std::move(choose))
    {
        qApp->installEventFilter(this);
    }

    void announce(const QString& what)
    {
        m_announced = true;
        m_app.store().setText(Keys::NotesText, Typed);
        say("shown " + what.toUtf8());
    }

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        auto* window = qobject_cast<QWidget*>(object);
        if (event->type() != QEvent::Show || m_announced || !window || !window->isWindow() ||
            !window->isModal())
            return false;
        if (auto* chooser = qobject_cast<QFileDialog*>(window); chooser && !m_choose.isEmpty()) {
            chooser->selectFile(m_choose);
            // As the chooser's own button does; accept() is a slot that QFileDialog keeps protected.
            QMetaObject::invokeMethod(chooser, "accept", Qt::QueuedConnection);
            m_choose.clear();
            return false;
        }
        const QString kind = QString::fromLatin1(window->metaObject()->className());
        if (kind == m_awaited)
            announce(kind);
        return false;
    }

private:
    Application& m_app;
    QString m_awaited;
    QString m_choose;
    bool m_announced = false;
};

// A store file at `path` whose notes say `notes`.
void makeStore(const QString& path, const QString& notes)
{
    PrefStore store;
    StorePersistence persistence(store, path);
    persistence.start();
    store.setText(Keys::NotesText, notes);
    persistence.flush();
}

// Modal work that ends only when it is asked to stop, as a long copy would.
void runStoppableWork(Application& app, bool announceFromWork)
{
    if (announceFromWork)
        app.store().setText(Keys::NotesText, Typed);
    const bool finished = app.dialogs().runInBackground(
        u"バックアップを保存しています…"_s,
        [announceFromWork](const PercentProgress&, const std::atomic<bool>& cancel) {
            if (announceFromWork)
                say("shown work");
            cancel.wait(false); // until the end of the run raises it
        });
    say(finished ? "finished true" : "finished false");
}

int runChild(const QString& scenario, const QString& root)
{
    int argc = 1;
    char name[] = "signaldialogs-child";
    char* argv[] = {name, nullptr};
    QApplication qtApp(argc, argv);
    // The quit's question is asked only while the store cannot take what was typed: here its
    // folder is a file.
    if (scenario == u"quit-question")
        writeBytes(dataDir(root), "not a folder");
    else
        QDir().mkpath(dataDir(root));
    QDir().mkpath(documents(root));

    QString awaited = u"QMessageBox"_s;
    QString choose;
    if (scenario == u"startup-alert")
        writeBytes(dataDir(root) + u"/ostrelin.db"_s,
                   QByteArray("SQLite format 3").append('\0').append(4000, '\x7f'));
    if (scenario == u"save-chooser" || scenario == u"restore-chooser" || scenario == u"folder-chooser")
        awaited = u"QFileDialog"_s;
    if (scenario == u"export-confirmation")
        awaited = u"ExportConfirmDialog"_s;
    if (scenario == u"progress")
        awaited = u"QProgressDialog"_s;
    if (scenario == u"work-before-progress")
        awaited.clear();
    if (scenario == u"restore-confirmation") {
        makeStore(backupFile(root), BackupNotes);
        choose = backupFile(root);
    }
    if (scenario == u"replace-question") {
        writeBytes(existingFile(root), ExistingBytes);
        choose = existingFile(root);
    }
    if (scenario == u"saved-alert")
        choose = newBackupFile(root);

    AppEnvironment environment;
    environment.dataDir = dataDir(root);
    environment.documentsDir = documents(root);
    environment.autoBackupDelay = std::chrono::milliseconds(-1);
    environment.rescueFallbacks = {rescueFallback(root)};
    Application app(environment);
    Gate gate(app, awaited, choose);
    // As in main(), but for a longer grace: the exit status tells which way the run ended, and a
    // loaded machine's slow save must not be taken for a stuck main thread.
    SignalWatcher watcher({SIGTERM, SIGINT, SIGHUP}, std::chrono::seconds(60));
    watcher.endRunOnSignal();

    QTimer::singleShot(0, &app, [&] {
        QMainWindow* window = app.mainWindow();
        if (scenario == u"save-chooser" || scenario == u"replace-question" || scenario == u"saved-alert")
            menuItem(window, u"バックアップを保存…"_s)->trigger();
        if (scenario == u"restore-chooser" || scenario == u"restore-confirmation")
            menuItem(window, u"バックアップから復元…"_s)->trigger();
        if (scenario == u"quit-question") {
            app.store().setText(Keys::NotesText, Typed); // unsaved: the quit asks about it
            menuItem(window, u"終了"_s)->trigger();
        }
        if (scenario == u"folder-chooser")
            app.panel()->startDirectoryCheck();
        if (scenario == u"export-confirmation")
            app.panel()->savePDF(u"作業日報"_s);
        if (scenario == u"progress" || scenario == u"work-before-progress")
            runStoppableWork(app, scenario == u"work-before-progress");
    });
    app.start();
    if (watcher.hasReceived())
        return 0;
    return qtApp.exec();
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

} // namespace

class SignalDialogsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalEndsTheRunFromAnOpenDialog_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("shown");
        QTest::newRow("alert at start-up about a damaged store") << u"startup-alert"_s << u"QMessageBox"_s;
        QTest::newRow("save chooser of a backup") << u"save-chooser"_s << u"QFileDialog"_s;
        QTest::newRow("save chooser's question about replacing a file")
            << u"replace-question"_s << u"QMessageBox"_s;
        QTest::newRow("alert after a saved backup") << u"saved-alert"_s << u"QMessageBox"_s;
        QTest::newRow("file chooser of a restore") << u"restore-chooser"_s << u"QFileDialog"_s;
        QTest::newRow("restore confirmation") << u"restore-confirmation"_s << u"QMessageBox"_s;
        QTest::newRow("folder chooser of the directory check") << u"folder-chooser"_s << u"QFileDialog"_s;
        QTest::newRow("export confirmation") << u"export-confirmation"_s << u"ExportConfirmDialog"_s;
        QTest::newRow("quit's question while the store cannot be written")
            << u"quit-question"_s << u"QMessageBox"_s;
        QTest::newRow("progress display of modal work") << u"progress"_s << u"QProgressDialog"_s;
        // Before its display, or with it, whichever the machine's speed makes it: the work ends.
        QTest::newRow("modal work as it starts") << u"work-before-progress"_s << u"work"_s;
    }
    void signalEndsTheRunFromAnOpenDialog()
    {
        QFETCH(QString, scenario);
        QFETCH(QString, shown);
        QTemporaryDir dir;
        const QString root = dir.path();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"HOME"_s, root + u"/home"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, root + u"/home/.config"_s);
        env.remove(u"XDG_DOWNLOAD_DIR"_s);
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {u"--child"_s, scenario, root});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        const QByteArray announced = "shown " + shown.toUtf8() + '\n';
        while (!said.contains(announced) && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains(announced), said.constData());

        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), SIGTERM), 0);
        QVERIFY(child.waitForFinished(120000));
        said += child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0); // 143: the watchdog, the dialog held the run

        if (scenario == u"quit-question") {
            // The question ended unanswered, as "終了しない" would, and the run then ended without
            // asking: what the store could not take is in a rescue file, in the fallback folder.
            const QStringList rescues = QDir(rescueFallback(root)).entryList({u"ostrelin-rescue-*.txt"_s});
            QCOMPARE(rescues.size(), 1);
            const StoreRescue::Decoded rescue =
                StoreRescue::decode(bytesOf(rescueFallback(root) + u"/"_s + rescues.front()));
            QVERIFY2(rescue.file, qPrintable(rescue.problem));
            bool notesKept = false;
            for (const RescuedValue& value : rescue.file->values)
                notesKept |= value.key == u"StringKeyST7" && value.value == decltype(value.value)(Typed);
            QVERIFY(notesKept);
            return;
        }
        PrefStore saved;
        StorePersistence persistence(saved, dataDir(root) + u"/ostrelin.db"_s);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Opened);
        QCOMPARE(saved.text(Keys::NotesText), Typed);

        // What the code that waited on the dialog did on its way out: nothing it was not told to.
        const QStringList kept = filesIn(documents(root));
        if (scenario == u"startup-alert")
            QCOMPARE(QDir(dataDir(root)).entryList({u"ostrelin.db.unreadable-*"_s}).size(), 1);
        if (scenario == u"save-chooser")
            QCOMPARE(kept, QStringList());
        if (scenario == u"replace-question") {
            QCOMPARE(kept, QStringList{u"existing.db"_s});
            QCOMPARE(bytesOf(existingFile(root)), ExistingBytes);
        }
        if (scenario == u"saved-alert")
            QVERIFY(StoreDatabase::inspect(newBackupFile(root)).sound());
        if (scenario == u"restore-confirmation") {
            QCOMPARE(kept, QStringList{u"backup.db"_s});
            QCOMPARE(QDir(dataDir(root)).entryList({u"*restor*"_s}), QStringList());
        }
        if (scenario == u"export-confirmation")
            QCOMPARE(filesIn(downloads(root)), QStringList());
        if (scenario == u"progress" || scenario == u"work-before-progress")
            QVERIFY2(said.contains("finished false\n"), said.constData());
    }
};

int main(int argc, char* argv[])
{
    if (argc == 4 && std::strcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    SignalDialogsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "signaldialogs_test.moc"
