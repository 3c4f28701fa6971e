/*
 * Checks which folders syncedFolderAbove() takes for a sync engine's, and which engine it names.
 * marks_data() fills a table of marks and places, and marks() runs once for each row, building a
 * fresh temporary tree, putting the one mark in it and asking about the store folder. No state
 * passes from row to row.
 */
#include "sync/syncedfolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The engine column and its QFETCH carry the enum by its meta-type.
Q_DECLARE_METATYPE(SyncEngine)

class SyncedFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A store folder two levels below each engine's mark is found to lie in that engine's folder;
    // a folder with none above it, or a mark only in a sibling or below, is not.
    void marks_data()
    {
        QTest::addColumn<QString>("mark");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("where"); // relative to the store folder's grandparent
        QTest::addColumn<bool>("found");
        // Compared only where found is true; in the other rows the value is a filler.
        QTest::addColumn<SyncEngine>("engine");
        QTest::newRow("Syncthing's marker folder")
            << u".stfolder"_s << true << u"."_s << true << SyncEngine::Syncthing;
        QTest::newRow("Syncthing's versions")
            << u".stversions"_s << true << u"."_s << true << SyncEngine::Syncthing;
        QTest::newRow("a Nextcloud journal")
            << u"._sync_0a1b2c3d4e5f.db"_s << false << u"."_s << true << SyncEngine::Nextcloud;
        // Without the underscore of the row above, yet the same engine value is expected.
        QTest::newRow("an ownCloud journal")
            << u".sync_0a1b2c3d4e5f.db"_s << false << u"."_s << true << SyncEngine::Nextcloud;
        QTest::newRow("a Nextcloud log")
            << u".nextcloudsync.log"_s << false << u"."_s << true << SyncEngine::Nextcloud;
        QTest::newRow("Dropbox's cache")
            << u".dropbox.cache"_s << true << u"."_s << true << SyncEngine::Dropbox;
        QTest::newRow("Dropbox's mark") << u".dropbox"_s << false << u"."_s << true << SyncEngine::Dropbox;
        // The search has to begin at the store folder, not at its parent.
        QTest::newRow("in the store folder itself")
            << u".stfolder"_s << true << u"share/ostrelin"_s << true << SyncEngine::Syncthing;
        QTest::newRow("a mark in a sibling folder")
            << u".stfolder"_s << true << u"Sync"_s << false << SyncEngine::Syncthing;
        QTest::newRow("a name that only looks alike")
            << u"stfolder"_s << true << u"."_s << false << SyncEngine::Syncthing;
    }

    void marks()
    {
        QFETCH(QString, mark);
        QFETCH(bool, isFolder);
        QFETCH(QString, where);
        QFETCH(bool, found);
        QFETCH(SyncEngine, engine);
        QTemporaryDir root;
        const QString store = root.filePath(u"home/share/ostrelin"_s);
        QVERIFY(QDir().mkpath(store));
        QVERIFY(QDir().mkpath(root.filePath(u"home/Sync"_s)));
        // "." gives home/. and "Sync" gives home/Sync, beside the path up from the store.
        const QString at = QDir(root.filePath(u"home"_s)).filePath(where);
        if (isFolder) {
            QVERIFY(QDir().mkpath(at + u'/' + mark));
        } else {
            // Left empty: the name alone has to be enough.
            QFile file(at + u'/' + mark);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const std::optional<SyncedFolder> synced = syncedFolderAbove(store);
        QCOMPARE(synced.has_value(), found);
        // The comparison above leaves the test on a mismatch, so synced holds a value here.
        if (found) {
            QCOMPARE(synced->engine, engine);
            QCOMPARE(synced->mark, mark);
            // Canonical paths, since "home/." and "home" differ as strings.
            QCOMPARE(QDir(synced->folder).canonicalPath(), QDir(at).canonicalPath());
        }
    }
};

QTEST_APPLESS_MAIN(SyncedFolderTest)
#include "syncedfolder_test.moc"
