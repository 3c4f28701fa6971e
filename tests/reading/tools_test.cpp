#include <QProcess>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class ToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printsOrRefuses_data();
    void printsOrRefuses();
};

void ToolsTest::printsOrRefuses_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QString textcat = QStringLiteral(TEXTCAT_PATH);
    const QString rtfcat = QStringLiteral(RTFCAT_PATH);
    QTest::newRow("textcat prints shift_jis as utf-8")
        << textcat << u"iso2022jp.txt"_s << 0
        << u"吾輩は猫である。名前はまだ無い。\nどこで生れたかとんと見当がつかぬ。\n"
           u"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n"_s
        << QString();
    QTest::newRow("textcat refuses a binary file")
        << textcat << u"binary.txt"_s << 1 << QString()
        << u"binary.txt: テキストファイルではありません（バイナリデータを含んでいます）\n"_s;
    QTest::newRow("rtfcat prints paragraphs and line breaks as lines")
        << rtfcat << u"table.rtf"_s << 0 << u"Before\nA1\tB1\nA2\tB2\nAfter\n"_s << QString();
    QTest::newRow("rtfcat refuses a truncated document")
        << rtfcat << u"truncated.rtf"_s << 1 << QString() << u"truncated.rtf: RTF が途中で終わっています\n"_s;
}

void ToolsTest::printsOrRefuses()
{
    QFETCH(QString, tool);
    QFETCH(QString, file);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    QProcess p;
    p.setWorkingDirectory(QStringLiteral(OSTRELIN_TEST_DATA));
    p.start(tool, {file});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), out);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
}

QTEST_GUILESS_MAIN(ToolsTest)
#include "tools_test.moc"
