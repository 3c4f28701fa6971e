/*
 * Runs the command line programs textcat and rtfcat as child processes and compares exit code,
 * standard output and standard error with what is expected. A readable file must give its text in
 * UTF-8 and exit code 0; a refused one gives 1, a message that starts with the file name, and no
 * output. The first test runs on small fixture files. The second writes files of over a megabyte
 * to a temporary folder and runs textcat alone on them.
 */
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

class ToolsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void printsOrRefuses_data();
    void printsOrRefuses();
    void refusesWithoutPrinting_data();
    void refusesWithoutPrinting();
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
    // The CRLF line ends must pass through unchanged, which also needs the program's output to be
    // free of newline translation.
    QTest::newRow("textcat prints cp932 with CRLF as utf-8")
        << textcat << u"sjis.txt"_s << 0
        << u"吾輩は猫である。名前はまだ無い。\r\nどこで生れたかとんと見当がつかぬ。\r\n"
           u"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\r\n"
           u"①②③ ～ ∥ － ￢ ㈱ № 髙 﨑 ｶﾀｶﾅ\r\n"_s
        << QString();
    QTest::newRow("textcat prints euc-jp as utf-8")
        << textcat << u"eucjp.txt"_s << 0
        << u"吾輩は猫である。名前はまだ無い。\nどこで生れたかとんと見当がつかぬ。\n"
           u"何でも薄暗いじめじめした所でニャーニャー泣いていた事だけは記憶している。\n"_s
        << QString();
    QTest::newRow("textcat refuses bytes valid in no candidate")
        << textcat << u"undecodable.txt"_s << 1 << QString()
        << u"undecodable.txt: 文字コードを判別できません\n"_s;
    QTest::newRow("textcat refuses a binary file")
        << textcat << u"binary.txt"_s << 1 << QString()
        << u"binary.txt: テキストファイルではありません（PNG 画像です）\n"_s;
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
    // The bare name, resolved in the working directory, is what the messages repeat, so the
    // expected text holds wherever the data folder lies.
    p.start(tool, {file});
    // Also false when the program couldn't be started or is still running after Qt's default 30
    // seconds.
    QVERIFY(p.waitForFinished());
    // Checked first because the exit code means nothing after a crash.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    QCOMPARE(QString::fromUtf8(p.readAllStandardOutput()), out);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
}

void ToolsTest::refusesWithoutPrinting_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("err");

    // A line takes 85 bytes in CP932, so 20000 of them make 1700000 bytes, and the fault lies
    // beyond the first megabyte.
    const QString text =
        u"1234567 本日の作業　ﾃｽﾄ結果を確認し、レビュー依頼を出しました。 The quick brown fox.\n"_s;
    const QByteArray sjis = QStringEncoder("cp932").encode(text.repeated(20000));
    const QByteArray eucJp = QStringEncoder("EUC-JP").encode(text.repeated(20000));
    const QByteArray utf8 = text.repeated(20000).toUtf8();
    QTest::newRow("shift_jis cut inside its last character")
        << sjis + "\x82" << u"late.txt: 文字コードを判別できません\n"_s;
    // 0xFF occurs in no EUC-JP character.
    QTest::newRow("euc-jp with a stray byte at the end")
        << eucJp + "\xff" << u"late.txt: 文字コードを判別できません\n"_s;
    QTest::newRow("shift_jis with a control byte at the end")
        << sjis + "\x01" << u"late.txt: テキストファイルではありません（バイナリデータを含んでいます）\n"_s;
    QTest::newRow("utf-8 with a control byte at the end")
        << utf8 + "\x01" << u"late.txt: テキストファイルではありません（バイナリデータを含んでいます）\n"_s;
}

// A file of megabytes whose fault is at its very end: the text is converted piece by piece, and
// not one piece may be printed before the whole file is known to be good.
void ToolsTest::refusesWithoutPrinting()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, err);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(u"late.txt"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // A short write would lose the fault at the end and leave a good file.
    QCOMPARE(file.write(bytes), bytes.size());
    // Flushes the buffer, so the child process sees the whole file.
    file.close();

    QProcess p;
    p.setWorkingDirectory(dir.path());
    p.start(QStringLiteral(TEXTCAT_PATH), {u"late.txt"_s});
    QVERIFY(p.waitForFinished());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), err);
}

// Creates a QCoreApplication for QProcess to work with, but needs no display.
QTEST_GUILESS_MAIN(ToolsTest)
#include "tools_test.moc"
