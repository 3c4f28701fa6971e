// The rescue file: what is kept when the store cannot take the values and the program must end.
// Its format reads back exactly what was written and refuses anything else; it goes to the first
// of its places that takes it, in folders of the user's alone; and the store side tells which
// values its file lacks and what the file holds under their keys.
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "base/storerescue.h"

#include "support/filebytes_support.h"
#include "support/tmpfsmount.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Lets QtTest keep a RescueFile in a data table: addColumn and QFETCH pass it through QVariant,
// which needs the type declared, and at global scope.
Q_DECLARE_METATYPE(RescueFile)

namespace {

// An offset fixed at 9 * 3600 = 32400 seconds, so the text +09:00 does not depend on the zone of
// the machine that runs the tests.
const QDateTime At(QDate(2024, 3, 5), QTime(9, 0, 0), QTimeZone(9 * 3600));

// The file most tests start from: a text whose base is a fingerprint, and an integer the store's
// file did not have. Other tests rely on its exact content, such as "text: 56", "values: 2" and
// the 090000 in file names, so a change here has to be followed there.
RescueFile sample()
{
    RescueFile file;
    file.written = At;
    file.storePath = u"/home/taro/.local/share/ostrelin/ostrelin.db"_s;
    file.reason = u"ディスクがいっぱいです"_s;
    file.values = {
        {u"StringKeyST90"_s, u"出席しました。 2024年03月05日 09時00分00秒\n"_s,
         TextFingerprint::of(u"前の記録\n")},
        {u"IntKeyToggle1"_s, qint64(1), RescuedValue::None{}},
    };
    return file;
}

// `bytes` with a checksum that fits what it now holds, so that a test reaches the checks behind it.
QByteArray resigned(QByteArray bytes)
{
    // The checksum line is 47 bytes: 6 for "sha1: ", 40 hex digits and the line break. The new sum
    // is taken over what is left after the chop, so `bytes` must still end in such a line.
    bytes.chop(47);
    return bytes + "sha1: " + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex() + '\n';
}

// lstat looks at a link itself and not at its target. A path that cannot be read gives 0, which
// matches none of the modes the tests expect.
mode_t modeOf(const QString& path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// A small file system mounted on `folder`, filled to the last byte.
bool fill(const QString& folder, std::unique_ptr<TmpfsMount>& mount)
{
    // The mount is handed out through `mount`, so it outlives this call and the disk stays full
    // while the caller holds it.
    mount = std::make_unique<TmpfsMount>(folder, "64k");
    if (!mount->mounted())
        return false;
    // Unbuffered, so that each write reaches the file system and a full disk shows in the return
    // value at once; that is what ends the loop below.
    QFile filler(folder + u"/filler"_s);
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    while (filler.write(QByteArray(4096, 'x')) > 0) {
    }
    return true;
}

} // namespace

// QtTest runs a slot once for each row of the _data slot of the same name. Tests that touch the
// disk make a temporary folder of their own, so none depends on what another left behind.
class StoreRescueTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsBackWhatWasWritten_data()
    {
        QTest::addColumn<RescueFile>("file");
        QTest::newRow("a log and a setting") << sample();
        RescueFile unknown = sample();
        // The base here is neither a fingerprint nor None: Unknown has to come back as itself. The
        // second value has an integer as its base and a negative number as its value.
        unknown.values = {{u"StringKeyST7"_s, u"メモ"_s, RescuedValue::Unknown{}},
                          {u"IntKeyToggle0"_s, qint64(-3), qint64(7)}};
        QTest::newRow("bases unknown and an integer") << unknown;
        RescueFile tricky = sample();
        // The value holds what the file's own lines look like: only the counts say where it ends.
        tricky.values = {{u"StringKeyST70"_s, u"本文\n\nkey: SioriField\nbase: none\n\nsha1: 0\n\r\n"_s,
                          TextFingerprint::of(u"")},
                         {u"SioriField"_s, QString(), RescuedValue::None{}}};
        // The reason takes a single line in the file, so its line break cannot survive; the test
        // expects a space in its place.
        tricky.reason = u"一行目\n二行目"_s;
        QTest::newRow("a text with the file's own lines in it, an empty text") << tricky;
        RescueFile none = sample();
        none.values.clear();
        QTest::newRow("no values") << none;
    }
    void readsBackWhatWasWritten()
    {
        QFETCH(RescueFile, file);
        const StoreRescue::Decoded decoded = StoreRescue::decode(StoreRescue::encode(file));
        // This comes first because a failed check leaves the test here, before the lines below
        // reach into a `file` that is not there.
        QVERIFY2(decoded.file, qPrintable(decoded.problem));
        // QDateTime compares moments, so a different offset for the same moment would pass here;
        // the offset as written is checked in theFileReadsAsText.
        QCOMPARE(decoded.file->written, file.written);
        QCOMPARE(decoded.file->storePath, file.storePath);
        QCOMPARE(decoded.file->reason, QString(file.reason).replace(u'\n', u' '));
        // Sizes first: the loop indexes both lists by the expected count.
        QCOMPARE(decoded.file->values.size(), file.values.size());
        for (qsizetype i = 0; i < file.values.size(); ++i)
            QVERIFY(decoded.file->values[i] == file.values[i]);
    }

    void theFileReadsAsText()
    {
        const QByteArray bytes = StoreRescue::encode(sample());
        // The two counts measure different things. The base's 5 counts characters: four and a line
        // break, which would be 13 bytes. The text's 56 counts UTF-8 bytes: 22 up to the first
        // space, 17 for the date, 1 for the next space, 15 for the time and 1 for the line break.
        // The last empty entry comes from split, as the file ends in a line break.
        const QByteArrayList lines{
            "Ostrelin rescue 1",
            "written: 2024-03-05T09:00:00.000+09:00",
            "store: /home/taro/.local/share/ostrelin/ostrelin.db",
            "reason: ディスクがいっぱいです",
            "values: 2",
            "",
            "key: StringKeyST90",
            "base: text 5 " + TextFingerprint::of(u"前の記録\n").sha1.toHex(),
            "text: 56",
            "出席しました。 2024年03月05日 09時00分00秒", // the value's own line break, then the one after it
            "",
            "",
            "key: IntKeyToggle1",
            "base: none",
            "integer: 1",
            "",
            "sha1: " + QCryptographicHash::hash(bytes.chopped(47), QCryptographicHash::Sha1).toHex(),
            "",
        };
        QCOMPARE(bytes.split('\n'), lines);
    }

    void refusesWhatItDidNotWrite_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        const QByteArray good = StoreRescue::encode(sample());
        const QString notOurs = u"Ostrelin の保管ファイルではありません。"_s;
        const QString damaged = u"ファイルが途中で切れているか、壊れています。"_s;
        QTest::newRow("empty") << QByteArray() << notOurs;
        QTest::newRow("another file") << "出席しました。\n"_ba << notOurs;
        // The checksum is made to fit again, so it is the version itself that is refused.
        QTest::newRow("version 0") << resigned(QByteArray(good).replace("rescue 1", "rescue 0")) << notOurs;
        // Not signed again, so the checksum no longer fits, and still the answer is about the
        // version. The first line must therefore be judged before the checksum, or users would be
        // told that a newer file is damaged.
        QTest::newRow("a newer version")
            << QByteArray(good).replace("rescue 1", "rescue 2")
            << u"新しい版の Ostrelin で作られたファイルのため、この版では読めません。"_s;
        QTest::newRow("cut short") << good.first(good.size() / 2) << damaged;
        QTest::newRow("cut before its checksum") << good.chopped(47) << damaged;
        QByteArray changed = good;
        // Turns 2024年 into 2054年 inside the value. Length and encoding stay valid, so only the
        // checksum can tell.
        changed[good.indexOf("2024年") + 2] = '5';
        QTest::newRow("one byte changed") << changed << damaged;
        // 99 reaches 43 bytes past the text's end, over the whole second value and up to the last
        // line break before the checksum. The count stays inside the file, yet the second of the
        // two promised values is gone.
        QTest::newRow("a count too large")
            << resigned(QByteArray(good).replace("text: 56", "text: 99")) << damaged;
        // With 55 the text's own line break passes for the one that follows every text, and an
        // empty line too many stands where the next key belongs.
        QTest::newRow("a count too small")
            << resigned(QByteArray(good).replace("text: 56", "text: 55")) << damaged;
        QTest::newRow("a count with a sign")
            << resigned(QByteArray(good).replace("text: 56", "text: +56")) << damaged;
        QTest::newRow("more values than it holds")
            << resigned(QByteArray(good).replace("values: 2", "values: 3")) << damaged;
        QTest::newRow("fewer values than it holds")
            << resigned(QByteArray(good).replace("values: 2", "values: 1")) << damaged;
        QTest::newRow("a key twice") << resigned(QByteArray(good).replace("IntKeyToggle1", "StringKeyST90"))
                                     << damaged;
        QTest::newRow("a base of no known kind")
            << resigned(QByteArray(good).replace("base: none", "base: some")) << damaged;
        // The byte 0xff occurs nowhere in UTF-8. It replaces one byte of the text, so the count of
        // 56 still holds, and with the new checksum only the decoding of the text can fail.
        QByteArray notUtf8 = good;
        notUtf8[good.indexOf("出席")] = '\xff';
        QTest::newRow("a text that is no UTF-8") << resigned(notUtf8) << damaged;
        QTest::newRow("no time written")
            << resigned(QByteArray(good).replace("written: 2024", "written: x024")) << damaged;
    }
    void refusesWhatItDidNotWrite()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        const StoreRescue::Decoded decoded = StoreRescue::decode(bytes);
        QVERIFY(!decoded.file);
        QCOMPARE(decoded.problem, problem);
    }

    // Each place is passed over for its own reason, and the file goes to the next one.
    void goesToTheFirstPlaceThatTakesIt_data()
    {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<int>("taker"); // index in the places; -1: none takes it
        QTest::newRow("beside the store") << u""_s << 0;
        QTest::newRow("the store's disk is full") << u"full disk"_s << 1;
        QTest::newRow("the store's folder is gone, its parent too") << u"no parent"_s << 1;
        QTest::newRow("a file in place of the store's folder") << u"file"_s << 1;
        QTest::newRow("a link in place of a folder") << u"link"_s << 1;
        QTest::newRow("another user's folder") << u"foreign"_s << 1;
        QTest::newRow("no place takes it") << u"all full"_s << -1;
    }
    void goesToTheFirstPlaceThatTakesIt()
    {
        QFETCH(QString, obstacle);
        QFETCH(int, taker);
        QTemporaryDir dir;
        const QString store = dir.filePath(u"data"_s);
        // Its parent var-tmp is made below, so `write` has one level to create. In the "no parent"
        // row two levels are missing, and there the place is passed over instead.
        const QString fallback = dir.filePath(u"var-tmp/ostrelin-1000"_s); // not there yet
        QVERIFY(QDir().mkpath(store));
        QVERIFY(QDir().mkpath(dir.filePath(u"var-tmp"_s)));
        QStringList places{store, fallback};
        // Declared after `dir` and so destroyed before it: the mounts go before QTemporaryDir
        // removes the folders they sit on.
        std::unique_ptr<TmpfsMount> full;
        std::unique_ptr<TmpfsMount> fullToo;
        if ((obstacle == u"full disk" || obstacle == u"all full") && !isRoot())
            QSKIP("a full disk needs a mount, which needs root (CI runs as root)");
        if (obstacle == u"full disk") {
            QVERIFY2(fill(store, full), "root could not mount and fill a tmpfs");
        } else if (obstacle == u"no parent") {
            places[0] = dir.filePath(u"gone/data"_s);
        } else if (obstacle == u"file") {
            QVERIFY(QDir(store).removeRecursively());
            QVERIFY(writeBytes(store, "not a folder"));
        } else if (obstacle == u"link") {
            QVERIFY(QDir(store).removeRecursively());
            // The link leads to a real folder of our own that could take the file, so being a link
            // is the only ground for passing it over.
            QVERIFY(QFile::link(dir.filePath(u"var-tmp"_s), store));
        } else if (obstacle == u"foreign") {
            if (!isRoot())
                QSKIP("a folder of another user needs root to make");
            // This runs as root, whom the folder's permissions would not stop from writing. The
            // place is refused only if its owner is looked at.
            QCOMPARE(::chown(QFile::encodeName(store).constData(), 65534, 65534), 0);
        } else if (obstacle == u"all full") {
            // The fallback does not exist yet, and a mount needs a folder to sit on.
            QVERIFY(QDir().mkpath(fallback));
            QVERIFY2(fill(store, full) && fill(fallback, fullToo), "root could not mount and fill a tmpfs");
        }

        const StoreRescue::Written written = StoreRescue::write(sample(), places);
        if (taker < 0) {
            // With no taker the path is empty, and each place has left one entry in `failures`, in
            // the order of the places: the folder, a colon and the reason.
            QVERIFY(written.path.isEmpty());
            QCOMPARE(written.failures.size(), 2);
            QCOMPARE(written.failures[0], store + u": ディスクがいっぱいです"_s);
            // The checks below use `taker` as an index, which -1 is not.
            return;
        }
        // The name comes from the file's `written` time: 2024-03-05 09:00:00 gives
        // 20240305-090000.
        QCOMPARE(written.path, places[taker] + u"/ostrelin-rescue-20240305-090000.txt"_s);
        // One failure for each place passed over: none when the first place takes the file, one
        // when the second does.
        QCOMPARE(written.failures.size(), taker);
        QCOMPARE(modeOf(places[taker]), mode_t(0700));
        QCOMPARE(modeOf(written.path), mode_t(0600));
        QVERIFY(StoreRescue::decode(bytesOf(written.path)).file);
        // No temporary file is left behind anywhere.
        for (const QString& place : places) {
            // Hidden is needed because the names of partial files begin with a dot, and entryList
            // leaves those out by default.
            const QStringList names = QDir(place).entryList(QDir::Files | QDir::Hidden);
            for (const QString& name : names)
                QVERIFY2(!name.contains(u"partial"_s), qPrintable(name));
        }
        // The next start finds it, the one place that holds it once.
        const QList<StoreRescue::Found> found = StoreRescue::find(places);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].path, written.path);
        QVERIFY(found[0].file);
    }

    // A private folder of ours that others could open is closed to them before it takes the file.
    void aFolderOpenToOthersIsClosedFirst()
    {
        QTemporaryDir dir;
        const QString place = dir.filePath(u"ostrelin-1000"_s);
        QVERIFY(QDir().mkpath(place));
        // mkpath is subject to the umask, chmod is not, so the folder is really open to everyone
        // before the write.
        QCOMPARE(::chmod(QFile::encodeName(place).constData(), 0777), 0);
        const StoreRescue::Written written = StoreRescue::write(sample(), {place});
        QVERIFY(!written.path.isEmpty());
        QCOMPARE(modeOf(place), mode_t(0700));
    }

    // Two rescues in one second keep both.
    void aSecondFileTakesANameOfItsOwn()
    {
        QTemporaryDir dir;
        const StoreRescue::Written first = StoreRescue::write(sample(), {dir.path()});
        // Same folder and same `written` time, so the same name is wanted twice. The second file
        // gets -2 before its ending, and the first is not replaced.
        const StoreRescue::Written second = StoreRescue::write(sample(), {dir.path()});
        QCOMPARE(first.path, dir.filePath(u"ostrelin-rescue-20240305-090000.txt"_s));
        QCOMPARE(second.path, dir.filePath(u"ostrelin-rescue-20240305-090000-2.txt"_s));
    }

    // At start: every place is looked into, the files come oldest first, one that does not read is
    // reported with its reason, and a folder others may write in is not trusted at all.
    void findsTheFilesOfEveryPlace()
    {
        QTemporaryDir dir;
        const QString store = dir.filePath(u"data"_s);
        const QString varTmp = dir.filePath(u"var-tmp"_s);
        const QString runtime = dir.filePath(u"run"_s);
        const QString open = dir.filePath(u"open"_s);
        for (const QString& folder : {store, varTmp, runtime, open}) {
            QVERIFY(QDir().mkpath(folder));
            // Set outright because the umask decides what mkpath gives; a folder left writable by
            // others would be skipped and spoil the count.
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        }
        RescueFile newer = sample();
        // The newer file lies in the first place searched, so results in the order of the places
        // would put it first. The test expects it second.
        newer.written = At.addSecs(60);
        QVERIFY(writeBytes(store + u"/ostrelin-rescue-20240305-090100.txt"_s, StoreRescue::encode(newer)));
        QVERIFY(
            writeBytes(runtime + u"/ostrelin-rescue-20240305-090000.txt"_s, StoreRescue::encode(sample())));
        const QByteArray whole = StoreRescue::encode(sample());
        // Its name bears the earliest time of the three files found, yet it is expected last:
        // files that do not read come after those that do.
        QVERIFY(writeBytes(varTmp + u"/ostrelin-rescue-20240305-085900.txt"_s, whole.first(100)));
        // This copy and the partial one below are whole and would decode, so only their names keep
        // them out of the result.
        QVERIFY(writeBytes(varTmp + u"/ostrelin-kept-20240305-085800.txt"_s, whole));
        QVERIFY(writeBytes(varTmp + u"/.ostrelin-rescue-20240305-085700.txt.partial-7"_s, whole));
        QVERIFY(writeBytes(open + u"/ostrelin-rescue-20240305-085600.txt"_s, whole));
        // Opened to others only after its file was written. That file is whole and well named, so
        // the folder's mode alone rules it out.
        QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);

        // Six files lie in these folders and three are expected back. The last folder does not
        // exist, which must add neither an entry nor a problem.
        const QList<StoreRescue::Found> found =
            StoreRescue::find({store, varTmp, runtime, open, dir.filePath(u"none"_s)});
        QCOMPARE(found.size(), 3);
        QCOMPARE(found[0].path, runtime + u"/ostrelin-rescue-20240305-090000.txt"_s);
        QCOMPARE(found[1].path, store + u"/ostrelin-rescue-20240305-090100.txt"_s);
        QVERIFY(found[0].file && found[1].file);
        QCOMPARE(found[2].path, varTmp + u"/ostrelin-rescue-20240305-085900.txt"_s);
        QVERIFY(!found[2].file);
        QCOMPARE(found[2].problem, u"ファイルが途中で切れているか、壊れています。"_s);
    }

    // Saving elsewhere: each text as a file of its own that any editor opens, and the rescue file.
    void savesEachTextAsAFileOfItsOwn()
    {
        QTemporaryDir dir;
        RescueFile file = sample();
        // Now two texts and one integer: each text gets a file named after what it holds, while
        // the integer is kept only in the rescue file, which has all three values.
        file.values.append({u"StringKeyST7"_s, u"メモの一行"_s, RescuedValue::None{}});
        QString error;
        const QStringList written = StoreRescue::saveInto(dir.path(), file, At, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(written, (QStringList{dir.filePath(u"活動記録-20240305-090000.txt"_s),
                                       dir.filePath(u"メモ-20240305-090000.txt"_s),
                                       dir.filePath(u"ostrelin-rescue-20240305-090000.txt"_s)}));
        // The text file holds the bare value, without key, count or checksum.
        QCOMPARE(QString::fromUtf8(bytesOf(written[0])), u"出席しました。 2024年03月05日 09時00分00秒\n"_s);
        QCOMPARE(QString::fromUtf8(bytesOf(written[1])), u"メモの一行"_s);
        QVERIFY(StoreRescue::decode(bytesOf(written[2])).file);

        // Unlike `write`, which makes a missing last folder, saving into a folder that is not
        // there makes nothing and reports why.
        QStringList none = StoreRescue::saveInto(dir.filePath(u"gone"_s), file, At, &error);
        QVERIFY(none.isEmpty());
        QCOMPARE(error, u"フォルダが見つかりません"_s);
    }

    // What the store's file lacks, compared with what it holds: a value typed since the last write
    // (its write not yet begun) is listed with the file's value as its base; one the file holds is
    // not; window places never are.
    void theStoreTellsWhatItsFileLacks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ostrelin.db"_s);
        PrefStore store;
        StorePersistence persistence(store, path);
        persistence.start();
        store.setText(Keys::ActivityLog, u"前の記録\n"_s);
        store.setText(Keys::NotesText, u"保存済みのメモ"_s);
        store.setInteger(Keys::Toggle3, 4);
        // Puts the three values into the store's file. They are the state that the changes below
        // are compared with, and right after it nothing may count as unsaved.
        persistence.flush();
        QVERIFY(persistence.unsavedValues().isEmpty());

        // Nothing runs the event loop here: the coalesced write cannot begin before the read.
        store.appendText(Keys::ActivityLog, u"出席しました。\n"_s);
        store.setInteger(Keys::Toggle3, 5);
        // This key and the bookmark were not set before the flush, so the file has nothing under
        // them and their base is None; Toggle3 has the flushed 4 as its base.
        store.setInteger(Keys::Toggle4, 1);
        store.setText(Keys::Bookmark, u"12ページ"_s);
        store.setText(Keys::PanelPlacement, u"AdnQywADAAA="_s);
        // Texts come before integers, whatever the order of the changes: the bookmark was set
        // after both toggles and is listed ahead of them. The notes, unchanged since the flush,
        // are missing.
        const QList<RescuedValue> unsaved = persistence.unsavedValues();
        const QList<RescuedValue> expected{
            {u"StringKeyST90"_s, u"前の記録\n出席しました。\n"_s, TextFingerprint::of(u"前の記録\n")},
            {u"SioriField"_s, u"12ページ"_s, RescuedValue::None{}},
            {u"IntKeyToggle3"_s, qint64(5), qint64(4)},
            {u"IntKeyToggle4"_s, qint64(1), RescuedValue::None{}},
        };
        QCOMPARE(unsaved.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QVERIFY2(unsaved[i] == expected[i], qPrintable(unsaved[i].key));
        // Four values give three names, since both toggles are covered by the one name for
        // settings.
        QCOMPARE(StoreRescue::namesIn(unsaved), (QStringList{u"活動記録"_s, u"しおり"_s, u"設定"_s}));

        const StorePersistence::Kept kept = persistence.keepUnsaved({dir.path()}, At);
        QVERIFY(kept.needed);
        const StoreRescue::Decoded decoded = StoreRescue::decode(bytesOf(kept.written.path));
        QVERIFY(decoded.file);
        QCOMPARE(decoded.file->storePath, path);
        QCOMPARE(decoded.file->values.size(), expected.size());

        // Once the file holds the values there is nothing to rescue, and keepUnsaved says so
        // through `needed`.
        persistence.flush();
        QVERIFY(!persistence.keepUnsaved({dir.path()}, At).needed);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(StoreRescueTest)

#include "storerescue_test.moc"
