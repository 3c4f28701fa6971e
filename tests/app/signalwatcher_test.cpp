// SIGTERM, SIGINT and SIGHUP end the program even when its main thread cannot answer: a logout
// must not have to fall back on SIGKILL. The test runs itself as a child program with a store
// and the signal watcher, hands a long text to the store's writer, notes a second change that is
// not handed over yet, and then either keeps its main thread away from the event loop (as a
// PDF engine stuck in a call does) or lets it run. It then gets the signal.
#include "app/signalwatcher.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Long enough that the writer is likely still at it when a stuck child gets its signal.
QString handedText()
{
    return u"出席しました。 2024年03月05日 09時00分00秒\n"_s.repeated(200000);
}

const QString NotHanded = u"まだ書き手に渡していないメモ"_s;

// The child: `stuck` keeps its main thread from the event loop once it is ready; `grace` is the
// watcher's wait in milliseconds (negative: the program's own).
int runChild(const char* mode, const char* storeFile, int grace)
{
    int argc = 1;
    char name[] = "signalwatcher-child";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    PrefStore store;
    StorePersistence persistence(store, QString::fromLocal8Bit(storeFile));
    persistence.start();
    SignalWatcher watcher({SIGTERM, SIGINT, SIGHUP},
                          grace < 0 ? SignalWatcher::DefaultGrace : std::chrono::milliseconds(grace));
    QObject::connect(&watcher, &SignalWatcher::received, &app, &QCoreApplication::quit);

    store.setText(Keys::ActivityLog, handedText());
    // The batch is taken (and handed to the writer) a moment later, on the event loop.
    while (store.hasUnsavedChanges())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    store.setText(Keys::NotesText, NotHanded);
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::strcmp(mode, "stuck") == 0) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (std::strcmp(mode, "early") == 0) {
        // An event loop of the program's own before exec(), as for the first frame of a long
        // diary: the signal comes in it, where quit() ends nothing. The child says when it has the
        // signal; its loop ends once the test answers on stdin, as that frame is done.
        QEventLoop loop;
        QObject::connect(&watcher, &SignalWatcher::received, &loop, [] {
            std::printf("received\n");
            std::fflush(stdout);
        });
        QSocketNotifier answer(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&answer, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
        loop.exec();
        if (watcher.hasReceived())
            return 0;
        return 3; // the loop ended without the signal
    }
    return QCoreApplication::exec();
}

} // namespace

class SignalWatcherTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void signalEndsTheProgramAndKeepsWhatTheWriterHolds_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("graceMs");
        QTest::addColumn<int>("signalNumber");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("notHandedSaved");
        QTest::newRow("stuck main thread, SIGTERM, the program's grace")
            << u"stuck"_s << -1 << SIGTERM << 128 + SIGTERM << false;
        // No grace: the writer is most likely still writing the long text when the end is asked.
        QTest::newRow("stuck main thread, SIGINT, no grace")
            << u"stuck"_s << 0 << SIGINT << 128 + SIGINT << false;
        QTest::newRow("stuck main thread, SIGHUP, no grace")
            << u"stuck"_s << 0 << SIGHUP << 128 + SIGHUP << false;
        // The usual way out: through the event loop, saving everything.
        QTest::newRow("answering main thread, SIGTERM") << u"answering"_s << -1 << SIGTERM << 0 << true;
        QTest::newRow("answering main thread, SIGHUP") << u"answering"_s << -1 << SIGHUP << 0 << true;
        QTest::newRow("SIGTERM before the event loop runs") << u"early"_s << -1 << SIGTERM << 0 << true;
    }
    void signalEndsTheProgramAndKeepsWhatTheWriterHolds()
    {
        QFETCH(QString, mode);
        QFETCH(int, graceMs);
        QFETCH(int, signalNumber);
        QFETCH(int, exitCode);
        QFETCH(bool, notHandedSaved);
        QTemporaryDir dir;
        const QString storeFile = dir.filePath(u"ostrelin.db"_s);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--child"_s, mode, storeFile, QString::number(graceMs)});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("ready\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QCOMPARE(said, "ready\n"_ba);

        QCOMPARE(::kill(static_cast<pid_t>(child.processId()), signalNumber), 0);
        if (mode == u"early") {
            // Received inside the child's own loop: only then is that loop let go.
            said.clear();
            while (!said.contains("received\n") && child.waitForReadyRead(120000))
                said += child.readAllStandardOutput();
            QCOMPARE(said, "received\n"_ba);
            child.write("done\n");
            child.closeWriteChannel();
        }
        QVERIFY(child.waitForFinished(120000));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), exitCode);

        PrefStore saved;
        StorePersistence persistence(saved, storeFile);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Opened);
        QVERIFY2(saved.text(Keys::ActivityLog) == handedText(), "the handed text is not on disk whole");
        if (notHandedSaved)
            QCOMPARE(saved.text(Keys::NotesText), NotHanded);
    }
};

int main(int argc, char* argv[])
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return runChild(argv[2], argv[3], std::atoi(argv[4]));
    QCoreApplication app(argc, argv);
    SignalWatcherTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "signalwatcher_test.moc"
