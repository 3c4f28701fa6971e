#include "base/apppaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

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

// The output of `gzip -dc`, as text.
QString gunzip(const QString& path)
{
    const Run gzip = run(u"gzip"_s, {u"-dc"_s, path});
    return gzip.exitCode == 0 ? gzip.output : QString();
}

// `path` with `prefix` written as `name`: "/tmp/x/ostrelin" as "$XDG_DATA_HOME/ostrelin".
QString spelled(const QString& path, const QString& prefix, const QString& name)
{
    return path.startsWith(prefix) ? name + path.mid(prefix.size()) : path;
}

// Sets environment variables for one scope and puts back what was there.
class ScopedEnvironment
{
public:
    ~ScopedEnvironment()
    {
        for (auto it = m_saved.cbegin(); it != m_saved.cend(); ++it) {
            if (it.value())
                qputenv(it.key().constData(), *it.value());
            else
                qunsetenv(it.key().constData());
        }
    }
    void set(const QByteArray& name, const QString& value)
    {
        save(name);
        qputenv(name.constData(), QFile::encodeName(value));
    }
    void unset(const QByteArray& name)
    {
        save(name);
        qunsetenv(name.constData());
    }

private:
    void save(const QByteArray& name)
    {
        if (!m_saved.contains(name))
            m_saved.insert(name, qEnvironmentVariableIsSet(name.constData())
                                     ? std::optional<QByteArray>(qgetenv(name.constData()))
                                     : std::nullopt);
    }
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
};

} // namespace

// The files that make Ostrelin a desktop program pass the desktop's own validators, and an
// installation puts each where the desktop, the software centre and the Help menu look.
class PackagingTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_prefix;
    QTemporaryDir m_packageDir;
    QString m_deb;      // the .deb that `make package` builds, built again by CPack here
    QString m_unpacked; // its files
    QString m_version;  // its Version field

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
        QTest::newRow("PDF viewer") << u"libexec/ostrelin/ostrelin-pdfviewer.so"_s;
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

    // The same CPack run as `make package`, into a folder of the test's own.
    void debianPackageBuilds()
    {
        const Run cpack = run(QStringLiteral(CPACK_COMMAND),
                              {u"--config"_s, QStringLiteral(OSTRELIN_BINARY_DIR) + u"/CPackConfig.cmake"_s,
                               u"-B"_s, m_packageDir.path()});
        QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.output));
        const QStringList debs = QDir(m_packageDir.path()).entryList({u"ostrelin_*.deb"_s}, QDir::Files);
        QCOMPARE(debs.size(), 1);
        m_deb = m_packageDir.filePath(debs.first());

        const Run version = run(u"dpkg-deb"_s, {u"-f"_s, m_deb, u"Version"_s});
        QVERIFY2(version.exitCode == 0, qPrintable(version.output));
        m_version = version.output.trimmed();
        QVERIFY(!m_version.isEmpty());

        m_unpacked = m_packageDir.filePath(u"unpacked"_s);
        const Run unpack = run(u"dpkg-deb"_s, {u"-x"_s, m_deb, m_unpacked});
        QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.output));
    }

    // Qt's platform plugins are loaded at run time, so no library dependency names them: the X11
    // one is needed for any window at all (on a Wayland desktop too, through XWayland), the Wayland
    // one is recommended.
    void packageNamesThePlatformPlugins_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("package");
        QTest::newRow("X11 plugin") << u"Depends"_s << u"qt6-qpa-plugins"_s;
        QTest::newRow("Wayland plugin") << u"Recommends"_s << u"qt6-wayland"_s;
    }
    void packageNamesThePlatformPlugins()
    {
        QVERIFY2(!m_deb.isEmpty(), "the package was not built");
        QFETCH(QString, field);
        QFETCH(QString, package);
        const Run value = run(u"dpkg-deb"_s, {u"-f"_s, m_deb, field});
        QVERIFY2(value.exitCode == 0, qPrintable(value.output));
        QStringList names;
        for (const QString& entry : value.output.split(u',', Qt::SkipEmptyParts))
            names << entry.trimmed().section(u' ', 0, 0);
        QVERIFY2(names.contains(package), qPrintable(field + u": "_s + value.output));
    }

    // Debian asks every package for a copyright file and a changelog in its doc folder, and a
    // manual page for each program; the Help menu asks for the manual.
    void packageCarriesItsDocuments_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("program") << u"usr/bin/ostrelin"_s;
        QTest::newRow("PDF viewer") << u"usr/libexec/ostrelin/ostrelin-pdfviewer.so"_s;
        QTest::newRow("copyright") << u"usr/share/doc/ostrelin/copyright"_s;
        QTest::newRow("changelog") << u"usr/share/doc/ostrelin/changelog.gz"_s;
        QTest::newRow("manual") << u"usr/share/doc/ostrelin/Ostrelin.pdf"_s;
        QTest::newRow("manual page") << u"usr/share/man/man1/ostrelin.1.gz"_s;
    }
    void packageCarriesItsDocuments()
    {
        QVERIFY2(!m_unpacked.isEmpty(), "the package was not built");
        QFETCH(QString, path);
        const QFileInfo file(m_unpacked + u'/' + path);
        QVERIFY2(file.isFile() && file.size() > 0, qPrintable(file.filePath()));
    }

    // The newest changelog entry is the release the package carries.
    void changelogStartsWithThePackagedVersion()
    {
        QVERIFY2(!m_unpacked.isEmpty(), "the package was not built");
        const QString changelog = gunzip(m_unpacked + u"/usr/share/doc/ostrelin/changelog.gz"_s);
        const QString first = changelog.section(u'\n', 0, 0);
        QVERIFY2(first.startsWith(u"ostrelin ("_s + m_version + u") "_s), qPrintable(first));
    }

    // The manual page tells where the program keeps its store and its lock: the folders the
    // program itself computes, so a moved file cannot leave the page behind. Every installed file
    // the page names is in the package.
    void manualPageNamesTheProgramsFiles()
    {
        QVERIFY2(!m_unpacked.isEmpty(), "the package was not built");
        const QString page =
            gunzip(m_unpacked + u"/usr/share/man/man1/ostrelin.1.gz"_s).replace(u"\\-"_s, u"-"_s);
        QVERIFY(page.contains(u".TH OSTRELIN 1 "_s));
        QVERIFY2(page.contains(u"Ostrelin "_s + m_version), "the page names another version");

        QTemporaryDir home;
        QTemporaryDir runtime;
        ScopedEnvironment environment;
        QStringList storePaths;
        environment.set("HOME", home.path());
        environment.unset("XDG_DATA_HOME");
        storePaths << spelled(AppPaths::storeFile(AppPaths::dataDir()), home.path(), u"~"_s);
        const QString dataHome = home.filePath(u"data"_s);
        environment.set("XDG_DATA_HOME", dataHome);
        storePaths << spelled(AppPaths::storeFile(AppPaths::dataDir()), dataHome, u"$XDG_DATA_HOME"_s);
        environment.set("XDG_RUNTIME_DIR", runtime.path());
        storePaths << spelled(AppPaths::runtimeDir(), runtime.path(), u"$XDG_RUNTIME_DIR"_s);
        for (const QString& path : storePaths) {
            QVERIFY2(path.startsWith(u'~') || path.startsWith(u'$'), qPrintable(path));
            QVERIFY2(page.contains(path), qPrintable(u"the page does not name "_s + path));
        }

        const QRegularExpression installed(u"/usr/[^\\s]+[^\\s.,;)]"_s);
        int named = 0;
        for (auto match = installed.globalMatch(page); match.hasNext(); ++named) {
            const QString path = match.next().captured();
            QVERIFY2(QFileInfo::exists(m_unpacked + path), qPrintable(path + u" is not in the package"_s));
        }
        QVERIFY(named > 0);
    }

    // Debian's own checker finds no error and no warning; informational tags are left, and
    // packaging/CMakeLists.txt says why.
    void lintianAcceptsThePackage()
    {
        QVERIFY2(!m_deb.isEmpty(), "the package was not built");
        QStringList arguments = {u"--fail-on"_s, u"error,warning"_s, u"--display-info"_s, m_deb};
        // Newer lintian refuses to run as root (as CI does) unless told.
        if (run(u"lintian"_s, {u"--help"_s}).output.contains(u"--allow-root"_s))
            arguments.prepend(u"--allow-root"_s);
        const Run lintian = run(u"lintian"_s, arguments);
        qInfo().noquote() << lintian.output;
        const QRegularExpression errorOrWarning(u"^[EW]: .*$"_s, QRegularExpression::MultilineOption);
        const QRegularExpressionMatch found = errorOrWarning.match(lintian.output);
        QVERIFY2(!found.hasMatch(), qPrintable(found.captured()));
        QVERIFY2(lintian.exitCode == 0, qPrintable(lintian.output));
    }
};

QTEST_MAIN(PackagingTest)
#include "packaging_test.moc"
