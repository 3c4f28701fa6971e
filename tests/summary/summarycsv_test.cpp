/*
 * Checks the CSV export of the work summary in its three steps: records to text, a summary to
 * bytes, and bytes to a file. The first two are compared with literals, byte-order mark and line
 * ends included. The write tests look at the folder as well as the file, so that leftovers of a
 * replaced or failed write are seen. Two of the faults use a small mounted file system and are
 * skipped where it cannot be mounted.
 */
#include "summary/summarycsv.h"

#include "support/tmpfsmount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <time.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// Hidden entries are included, since a temporary file left behind could be a hidden one.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

} // namespace

class SummaryCsvTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The log's lines carry local times without a zone. Tokyo has no daylight saving, so
        // durations come out the same on each machine; tzset makes the C library take up the new
        // value.
        qputenv("TZ", "Asia/Tokyo");
        tzset();
    }

    // Each record ends in CRLF, the last one too, and a field is quoted only for a comma, a quote
    // or a line break in it.
    void quoting_data()
    {
        QTest::addColumn<QList<QStringList>>("records");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain fields")
            << QList<QStringList>{{u"a"_s, u"b"_s}, {u"1"_s, u"2"_s}} << u"a,b\r\n1,2\r\n"_s;
        QTest::newRow("comma is quoted") << QList<QStringList>{{u"7,5"_s, u"x"_s}} << u"\"7,5\",x\r\n"_s;
        // Both inner quotes are doubled and one pair goes around the whole, which gives three
        // quotes at the end.
        QTest::newRow("quote is doubled inside quotes")
            << QList<QStringList>{{u"「本」と\"本\""_s}} << u"\"「本」と\"\"本\"\"\"\r\n"_s;
        // A break inside a field stays as it came, LF or CRLF.
        QTest::newRow("line breaks are quoted")
            << QList<QStringList>{{u"一\n二"_s, u"三\r\n四"_s}} << u"\"一\n二\",\"三\r\n四\"\r\n"_s;
        QTest::newRow("empty fields stay empty")
            << QList<QStringList>{{QString(), u"x"_s, QString()}} << u",x,\r\n"_s;
        QTest::newRow("blanks are kept as they are")
            << QList<QStringList>{{u" a "_s, u"　"_s}} << u" a ,　\r\n"_s;
        QTest::newRow("no records") << QList<QStringList>{} << QString();
    }
    void quoting()
    {
        QFETCH(QList<QStringList>, records);
        QFETCH(QString, text);
        QCOMPARE(csvText(records), text);
    }

    // The session of 5 March ends the next morning and counts to the day it began. 22:00 to 06:00
    // is 8:00:00; less 0:15:30 away it leaves 7:44:30. The seconds are dropped, so the cells read
    // 0:15 and 7:44.
    void summaryAsCsv()
    {
        const WorkSummary summary = summarizeLog(u"読書を予定しました。2024年03月04日 10時00分00秒\n"
                                                 u"出席しました。 2024年03月05日 22時00分00秒\n"
                                                 u"離席しました。2024年03月05日 23時00分00秒\n"
                                                 u"着席しました。2024年03月05日 23時15分30秒\n"
                                                 u"退席しました。 2024年03月06日 06時00分00秒\n"
                                                 u"出席しました。 2024年03月07日 09時00分00秒\n");
        // UTF-8 after a byte-order mark, CRLF, durations as h:mm.
        const QByteArray bytes = summaryCsv(summary);
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 u"日付,最初の出席,最後の退席,離席時間,在席時間,読書の回数\r\n"
                 u"2024-03-04,,,,,1\r\n"
                 u"2024-03-05,2024-03-05 22:00:00,2024-03-06 06:00:00,0:15,7:44,0\r\n"
                 u"2024-03-07,2024-03-07 09:00:00,,0:00,,0\r\n"_s);
    }

    // The expected bytes are spelt out, so the encoding itself is compared and not just the
    // decoded text.
    void headerOnlyForAnEmptyLog()
    {
        QCOMPARE(summaryCsv(summarizeLog(u"")),
                 QByteArray(
                     "\xEF\xBB\xBF" // the byte-order mark
                     "\xe6\x97\xa5\xe4\xbb\x98,\xe6\x9c\x80\xe5\x88\x9d\xe3\x81\xae\xe5\x87\xba\xe5\xb8\xad,"
                     "\xe6\x9c\x80\xe5\xbe\x8c\xe3\x81\xae\xe9\x80\x80\xe5\xb8\xad,"
                     "\xe9\x9b\xa2\xe5\xb8\xad\xe6\x99\x82\xe9\x96\x93,"
                     "\xe5\x9c\xa8\xe5\xb8\xad\xe6\x99\x82\xe9\x96\x93,"
                     "\xe8\xaa\xad\xe6\x9b\xb8\xe3\x81\xae\xe5\x9b\x9e\xe6\x95\xb0\r\n"));
    }

    void writesAndReplaces()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ダウンロード/勤務集計.csv"_s); // the folder is made
        QVERIFY(writeFileAtomically(path, "old\r\n").written);
        const CsvWriteResult result = writeFileAtomically(path, "new\r\n");
        QVERIFY(result.written);
        QCOMPARE(result.path, path);
        QCOMPARE(contents(path), QByteArray("new\r\n"));
        // Nothing but the target may remain after the second write has replaced the first.
        QCOMPARE(entriesOf(dir.filePath(u"ダウンロード"_s)), QStringList{u"勤務集計.csv"_s});
    }

    // The downloads folder cannot take the file: the failure is told, an earlier file is kept as
    // it was, and nothing half-written is left beside it.
    void failureKeepsTheOldFile_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::newRow("downloads is a file, not a folder") << u"file"_s;
        QTest::newRow("read-only file system") << u"readonly"_s;
        QTest::newRow("disk full") << u"full"_s;
    }
    void failureKeepsTheOldFile()
    {
        QFETCH(QString, fault);
        QTemporaryDir dir;
        const QString downloads = dir.filePath(u"Downloads"_s);
        QVERIFY(QDir().mkpath(downloads));
        // 512 KiB is twice the room on the 256k file system mounted below, so the "full" case must
        // run out of space.
        const QByteArray large(512 * 1024, 'x');
        QString path = downloads + u"/勤務集計.csv"_s;

        // Declared outside the branch so that the mount lasts until the last check, and after dir
        // so that it is released before the folder is removed.
        std::unique_ptr<TmpfsMount> mount;
        if (fault == u"file") {
            // An empty file named sub stands where the path needs a folder.
            QFile blocker(downloads + u"/sub"_s);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            path = downloads + u"/sub/勤務集計.csv"_s;
        } else {
            mount = std::make_unique<TmpfsMount>(downloads, "256k");
            if (!mount->mounted())
                QSKIP("mounting a small file system needs root");
            // The earlier file has to be written before the file system turns read-only.
            QVERIFY(writeFileAtomically(path, "old\r\n").written);
            if (fault == u"readonly")
                QVERIFY(mount->setReadOnly(true));
        }

        const CsvWriteResult result = writeFileAtomically(path, large);
        QVERIFY(!result.written);
        // The path is reported on failure too, so a caller can name it in its message.
        QCOMPARE(result.path, path);
        QVERIFY(!result.error.isEmpty());
        if (fault == u"file") {
            QCOMPARE(entriesOf(downloads), QStringList{u"sub"_s});
            // The blocking file is still there and still empty; "(missing)" would mean it was
            // removed.
            QCOMPARE(contents(downloads + u"/sub"_s), QByteArray());
        } else {
            QCOMPARE(contents(path), QByteArray("old\r\n"));
            QCOMPARE(entriesOf(downloads), QStringList{u"勤務集計.csv"_s});
        }
    }
};

// No widgets are used, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(SummaryCsvTest)
#include "summarycsv_test.moc"
