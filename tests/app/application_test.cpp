#include "app/application.h"
#include "base/myapp.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "panel/buttonview.h"
#include "ui/boundtextedit.h"

#include "support/queuedcommands.h"
#include "support/runningprogram.h"
#include "support/scriptedseams.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <signal.h>

using namespace Qt::Literals::StringLiterals;

class ApplicationTest : public QObject
{
    Q_OBJECT

    struct Fixture : RunningProgram
    {
        std::optional<QString> helpUrl;

        void start(const QString& manual = u"/nonexistent/Ostrelin.pdf"_s)
        {
            AppEnvironment env = environment(dataDir);
            env.manualPath = manual;
            env.helpUrl = helpUrl;
            RunningProgram::start(env);
        }
    };

    static QList<QWidget*> visibleWindows()
    {
        QList<QWidget*> out;
        // Menus are top-level widgets too and would upset the window counts, so they are left out,
        // as are windows that exist but are hidden.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->isWindow() && !qobject_cast<QMenu*>(w))
                out << w;
        return out;
    }

private Q_SLOTS:
    void launchOpensOnlyTheMainWindow()
    {
        Fixture f;
        f.start();
        QCOMPARE(visibleWindows().size(), 1);
        QCOMPARE(visibleWindows()[0], f.app->mainWindow());
        QVERIFY(f.app->mainWindow()->centralWidget() == f.app->panel());
    }

    // Work the first frame does not show waits for it, and is not lost: each piece runs once, on
    // the event loop's turn after the main window is exposed, whether it was asked for before the
    // start or after the frame.
    void workAfterTheFirstFrameRunsOnceTheWindowIsExposed()
    {
        Fixture f;
        f.app = std::make_unique<Application>(f.environment(f.dataDir));
        QList<bool> exposedAtRun;
        const auto record = [&] {
            const QWindow* handle = f.app->mainWindow()->windowHandle();
            exposedAtRun.append(handle && handle->isExposed());
        };
        f.app->afterFirstFrame(record);
        f.app->start();
        QVERIFY(exposedAtRun.isEmpty()); // not within the start, before its frame
        QTRY_COMPARE_WITH_TIMEOUT(exposedAtRun.size(), 1, 20000);
        QCOMPARE(exposedAtRun, QList<bool>{true});

        f.app->afterFirstFrame(record);
        QVERIFY(exposedAtRun.size() == 1); // queued, not run inside the call
        QTRY_COMPARE_WITH_TIMEOUT(exposedAtRun.size(), 2, 20000);
        QCOMPARE(exposedAtRun, (QList<bool>{true, true}));
    }

    // One row per window identifier, with the window title and tab labels expected for it;
    // scenes() runs once for each row.
    void scenes_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("tabs");
        QTest::newRow("reading") << u"1"_s << u"読書"_s << QStringList{u"txt Viewer"_s, u"rtf Viewer"_s};
        QTest::newRow("notes") << u"2"_s << u"読書など"_s << QStringList{u"Viewer"_s};
        QTest::newRow("bookmark") << u"3"_s << u"しおり"_s << QStringList{u"マイしおり"_s};
        QTest::newRow("pdf") << u"4"_s << u"簡易PDF"_s << QStringList{u"Viewer"_s};
    }
    void scenes()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, title);
        QFETCH(QStringList, tabs);
        Fixture f;
        f.start();
        QWidget* first = f.app->openWindow(identifier);
        QWidget* second = f.app->openWindow(identifier);
        // Asking twice for the same identifier gives two separate windows, not the first one
        // again.
        QVERIFY(first && second && first != second);
        for (QWidget* window : {first, second}) {
            QCOMPARE(window->windowTitle(), title);
            auto* tabView = window->findChild<QTabWidget*>();
            QVERIFY(tabView);
            QStringList labels;
            for (int i = 0; i < tabView->count(); ++i)
                labels << tabView->tabText(i);
            QCOMPARE(labels, tabs);
            QCOMPARE(tabView->currentIndex(), 0);
        }
        // The main window and the two just opened make three; closing one leaves two.
        QCOMPARE(visibleWindows().size(), 3);
        first->close();
        QCOMPARE(visibleWindows().size(), 2);
        // Identifiers must match exactly: an unknown one gives null, and so does a known one with
        // a space in front, since it is not trimmed.
        QVERIFY(!f.app->openWindow(u"5"_s));
        QVERIFY(!f.app->openWindow(u" 1"_s));
    }

    // The PDF viewer is a module of its own, loaded at the first PDF window: without it (an
    // installation missing its file, or a file that is no such module) the user is told, no PDF
    // window opens, and the rest of the program goes on; the next PDF window tries again.
    void aPdfWindowWithoutItsModuleIsAnAlert_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QByteArray>("contents"); // empty: no file at all
        QTest::newRow("missing") << u"ostrelin-pdfviewer.so"_s << QByteArray();
        QTest::newRow("not a library") << u"ostrelin-pdfviewer.so"_s
                                       << QByteArray("\x7f"
                                                     "ELF garbage");
    }
    void aPdfWindowWithoutItsModuleIsAnAlert()
    {
        QFETCH(QString, module);
        QFETCH(QByteArray, contents);
        Fixture f;
        const QString path = f.dir.filePath(module);
        if (!contents.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        AppEnvironment env = f.environment(f.dataDir);
        env.manualPath = u"/nonexistent/Ostrelin.pdf"_s;
        env.pdfViewerModule = path;
        f.RunningProgram::start(env);
        QVERIFY(!f.app->openWindow(u"4"_s));
        QCOMPARE(f.dialogs.alerts.size(), 1);
        QVERIFY2(f.dialogs.alerts[0].startsWith(
                     u"PDFビューアを読み込めませんでした。\n"
                     u"Ostrelinのインストールが不完全です。インストールし直してください。\n"_s),
                 qPrintable(f.dialogs.alerts[0]));
        // The panel's "PDF読書" writes its line and tries again; the other windows open as ever.
        f.press(u"PDF読書"_s);
        QCOMPARE(f.dialogs.alerts.size(), 2);
        QVERIFY(f.app->store().text(Keys::ActivityLog).contains(u"PDF読書を予定しました。"_s));
        QVERIFY(f.app->openWindow(u"3"_s));
        QCOMPARE(visibleWindows().size(), 2);
    }

    void panelButtonsOpenTheirScenes()
    {
        Fixture f;
        f.start();
        f.press(u"読書🐱🐦"_s);
        f.press(u"読書🐱🐦"_s);
        f.press(u"しおり"_s);
        QStringList titles;
        for (QWidget* w : visibleWindows())
            if (w != f.app->mainWindow())
                titles << w->windowTitle();
        // The order in which Qt lists top-level windows is not fixed, so the titles are sorted
        // before they are compared.
        titles.sort();
        QCOMPARE(titles, (QStringList{u"しおり"_s, u"読書"_s, u"読書"_s}));
        // Two presses of the reading button leave two entries, and the bookmark button leaves
        // none. The scripted clock stands still between the presses, so both entries carry the
        // same time.
        QCOMPARE(
            f.app->store().text(Keys::ActivityLog),
            u"読書を予定しました。2024年03月05日 09時00分00秒\n読書を予定しました。2024年03月05日 09時00分00秒\n"_s);
    }

    void helpMenuHasExactlyThreeCommands()
    {
        Fixture f;
        f.helpUrl = u"https://help.example.net/ostrelin/"_s; // a build that names a site
        f.start();
        QStringList labels;
        for (QAction* a : f.app->helpMenu()->actions())
            labels << a->text();
        QCOMPARE(labels, (QStringList{u"HelpSample ヘルプ…"_s, u"オンラインヘルプ…"_s,
                                      u"添付マニュアルをお読みください"_s}));
        triggerAndWait(f.app->helpMenu()->actions()[0]);
        triggerAndWait(f.app->helpMenu()->actions()[1]);
        QCOMPARE(f.urls.opened.size(), 2);
        QCOMPARE(f.urls.opened[0], u"https://help.example.net/ostrelin/"_s);
        QCOMPARE(f.urls.opened[1], f.urls.opened[0]);
        // No manual installed: nothing happens.
        triggerAndWait(f.app->helpMenu()->actions()[2]);
        QCOMPARE(f.urls.opened.size(), 2);
        QCOMPARE(visibleWindows().size(), 1);
    }

    // Help with no site named by the build opens the shipped manual, never a placeholder address;
    // where the desktop has no PDF viewer, the manual opens in the program's own PDF window; where
    // it has no browser for a site, a message gives the address to copy.
    void helpNeverFailsSilently_data()
    {
        QTest::addColumn<QString>("helpUrl");
        QTest::addColumn<bool>("desktopOpens");
        QTest::addColumn<bool>("manualPresent");
        QTest::newRow("no site: the manual in its viewer") << QString() << true << true;
        QTest::newRow("no site, no PDF viewer: the manual here") << QString() << false << true;
        QTest::newRow("no site, no manual: nothing") << QString() << false << false;
        QTest::newRow("a site and a browser") << u"https://help.example.net/ostrelin/"_s << true << true;
        QTest::newRow("a site, no browser: the address told")
            << u"https://help.example.net/ostrelin/"_s << false << true;
    }
    void helpNeverFailsSilently()
    {
        QFETCH(QString, helpUrl);
        QFETCH(bool, desktopOpens);
        QFETCH(bool, manualPresent);
        Fixture f;
        const QString manual = f.dir.path() + u"/Ostrelin.pdf"_s;
        if (manualPresent) {
            QFile file(manual);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%PDF-1.4\n");
        }
        f.helpUrl = helpUrl;
        f.urls.accept = desktopOpens;
        f.start(manualPresent ? manual : u"/nonexistent/Ostrelin.pdf"_s);
        triggerAndWait(f.app->helpMenu()->actions()[0]);
        const QString manualUrl = QUrl::fromLocalFile(manual).toString();
        if (helpUrl.isEmpty()) {
            QCOMPARE(f.urls.opened, manualPresent ? QStringList{manualUrl} : QStringList());
            const bool here = manualPresent && !desktopOpens;
            QCOMPARE(f.app->state().pdfURL().has_value(), here);
            if (here) {
                QCOMPARE(*f.app->state().pdfURL(), QUrl::fromLocalFile(manual));
                QStringList titles;
                for (QWidget* w : visibleWindows())
                    titles << w->windowTitle();
                QVERIFY(titles.contains(u"簡易PDF"_s));
            }
            QVERIFY(f.dialogs.alerts.isEmpty());
        } else {
            QCOMPARE(f.urls.opened, QStringList{helpUrl});
            QCOMPARE(
                f.dialogs.alerts,
                desktopOpens
                    ? QStringList()
                    : QStringList{u"ウェブブラウザが見つからないため、ヘルプのページを開けませんでした。\n"
                                  u"次のアドレスをコピーして、ブラウザで開いてください。\n"
                                  u"https://help.example.net/ostrelin/"_s});
        }
    }

    void manualOpensWhenPresent()
    {
        Fixture f;
        const QString manual = f.dir.path() + u"/Ostrelin.pdf"_s;
        QFile file(manual);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4\n");
        file.close();
        f.start(manual);
        triggerAndWait(f.app->helpMenu()->actions()[2]);
        QCOMPARE(f.urls.opened, QStringList{QUrl::fromLocalFile(manual).toString()});
    }

    // "PDF出力" in the panel and in the notes window: confirmed, the file lands in the downloads
    // folder under its fixed name; cancelled, nothing is written and the log keeps its entries.
    void exportsLandInTheDownloadsFolder()
    {
        QStandardPaths::setTestModeEnabled(true);
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        QDir(downloads).removeRecursively();
        Fixture f;
        f.start();
        // The answers are used in order: the first press is refused, the second accepted.
        f.dialogs.exportAnswers << false << true;
        f.press(u"PDF出力"_s);
        QVERIFY(!QFile::exists(downloads + u"/作業日報.pdf"_s));
        f.press(u"PDF出力"_s);
        QVERIFY(QFile::exists(downloads + u"/作業日報.pdf"_s));
        // Both presses add these closing lines to the log, the refused one too, so they are
        // expected twice.
        const QString closing = u"以上の作業日報を報告いたします。 \n studyroom \n hanako\n"_s;
        QCOMPARE(f.app->store().text(Keys::ActivityLog), closing + closing);

        // Set before the notes window opens, so that the export has some text to work on.
        f.app->store().setText(Keys::NotesText, u"月曜日の覚え書き"_s);
        f.dialogs.exportAnswers << true;
        QWidget* notes = f.app->openWindow(u"2"_s);
        for (QPushButton* b : notes->findChildren<QPushButton*>())
            if (b->text() == u"PDF出力")
                b->click();
        QVERIFY(QFile::exists(downloads + u"/名称未設定.pdf"_s));
        QVERIFY(f.dialogs.allUsed());
        QDir(downloads).removeRecursively();
    }

    void logSurvivesARestart()
    {
        Fixture f;
        f.start();
        f.press(u"出席🐱🐦"_s);
        // Ends the first run completely, so the second start can know the first entry only from
        // the data folder.
        f.app.reset();
        // Moves the scripted time from 09:00 to 18:00, the time expected in the second entry.
        f.clock.advance(std::chrono::hours(9));
        f.start();
        f.press(u"退席🐱🐦"_s);
        QCOMPARE(
            f.app->store().text(Keys::ActivityLog),
            u"出席しました。 2024年03月05日 09時00分00秒\n退席しました。 2024年03月05日 18時00分00秒\n"_s);
        QCOMPARE(f.app->state().costs(), 0);
    }

    // Years of diary: the window shows the log's newest entries before the rest of it is read, and
    // the program handles nothing the user does until the store holds the whole log.
    void aLongDiaryIsShownFromItsEndFirst()
    {
        Fixture f;
        const QString line = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;
        // Each line is 30 characters with its line break, so the log comes to 1,800,000
        // characters.
        const QString log = line.repeated(60000);
        {
            // The block ends the life of this store and its persistence before the application
            // opens the same database; the log has to be in the file by then. The persistence
            // refers to the store and, being declared later, is destroyed first.
            PrefStore store;
            StorePersistence persistence(store, f.dir.path() + u"/data/ostrelin.db"_s);
            persistence.start();
            store.setText(Keys::ActivityLog, log);
        }
        AppEnvironment env = f.environment(f.dir.path() + u"/data"_s);
        env.manualPath = u"/nonexistent/Ostrelin.pdf"_s;
        // Built here and not through f.start(), because the event filter has to be in place
        // between construction and start(), during which the first paint is expected.
        f.app = std::make_unique<Application>(env);
        // Whatever is painted first is painted while the store holds the log's end only.
        struct FirstPaint : QObject
        {
            PrefStore* store = nullptr;
            // Empty until something is painted, then fixed: later paints do not change it. An
            // empty value at the end would mean that start() painted nothing.
            std::optional<bool> partial;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::Paint && !partial)
                    partial = store->isPartial(Keys::ActivityLog.name);
                // Lets every event go on to its receiver; the filter just watches.
                return false;
            }
        } firstPaint;
        firstPaint.store = &f.app->store();
        qApp->installEventFilter(&firstPaint);
        f.app->start();
        qApp->removeEventFilter(&firstPaint);
        QCOMPARE(firstPaint.partial, std::optional<bool>(true));

        // By the time start() returns, the rest of the log has been read as well.
        QVERIFY(!f.app->store().isPartial(Keys::ActivityLog.name));
        QCOMPARE(f.app->store().text(Keys::ActivityLog), log);
        auto* editor = f.app->panel()->findChild<BoundTextEdit*>();
        // The editor holds the tail of the log, beginning at storedFrom(). The characters before
        // that offset are the hidden ones, so the two numbers must agree.
        QCOMPARE(editor->toPlainText(), log.sliced(editor->storedFrom()).chopped(1) + u'\n');
        QCOMPARE(editor->hiddenLength(), editor->storedFrom());
        // The character count includes the document's final paragraph separator, so the last
        // cursor position is one less than the count.
        QCOMPARE(editor->textCursor().position(), editor->document()->characterCount() - 1);
        f.clock.advance(std::chrono::hours(9));
        f.press(u"退席🐱🐦"_s);
        // The typed letters are expected behind the entry that the button has just added, so the
        // cursor must have moved along with the end of the text.
        QTest::keyClicks(editor, u"ok"_s);
        // Reading the log back in a new run shows that the hidden part was kept when the visible
        // tail was edited.
        f.app.reset();
        f.start();
        QCOMPARE(f.app->store().text(Keys::ActivityLog),
                 log + u"退席しました。 2024年03月05日 18時00分00秒\nok"_s);
    }

    // The real program: a second launch hands over to the first and exits; SIGTERM ends the first
    // through its event loop, so that it saves on the way out.
    void onlyOneProgramRunsPerUser()
    {
        QTemporaryDir home;
        QDir(home.path()).mkpath(u"run"_s);
        // The XDG rules require a runtime directory that its owner alone can use, hence mode 0700.
        QFile::setPermissions(home.path() + u"/run"_s,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Home, data and runtime directories all point into the temporary folder, so both
        // processes share one socket and one database there, apart from a copy the user may have
        // running. The offscreen platform needs no display.
        env.insert(u"HOME"_s, home.path());
        env.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, home.path() + u"/run"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        QProcess first;
        first.setProcessEnvironment(env);
        first.start(QStringLiteral(OSTRELIN_PATH), {});
        QVERIFY(first.waitForStarted());
        // The socket shows that the first process has got far enough to be found. Started any
        // sooner, the second could take the role of the first. The check repeats for up to 20
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(home.path() + u"/run/ostrelin/ostrelin.socket"_s), 20000);

        QProcess second;
        second.setProcessEnvironment(env);
        second.start(QStringLiteral(OSTRELIN_PATH), {});
        QVERIFY(second.waitForFinished(20000));
        // Handing over counts as success for the second process, and the first must still be
        // running afterwards.
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(first.state(), QProcess::Running);

        ::kill(pid_t(first.processId()), SIGTERM);
        QVERIFY(first.waitForFinished(20000));
        // A process killed by the signal's default action would be reported as CrashExit. A normal
        // exit with code 0 shows that the signal was handled and the program ended by itself.
        QCOMPARE(first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(first.exitCode(), 0);
        QVERIFY(QFile::exists(home.path() + u"/data/ostrelin/ostrelin.db"_s));
    }
};

QTEST_MAIN(ApplicationTest)
#include "application_test.moc"
