/*
 * Runs the built converter as a child process and judges it from outside: by its exit code, its
 * standard error and the text read back from the PDF it wrote. One slot covers a successful
 * export, and a data-driven slot covers three kinds of failure. Both write into one temporary
 * folder that lives as long as the test object.
 */
#include "pdfreadback.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
namespace rb = pdfreadback;

// The command-line tool: the same export, no dialog, one line on stderr when it fails.
class Text2PdfTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;

    struct Run
    {
        int exitCode = -1;
        QString err;
    };
    Run run(const QStringList& args)
    {
        QProcess p;
        p.start(QStringLiteral(TEXT2PDF), args);
        // A program that could not be started also ends up here. The default exit code of -1 fails
        // the success test, and the empty error text fails the other one.
        if (!p.waitForFinished(120000))
            return {};
        return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
    }

private Q_SLOTS:
    void exportsUtf8Text()
    {
        const QString in = m_dir.filePath(u"作業日報.txt"_s);
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(u"出席しました。 2024年03月05日 09時00分00秒\n月日一二人大\n"_s.toUtf8());
        f.close();
        const QString out = m_dir.filePath(u"作業日報.pdf"_s);
        const Run r = run({in, out});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(rb::squeezed(rb::pdftotext(out)),
                 u"出席しました。 2024年03月05日 09時00分00秒 月日一二人大"_s);
    }

    void failsWithOneLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("start");
        const QString missing = m_dir.filePath(u"missing.txt"_s);
        QTest::newRow("missing input") << QStringList{missing, m_dir.filePath(u"x.pdf"_s)}
                                       << u"ostrelin-text2pdf: "_s + missing + u": "_s;
        // Only the path is built here. The test body creates "file" as an ordinary file, so
        // nothing can be opened beneath it.
        const QString blocked = m_dir.filePath(u"file/x.pdf"_s);
        QTest::newRow("output folder is a file")
            << QStringList{QStringLiteral(OSTRELIN_TEST_DATA "/japanese-log.txt"), blocked}
            << u"ostrelin-text2pdf: "_s + blocked + u": "_s;
        QTest::newRow("no arguments") << QStringList() << u"ostrelin-text2pdf: usage: "_s;
    }
    void failsWithOneLine()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, start);
        QFile file(m_dir.filePath(u"file"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const Run r = run(args);
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.err.startsWith(start), qPrintable(r.err));
        // One newline in total, and that one at the end, means exactly one complete line.
        QCOMPARE(r.err.count(u'\n'), 1);
        QVERIFY(r.err.endsWith(u'\n'));
    }
};

QTEST_GUILESS_MAIN(Text2PdfTest)
#include "text2pdf_test.moc"
