#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Run
{
    int exitCode = -1;
    QString output; // stdout and stderr together
};

Run run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return {-1, program + u" did not start: "_s + process.errorString()};
    process.waitForFinished(300000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QString packaging(const QString& name)
{
    return QStringLiteral(OSTRELIN_SOURCE_DIR) + u"/packaging/"_s + name;
}

// The value of `key` in the desktop entry's main group, untranslated.
QString desktopValue(const QString& path, const QString& key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (line.startsWith(key + u'='))
            return line.mid(key.size() + 1).trimmed();
    }
    return {};
}

} // namespace

// The files that make Ostrelin a desktop program pass the desktop's own validators, and an
// installation puts each where the desktop, the software centre and the Help menu look.
class PackagingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_prefix;

private Q_SLOTS:
    void initTestCase()
    {
        const Run install =
            run(QStringLiteral(CMAKE_COMMAND),
                {u"--install"_s, QStringLiteral(OSTRELIN_BINARY_DIR), u"--prefix"_s, m_prefix.path()});
        QVERIFY2(install.exitCode == 0, qPrintable(install.output));
    }

    void installationPutsEachFileInPlace_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << u"bin/ostrelin"_s;
        QTest::newRow("desktop entry") << u"share/applications/ostrelin.desktop"_s;
        QTest::newRow("icon") << u"share/icons/hicolor/scalable/apps/ostrelin.svg"_s;
        QTest::newRow("AppStream data") << u"share/metainfo/io.github.ostrelin.ostrelin.metainfo.xml"_s;
        QTest::newRow("manual") << u"share/doc/ostrelin/Ostrelin.pdf"_s;
    }
    void installationPutsEachFileInPlace()
    {
        QFETCH(QString, path);
        const QFileInfo file(m_prefix.filePath(path));
        QVERIFY2(file.isFile(), qPrintable(file.filePath()));
        QVERIFY(file.size() > 0);
        if (path.startsWith(u"bin/"))
            QVERIFY(file.isExecutable());
    }

    // The Help menu looks for the manual at <program>/../share/doc/ostrelin/Ostrelin.pdf.
    void installedManualIsTheBuiltOne()
    {
        QFile built(QStringLiteral(OSTRELIN_BINARY_DIR) + u"/docs/Ostrelin.pdf"_s);
        QFile installed(m_prefix.filePath(u"bin/../share/doc/ostrelin/Ostrelin.pdf"_s));
        QVERIFY(built.open(QIODevice::ReadOnly) && installed.open(QIODevice::ReadOnly));
        const QByteArray bytes = installed.readAll();
        QVERIFY(bytes.startsWith("%PDF-"));
        QCOMPARE(bytes, built.readAll());
    }

    void desktopEntryIsValid()
    {
        const Run check = run(u"desktop-file-validate"_s, {packaging(u"ostrelin.desktop"_s)});
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
        QVERIFY2(!check.output.contains(u"error"_s) && !check.output.contains(u"warning"_s),
                 qPrintable(check.output));
    }

    void metainfoIsValid()
    {
        const Run check = run(u"appstreamcli"_s, {u"validate"_s, u"--no-net"_s, u"--pedantic"_s,
                                                  packaging(u"io.github.ostrelin.ostrelin.metainfo.xml"_s)});
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    }

    // The software centre's view of the installation: the component, its launcher and its icon.
    void installedTreeIsValid()
    {
        const Run check =
            run(u"appstreamcli"_s, {u"validate-tree"_s, u"--no-net"_s, u"--pedantic"_s, m_prefix.path()});
        QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    }

    // The entry names what was installed: the window's desktop file name ("ostrelin"), the
    // program, and the icon, which must draw.
    void entryPointsAtTheInstalledFiles()
    {
        const QString entry = m_prefix.filePath(u"share/applications/ostrelin.desktop"_s);
        QCOMPARE(QFileInfo(entry).completeBaseName(), u"ostrelin"_s);
        QVERIFY(QFileInfo(m_prefix.filePath(u"bin/"_s + desktopValue(entry, u"Exec"_s))).isExecutable());
        QCOMPARE(desktopValue(entry, u"TryExec"_s), desktopValue(entry, u"Exec"_s));
        QCOMPARE(desktopValue(entry, u"Categories"_s), u"Office;Utility;"_s);

        const QString icon = m_prefix.filePath(u"share/icons/hicolor/scalable/apps/"_s +
                                               desktopValue(entry, u"Icon"_s) + u".svg"_s);
        const QImage drawn = QIcon(icon).pixmap(64, 64).toImage();
        QVERIFY2(!drawn.isNull(), qPrintable(icon));
        int opaque = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x)
                opaque += qAlpha(drawn.pixel(x, y)) > 200;
        }
        QVERIFY(opaque > 64 * 64 / 2);

        QFile metainfo(m_prefix.filePath(u"share/metainfo/io.github.ostrelin.ostrelin.metainfo.xml"_s));
        QVERIFY(metainfo.open(QIODevice::ReadOnly));
        const QString xml = QString::fromUtf8(metainfo.readAll());
        QVERIFY(xml.contains(u"<launchable type=\"desktop-id\">ostrelin.desktop</launchable>"_s));
        QVERIFY(xml.contains(u"<binary>ostrelin</binary>"_s));
        QVERIFY(xml.contains(u"<p xml:lang=\"ja\">"_s));
    }
};

QTEST_MAIN(PackagingTest)
#include "packaging_test.moc"
