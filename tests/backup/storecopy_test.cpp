// Copies of the running store: one moment of it, taken while its writer goes on writing, checked,
// private to the user, and never left half made, whatever fails.
#include "backup/storecopy.h"
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"

#include "support/filebytes_support.h"
#include "support/storefiles.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString line = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;

// What is in `folder` besides the named files.
QStringList othersIn(const QString& folder, const QStringList& expected)
{
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    for (const QString& name : expected)
        names.removeAll(name);
    return names;
}

// Shrinks the file system to what it holds now and half of the store's size more.
bool leaveRoomForHalfACopy(TmpfsMount& fs, const QString& folder, const QString& store)
{
    const qint64 used = usedBytes(folder);
    const qint64 size = storeBytes(store);
    return used > 0 && size > 0 && fs.resize(QByteArray::number((used + size / 2) / 1024) + "k");
}

} // namespace

class StoreCopyTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The copy is taken in one read transaction: a batch the writer commits while the copy is half
    // done is not in it, and the copy holds exactly the values flushed before it began.
    void copyHoldsTheFlushedValuesWhileTheWriterWrites()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        PrefStore store;
        StorePersistence persistence(store, path);
        persistence.start();
        // Large enough for several steps of the copy (12 MB of UTF-16).
        const QString log = line.repeated(150000);
        store.setText(Keys::ActivityLog, log);
        store.setText(Keys::NotesText, u"1"_s);
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());

        std::promise<void> halfDone;
        std::promise<void> written;
        std::future<void> wait = written.get_future();
        bool told = false;
        StoreCopy copy;
        std::atomic<bool> cancel{false};
        std::thread copier([&] {
            copy = copyStore(path, dir.path() + u"/copy.db"_s, cancel, [&](int percent) {
                if (!told && percent > 0 && percent < 100) {
                    told = true;
                    halfDone.set_value();
                    wait.wait();
                }
            });
            if (!told)
                halfDone.set_value();
        });
        halfDone.get_future().wait();
        QVERIFY(told);
        store.appendText(Keys::ActivityLog, u"コピーの途中で書いた行\n"_s);
        store.setText(Keys::NotesText, u"2"_s);
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());
        written.set_value();
        copier.join();

        QVERIFY2(copy.ok(), qPrintable(copy.detail));
        QCOMPARE(textIn(dir.path() + u"/copy.db"_s, Keys::ActivityLog), log);
        QCOMPARE(textIn(dir.path() + u"/copy.db"_s, Keys::NotesText), u"1"_s);
        // The store itself went on: it holds the line written during the copy.
        persistence.flush();
        QCOMPARE(textIn(path, Keys::NotesText), u"2"_s);
    }

    // A backup is one private file in rollback-journal mode: it can be moved, mailed or put on a
    // read-only medium and still be read.
    void copyIsOnePrivateFile()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        QVERIFY(writeStore(path, line, 1, u"p.10"_s));
        PrefStore store;
        StorePersistence persistence(store, path); // open, as while the program runs
        persistence.start();
        const QString target = dir.path() + u"/backup.db"_s;
        std::atomic<bool> cancel{false};
        const StoreCopy copy = copyStore(path, target, cancel);
        QVERIFY2(copy.ok(), qPrintable(copy.detail));
        QCOMPARE(modeOf(target), mode_t(0600));
        QCOMPARE(othersIn(dir.path(),
                          {u"backup.db"_s, u"ostrelin.db"_s, u"ostrelin.db-wal"_s, u"ostrelin.db-shm"_s}),
                 QStringList());
        const QByteArray header = bytesOf(target).first(20);
        QCOMPARE(int(header[18]), 1); // written in rollback mode, not write-ahead-log mode
        QCOMPARE(int(header[19]), 1);
        const StoreDatabase::Inspection found = StoreDatabase::inspect(target);
        QVERIFY(found.sound());
        QCOMPARE(found.values.integers.value(u"IntKeyToggle1"_s), 1);
        QCOMPARE(joinedChunks(found.values.texts.value(u"SioriField"_s)), u"p.10"_s);
    }

    // Whatever fails, nothing half made stays behind and a file already at the target is kept.
    void failedCopyLeavesNothingAndKeepsTheTarget_data()
    {
        QTest::addColumn<QString>("source"); // "store", "random", "missing"
        QTest::addColumn<QString>("target"); // a name in the folder, or in a missing folder
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<int>("outcome");
        QTest::newRow("source is no store")
            << u"random"_s << u"backup.db"_s << false << int(StoreCopy::Outcome::SourceFailed);
        QTest::newRow("no source at all")
            << u"missing"_s << u"backup.db"_s << false << int(StoreCopy::Outcome::SourceFailed);
        QTest::newRow("target folder missing")
            << u"store"_s << u"gone/backup.db"_s << false << int(StoreCopy::Outcome::WriteFailed);
        QTest::newRow("cancelled") << u"store"_s << u"backup.db"_s << true
                                   << int(StoreCopy::Outcome::Cancelled);
    }
    void failedCopyLeavesNothingAndKeepsTheTarget()
    {
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, cancelled);
        QFETCH(int, outcome);
        QTemporaryDir dir;
        const QString from = dir.path() + u"/ostrelin.db"_s;
        if (source == u"store")
            QVERIFY(writeStore(from, line.repeated(1000)));
        else if (source == u"random")
            QVERIFY(writeBytes(from, QByteArray("これは記録ではありません\n").repeated(300)));
        const QByteArray storeBefore = bytesOf(from);
        const QString to = dir.path() + u'/' + target;
        const QByteArray earlier("an earlier backup");
        if (!target.contains(u'/'))
            QVERIFY(writeBytes(to, earlier));

        std::atomic<bool> cancel{cancelled};
        const StoreCopy copy = copyStore(from, to, cancel);
        QCOMPARE(int(copy.outcome), outcome);
        if (!target.contains(u'/'))
            QCOMPARE(bytesOf(to), earlier);
        QCOMPARE(bytesOf(from), storeBefore);
        QStringList expected{QFileInfo(to).fileName()};
        if (source != u"missing")
            expected << u"ostrelin.db"_s;
        if (source == u"store") // the log's files of a store in write-ahead-log mode, as it is read
            expected << u"ostrelin.db-wal"_s << u"ostrelin.db-shm"_s;
        QCOMPARE(othersIn(dir.path(), expected).join(u' '), QString());
    }

    // A disk too full for the copy: the copy fails with SQLite's words, nothing of it stays, and
    // the store beside it is as it was and still takes writes.
    void fullDiskFailsTheCopyNotTheStore()
    {
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "64m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        const QString path = dir.path() + u"/ostrelin.db"_s;
        PrefStore store;
        StorePersistence persistence(store, path);
        persistence.start();
        const QString log = line.repeated(20000);
        store.setText(Keys::ActivityLog, log);
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());
        QVERIFY(leaveRoomForHalfACopy(fs, dir.path(), path));

        std::atomic<bool> cancel{false};
        const StoreCopy copy = copyStore(path, dir.path() + u"/backup.db"_s, cancel);
        QCOMPARE(int(copy.outcome), int(StoreCopy::Outcome::WriteFailed));
        QCOMPARE(copy.detail, u"ディスクがいっぱいです"_s);
        QCOMPARE(othersIn(dir.path(), {u"ostrelin.db"_s, u"ostrelin.db-wal"_s, u"ostrelin.db-shm"_s}),
                 QStringList());
        store.appendText(Keys::ActivityLog, u"退席しました。\n"_s);
        persistence.flush();
        QVERIFY(persistence.problem().isEmpty());
        QCOMPARE(textIn(path, Keys::ActivityLog), log + u"退席しました。\n"_s);
    }
};

QTEST_GUILESS_MAIN(StoreCopyTest)
#include "storecopy_test.moc"
