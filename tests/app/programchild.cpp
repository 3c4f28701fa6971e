// The whole program as main() makes it, for tests that end it with a signal: the store in the data
// folder given, a rescue file that the store's folder does not take in the other folder given, the
// clock at 2024-03-05 09:00, and every modal step printed on stdout ("asked …") and answered as
// cancelled, so that nothing waits and the test sees whether anything was asked. It types the text
// given into the log with key events, waits until the store has taken it or has said that it
// cannot, says "ready" and runs the event loop until a signal ends it.
//
//     test_app_programchild <data folder> <rescue folder> <text to type> [--gate] [--load <file>]
//
// --gate: once started it says "started" and waits for a line on stdin before it types (the test
// fills the disk meanwhile). --load: first loads the file into the reading window with its "読込",
// the chooser answered with that file.
#include "app/application.h"
#include "app/signalwatcher.h"
#include "base/dialogs.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "panel/buttonview.h"
#include "ui/boundtextedit.h"

#include "support/fakehostinfo.h"
#include "support/fixedclock.h"
#include "support/recordingurlopener.h"
#include "support/scriptedseams.h"
#include "support/typing.h"

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>

#include <csignal>
#include <cstdio>
#include <utility>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class PrintedDialogs final : public Dialogs
{
public:
    QString fileToChoose; // the file chooser's answer, once

    std::optional<QString> chooseFile(const FileChooserSpec& spec) override
    {
        if (!fileToChoose.isEmpty())
            return std::exchange(fileToChoose, QString());
        say(QStringLiteral("asked ") + spec.title);
        return std::nullopt;
    }
    std::optional<QString> chooseFolder(const FolderChooserSpec& spec) override
    {
        say(QStringLiteral("asked ") + spec.title);
        return std::nullopt;
    }
    std::optional<QString> chooseSaveFile(const SaveChooserSpec& spec) override
    {
        say(QStringLiteral("asked ") + spec.title);
        return std::nullopt;
    }
    bool confirm(const ConfirmSpec& spec) override
    {
        say(QStringLiteral("asked ") + spec.message);
        return false;
    }
    Choice choose(const ChoiceSpec& spec) override
    {
        say(QStringLiteral("asked ") + spec.message);
        return Choice::Safe;
    }
    void alert(const QString& message, const QString&) override { say(QStringLiteral("asked ") + message); }
    bool runInBackground(const QString&, const BackgroundWork& work) override
    {
        std::atomic<bool> cancel{false};
        work([](int) {}, cancel);
        return true;
    }
    std::optional<QString> askPassword(const QString&, bool) override { return std::nullopt; }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication qtApp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    const bool gate = args.contains(QStringLiteral("--gate"));
    const qsizetype load = args.indexOf(QStringLiteral("--load"));
    FixedClock clock(QDateTime({2024, 3, 5}, {9, 0, 0}));
    FakeHostInfo host;
    RecordingUrlOpener urls;
    PrintedDialogs dialogs;
    const AppEnvironment environment = environmentOn(args[1], args[2], clock, host, urls, dialogs);
    Application app(environment);
    SignalWatcher watcher({SIGTERM, SIGINT, SIGHUP});
    watcher.endRunOnSignal();
    app.start();
    if (watcher.hasReceived())
        return 0;

    if (gate) {
        say(QStringLiteral("started"));
        char line[16];
        if (!std::fgets(line, sizeof line, stdin))
            return 3;
    }
    if (load > 0 && load + 1 < args.size()) {
        dialogs.fileToChoose = args[load + 1];
        QWidget* reading = app.openWindow(QStringLiteral("1"));
        for (QPushButton* button : reading->findChildren<QPushButton*>()) {
            if (button->text() == u"読込")
                QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    auto* log = app.panel()->findChild<BoundTextEdit*>();
    QTest::keyClick(log, Qt::Key_End, Qt::ControlModifier);
    typeInto(log, args[3]);
    // The coalesced write of what was typed has been tried: it was saved, or the store says why not.
    QEventLoop answered;
    QObject::connect(&app.persistence(), &StorePersistence::saved, &answered, &QEventLoop::quit);
    QObject::connect(&app.persistence(), &StorePersistence::problemChanged, &answered, &QEventLoop::quit);
    if (app.persistence().problem().isEmpty())
        answered.exec();
    say(QStringLiteral("ready"));
    return qtApp.exec();
}
