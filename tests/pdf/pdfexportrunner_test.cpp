/*
 * Runs runPdfExport with scripted answers in place of the user and checks the returned status, the
 * alerts and what is left on disk. A test builds a Script, hands its steps() to the runner, then
 * compares the result with what the Script recorded. The cancel test also needs the export to be
 * caught in the middle, so WriterGate blocks the writing thread while ProgressWatch waits for the
 * dialog. Both report to one lambda on the test's thread, which clicks the button and only then
 * opens the gate.
 */
#include "pdf/pdfexportjob.h"
#include "pdf/pdfexportrunner.h"
#include "pdfreadback.h"

#include <QApplication>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>

using namespace Qt::Literals::StringLiterals;
namespace rb = pdfreadback;

namespace {

// Scripted answers for the user-facing steps; remembers what it was asked.
struct Script
{
    explicit Script(std::optional<QString> to = {}, bool answer = true)
        : destination(std::move(to))
        , confirm(answer)
    {
    }

    std::optional<QString> destination;
    bool confirm;
    QStringList confirmed; // destinations shown for confirmation
    QStringList alerts;

    // The lambdas capture this, so the Script must stay in place and outlive the returned steps.
    // They read the answers when called, not when steps() runs.
    PdfExportSteps steps()
    {
        return {[this](const QString&) { return destination; },
                [this](const PdfExportJob& job) {
                    confirmed << job.destination();
                    return confirm;
                },
                [this](const QString& message) { alerts << message; }};
    }
};

// Sees each progress display once, as it is shown.
class ProgressWatch : public QObject
{
public:
    ProgressWatch() { qApp->installEventFilter(this); }
    ~ProgressWatch() override { qApp->removeEventFilter(this); }

    // QPointer turns null when a dialog is destroyed, but the entry stays, so the size still
    // counts the showings after the export has returned.
    QList<QPointer<QProgressDialog>> shown;
    std::function<void()> onShow;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The platform may tell of the same showing once more.
        auto* progress = event->type() == QEvent::Show ? qobject_cast<QProgressDialog*>(watched) : nullptr;
        if (progress && !shown.contains(progress)) {
            // Appended before onShow runs, so that the callback already finds the dialog in the
            // list.
            shown << progress;
            if (onShow)
                onShow();
        }
        return false;
    }
};

// Holds the export's writer at its first write to the file until the test opens the gate (or a
// minute has passed, which fails the test instead of hanging it); then passes every write on.
struct WriterGate
{
    std::promise<void> promise;
    // Must be declared after promise, because members are initialised in that order and this one
    // calls get_future(), which a promise allows only once.
    std::shared_future<void> opened = promise.get_future().share();
    std::atomic<bool> held{false};   // the writer has reached the gate
    std::atomic<bool> passed{false}; // and went on because the test opened it
    std::function<void()> onHeld;    // called on the writer's thread

    // Call at most once: a second set_value() throws std::future_error.
    void open() { promise.set_value(); }

    class Device final : public QIODevice
    {
    public:
        Device(QIODevice* file, WriterGate& gate)
            : m_file(file)
            , m_gate(gate)
        {
            // Inside Device this is QIODevice::open, not the gate's own open(), so it leaves the
            // promise alone.
            open(QIODevice::WriteOnly);
        }
        bool isSequential() const override { return true; }

    protected:
        qint64 readData(char*, qint64) override { return -1; }
        qint64 writeData(const char* data, qint64 len) override
        {
            // exchange returns the previous value, so only the first write enters. It also sets
            // held before onHeld runs, so whatever onHeld triggers sees the writer as waiting.
            if (!m_gate.held.exchange(true)) {
                if (m_gate.onHeld)
                    m_gate.onHeld();
                m_gate.passed = m_gate.opened.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
            }
            return m_file->write(data, len);
        }

    private:
        // Borrowed, not owned: the file must outlive the Device.
        QIODevice* m_file;
        WriterGate& m_gate;
    };

    // The returned function keeps a pointer to this gate, so the gate must outlive the export. The
    // held flag is shared by the devices it makes.
    PdfOutputWrapper wrapper()
    {
        return [this](QIODevice* file) { return std::make_unique<Device>(file, *this); };
    }
};

} // namespace

class PdfExportRunnerTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void confirmWrites()
    {
        QTemporaryDir dir;
        Script script{dir.filePath(u"作業日報.pdf"_s)};
        const ExportResult r = runPdfExport(nullptr, u"出席しました。\n"_s, u"作業日報"_s, script.steps());
        QCOMPARE(r.status, ExportResult::Written);
        QCOMPARE(script.confirmed, QStringList{dir.filePath(u"作業日報.pdf"_s)});
        QCOMPARE(script.alerts, QStringList());
        QCOMPARE(rb::squeezed(rb::pdftotext(r.path)), u"出席しました。"_s);
    }

    void cancelWritesNothingAndSaysNothing()
    {
        QTemporaryDir dir;
        Script script{dir.filePath(u"作業日報.pdf"_s), false};
        const ExportResult r = runPdfExport(nullptr, u"本文"_s, u"作業日報"_s, script.steps());
        QCOMPARE(r.status, ExportResult::Cancelled);
        // Asked exactly once, so the cancellation came from the scripted refusal and not from an
        // earlier stop.
        QCOMPARE(script.confirmed.size(), 1);
        QCOMPARE(script.alerts, QStringList());
        QCOMPARE(rb::entries(dir.path()), QStringList());
    }

    void failureAlertsWithPathAndReason()
    {
        QTemporaryDir dir;
        // A regular file stands where the target path needs a folder, so nothing can be created
        // below it, whatever the user's permissions.
        QFile blocker(dir.filePath(u"blocker"_s));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        const QString target = dir.filePath(u"blocker/作業日報.pdf"_s);
        Script script{target};
        const ExportResult r = runPdfExport(nullptr, u"本文"_s, u"作業日報"_s, script.steps());
        QCOMPARE(r.status, ExportResult::Failed);
        QCOMPARE(script.alerts.size(), 1);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(script.alerts[0], u"PDFを保存できませんでした。\n"_s + target + u'\n' + r.error);
        QCOMPARE(exportFailureMessage(r), script.alerts[0]);
    }

    void noDownloadsFolderAlertsAndWritesNothing()
    {
        Script script{std::nullopt};
        const ExportResult r = runPdfExport(nullptr, u"本文"_s, u"作業日報"_s, script.steps());
        QCOMPARE(r.status, ExportResult::Failed);
        // An empty list shows that the export ended before the confirmation step.
        QCOMPARE(script.confirmed, QStringList());
        QCOMPARE(script.alerts,
                 QStringList{u"PDFを保存できません。ダウンロードフォルダが見つかりません。"_s});
    }

    void defaultDestinationIsDownloads()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", QFile::encodeName(home.path()));
        // Redirected along with HOME, because a user-dirs.dirs in the real configuration folder
        // could name another downloads folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u".config"_s)));
        Script script;
        PdfExportSteps steps = script.steps();
        // Without a destination function the runner has to work out the path itself, here from the
        // title 名称未設定.
        steps.destination = nullptr;
        const ExportResult r = runPdfExport(nullptr, u"メモ"_s, u"名称未設定"_s, steps);
        // Put back before the comparisons, since a failing QCOMPARE returns from the test at once.
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(r.status, ExportResult::Written);
        QCOMPARE(r.path, home.path() + u"/Downloads/名称未設定.pdf"_s);
        QVERIFY(QFile::exists(r.path));
    }

    // An export that outlasts the progress display's delay shows the display, and its キャンセル
    // writes nothing. The writer is held inside its file until the display is there and its
    // キャンセル has been clicked, so the export outlasts the delay on any machine.
    void progressCancelWritesNothing()
    {
        QString log;
        for (int i = 0; i < 2000; ++i)
            log += u"%1 出席しました。 2024年03月05日 09時00分00秒\n"_s.arg(i);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"作業日報.pdf"_s);
        // An earlier report at the target lets the end of the test tell an untouched file from a
        // replaced or deleted one.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old report");
        old.close();

        WriterGate gate;
        ProgressWatch watch;
        QString title;
        QString label;
        bool clicked = false;
        const auto cancelOnceBothWait = [&] {
            QProgressDialog* progress = watch.shown.isEmpty() ? nullptr : watch.shown.first().data();
            // Runs once per signal: the first call finds the other side missing and returns, the
            // second goes on. The clicked flag keeps gate.open() to a single call.
            if (clicked || !progress || !gate.held)
                return;
            clicked = true;
            // Copied now, because the dialog may be gone once runPdfExport returns.
            title = progress->windowTitle();
            label = progress->labelText();
            // The click comes before the gate opens, so the cancellation is already made when the
            // writer resumes.
            QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
            gate.open();
        };
        // Either may come first: the display after its delay, the writer at its first write.
        watch.onShow = [&] { QMetaObject::invokeMethod(this, cancelOnceBothWait, Qt::QueuedConnection); };
        // onHeld is called on the writer's thread, where widgets must not be touched; the queued
        // call moves the lambda to the thread of this object.
        gate.onHeld = [&] { QMetaObject::invokeMethod(this, cancelOnceBothWait, Qt::QueuedConnection); };
        Script script{target};
        PdfExportSteps steps = script.steps();
        steps.wrapOutput = gate.wrapper();
        const ExportResult r = runPdfExport(nullptr, log, u"作業日報"_s, steps);
        QVERIFY(clicked);
        // False if the writer resumed because its minute ran out and not because the gate was
        // opened.
        QVERIFY(gate.passed);
        QCOMPARE(watch.shown.size(), 1);
        QCOMPARE(title, u"PDF出力"_s);
        QCOMPARE(label, u"PDFを保存しています…"_s);
        QCOMPARE(r.status, ExportResult::Cancelled);
        QCOMPARE(script.alerts, QStringList());
        QCOMPARE(rb::readAll(target), QByteArray("old report"));
        // The old report must be the only entry, so a leftover temporary file would fail here.
        QCOMPARE(rb::entries(dir.path()), QStringList{u"作業日報.pdf"_s});
    }
};

QTEST_MAIN(PdfExportRunnerTest)
#include "pdfexportrunner_test.moc"
