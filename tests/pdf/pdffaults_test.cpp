// The PDF export when the disk says no: a downloads folder that is read-only or full, and an
// exporting process killed halfway through its file. The user is told why, and the file of that name is
// always either the old one or a whole new one.
#include "pdf/pdfexportjob.h"
#include "pdf/pdfexportrunner.h"
#include "support/filebytes_support.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QFile>
#include <QPdfDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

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

// The sizes of the files in `dir` that process `pid` has open, in the order of its descriptors.
QList<qint64> heldFileSizes(qint64 pid, const QString& dir)
{
    const QByteArray inDir = QFile::encodeName(QDir(dir).canonicalPath()) + '/';
    const QByteArray fds = "/proc/" + QByteArray::number(pid) + "/fd";
    QList<qint64> sizes;
    const QStringList names =
        QDir(QFile::decodeName(fds))
            .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QByteArray link = fds + '/' + QFile::encodeName(name);
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        struct stat st;
        if (length > 0 && QByteArray(target, length).startsWith(inDir) && ::stat(link.constData(), &st) == 0)
            sizes << st.st_size;
    }
    return sizes;
}

// The export that pdfexportchild.cpp runs; it says how far it got, one line at a time.
struct ExportChild
{
    QProcess process;

    explicit ExportChild(const QStringList& args)
    {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(EXPORTCHILD_PATH), args);
    }
    // The next line it says; what is left when it ends first.
    QByteArray nextLine()
    {
        while (!process.canReadLine() && process.waitForReadyRead(60000)) {
        }
        return process.readLine().trimmed();
    }
};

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

    // An export killed while it writes leaves the earlier report at the destination, byte for
    // byte; one that runs to its end leaves the whole new one. The killed export stops at a byte
    // the test names, with that much of its new file written, and says so before it is killed.
    void killedExportLeavesTheOldFileOrTheNewOne_data()
    {
        // The child stops `share` of the way through the whole new file, then `offset` bytes on.
        QTest::addColumn<double>("share");
        QTest::addColumn<int>("offset");
        QTest::newRow("before the first byte") << 0.0 << 0;
        QTest::newRow("inside the header") << 0.0 << 20;
        QTest::newRow("a quarter through") << 0.25 << 0;
        QTest::newRow("halfway through") << 0.5 << 0;
        QTest::newRow("three quarters through") << 0.75 << 0;
        QTest::newRow("before the last byte") << 1.0 << -1;
    }
    void killedExportLeavesTheOldFileOrTheNewOne()
    {
        QFETCH(double, share);
        QFETCH(int, offset);
        QTemporaryDir dir;
        const QString text = dir.path() + u"/log.txt"_s;
        const QString path = dir.path() + u"/作業日報.pdf"_s;
        QVERIFY(writeBytes(text, u"前日の報告\n"_s.toUtf8()));
        QCOMPARE(QProcess::execute(QStringLiteral(TEXT2PDF_PATH), {text, path}), 0);
        const QByteArray old = bytesOf(path);
        QCOMPARE(pagesOf(path), 1);

        // Not killed, the export replaces it with the whole new report.
        QVERIFY(writeBytes(text, longLog(6000).toUtf8()));
        ExportChild full({text, path});
        const QByteArray written = full.nextLine();
        QVERIFY2(written.startsWith("written "), written.constData());
        QVERIFY(full.process.waitForFinished(60000));
        QCOMPARE(full.process.exitCode(), 0);
        const qint64 whole = written.mid(8).toLongLong();
        QCOMPARE(bytesOf(path).size(), whole);
        QVERIFY(pagesOf(path) > 1);
        QVERIFY(writeBytes(path, old));

        const qint64 stop = qBound<qint64>(0, qint64(share * whole) + offset, whole - 1);
        ExportChild killed({text, path, QString::number(stop)});
        QCOMPARE(killed.nextLine(), "writing " + QByteArray::number(stop));
        // The child is held inside the write: its new file holds exactly that much, and the
        // destination is still the earlier report.
        QCOMPARE(heldFileSizes(killed.process.processId(), dir.path()), QList<qint64>{stop});
        QCOMPARE(bytesOf(path), old);
        killed.process.kill();
        QVERIFY(killed.process.waitForFinished(60000));
        QCOMPARE(killed.process.exitStatus(), QProcess::CrashExit);
        QCOMPARE(bytesOf(path), old);
        QCOMPARE(pagesOf(path), 1);
    }
};

QTEST_MAIN(PdfFaultsTest)
#include "pdffaults_test.moc"
