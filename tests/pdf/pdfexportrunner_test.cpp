/*
 * Runs whole PDF exports through runPdfExport with scripted answers in place of a user, then
 * checks the returned status, the messages shown and the files left behind. Script hands out the
 * destination, confirmation and alert steps as lambdas and records what they are called with. A
 * test builds one, passes its steps to the runner and compares the records with the result.
 */
#include "pdf/pdfexportjob.h"
#include "pdf/pdfexportrunner.h"
#include "pdfreadback.h"

#include <QApplication>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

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

    PdfExportSteps steps()
    {
        // The lambdas hold this, so a Script has to stay alive and in place until runPdfExport has
        // returned.
        return {[this](const QString&) { return destination; },
                [this](const PdfExportJob& job) {
                    // Noted before the answer is given, so a refused export counts as one
                    // confirmation too.
                    confirmed << job.destination();
                    return confirm;
                },
                [this](const QString& message) { alerts << message; }};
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
        // Text extraction may add line and page breaks; squeezed trims them, and with them the
        // newline that ends the input.
        QCOMPARE(rb::squeezed(rb::pdftotext(r.path)), u"出席しました。"_s);
    }

    void cancelWritesNothingAndSaysNothing()
    {
        QTemporaryDir dir;
        Script script{dir.filePath(u"作業日報.pdf"_s), false};
        const ExportResult r = runPdfExport(nullptr, u"本文"_s, u"作業日報"_s, script.steps());
        QCOMPARE(r.status, ExportResult::Cancelled);
        QCOMPARE(script.confirmed.size(), 1);
        QCOMPARE(script.alerts, QStringList());
        // The listing includes hidden files, so a leftover temporary file would fail this too.
        QCOMPARE(rb::entries(dir.path()), QStringList());
    }

    void failureAlertsWithPathAndReason()
    {
        QTemporaryDir dir;
        // An ordinary file stands where the target path needs a folder, so saving fails even for a
        // user who may write anywhere.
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
        // Without a destination there is nothing to confirm, so that step must not be reached.
        QCOMPARE(script.confirmed, QStringList());
        QCOMPARE(script.alerts,
                 QStringList{u"PDFを保存できません。ダウンロードフォルダが見つかりません。"_s});
    }

    void defaultDestinationIsDownloads()
    {
        QTemporaryDir home;
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        // On Linux, Qt finds the downloads folder through the user-dirs file in the configuration
        // folder and otherwise below HOME. Both are redirected, or the test could write into the
        // real one.
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u".config"_s)));
        Script script;
        PdfExportSteps steps = script.steps();
        steps.destination = nullptr;
        const ExportResult r = runPdfExport(nullptr, u"メモ"_s, u"名称未設定"_s, steps);
        // Restored before the first comparison, because a failing QCOMPARE returns at once and
        // would leave the later tests with the temporary home.
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
        QCOMPARE(r.status, ExportResult::Written);
        // The temporary home starts out empty, so the Downloads folder itself has to be created
        // during the export.
        QCOMPARE(r.path, home.path() + u"/Downloads/名称未設定.pdf"_s);
        QVERIFY(QFile::exists(r.path));
    }

    void progressCancelWritesNothing()
    {
        // A long log keeps the writer busy past the progress dialog's delay; cancel it there.
        QString log;
        for (int i = 0; i < 60000; ++i)
            log += u"%1 出席しました。 2024年03月05日 09時00分00秒 long enough to take a while\n"_s.arg(i);
        QTemporaryDir dir;
        const QString target = dir.filePath(u"作業日報.pdf"_s);
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old report");
        old.close();

        bool sawProgress = false;
        QTimer poll;
        // runPdfExport does not return until the export is over, so the click has to come from a
        // timer that fires while it handles events.
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* progress = qobject_cast<QProgressDialog*>(w);
                if (progress && progress->isVisible()) {
                    sawProgress = true;
                    // A failing QCOMPARE leaves only this lambda, so the click below is then
                    // skipped and the export runs on.
                    QCOMPARE(progress->windowTitle(), u"PDF出力"_s);
                    QCOMPARE(progress->labelText(), u"PDFを保存しています…"_s);
                    QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
                }
            }
        });
        poll.start(50);
        Script script{target};
        const ExportResult r = runPdfExport(nullptr, log, u"作業日報"_s, script.steps());
        // Checked first, so an export that ends before the dialog shows is reported as such and
        // not as a wrong status.
        QVERIFY(sawProgress);
        QCOMPARE(r.status, ExportResult::Cancelled);
        QCOMPARE(script.alerts, QStringList());
        QCOMPARE(rb::readAll(target), QByteArray("old report"));
        QCOMPARE(rb::entries(dir.path()), QStringList{u"作業日報.pdf"_s});
    }
};

QTEST_MAIN(PdfExportRunnerTest)
#include "pdfexportrunner_test.moc"
