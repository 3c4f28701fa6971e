// Bad input that the readers' own tests leave out: files that are not files, and control bytes
// that a legacy decoder used to change. Each ends in its documented outcome, quickly, and never
// hangs the loader.
#include "reading/rtfreader.h"
#include "reading/textdecoder.h"

#include "support/notafile.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

QString readingFixture(const QString& name)
{
    return QStringLiteral(OSTRELIN_TEST_DATA) + u'/' + name;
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
    void filesThatAreNotFilesAreRefused_data() { notAFileRows(); }
    void filesThatAreNotFilesAreRefused()
    {
        QFETCH(QString, kind);
        QTemporaryDir dir;
        const QString path = notAFile(kind, dir, u"読書.txt"_s);
        QVERIFY(!path.isEmpty());
        const DecodeResult text = loadTextFile(path);
        QVERIFY(!text.ok);
        QCOMPARE(text.code, LoadError::Unreadable);
        QCOMPARE(text.error, u"ファイルを読み込めません"_s);
        const RtfResult rtf = readRtfFile(path);
        QVERIFY(!rtf.ok);
        QCOMPARE(rtf.code, LoadError::Unreadable);
    }
};

QTEST_APPLESS_MAIN(BadInputTest)
#include "badinput_test.moc"
