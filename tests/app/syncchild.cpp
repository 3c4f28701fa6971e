// The whole program with sync on, for the tests that run two of them on one folder and end one
// with kill -9. The store in the data folder given, sync on the folder given (turned on at the
// first start), the clock fixed, every dialog answered as cancelled. Commands on stdin, one a line:
//
//     entry <hh:mm:ss>  the clock set to 2024-03-05 at that time, then "出席🐱🐦" pressed; once the
//                       store has saved it and the journal holds it: "saved <the line>"
//     type <hh:mm:ss> <text>
//                       the clock set to that time, <text> and a line break typed at the end of
//                       the log in the panel's editor: "saved <text>" once in the store and journal
//     edit <hh:mm:ss> <line>\t<text>
//                       the clock set, <text> typed at the end of the first line of the log that
//                       is <line>, in the panel's editor: "saved <the line now>", or "no line"
//     read              the folder read, this computer's changes written: "log <the log, base64>"
//
//     test_app_syncchild <data folder> <rescue folder> <synced folder> <computer's name>
#include "app/application.h"
#include "base/dialogs.h"
#include "base/prefstore.h"
#include "panel/buttonview.h"
#include "sync/syncsession.h"
#include "ui/boundtextedit.h"

#include "support/fakehostinfo.h"
#include "support/fixedclock.h"
#include "support/recordingurlopener.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTest>
#include <QTextBlock>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class CancelledDialogs final : public Dialogs
{
public:
    std::optional<QString> chooseFile(const FileChooserSpec&) override { return std::nullopt; }
    std::optional<QString> chooseFolder(const FolderChooserSpec&) override { return std::nullopt; }
    std::optional<QString> chooseSaveFile(const SaveChooserSpec&) override { return std::nullopt; }
    bool confirm(const ConfirmSpec&) override { return false; }
    void alert(const QString& message, const QString&) override { say(QStringLiteral("asked ") + message); }
    bool runInBackground(const QString&, const BackgroundWork& work) override
    {
        std::atomic<bool> cancel{false};
        work([](int) {}, cancel);
        return true;
    }
    std::optional<QString> askPassword(const QString&, bool) override { return std::nullopt; }
};

bool journalWritten(SyncSession& sync)
{
    return QTest::qWaitFor([&] { return sync.isWritten(); }, 120000);
}

// Text typed into the editor where its cursor is, as an input method commits it.
void typeInto(BoundTextEdit& editor, const QString& text)
{
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(&editor, &event);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication qtApp(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 5)
        return 2;
    FixedClock clock(QDateTime({2024, 3, 5}, {9, 0, 0}));
    FakeHostInfo host;
    host.host = args[4];
    RecordingUrlOpener urls;
    CancelledDialogs dialogs;
    const AppEnvironment environment = environmentOn(args[1], args[2], clock, host, urls, dialogs);
    Application app(environment);
    app.start();
    SyncSession& sync = app.sync();
    // Sync takes up after the first frame; turned on here at the first start.
    bool framed = false;
    app.afterFirstFrame([&] { framed = true; });
    if (!QTest::qWaitFor([&] { return framed; }, 120000))
        return 3;
    if (!sync.isOn())
        sync.setFolder(args[3]);
    if (!journalWritten(sync))
        return 4;
    QPushButton* attend = nullptr;
    for (QPushButton* button : app.panel()->entryButtons()) {
        if (button->text().startsWith(QStringLiteral("出席")))
            attend = button;
    }
    if (!attend)
        return 5;
    auto* log = app.panel()->findChild<BoundTextEdit*>();
    if (!log)
        return 5;
    say(QStringLiteral("ready"));

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        std::string line;
        if (!std::getline(std::cin, line)) {
            QCoreApplication::quit();
            return;
        }
        const QString command = QString::fromStdString(line);
        if (command.startsWith(QStringLiteral("entry "))) {
            clock.set(QDateTime({2024, 3, 5}, QTime::fromString(command.mid(6), QStringLiteral("hh:mm:ss"))));
            const QString before = app.store().text(Keys::ActivityLog);
            QTest::mouseClick(attend, Qt::LeftButton);
            const QString after = app.store().text(Keys::ActivityLog);
            app.flush();
            if (!journalWritten(sync))
                return QCoreApplication::exit(6);
            say(QStringLiteral("saved ") + after.mid(before.size()).trimmed());
        } else if (command.startsWith(QStringLiteral("type ")) ||
                   command.startsWith(QStringLiteral("edit "))) {
            clock.set(
                QDateTime({2024, 3, 5}, QTime::fromString(command.mid(5, 8), QStringLiteral("hh:mm:ss"))));
            const QString rest = command.mid(14);
            QTextCursor cursor(log->document());
            QString said;
            if (command.startsWith(QStringLiteral("type "))) {
                cursor.movePosition(QTextCursor::End);
                log->setTextCursor(cursor);
                typeInto(*log, rest);
                QTest::keyClick(log, Qt::Key_Return);
                said = rest;
            } else {
                const QString line = rest.section(u'\t', 0, 0);
                const QString added = rest.section(u'\t', 1);
                QTextBlock block = log->document()->begin();
                while (block.isValid() && block.text() != line)
                    block = block.next();
                if (!block.isValid()) {
                    say(QStringLiteral("no line"));
                    return;
                }
                cursor.setPosition(block.position() + block.length() - 1);
                log->setTextCursor(cursor);
                typeInto(*log, added);
                said = line + added;
            }
            app.flush();
            if (!journalWritten(sync))
                return QCoreApplication::exit(6);
            say(QStringLiteral("saved ") + said);
        } else if (command == QStringLiteral("read")) {
            sync.scanNow();
            if (!journalWritten(sync))
                return QCoreApplication::exit(6);
            app.flush();
            say(QStringLiteral("log ") +
                QString::fromLatin1(app.store().text(Keys::ActivityLog).toUtf8().toBase64()));
        }
    });
    return qtApp.exec();
}
