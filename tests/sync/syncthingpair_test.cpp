// The two-computer rig itself (support/syncthingpair.h): two real Syncthing instances on loopback
// carry files both ways, keep what each computer wrote while the other was offline, and deliver a
// file replaced by a rename whole. What the tests of the diary's sync build on is proved here.
#include "support/syncthingpair.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "(missing)";
    return file.readAll();
}

bool write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(bytes) == bytes.size();
}

// Every file under `folder` but Syncthing's own, by path relative to it.
QStringList filesIn(const QString& folder)
{
    QStringList found;
    const QDir root(folder);
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        const QFileInfoList entries =
            QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            const QString relative = root.relativeFilePath(entry.filePath());
            if (relative == u".stfolder"_s)
                continue;
            if (entry.isDir())
                walk(entry.filePath());
            else
                found.append(relative);
        }
    };
    walk(folder);
    return found;
}

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes)
        c = char(random.generate());
    return bytes;
}

} // namespace

class SyncthingPairTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void carriesFilesBothWaysAcrossAnOfflineSpell()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        SyncthingPair pair(work.path(), u"computer-a/sync"_s, u"computer-b/sync"_s);
        QVERIFY2(pair.start(), qPrintable(pair.error()));
        QVERIFY(pair.deviceId(SyncthingPair::A) != pair.deviceId(SyncthingPair::B));
        const QString a = pair.folder(SyncthingPair::A);
        const QString b = pair.folder(SyncthingPair::B);

        // A file written on A appears on B, and one in a folder of its own on B appears on A.
        QVERIFY(write(a + u"/first-a.txt"_s, "written on A\n"));
        QVERIFY(write(b + u"/journals/b/0001"_s, "B's first record\n"));
        QVERIFY2(pair.waitUntilInSync(), qPrintable(pair.error()));
        QCOMPARE(bytesOf(b + u"/first-a.txt"_s), QByteArray("written on A\n"));
        QCOMPARE(bytesOf(a + u"/journals/b/0001"_s), QByteArray("B's first record\n"));

        // B goes offline; both computers go on writing: new files on each side, and each appends
        // to a file of its own, as a journal grows.
        QVERIFY2(pair.stop(SyncthingPair::B), qPrintable(pair.error()));
        QVERIFY(!pair.isRunning(SyncthingPair::B));
        QVERIFY(write(a + u"/while-b-away.txt"_s, "A wrote this while B was offline\n"));
        QVERIFY(append(a + u"/first-a.txt"_s, "appended on A\n"));
        QVERIFY(write(b + u"/offline-b.txt"_s, "B wrote this offline\n"));
        QVERIFY(append(b + u"/journals/b/0001"_s, "B's second record\n"));
        QVERIFY(write(b + u"/journals/b/0002"_s, randomBytes(300 * 1024, 2)));
        // A alone carries nothing to B.
        QCOMPARE(bytesOf(b + u"/while-b-away.txt"_s), QByteArray("(missing)"));

        // B comes back: once both report the folder idle and complete, each holds both sides'
        // files, each exactly as its writer left it, and nothing else (no conflict copies).
        QVERIFY2(pair.start(SyncthingPair::B), qPrintable(pair.error()));
        QVERIFY2(pair.waitUntilInSync(), qPrintable(pair.error()));
        const QStringList expected{u"first-a.txt"_s, u"journals/b/0001"_s, u"journals/b/0002"_s,
                                   u"offline-b.txt"_s, u"while-b-away.txt"_s};
        QCOMPARE(filesIn(a), expected);
        QCOMPARE(filesIn(b), expected);
        for (const QString& file : expected)
            QCOMPARE(bytesOf(b + u'/' + file), bytesOf(a + u'/' + file));
        QCOMPARE(bytesOf(b + u"/first-a.txt"_s), QByteArray("written on A\nappended on A\n"));
        QCOMPARE(bytesOf(a + u"/journals/b/0001"_s), QByteArray("B's first record\nB's second record\n"));
        QCOMPARE(bytesOf(a + u"/journals/b/0002"_s), randomBytes(300 * 1024, 2));
    }

    // A file that its writer replaces through a temporary file and a rename reaches the other
    // computer whole: whenever B is looked at while the new version travels, it holds either the
    // old version or the new one, never a mixture or a part, and at the end the new one.
    void aRenamedFileArrivesWhole()
    {
        QTemporaryDir work;
        QVERIFY(work.isValid());
        SyncthingPair pair(work.path(), u"a"_s, u"b"_s);
        QVERIFY2(pair.start(), qPrintable(pair.error()));
        const QString a = pair.folder(SyncthingPair::A);
        const QString b = pair.folder(SyncthingPair::B);
        // Many of Syncthing's blocks (128 KiB each), so that a partial delivery could show.
        const QByteArray first = randomBytes(3 * 1024 * 1024, 10);
        const QByteArray second = randomBytes(3 * 1024 * 1024 + 777, 11);
        QVERIFY(write(a + u"/segment"_s, first));
        QVERIFY2(pair.waitUntilInSync(), qPrintable(pair.error()));
        QCOMPARE(bytesOf(b + u"/segment"_s), first);

        QSaveFile replaced(a + u"/segment"_s); // a temporary file beside it, then a rename
        QVERIFY(replaced.open(QIODevice::WriteOnly));
        QCOMPARE(replaced.write(second), second.size());
        QVERIFY(replaced.commit());

        int looks = 0;
        QStringList seen;
        QVERIFY2(pair.waitUntilInSync(std::chrono::minutes(3),
                                      [&] {
                                          ++looks;
                                          const QByteArray now = bytesOf(b + u"/segment"_s);
                                          const QString what = now == first ? u"old"_s
                                                               : now == second
                                                                   ? u"new"_s
                                                                   : u"%1 other bytes"_s.arg(now.size());
                                          if (seen.isEmpty() || seen.back() != what)
                                              seen.append(what);
                                      }),
                 qPrintable(pair.error()));
        std::printf("B's file while the new version travelled (%d looks): %s\n", looks,
                    qPrintable(seen.join(u", "_s)));
        for (const QString& what : seen)
            QVERIFY2(what == u"old"_s || what == u"new"_s, qPrintable(seen.join(u", "_s)));
        QCOMPARE(bytesOf(b + u"/segment"_s), second);
        // Syncthing's own temporary files are gone.
        QCOMPARE(filesIn(b), QStringList{u"segment"_s});
    }
};

QTEST_GUILESS_MAIN(SyncthingPairTest)
#include "syncthingpair_test.moc"
