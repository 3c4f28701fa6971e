/*
 * Checks which runtime folder the program picks, with the data and temporary paths pointed into
 * one temporary tree so the user's own folders stay out of it. init() sets those two variables
 * before each test, and each test then sets or unsets XDG_RUNTIME_DIR itself, because the
 * environment is shared by the whole process.
 */
#include "app/singleinstance.h"
#include "base/apppaths.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString userName()
{
    const passwd* entry = getpwuid(geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(geteuid());
}

mode_t modeOf(const QString& path)
{
    struct stat st = {};
    // Gives 0 when stat fails, so a missing folder cannot compare equal to 0700.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 0;
}

} // namespace

class AppPathsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(u"data"_s)));
        qputenv("TMPDIR", QFile::encodeName(m_dir.filePath(u"tmp"_s)));
        QVERIFY(QDir(m_dir.path()).mkpath(u"tmp"_s));
    }

    void runtimeFolderIsTheDesktopsWhenThereIsOne()
    {
        const QString runtime = m_dir.filePath(u"run"_s);
        QVERIFY(QDir(m_dir.path()).mkpath(u"run"_s));
        // mkpath obeys the umask; Qt accepts a runtime folder only with exactly these permissions.
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        QCOMPARE(AppPaths::runtimeDir(), runtime + u"/ostrelin"_s);
    }

    // Without XDG_RUNTIME_DIR, and with the usual place in /tmp taken by something that is not
    // our private folder, the lock goes beside the store, never into a folder of /tmp.
    void runtimeFolderAvoidsATakenPlaceInTmp()
    {
        qunsetenv("XDG_RUNTIME_DIR");
        // A plain file stands where Qt's own fallback folder, named after the user, would go.
        QFile taken(m_dir.filePath(u"tmp/runtime-"_s + userName()));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        const QString runtime = AppPaths::runtimeDir();
        QCOMPARE(runtime, m_dir.filePath(u"data/ostrelin/ostrelin"_s));

        SingleInstance instance(runtime);
        QCOMPARE(modeOf(runtime), mode_t(0700));
        QVERIFY(instance.claim());
        QVERIFY(QFile::exists(runtime + u"/ostrelin.lock"_s));
    }

private:
    QTemporaryDir m_dir;
};

QTEST_GUILESS_MAIN(AppPathsTest)
#include "apppaths_test.moc"
