// Quitting while the store cannot take what was typed: the program asks first, as every editor
// does, and does what the answer says; a quit on a healthy store asks nothing. What an end without
// a question keeps comes back at the next start, with one message.
//
// The store here cannot be written because its folder is a file (no right to mount a full disk is
// needed): no store can be made, the program runs on memory and retries. The full disk itself is
// tests/app/fulldisk_test.cpp.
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
#include "support/typing.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(Choice)

namespace {

// What the user types into the log.
const QString Typed = u"meeting notes\nsecond line\n"_s;

struct Fixture : ScriptedSeams
{
    QTemporaryDir dir;
    std::unique_ptr<Application> app;

    QString dataDir() const { return dir.path() + u"/data"_s; }
    QString chosen() const { return dir.path() + u"/usb"_s; }
    // The store's folder is a file: the store cannot be made.
    bool breakTheStore() const { return writeBytes(dataDir(), "not a folder"); }
    bool healTheStore() const { return QFile::remove(dataDir()) && QDir().mkpath(dataDir()); }
    void start()
    {
        app = std::make_unique<Application>(environment(dataDir()));
        app->start();
    }
    BoundTextEdit* log() const { return app->panel()->findChild<BoundTextEdit*>(); }
    void type(const QString& text) const { typeInto(log(), text); }
    QStringList rescueFiles() const
    {
        QStringList found;
        for (const QString& folder : {dataDir(), rescueFallback()}) {
            const QStringList names = QDir(folder).entryList({u"ostrelin-*"_s}, QDir::Files);
            for (const QString& name : names)
                found.append(folder + u'/' + name);
        }
        return found;
    }
};

const QString QuitQuestion = u"記録ファイルに保存できていない内容があります。"_s;

QString quitDetail(const QString& reason)
{
    return u"保存できていない内容: 活動記録\n理由: "_s + reason +
           u"\n終了しなければ、保存の再試行を続けます。このまま終了すると、これらの内容は失われます。"_s;
}

} // namespace

class QuitQuestionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aHealthyStoreQuitsWithoutAQuestion()
    {
        Fixture f;
        f.start();
        f.type(Typed);
        QCOMPARE(quitThroughTheMenu(*f.app), 0);
        QVERIFY(f.dialogs.choiceRequests.isEmpty());
        QVERIFY(f.rescueFiles().isEmpty());
        f.app.reset();
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog), Typed);
    }

    void theQuestionSaysWhatIsNotSavedAndWhy()
    {
        Fixture f;
        QVERIFY(f.breakTheStore());
        f.start();
        const QString reason = f.app->persistence().problem();
        QVERIFY(!reason.isEmpty());
        f.type(Typed);
        f.dialogs.choiceAnswers << Choice::Safe;
        QCOMPARE(quitThroughTheMenu(*f.app), 42);
        QCOMPARE(f.dialogs.choiceRequests.size(), 1);
        const ChoiceSpec asked = f.dialogs.choiceRequests.front();
        QCOMPARE(asked.message, QuitQuestion);
        QCOMPARE(asked.informative, quitDetail(reason));
        QCOMPARE(asked.safeLabel, u"終了しない"_s);
        QCOMPARE(asked.acceptLabel, u"別の場所に保存して終了…"_s);
        QCOMPARE(asked.destructiveLabel, u"保存せずに終了"_s);
    }

    // "終了しない": the program goes on, and so do the retries: once the store can be made, what
    // was typed is saved and the warning goes.
    void keepRunningGoesOnRetrying()
    {
        Fixture f;
        QVERIFY(f.breakTheStore());
        f.start();
        f.type(Typed);
        f.dialogs.choiceAnswers << Choice::Safe;
        QCOMPARE(quitThroughTheMenu(*f.app), 42); // the test ended the loop, not the program
        QVERIFY(f.app->mainWindow()->isVisible());
        QCOMPARE(f.app->store().text(Keys::ActivityLog), Typed);

        QVERIFY(f.healTheStore());
        QTRY_VERIFY_WITH_TIMEOUT(f.app->persistence().problem().isEmpty(), 60000);
        QVERIFY(f.rescueFiles().isEmpty());
        f.app.reset();
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog), Typed);
        QVERIFY(f.dialogs.allUsed());
    }

    // "別の場所に保存して終了…": a folder is chosen; a cancelled chooser or a folder that does not
    // take the files asks again; once the files are there, the program quits and keeps nothing
    // else behind.
    void saveElsewhereThenQuit()
    {
        Fixture f;
        QVERIFY(f.breakTheStore());
        f.start();
        f.type(Typed);
        f.dialogs.choiceAnswers << Choice::Accept << Choice::Accept << Choice::Accept;
        f.dialogs.folderAnswers << std::optional<QString>() << f.dir.path() + u"/gone"_s << f.chosen();
        QVERIFY(QDir().mkpath(f.chosen()));
        QCOMPARE(quitThroughTheMenu(*f.app), 0);
        QCOMPARE(f.dialogs.choiceRequests.size(), 3);
        QCOMPARE(f.dialogs.folderRequests.size(), 3);
        QCOMPARE(f.dialogs.folderRequests.front().title, u"保存先のフォルダを選択"_s);
        QCOMPARE(f.dialogs.folderRequests.front().message,
                 u"保存できていない内容を、このフォルダにテキストファイルとして書き出します。"
                 u"USB メモリなど、記録ファイルとは別のディスクを選んでください。"_s);
        QCOMPARE(f.dialogs.alerts, QStringList{u"選んだフォルダに保存できませんでした。\n"_s + f.dir.path() +
                                               u"/gone\n理由: フォルダが見つかりません"_s});
        QCOMPARE(QString::fromUtf8(bytesOf(f.chosen() + u"/活動記録-20240305-090000.txt"_s)), Typed);
        const StoreRescue::Decoded rescue =
            StoreRescue::decode(bytesOf(f.chosen() + u"/ostrelin-rescue-20240305-090000.txt"_s));
        QVERIFY(rescue.file);
        QCOMPARE(rescue.file->values.size(), 1);
        QVERIFY(!f.app->mainWindow()->isVisible());
        QVERIFY(f.rescueFiles().isEmpty());
    }

    // "保存せずに終了": the program quits, and nothing of what was typed is kept anywhere.
    void quitLosingItKeepsNothing()
    {
        Fixture f;
        QVERIFY(f.breakTheStore());
        f.start();
        f.type(Typed);
        f.dialogs.choiceAnswers << Choice::Destructive;
        QCOMPARE(quitThroughTheMenu(*f.app), 0);
        QCOMPARE(f.dialogs.choiceRequests.size(), 1);
        QVERIFY(f.rescueFiles().isEmpty());
        f.app.reset();
        QVERIFY(f.healTheStore());
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog), QString());
        QVERIFY(f.dialogs.alerts.isEmpty());
    }

    // Closing the last window is a quit: the same question; kept running, the main window is back.
    void closingTheLastWindowAsksToo()
    {
        Fixture f;
        QVERIFY(f.breakTheStore());
        f.start();
        f.type(Typed);
        f.dialogs.choiceAnswers << Choice::Safe;
        QMetaObject::invokeMethod(f.app->mainWindow(), &QWidget::close, Qt::QueuedConnection);
        QTimer ended;
        QObject::connect(&ended, &QTimer::timeout, qApp, [&] {
            if (!f.dialogs.choiceRequests.isEmpty())
                QCoreApplication::exit(42);
        });
        ended.start(10);
        QTimer stuck;
        QObject::connect(&stuck, &QTimer::timeout, qApp, [] { QCoreApplication::exit(-1); });
        stuck.start(60000);
        QCOMPARE(QCoreApplication::exec(), 42);
        QCOMPARE(f.dialogs.choiceRequests.size(), 1);
        QCOMPARE(f.dialogs.choiceRequests.front().message, QuitQuestion);
        QVERIFY(f.app->mainWindow()->isVisible());
    }

    // The desktop session ends: with a question allowed, the same question, and "終了しない" holds
    // the logout up; without, nothing is asked and what was typed goes to a rescue file, which the
    // next start brings back, says so and removes once the store holds it.
    void theSessionsEnd()
    {
        Fixture f;
        QVERIFY(f.breakTheStore());
        f.start();
        f.type(Typed);
        f.dialogs.choiceAnswers << Choice::Safe;
        QVERIFY(!f.app->endSession(true));
        QCOMPARE(f.dialogs.choiceRequests.size(), 1);
        QVERIFY(f.rescueFiles().isEmpty());

        QVERIFY(f.app->endSession(false));
        QCOMPARE(f.dialogs.choiceRequests.size(), 1);
        const QStringList kept = f.rescueFiles();
        QCOMPARE(kept, QStringList{f.rescueFallback() + u"/ostrelin-rescue-20240305-090000.txt"_s});
        f.app.reset();

        QVERIFY(f.healTheStore());
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog), Typed);
        QCOMPARE(f.dialogs.alerts,
                 QStringList{u"前回の終了時に保存できなかった内容を、記録に戻しました。\n"
                             u"戻した内容: 活動記録\n"
                             u"保管していたファイル（記録ファイルに保存したので削除しました）:\n"_s +
                             kept.front()});
        QVERIFY(f.rescueFiles().isEmpty());
        f.app.reset();
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog), Typed);
        QCOMPARE(f.dialogs.alerts.size(), 1);
    }

    // A signal (a logout that asks nothing, a shutdown) ends the run at once: nothing is asked, and
    // what the store could not take is in a rescue file, beside the store or, as here where that
    // folder is not there, in the fallback; the next start brings it back once.
    void aSignalEndsTheRunAndKeepsWhatWasTyped_data()
    {
        QTest::addColumn<int>("signalNumber");
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void aSignalEndsTheRunAndKeepsWhatWasTyped()
    {
        QFETCH(int, signalNumber);
        Fixture f;
        QVERIFY(f.breakTheStore());
        const QString typed = u"line one\n会議の準備\n"_s;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QStringLiteral(PROGRAMCHILD_PATH), {f.dataDir(), f.rescueFallback(), typed});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        while (!said.contains("ready\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QCOMPARE(said, "ready\n"_ba);
        QCOMPARE(::kill(pid_t(child.processId()), signalNumber), 0);
        QVERIFY(child.waitForFinished(120000));
        said += child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(said, "ready\n"_ba); // nothing asked on the way out

        const QString kept = f.rescueFallback() + u"/ostrelin-rescue-20240305-090000.txt"_s;
        QCOMPARE(f.rescueFiles(), QStringList{kept});
        const StoreRescue::Decoded rescue = StoreRescue::decode(bytesOf(kept));
        QVERIFY(rescue.file);
        QCOMPARE(rescue.file->values.size(), 1);
        QCOMPARE(rescue.file->values.front().key, u"StringKeyST90"_s);
        QCOMPARE(std::get<QString>(rescue.file->values.front().value), typed);

        QVERIFY(f.healTheStore());
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog), typed);
        QCOMPARE(f.dialogs.alerts.size(), 1);
        QVERIFY(f.rescueFiles().isEmpty());
        f.app.reset();
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog), typed);
    }

    // What cannot come back stays where the user can find it, and the message names it: a file
    // that does not read stays as it is (a later Ostrelin may read it); one whose values the store
    // has since changed in another way is kept under a name the next start does not look for.
    void whatCannotComeBackIsKeptAndNamed()
    {
        Fixture f;
        QVERIFY(QDir().mkpath(f.dataDir()));
        f.start();
        f.app->store().setText(Keys::NotesText, u"その後のメモ"_s);
        f.app.reset();
        RescueFile conflicting;
        conflicting.written = f.clock.now();
        conflicting.storePath = f.dataDir() + u"/ostrelin.db"_s;
        conflicting.values = {{u"StringKeyST7"_s, u"保管したメモ"_s, TextFingerprint::of(u"前のメモ")},
                              {u"SioriField"_s, u"12ページ"_s, RescuedValue::None{}}};
        const QString conflictPath = f.dataDir() + u"/ostrelin-rescue-20240305-085000.txt"_s;
        QVERIFY(writeBytes(conflictPath, StoreRescue::encode(conflicting)));
        const QString unreadablePath = f.dataDir() + u"/ostrelin-rescue-20240305-084000.txt"_s;
        const QByteArray cut = StoreRescue::encode(conflicting).first(60);
        QVERIFY(writeBytes(unreadablePath, cut));

        f.start();
        QCOMPARE(f.app->store().text(Keys::NotesText), u"その後のメモ"_s);
        QCOMPARE(f.app->store().text(Keys::Bookmark), u"12ページ"_s);
        const QString keptPath = f.dataDir() + u"/ostrelin-kept-20240305-085000.txt"_s;
        QCOMPARE(f.dialogs.alerts,
                 QStringList{u"前回の終了時に保存できなかった内容を、記録に戻しました。\n"
                             u"戻した内容: しおり\n"
                             u"次の内容は、保管したあとに記録が変わっていたため戻していません: メモ\n"
                             u"保管したファイルは次の名前で残しています:\n"_s +
                             keptPath + u"\n次のファイルは読み込めなかったため、そのまま残しています:\n"_s +
                             unreadablePath + u"\nファイルが途中で切れているか、壊れています。"_s});
        QVERIFY(StoreRescue::decode(bytesOf(keptPath)).file);
        QCOMPARE(bytesOf(unreadablePath), cut);
        QVERIFY(!QFile::exists(conflictPath));

        // Next time only the unreadable file is told of again.
        f.app.reset();
        f.dialogs.alerts.clear();
        f.start();
        QCOMPARE(f.dialogs.alerts,
                 QStringList{u"前回の終了時に保管したファイルを読み込めませんでした。\n"
                             u"次のファイルは読み込めなかったため、そのまま残しています:\n"_s +
                             unreadablePath + u"\nファイルが途中で切れているか、壊れています。"_s});
    }
};

QTEST_MAIN(QuitQuestionTest)

#include "quitquestion_test.moc"
