// The reason the user reads when the store cannot be written: from SQLite's extended result code,
// the system's errno that SQLite kept and, where SQLite says the same for several causes, the
// folder. Then the same through the store itself, on real disks.
#include "base/storefailure.h"

#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"

#include "support/tmpfsmount.h"
#include "support/unprivilegedchild.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <cerrno>

using namespace Qt::Literals::StringLiterals;

Q_DECLARE_METATYPE(StoreFailure::Folder)

namespace {

using Folder = StoreFailure::Folder;

// Fills the disk under `folder` to its last byte.
bool fillDisk(const QString& folder)
{
    QFile filler(folder + u"/filler"_s);
    if (!filler.open(QIODevice::WriteOnly))
        return false;
    const QByteArray block(64 * 1024, '\0');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    // The last partial block: byte by byte until the disk takes no more.
    while (filler.write("x", 1) == 1 && filler.flush()) {
    }
    return true;
}

} // namespace

class StoreFailureTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reason_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("systemErrno");
        QTest::addColumn<Folder>("folder");
        QTest::addColumn<QString>("reason");
        const QString full = u"ディスクがいっぱいです"_s;
        const QString readOnlyDisk = u"ディスクが読み取り専用です"_s;
        const QString noRight = u"書き込む権限がありません"_s;
        const QString ioError = u"ディスクの読み書きでエラーが起きました"_s;

        QTest::newRow("disk full") << SQLITE_FULL << 0 << Folder::NotLooked << full;
        QTest::newRow("disk full as the log's index grows")
            << SQLITE_IOERR_SHMSIZE << ENOSPC << Folder::NotLooked << full;
        QTest::newRow("disk full as a file is made") << SQLITE_CANTOPEN << ENOSPC << Folder::Writable << full;
        QTest::newRow("quota") << SQLITE_IOERR_WRITE << EDQUOT << Folder::NotLooked
                               << u"ディスクの使用量が割り当ての上限に達しています"_s;
        QTest::newRow("disk turned read-only")
            << SQLITE_IOERR_WRITE << EROFS << Folder::NotLooked << readOnlyDisk;
        QTest::newRow("log on a read-only disk")
            << SQLITE_CANTOPEN << ENOENT << Folder::ReadOnlyDisk << readOnlyDisk;
        QTest::newRow("opened for reading on a read-only disk")
            << SQLITE_READONLY << 0 << Folder::ReadOnlyDisk << readOnlyDisk;
        QTest::newRow("permission denied") << SQLITE_CANTOPEN << EACCES << Folder::NotWritable << noRight;
        QTest::newRow("operation not permitted")
            << SQLITE_IOERR_WRITE << EPERM << Folder::NotLooked << noRight;
        QTest::newRow("new file in a folder the user may not write")
            << SQLITE_CANTOPEN << ENOENT << Folder::NotWritable << noRight;
        QTest::newRow("log in a folder the user may not write")
            << SQLITE_READONLY_DIRECTORY << 0 << Folder::NotWritable << noRight;
        QTest::newRow("access denied by SQLite") << SQLITE_PERM << 0 << Folder::NotLooked << noRight;
        QTest::newRow("read-only file")
            << SQLITE_READONLY << 0 << Folder::Writable << u"ファイルが読み取り専用になっています"_s;
        QTest::newRow("I/O error") << SQLITE_IOERR_READ << EIO << Folder::NotLooked << ioError;
        QTest::newRow("I/O error without errno") << SQLITE_IOERR_FSYNC << 0 << Folder::NotLooked << ioError;
        QTest::newRow("I/O error with another errno")
            << SQLITE_IOERR_WRITE << EBADF << Folder::NotLooked << ioError;
        QTest::newRow("file moved or deleted")
            << SQLITE_READONLY_DBMOVED << 0 << Folder::Writable << u"ファイルが移動されたか削除されました"_s;
        QTest::newRow("folder gone") << SQLITE_CANTOPEN << ENOENT << Folder::Missing
                                     << u"フォルダが見つかりません"_s;
        QTest::newRow("open failed, folder fine")
            << SQLITE_CANTOPEN << ENOENT << Folder::Writable << u"記録ファイルを開けません"_s;
        QTest::newRow("too many open files")
            << SQLITE_CANTOPEN << EMFILE << Folder::Writable << u"同時に開いているファイルが多すぎます"_s;
        const QString busy = u"ほかのプログラムが記録ファイルを使用中です"_s;
        QTest::newRow("locked") << SQLITE_BUSY << 0 << Folder::NotLooked << busy;
        QTest::newRow("locked by this process") << SQLITE_LOCKED << 0 << Folder::NotLooked << busy;
        // An errno left from an earlier failure says nothing of this one.
        QTest::newRow("locked after a full disk") << SQLITE_BUSY << ENOSPC << Folder::NotLooked << busy;
        const QString damaged = u"記録ファイルが壊れています"_s;
        QTest::newRow("damaged") << SQLITE_CORRUPT << 0 << Folder::NotLooked << damaged;
        QTest::newRow("not a database") << SQLITE_NOTADB << 0 << Folder::NotLooked << damaged;
        QTest::newRow("out of memory in I/O")
            << SQLITE_IOERR_NOMEM << ENOMEM << Folder::NotLooked << u"メモリが足りません"_s;
        QTest::newRow("out of memory") << SQLITE_NOMEM << 0 << Folder::NotLooked << u"メモリが足りません"_s;
        // A cause the program does not expect keeps SQLite's words, after a Japanese phrase.
        QTest::newRow("too big") << SQLITE_TOOBIG << 0 << Folder::NotLooked
                                 << u"予期しないエラーが起きました: string or blob too big"_s;
    }
    void reason()
    {
        QFETCH(int, code);
        QFETCH(int, systemErrno);
        QFETCH(Folder, folder);
        QFETCH(QString, reason);
        StoreFailure failure;
        failure.code = code;
        failure.systemErrno = systemErrno;
        failure.message = QString::fromUtf8(sqlite3_errstr(code));
        failure.folder = folder;
        QCOMPARE(storeFailureReason(failure), reason);
    }

    // An errno of a call the program makes itself (a folder, a rescue file): the same words as
    // SQLite's failures for the same causes, the folder's own where there is one, else the
    // system's.
    void systemReason_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << ENOSPC << u"ディスクがいっぱいです"_s;
        QTest::newRow("quota") << EDQUOT << u"ディスクの使用量が割り当ての上限に達しています"_s;
        QTest::newRow("read-only disk") << EROFS << u"ディスクが読み取り専用です"_s;
        QTest::newRow("permission denied") << EACCES << u"書き込む権限がありません"_s;
        QTest::newRow("operation not permitted") << EPERM << u"書き込む権限がありません"_s;
        QTest::newRow("I/O error") << EIO << u"ディスクの読み書きでエラーが起きました"_s;
        QTest::newRow("folder gone") << ENOENT << u"フォルダが見つかりません"_s;
        QTest::newRow("a file where a folder should be") << ENOTDIR << u"フォルダではありません"_s;
        QTest::newRow("a link where a folder should be") << ELOOP << u"フォルダではありません"_s;
        QTest::newRow("too many open files") << EMFILE << u"同時に開いているファイルが多すぎます"_s;
        QTest::newRow("no memory") << ENOMEM << u"メモリが足りません"_s;
        QTest::newRow("anything else: the system's words") << EXDEV << u"Invalid cross-device link"_s;
    }
    void systemReason()
    {
        QFETCH(int, error);
        QFETCH(QString, reason);
        QCOMPARE(systemFailureReason(error), reason);
    }

    // A Qt file's errorString() is the system's text (English here); its known causes reach the
    // user in Japanese, as the errno would, and a text of Qt's own goes through as it is.
    void systemTextReason_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("reason");
        QTest::newRow("disk full") << u"No space left on device"_s << u"ディスクがいっぱいです"_s;
        QTest::newRow("permission denied") << u"Permission denied"_s << u"書き込む権限がありません"_s;
        QTest::newRow("read-only disk") << u"Read-only file system"_s << u"ディスクが読み取り専用です"_s;
        QTest::newRow("in a longer text")
            << u"Error while renaming: Permission denied"_s << u"書き込む権限がありません"_s;
        QTest::newRow("Qt's own words") << u"Unknown error"_s << u"Unknown error"_s;
    }
    void systemTextReason()
    {
        QFETCH(QString, text);
        QFETCH(QString, reason);
        QCOMPARE(::systemTextReason(text), reason);
    }

    void readReason_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<QString>("reason");
        QTest::newRow("permission denied") << EACCES << u"読む権限がありません"_s;
        QTest::newRow("gone") << ENOENT << u"見つかりません"_s;
        QTest::newRow("not a folder") << ENOTDIR << u"フォルダではありません"_s;
        QTest::newRow("I/O error") << EIO << u"ディスクの読み書きでエラーが起きました"_s;
    }
    void readReason()
    {
        QFETCH(int, error);
        QFETCH(QString, reason);
        QCOMPARE(readFailureReason(error), reason);
    }

    // The disk fills while the program runs: the batch fails and the user reads why.
    void diskFillsWhileWriting()
    {
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "3m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        const QString path = dir.path() + u"/ostrelin.db"_s;
        PrefStore store;
        StorePersistence persistence(store, path);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Created);
        store.setText(Keys::ActivityLog, u"出席しました。 2024年03月05日 09時00分00秒\n"_s);
        persistence.flush();
        QCOMPARE(persistence.problem(), QString());
        QVERIFY(fillDisk(dir.path()));

        QSignalSpy problems(&persistence, &StorePersistence::problemChanged);
        store.appendText(Keys::ActivityLog, u"書いた日誌の一行。\n"_s.repeated(20000));
        QVERIFY(problems.wait(10000));
        QCOMPARE(problems.front().front().toString(), u"ディスクがいっぱいです"_s);
        QCOMPARE(persistence.problem(), u"ディスクがいっぱいです"_s);
    }

    // The disk is full before the program starts: SQLite cannot make the log's index (an I/O
    // error with ENOSPC), and the user reads the same reason.
    void diskFullAtStart()
    {
        QTemporaryDir dir;
        TmpfsMount fs(dir.path(), "3m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        QVERIFY(fillDisk(dir.path()));
        PrefStore store;
        StorePersistence persistence(store, dir.path() + u"/ostrelin.db"_s);
        QCOMPARE(persistence.start().status, StoreDatabase::OpenStatus::Failed);
        QCOMPARE(persistence.problem(), u"ディスクがいっぱいです"_s);
    }

    // What SQLite reports alike ("unable to open database file", "attempt to write a readonly
    // database") comes apart by the folder, for a user who is not root. The program makes its own
    // folder private, so the folder that refuses writes is another user's.
    void causesOnRealFolders_data()
    {
        QTest::addColumn<bool>("othersFolder");
        QTest::addColumn<bool>("storeThere");
        QTest::addColumn<bool>("readOnlyFile");
        QTest::addColumn<QString>("reason");
        QTest::newRow("new store in another user's folder")
            << true << false << false << u"書き込む権限がありません"_s;
        QTest::newRow("store in another user's folder")
            << true << true << false << u"書き込む権限がありません"_s;
        QTest::newRow("read-only store file")
            << false << true << true << u"ファイルが読み取り専用になっています"_s;
    }
    void causesOnRealFolders()
    {
        QFETCH(bool, othersFolder);
        QFETCH(bool, storeThere);
        QFETCH(bool, readOnlyFile);
        QFETCH(QString, reason);
        if (::geteuid() != 0)
            QSKIP("a folder of another user needs root to make");
        QTemporaryDir dir;
        const QString folder = dir.path() + u"/data"_s;
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + u"/ostrelin.db"_s;
        if (storeThere) {
            StoreDatabase db;
            QCOMPARE(db.open(path).status, StoreDatabase::OpenStatus::Created);
        }
        const Unprivileged who = Unprivileged::lookUp();
        auto giveAway = [&who](const QString& file) {
            return ::chown(QFile::encodeName(file).constData(), who.uid, who.gid) == 0;
        };
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                      QFile::ReadOther | QFile::ExeOther));
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther));
        if (!othersFolder)
            QVERIFY(giveAway(folder));
        if (storeThere)
            QVERIFY(giveAway(path));
        if (readOnlyFile)
            QVERIFY(QFile::setPermissions(path, QFile::ReadOwner));
        const std::optional<QByteArray> told = runInChild([&] {
            StoreDatabase db;
            StoreDatabase::OpenResult opened = db.open(path);
            if (opened.status == StoreDatabase::OpenStatus::Failed)
                return opened.error.toUtf8();
            StoreBatch batch;
            batch.integers.insert(u"IntKeyToggle2"_s, 1);
            return db.write(batch).toUtf8();
        });
        QVERIFY(told);
        QCOMPARE(QString::fromUtf8(*told), reason);
    }

    // The folder looked at: gone, on a read-only disk, writable.
    void looksAtTheFolder()
    {
        QTemporaryDir dir;
        QCOMPARE(lookAtFolder(dir.path() + u"/gone"_s), Folder::Missing);
        QCOMPARE(lookAtFolder(dir.path()), Folder::Writable);
        TmpfsMount fs(dir.path(), "1m");
        if (!fs.mounted())
            QSKIP("mounting a file system is not permitted here");
        QVERIFY(fs.setReadOnly(true));
        QCOMPARE(lookAtFolder(dir.path()), Folder::ReadOnlyDisk);
    }
};

QTEST_GUILESS_MAIN(StoreFailureTest)
#include "storefailure_test.moc"
