// A PDF never freezes the diary: every file chosen in the PDF window is first tried by the
// checker process (tools/pdfcheck.cpp) under a time limit. Files that hang or crash the PDF
// engine end in a note in the viewer, while the program's event loop keeps running, and the
// window then opens the next file as before.
#include "base/myapp.h"
#include "base/prefstore.h"
#include "pdf/pdfcheck.h"
#include "pdf/pdfkitview.h"
#include "pdf/pdfwindow.h"
#include "pdf/sharedpdfdocument.h"

#include "support/notafile.h"
#include "support/scripteddialogs.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

namespace {

QString fixture(const char* name)
{
    return QStringLiteral(OSTRELIN_TEST_DATA "/") + QString::fromUtf8(name);
}

const QString Checker = QStringLiteral(PDFCHECK_PATH);

// A checker that stands in for the real one: a shell script with `body`.
QString standIn(const QTemporaryDir& dir, const QByteArray& body)
{
    QString path = dir.filePath(u"checker.sh"_s);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return {};
    script.write("#!/bin/sh\n" + body + "\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

bool processExists(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

// Exists and is not a zombie waiting for its parent.
bool runs(qint64 pid)
{
    QFile stat(u"/proc/%1/stat"_s.arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Holds every checker at its start until the GUI thread's own timer lets it go, so a check can
// end only after the event loop ran while it was under way: the release is the proof that the
// program kept handling events, however fast the checker itself would have been.
class EventLoopGate
{
public:
    explicit EventLoopGate(const QTemporaryDir& dir)
        : m_fifo(dir.filePath(u"gate"_s))
    {
        if (::mkfifo(QFile::encodeName(m_fifo).constData(), 0600) != 0)
            return;
        // Our end opens only while a checker holds the other end open, waiting: before it starts
        // and after it ends, opening fails at once (ENXIO) and the next tick tries again.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const int fd = ::open(QFile::encodeName(m_fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                return;
            m_releases += ::write(fd, "go\n", 3) == 3;
            ::close(fd);
        });
        m_timer.start(1);
    }
    // The first line of a checker script: wait for the release.
    QByteArray waitLine() const { return "read go < '" + m_fifo.toUtf8() + "'\n"; }
    bool released() const { return m_releases > 0; }

private:
    QString m_fifo;
    QTimer m_timer;
    int m_releases = 0;
};

struct Fixture
{
    explicit Fixture(PdfCheckOptions options)
        : document(state, std::move(options))
    {
        window.show();
    }

    PrefStore store;
    ScriptedDialogs dialogs;
    myApp state{store, dialogs};
    SharedPdfDocument document;
    PdfWindow window{state, document};

    // Presses "PDFを開く" with the chooser answering `file`; returns while the file is checked.
    void choose(const QString& file)
    {
        dialogs.fileAnswers << file;
        for (QPushButton* b : window.findChildren<QPushButton*>())
            if (b->text() == u"PDFを開く")
                return b->click();
        QFAIL("no button PDFを開く");
    }
    QString note() const { return window.viewer() ? window.viewer()->note() : QString(); }
    bool shows(const QString& text) const
    {
        for (QLabel* l : window.findChildren<QLabel*>())
            if (l->text() == text && l->isVisibleTo(&window))
                return true;
        return false;
    }
};

} // namespace

class PdfCheckTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The checker's own answers, as its exit status tells them.
    void checkerToolAnswers_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<std::optional<QByteArray>>("password");
        QTest::addColumn<int>("exitCode");
        using Password = std::optional<QByteArray>;
        QTest::newRow("two pages") << fixture("two-pages.pdf") << Password() << 0;
        QTest::newRow("protected, no password") << fixture("protected.pdf") << Password() << 3;
        QTest::newRow("protected, right password") << fixture("protected.pdf") << Password("ostrelin") << 0;
        QTest::newRow("protected, wrong password") << fixture("protected.pdf") << Password("Ostrelin") << 3;
        QTest::newRow("protected, empty password") << fixture("protected.pdf") << Password("") << 3;
        QTest::newRow("unprotected, a password given") << fixture("two-pages.pdf") << Password("x") << 0;
        QTest::newRow("text named .pdf") << fixture("not-a-pdf.pdf") << Password() << 4;
        QTest::newRow("truncated PDF") << fixture("truncated.pdf") << Password() << 4;
        QTest::newRow("missing file") << fixture("no-such-file.pdf") << Password() << 4;
        QTest::newRow("PDF without pages") << fixture("no-pages.pdf") << Password() << 5;
        QTest::newRow("ten million pages to measure") << fixture("ten-million-pages.pdf") << Password() << 6;
        QTest::newRow("page tree whose last node is its own kid")
            << fixture("deep-page-tree.pdf") << Password() << 7;
        QTest::newRow("page-tree nodes that are each other's kid")
            << fixture("looping-page-tree.pdf") << Password() << 7;
        QTest::newRow("protected, its page tree looping")
            << fixture("looping-page-tree.pdf") << Password("x") << 7;
    }
    void checkerToolAnswers()
    {
        QFETCH(QString, file);
        QFETCH(std::optional<QByteArray>, password);
        QFETCH(int, exitCode);
        QProcess checker;
        checker.start(Checker, password ? QStringList{u"--password-stdin"_s, u"--"_s, file}
                                        : QStringList{u"--"_s, file});
        if (password)
            checker.write(*password);
        checker.closeWriteChannel();
        QVERIFY(checker.waitForFinished(120000));
        // Ten million pages may run the checker out of its address space before its measuring
        // budget runs out, depending on the machine: either way it ends, and never as "fine".
        if (QTest::currentDataTag() == QByteArrayView("ten million pages to measure") &&
            checker.exitStatus() == QProcess::CrashExit)
            return;
        QCOMPARE(checker.exitStatus(), QProcess::NormalExit);
        QCOMPARE(checker.exitCode(), exitCode);
    }

    // A file name is never taken for an option, and a wrong command line says so.
    void checkerToolCommandLine()
    {
        QTemporaryDir dir;
        const QString dashed = dir.filePath(u"-n.pdf"_s);
        QVERIFY(QFile::copy(fixture("two-pages.pdf"), dashed));
        QProcess checker;
        checker.setWorkingDirectory(dir.path());
        checker.start(Checker, {u"--"_s, u"-n.pdf"_s});
        QVERIFY(checker.waitForFinished(120000));
        QCOMPARE(checker.exitCode(), 0);
        QCOMPARE(checker.readAllStandardOutput(), "2 pages\n"_ba);
        checker.start(Checker, {});
        QVERIFY(checker.waitForFinished(120000));
        QCOMPARE(checker.exitCode(), 2);
        checker.start(Checker, {u"a.pdf"_s, u"b.pdf"_s});
        QVERIFY(checker.waitForFinished(120000));
        QCOMPARE(checker.exitCode(), 2);
    }

    // Each of these small files costs the PDF engine minutes, gigabytes or its life. The window
    // shows the waiting note, the event loop keeps running, and the check ends in the file's note;
    // the log holds only the plan line, and the window opens a good file next.
    void hostileFilesEndInANote_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("standIn"); // a script in place of the checker, or empty
        QTest::addColumn<int>("timeLimitMs");
        QTest::addColumn<QStringList>("notes"); // the notes that may end it
        const QString tooSlow = u"このPDFは表示できません（時間がかかりすぎます）"_s;
        const QString crashed = u"このPDFは表示できません（読み込み中に異常終了しました）"_s;
        // The page tree is walked before the engine sees the file: the answer comes by itself,
        // well before any time limit.
        const QString loop = u"ページの構成が壊れています（循環しています）"_s;
        QTest::newRow("page tree 100 deep, its last node its own kid")
            << fixture("deep-page-tree.pdf") << QByteArray() << 120000 << QStringList{loop};
        QTest::newRow("page-tree nodes that are each other's kid")
            << fixture("looping-page-tree.pdf") << QByteArray() << 120000 << QStringList{loop};
        QTest::newRow("page drawing 4^20 forms")
            << fixture("endless-content.pdf") << QByteArray() << 2000 << QStringList{tooSlow};
        // A billion pages need more memory than the checker may take: it dies on the allocation.
        QTest::newRow("a billion pages")
            << fixture("huge-page-count.pdf") << QByteArray() << 120000 << QStringList{crashed};
        // Listed at once; measuring every page, as the view does before it draws, takes minutes:
        // the checker gives up on it by itself, well within its time limit.
        QTest::newRow("ten million pages")
            << fixture("ten-million-pages.pdf") << QByteArray() << 120000 << QStringList{tooSlow, crashed};
        // Inflating four gigabytes ends in the time limit or, on a fast machine, the memory limit.
        QTest::newRow("decompression bomb")
            << fixture("decompression-bomb.pdf") << QByteArray() << 2000 << QStringList{tooSlow, crashed};
        QTest::newRow("PDF without pages") << fixture("no-pages.pdf") << QByteArray() << 120000
                                           << QStringList{u"このPDFは表示できません（壊れています）"_s};
        QTest::newRow("checker killed by a signal")
            << fixture("two-pages.pdf") << "kill -SEGV $$"_ba << 120000 << QStringList{crashed};
        QTest::newRow("checker ends with an unknown status")
            << fixture("two-pages.pdf") << "exit 1"_ba << 120000 << QStringList{crashed};
        QTest::newRow("checker missing")
            << fixture("two-pages.pdf") << "#"_ba << 120000
            << QStringList{u"このPDFは表示できません（確認用のプログラムを起動できません）"_s};
    }
    void hostileFilesEndInANote()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, standIn);
        QFETCH(int, timeLimitMs);
        QFETCH(QStringList, notes);
        QTemporaryDir dir;
        const bool missing = standIn == "#";
        // Every checker that starts waits for the GUI thread's timer before it does its work:
        // the stand-in's body, or the real checker.
        EventLoopGate gate(dir);
        const QByteArray work = standIn.isEmpty() ? "exec '" + Checker.toUtf8() + "' \"$@\"" : standIn;
        const QString program =
            missing ? dir.filePath(u"missing-checker"_s) : ::standIn(dir, gate.waitLine() + work);
        Fixture f(PdfCheckOptions{program, std::chrono::milliseconds(timeLimitMs)});

        f.choose(file);
        QVERIFY(f.document.checking());
        QCOMPARE(f.note(), u"PDFを確認しています…"_s);
        QVERIFY(f.shows(u"PDFを確認しています…"_s));
        QTRY_VERIFY_WITH_TIMEOUT(!f.document.checking(), 240000);
        QCOMPARE(gate.released(), !missing);

        QVERIFY2(notes.contains(f.note()), qPrintable(f.note()));
        QVERIFY(f.shows(f.note()));
        QVERIFY(!f.window.viewer()->document());
        QCOMPARE(f.window.viewer()->pageIndicator(), QString());
        QCOMPARE(f.store.text(Keys::ActivityLog), u"PDF読書の予定 \n"_s);
        QVERIFY(f.dialogs.alerts.isEmpty());
        QVERIFY(f.dialogs.allUsed()); // no password prompt either

        if (!standIn.isEmpty())
            return;
        f.choose(fixture("two-pages.pdf"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.document.checking(), 240000);
        QCOMPARE(f.window.viewer()->pageIndicator(), u"1 / 2"_s);
        QCOMPARE(f.note(), QString());
    }

    // While a checker hangs, the window goes on handling events; choosing another file, or
    // closing the program, ends the hanging checker rather than leaving it behind.
    void hangingCheckerIsLeftBehindByTheNextChoice()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(u"pid"_s);
        // Hangs on files named stuck*.pdf, noting its process id; checks any other file for real.
        const QByteArray script = "for last; do :; done\n"
                                  "case \"$last\" in\n"
                                  "*/stuck*.pdf) echo $$ > '" +
                                  pidFile.toUtf8() +
                                  "'; exec sleep 600;;\n"
                                  "esac\n"
                                  "exec '" +
                                  Checker.toUtf8() + "' \"$@\"";
        const QString stuck = dir.filePath(u"stuck.pdf"_s);
        QVERIFY(QFile::copy(fixture("two-pages.pdf"), stuck));
        auto f = std::make_unique<Fixture>(PdfCheckOptions{standIn(dir, script), 10min});

        // The process id that the hanging stand-in noted, once it is there.
        auto notedPid = [&] {
            QFile file(pidFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        };
        auto hungChecker = [&](qint64& pid) {
            QTRY_VERIFY_WITH_TIMEOUT(notedPid() > 0, 60000);
            pid = notedPid();
            QVERIFY(processExists(pid));
            QFile::remove(pidFile);
        };

        f->choose(stuck);
        qint64 pid = 0;
        hungChecker(pid);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(f->document.checking());
        // Events are handled meanwhile: a posted call runs and a second window opens and paints.
        bool called = false;
        QMetaObject::invokeMethod(
            &f->window, [&] { called = true; }, Qt::QueuedConnection);
        QTRY_VERIFY(called);
        PdfWindow second(f->state, f->document);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(second.viewer()->note(), u"PDFを確認しています…"_s);
        QVERIFY(!second.grab().isNull());
        QVERIFY(f->document.checking());

        f->choose(fixture("two-pages.pdf"));
        QTRY_VERIFY_WITH_TIMEOUT(!f->document.checking(), 240000);
        QCOMPARE(f->window.viewer()->pageIndicator(), u"1 / 2"_s);
        QCOMPARE(second.viewer()->pageIndicator(), u"1 / 2"_s);
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(pid), 60000);

        f->choose(stuck);
        hungChecker(pid);
        if (QTest::currentTestFailed())
            return;
        f.reset();
        QTRY_VERIFY_WITH_TIMEOUT(!processExists(pid), 60000);
    }

    // A program killed outright takes its checker with it, even a checker that does nothing to
    // that end (here a stand-in script that hangs), so nothing loops on after the program is gone.
    void aKilledProgramTakesItsCheckerWithIt()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(u"pid"_s);
        const QString script = standIn(dir, "echo $$ > '" + pidFile.toUtf8() + "'\nexec sleep 600");
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"PDFCHECK_TEST_PROGRAM"_s, script);
        env.insert(u"PDFCHECK_TEST_FILE"_s, fixture("two-pages.pdf"));
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(program.waitForStarted());
        auto notedPid = [&] {
            QFile file(pidFile);
            return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toLongLong() : 0;
        };
        QTRY_VERIFY_WITH_TIMEOUT(notedPid() > 0, 60000);
        const qint64 checker = notedPid();
        QVERIFY(processExists(checker));
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        QVERIFY(program.waitForFinished());
        // Orphaned, it belongs to whatever runs as process 1, which may leave it a zombie.
        QTRY_VERIFY_WITH_TIMEOUT(!runs(checker), 10000);
    }

    // The prompt still comes for a protected file: the checker says it needs a password, and the
    // password the user gives is checked by the checker too before the file is loaded.
    void protectedFileAsksThenOpens()
    {
        Fixture f(PdfCheckOptions{Checker, 2min});
        f.dialogs.passwordAnswers << u"wrong"_s << u"ostrelin"_s;
        f.choose(fixture("protected.pdf"));
        QTRY_VERIFY_WITH_TIMEOUT(!f.document.checking(), 240000);
        QVERIFY(f.dialogs.allUsed());
        QCOMPARE(f.window.viewer()->pageIndicator(), u"1 / 2"_s);
        QCOMPARE(f.note(), QString());
    }

    // Things that are not files are refused before any checker runs: a FIFO would hold it too.
    void notAFileIsRefusedAtOnce_data() { notAFileRows(); }
    void notAFileIsRefusedAtOnce()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = notAFile(kind, dir, u"本.pdf"_s);
        QVERIFY(!path.isEmpty());
        Fixture f(PdfCheckOptions{dir.filePath(u"no-checker"_s)});
        f.choose(path);
        QVERIFY(!f.document.checking());
        QCOMPARE(f.note(), u"このファイルはPDFとして表示できません"_s);
    }
};

// Run with PDFCHECK_TEST_PROGRAM set, the test binary plays a program that checks one file with
// that checker and waits, to be killed by the test.
int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsSet("PDFCHECK_TEST_PROGRAM")) {
        QCoreApplication app(argc, argv);
        PdfCheck check(qEnvironmentVariable("PDFCHECK_TEST_FILE"), std::nullopt,
                       PdfCheckOptions{qEnvironmentVariable("PDFCHECK_TEST_PROGRAM"), 10min});
        check.start();
        return app.exec();
    }
    QApplication app(argc, argv);
    PdfCheckTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "pdfcheck_test.moc"
