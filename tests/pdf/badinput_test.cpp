// Bad input for the PDF window's opener: files that are not files, and a PDF of thousands of pages.
// Each ends in its documented outcome, quickly, and never hangs the opener.
#include "pdf/pdfopener.h"

#include "support/notafile.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

class BadInputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The open dialog lets a user pick anything with the right name: a FIFO would block the
    // reader until a writer came, a device would never end. Both are refused at once.
    void filesThatAreNotFilesAreRefused_data() { notAFileRows(); }
    void filesThatAreNotFilesAreRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = notAFile(kind, dir, u"本.pdf"_s);
        QVERIFY(!path.isEmpty());
        const PdfOpenResult pdf = openPdfFile(path, [](bool) { return std::optional<QString>(); });
        QCOMPARE(pdf.status, PdfOpenResult::NotPdf);
        QCOMPARE(pdf.note(), u"このファイルはPDFとして表示できません"_s);
    }

    // Opening parses no page: a PDF of thousands of pages opens as fast as a short one and
    // reports them all.
    void hugePdfOpens()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/厚い本.pdf"_s;
        {
            QPdfWriter writer(path);
            QPainter painter(&writer);
            for (int page = 0; page < 3000; ++page) {
                if (page > 0)
                    writer.newPage();
                painter.drawText(100, 100, QString::number(page + 1));
            }
        }
        const PdfOpenResult pdf = openPdfFile(path, [](bool) { return std::optional<QString>(); });
        QCOMPARE(pdf.status, PdfOpenResult::Opened);
        QCOMPARE(pdf.document->pageCount(), 3000);
        QVERIFY(pdf.note().isEmpty());
    }
};

QTEST_MAIN(BadInputTest)
#include "badinput_test.moc"
