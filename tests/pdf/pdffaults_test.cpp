// The PDF export when the disk says no: a downloads folder that is read-only or full, and an
// exporting process killed halfway. The user is told why, and the file of that name is always
// either the old one or a whole new one.
#include "pdf/pdfexportjob.h"
#include "pdf/pdfexportrunner.h"
#include "support/filebytes_support.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QString longLog(int lines)
{
    QString log;
    for (int i = 0; i < lines; ++i)
        log += u"出席しました。 2024年03月05日 09時00分%1秒 読書を予定しました。\n"_s.arg(i % 60, 2, 10,
                                                                                          QChar(u'0'));
    return log;
}

int pagesOf(const QString& path)
{
    QPdfDocument pdf;
    return pdf.load(path) == QPdfDocument::Error::None ? pdf.pageCount() : -1;
}

} // namespace

class PdfFaultsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void exportToAnUnwritableOrFullDiskFails_data()
    {
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("read-only downloads folder") << true;
        QTest::newRow("full disk") << false;
    }
    void exportToAnUnwritableOrFullDiskFails()
    {
        QFETCH(bool, readOnly);
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "96k");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        const QString path = dir.path() + u"/作業日報.pdf"_s;
        const QByteArray old = "%PDF-1.4 an earlier report\n";
        QVERIFY(writeBytes(path, old));
        if (readOnly)
            QVERIFY(fs.setReadOnly(true));

        QStringList alerts;
        const PdfExportSteps steps{[&](const QString&) { return std::optional<QString>(path); },
                                   [](const PdfExportJob&) { return true; },
                                   [&](const QString& message) { alerts << message; }};
        const QString log = longLog(readOnly ? 10 : 3000);
        const ExportResult r = runPdfExport(nullptr, log, u"作業日報"_s, steps);
        QCOMPARE(r.status, ExportResult::Failed);
        QVERIFY(!r.error.isEmpty());
        QCOMPARE(alerts, QStringList{u"PDFを保存できませんでした。\n"_s + path + u'\n' + r.error});
        QCOMPARE(bytesOf(path), old);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"作業日報.pdf"_s});
    }

    // The export tool writes as the program does; killed at random moments, it leaves at the
    // destination the earlier report or the whole new one.
    void killedExportLeavesTheOldFileOrTheNewOne()
    {
        QTemporaryDir dir;
        const QString text = dir.path() + u"/log.txt"_s;
        const QString path = dir.path() + u"/作業日報.pdf"_s;
        QVERIFY(writeBytes(text, u"前日の報告\n"_s.toUtf8()));
        QCOMPARE(QProcess::execute(QStringLiteral(TEXT2PDF_PATH), {text, path}), 0);
        const QByteArray old = bytesOf(path);
        QCOMPARE(pagesOf(path), 1);
        QVERIFY(writeBytes(text, longLog(6000).toUtf8()));

        QRandomGenerator rng(5);
        int newPages = 0;
        for (int round = 0; round < 8; ++round) {
            QProcess tool;
            tool.start(QStringLiteral(TEXT2PDF_PATH), {text, path});
            QVERIFY(tool.waitForStarted());
            QTest::qWait(100 + rng.bounded(1500));
            tool.kill();
            tool.waitForFinished();
            const QByteArray now = bytesOf(path);
            if (now == old)
                continue;
            const int pages = pagesOf(path);
            QVERIFY2(pages > 1, qPrintable(u"round %1: a broken file at the destination"_s.arg(round)));
            QVERIFY(newPages == 0 || pages == newPages);
            newPages = pages;
            QVERIFY(writeBytes(path, old)); // the next round starts from the earlier report again
        }
    }
};

QTEST_MAIN(PdfFaultsTest)
#include "pdffaults_test.moc"
