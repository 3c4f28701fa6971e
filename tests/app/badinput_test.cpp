// Bad input that the other areas' tests leave out: files that are not files, control bytes that
// a legacy decoder used to change, and a PDF of thousands of pages. Each ends in its documented
// outcome, quickly, and never hangs the loader.
#include "pdfopener.h"
#include "rtfreader.h"
#include "textdecoder.h"

#include <QPainter>
#include <QPdfDocument>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString readingFixture(const QString& name)
{
    return QStringLiteral(READING_TEST_DATA) + u'/' + name;
}

} // namespace

class BadInputTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // ICU's CP932 turned the byte SUB into U+001C and DEL into U+001A; the file's own bytes below
    // 0x80 must come back as themselves. The first row is the fuzzer's input that found it.
    void legacyTextKeepsItsControlBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("encoding");
        QFile found(readingFixture(u"cp932_sub_and_del.txt"_s));
        QVERIFY(found.open(QIODevice::ReadOnly));
        QTest::newRow("fuzzer's file: kanji, SUB at the end")
            << found.readAll() << u"臼NG\n\r\x1b\nN\x1a"_s << u"CP932"_s;
        QTest::newRow("shift_jis with SUB and DEL") << QByteArray("\x82\xa0\x1a\x7f"
                                                                  "A\n")
                                                    << u"あ\x1a\x7f"
                                                       "A\n"_s
                                                    << u"CP932"_s;
        QTest::newRow("euc-jp with SUB and DEL") << QByteArray("\xc6\xfc\xcb\xdc\x1a\x7f"
                                                               "A\n")
                                                 << u"日本\x1a\x7f"
                                                    "A\n"_s
                                                 << u"EUC-JP"_s;
    }
    void legacyTextKeepsItsControlBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QFETCH(QString, encoding);
        const DecodeResult r = decodeText(bytes);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(r.encoding, encoding);
        QCOMPARE(r.text, text);
    }

    // The open dialogs let a user pick anything with the right name: a FIFO would block the
    // reader until a writer came, a device would never end. Both are refused at once.
    void filesThatAreNotFilesAreRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo named .txt") << u"fifo"_s;
        QTest::newRow("endless device") << u"/dev/zero"_s;
    }
    void filesThatAreNotFilesAreRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        QString path = kind;
        if (kind == u"fifo") {
            path = dir.path() + u"/読書.txt"_s;
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        const DecodeResult text = loadTextFile(path);
        QVERIFY(!text.ok);
        QCOMPARE(text.code, LoadError::Unreadable);
        QCOMPARE(text.error, u"ファイルを読み込めません"_s);
        const RtfResult rtf = readRtfFile(path);
        QVERIFY(!rtf.ok);
        QCOMPARE(rtf.code, LoadError::Unreadable);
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
