// A data folder inside a folder that a sync program carries (base/syncedfolder.h): which program's
// marker is found, where, how far up the look goes, links, and the panel's line, told once for
// each synced folder and remembered as this computer's value.
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/syncedfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// Makes `relative` under `root`: a folder when it ends in '/', else an empty file.
bool make(const QString& root, const QString& relative)
{
    const QString path = root + u'/' + relative;
    if (relative.endsWith(u'/'))
        return QDir().mkpath(path);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly);
}

// The temporary folder as the system names it, links resolved: where markers are found.
QString realRoot(const QTemporaryDir& dir)
{
    return QFileInfo(dir.path()).canonicalFilePath();
}

QString describe(const std::optional<SyncedFolder>& found, const QString& root)
{
    if (!found)
        return u"nothing"_s;
    return found->engineName() + u" at "_s + QDir(root).relativeFilePath(found->folder) + u" ("_s +
           found->marker + u')';
}

} // namespace

class SyncedFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The data folder is home/.local/share/ostrelin unless a row says otherwise; the home folder
    // is "home". Each row makes its markers, then asks where the data folder lies.
    void findsTheSyncedFolder_data()
    {
        QTest::addColumn<QStringList>("made");
        QTest::addColumn<QString>("dataDir");
        QTest::addColumn<QString>("expected");
        const QString data = u"home/.local/share/ostrelin"_s;
        QTest::newRow("no marker anywhere") << QStringList{u"home/Documents/"_s} << data << u"nothing"_s;
        QTest::newRow("Syncthing marker in the data folder itself")
            << QStringList{data + u"/.stfolder/"_s} << data
            << u"Syncthing at home/.local/share/ostrelin (.stfolder)"_s;
        QTest::newRow("the whole home folder shared by Syncthing")
            << QStringList{u"home/.stfolder/"_s} << data << u"Syncthing at home (.stfolder)"_s;
        QTest::newRow("an older Syncthing's marker file")
            << QStringList{u"home/.local/.stfolder"_s} << data << u"Syncthing at home/.local (.stfolder)"_s;
        QTest::newRow("Syncthing's old versions folder alone")
            << QStringList{u"home/.local/share/.stversions/"_s} << data
            << u"Syncthing at home/.local/share (.stversions)"_s;
        QTest::newRow("Nextcloud's journal database")
            << QStringList{u"home/Nextcloud/.sync_3f2a9c1b7d.db"_s} << u"home/Nextcloud/diary/ostrelin"_s
            << u"Nextcloud/ownCloud at home/Nextcloud (.sync_3f2a9c1b7d.db)"_s;
        QTest::newRow("an older client's journal database")
            << QStringList{u"home/ownCloud/._sync_ab12.db"_s} << u"home/ownCloud/ostrelin"_s
            << u"Nextcloud/ownCloud at home/ownCloud (._sync_ab12.db)"_s;
        QTest::newRow("ownCloud's log")
            << QStringList{u"home/ownCloud/.owncloudsync.log"_s} << u"home/ownCloud/ostrelin"_s
            << u"Nextcloud/ownCloud at home/ownCloud (.owncloudsync.log)"_s;
        QTest::newRow("Dropbox's marker file")
            << QStringList{u"home/Dropbox/.dropbox"_s} << u"home/Dropbox/Apps/ostrelin"_s
            << u"Dropbox at home/Dropbox (.dropbox)"_s;
        QTest::newRow("Dropbox's cache folder")
            << QStringList{u"home/Dropbox/.dropbox.cache/"_s} << u"home/Dropbox/ostrelin"_s
            << u"Dropbox at home/Dropbox (.dropbox.cache)"_s;
        QTest::newRow("Dropbox's own settings folder in the home folder marks nothing")
            << QStringList{u"home/.dropbox/"_s, u"home/Dropbox/.dropbox"_s} << data << u"nothing"_s;
        QTest::newRow("the innermost of two synced folders")
            << QStringList{u"home/Dropbox/.dropbox"_s, u"home/Dropbox/sync/.stfolder/"_s}
            << u"home/Dropbox/sync/ostrelin"_s << u"Syncthing at home/Dropbox/sync (.stfolder)"_s;
        QTest::newRow("names that only look like markers")
            << QStringList{u"home/stfolder/"_s,         u"home/.stfolder.bak/"_s, u"home/.sync_x.db-wal"_s,
                           u"home/.sync_.dbx"_s,        u"home/.stversions"_s,    u"home/.dropbox.cache"_s,
                           u"home/.local/.STFOLDER/"_s, u"home/.local/.Dropbox"_s}
            << data << u"nothing"_s;
        QTest::newRow("a marker above the home folder is not looked at")
            << QStringList{u".stfolder/"_s, u"home/Documents/"_s} << data << u"nothing"_s;
        QTest::newRow("outside the home folder the look goes up to the root")
            << QStringList{u".stfolder/"_s, u"home/Documents/"_s} << u"elsewhere/ostrelin"_s
            << u"Syncthing at . (.stfolder)"_s;
    }
    void findsTheSyncedFolder()
    {
        QFETCH(QStringList, made);
        QFETCH(QString, dataDir);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString root = realRoot(dir);
        for (const QString& path : made)
            QVERIFY2(make(root, path), qPrintable(path));
        QVERIFY(QDir().mkpath(root + u'/' + dataDir));
        const std::optional<SyncedFolder> found =
            SyncedFolder::containing(root + u'/' + dataDir, root + u"/home"_s);
        QCOMPARE(describe(found, root), expected);
    }

    // It is where the files really are that a sync program carries: a data folder reached
    // through a link into a synced folder lies in it, and a link inside a synced folder that
    // leads out of it does not make the folder it leads to synced. A data folder not made yet
    // lies where it will be made.
    void followsLinksAndFoldersNotMadeYet()
    {
        QTemporaryDir dir;
        const QString root = realRoot(dir);
        const QString home = root + u"/home"_s;
        QVERIFY(make(home, u"Sync/.stfolder/"_s));
        QVERIFY(make(home, u"Sync/diary/"_s));
        QVERIFY(make(home, u"private/diary/"_s));
        QVERIFY(make(home, u".local/share/"_s));
        QVERIFY(QFile::link(home + u"/Sync/diary"_s, home + u"/.local/share/ostrelin"_s));
        QVERIFY(QFile::link(home + u"/private/diary"_s, home + u"/Sync/outside"_s));

        const std::optional<SyncedFolder> linkedIn =
            SyncedFolder::containing(home + u"/.local/share/ostrelin"_s, home);
        QCOMPARE(describe(linkedIn, home), u"Syncthing at Sync (.stfolder)"_s);
        QCOMPARE(describe(SyncedFolder::containing(home + u"/Sync/outside"_s, home), home), u"nothing"_s);
        QCOMPARE(describe(SyncedFolder::containing(home + u"/Sync/not/made/yet"_s, home), home),
                 u"Syncthing at Sync (.stfolder)"_s);
        QCOMPARE(describe(SyncedFolder::containing(home + u"/.local/share/ostrelin/not-made"_s, home), home),
                 u"Syncthing at Sync (.stfolder)"_s);
        // A home folder reached through a link of its own still bounds the look.
        QVERIFY(QFile::link(home, root + u"/home-link"_s));
        QVERIFY(make(root, u".stfolder/"_s));
        QCOMPARE(describe(SyncedFolder::containing(home + u"/private/diary"_s, root + u"/home-link"_s), home),
                 u"nothing"_s);
    }

    // The panel's line names the data folder, the program and the synced folder, and says why and
    // what to do; it is told once for each synced folder, which the store keeps as this
    // computer's value, and again for a synced folder not told of before.
    void warnsOncePerSyncedFolder()
    {
        QTemporaryDir dir;
        const QString home = realRoot(dir) + u"/home"_s;
        QVERIFY(make(home, u"Sync/.stfolder/"_s));
        QVERIFY(make(home, u"Dropbox/.dropbox"_s));
        QVERIFY(make(home, u"private/"_s));
        const QString inSync = home + u"/Sync/ostrelin"_s;
        const QString inDropbox = home + u"/Dropbox/ostrelin"_s;
        PrefStore store;

        QCOMPARE(SyncedFolder::warnOnce(store, home + u"/private/ostrelin"_s, home), QString());
        QCOMPARE(store.text(Keys::SyncedFoldersWarned), QString());

        QCOMPARE(
            SyncedFolder::warnOnce(store, inSync, home),
            u"データフォルダ（"_s + inSync + u"）が同期フォルダ（Syncthing: "_s + home +
                u"/Sync）の中にあります。同期ソフトが記録ファイルを別のコンピューターに複製すると、"
                u"コンピューターごとに書き換えられて二つのファイルに分かれ、片方で書いた記録が見えなくなる"
                u"おそれがあります。データフォルダを同期フォルダの外に移すか、同期の対象から外してください。"_s);
        QCOMPARE(store.text(Keys::SyncedFoldersWarned), QString(home + u"/Sync"_s));
        QCOMPARE(Keys::scope(Keys::SyncedFoldersWarned.name), KeyScope::ThisComputer);
        QCOMPARE(SyncedFolder::warnOnce(store, inSync, home), QString());
        QCOMPARE(SyncedFolder::warnOnce(store, inSync + u"/deeper"_s, home), QString());

        QVERIFY(SyncedFolder::warnOnce(store, inDropbox, home)
                    .contains(u"（Dropbox: "_s + home + u"/Dropbox）"_s));
        QCOMPARE(store.text(Keys::SyncedFoldersWarned), QString(home + u"/Sync\n"_s + home + u"/Dropbox"_s));
        QCOMPARE(SyncedFolder::warnOnce(store, inDropbox, home), QString());
        QCOMPARE(SyncedFolder::warnOnce(store, inSync, home), QString());
    }
};

QTEST_APPLESS_MAIN(SyncedFolderTest)
#include "syncedfolder_test.moc"
