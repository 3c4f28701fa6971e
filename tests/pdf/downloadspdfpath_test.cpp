/*
 * Checks that downloadsPdfPath joins the user's downloads folder, the unchanged name and ".pdf",
 * both with a user-dirs file that names a folder and without one. Each test writes or removes that
 * file itself, so neither depends on the other having run.
 */
#include "pdf/downloadspdfpath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// QStandardPaths finds the downloads folder through $HOME and the XDG user-dirs file, so the
// test points both at a folder of its own.
class DownloadsPdfPathTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_home;
    QString userDirs() const { return m_home.filePath(u".config/user-dirs.dirs"_s); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", QFile::encodeName(m_home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(u".config"_s)));
        qunsetenv("XDG_DOWNLOAD_DIR");
        // QFile creates no folders, so .config must exist before a test can write the user-dirs
        // file into it.
        QVERIFY(QDir(m_home.path()).mkpath(u".config"_s));
    }

    void nameIsKeptAsGiven_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("daily report") << u"作業日報"_s;
        QTest::newRow("untitled notes") << u"名称未設定"_s;
        QTest::newRow("blanks are not trimmed") << u" 名称 未設定 "_s;
        // An empty name is not refused: the path then ends in "/ダウンロード/.pdf".
        QTest::newRow("empty name") << QString();
        // The part after the dot is not taken for a suffix to replace; the result is
        // report.final.pdf.
        QTest::newRow("dots stay") << u"report.final"_s;
    }
    void nameIsKeptAsGiven()
    {
        QFETCH(QString, name);
        QFile dirs(userDirs());
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/ダウンロード\"\n");
        // Closing flushes the line to disk before the function under test looks for it.
        dirs.close();
        QCOMPARE(downloadsPdfPath(name),
                 std::optional<QString>(m_home.path() + u"/ダウンロード/"_s + name + u".pdf"_s));
    }

    void defaultFolderWithoutUserDirs()
    {
        QFile::remove(userDirs());
        QCOMPARE(downloadsPdfPath(u"作業日報"_s),
                 std::optional<QString>(m_home.path() + u"/Downloads/作業日報.pdf"_s));
    }
};

QTEST_GUILESS_MAIN(DownloadsPdfPathTest)
#include "downloadspdfpath_test.moc"
