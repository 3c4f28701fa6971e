#include "sync/journalformat.h"
#include "sync/journalreader.h"
#include "sync/journalwriter.h"
#include "sync/syncidentity.h"

#include "support/fixedclock.h"
#include "support/tmpfsmount.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr ComputerId Laptop = 0x1A2B3C4D5E6F7081;
constexpr quint64 Epoch = 0xE90C;

QByteArray record(const QByteArray& body)
{
    return char(quint8(JournalFormat::RecordType::Changes)) + body;
}

JournalFormat::SegmentHeader header()
{
    JournalFormat::SegmentHeader h;
    h.computer = Laptop;
    h.epoch = Epoch;
    h.index = 0;
    h.createdMs = 1700000000000;
    return h;
}

// A segment of three records and its Close, as the writer lays it down.
struct Segment
{
    QByteArray bytes;
    std::vector<qsizetype> starts; // where each record starts (the Close last)
};

Segment threeRecords()
{
    Segment s;
    s.bytes = JournalFormat::encodeHeader(header());
    for (const char* body : {"first", "second", "third"}) {
        s.starts.push_back(s.bytes.size());
        s.bytes += JournalFormat::frameRecord(record(body));
    }
    s.starts.push_back(s.bytes.size());
    ByteWriter close;
    close.u8(quint8(JournalFormat::RecordType::Close));
    close.u32(3);
    s.bytes += JournalFormat::frameRecord(close.result());
    return s;
}

QStringList bodies(const JournalScan& scan)
{
    QStringList out;
    for (const JournalRecord& r : scan.records)
        out << QString::fromLatin1(r.payload);
    return out;
}

QList<JournalSkip> reasons(const JournalScan& scan)
{
    QList<JournalSkip> out;
    for (const JournalSkipped& s : scan.skipped)
        out << s.reason;
    return out;
}

using Damage = std::function<QByteArray(const Segment&)>;

QByteArray flip(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x20);
    return bytes;
}

QByteArray withHeaderVersion(QByteArray bytes, quint16 version)
{
    bytes[8] = char(version & 0xFF);
    bytes[9] = char(version >> 8);
    return bytes;
}

QString segmentPath(const QString& root, ComputerId computer, quint64 epoch, quint32 index)
{
    return root + u'/' + JournalFormat::computerFolderName(computer) + u'/' +
           JournalFormat::segmentName(epoch, index);
}
} // namespace

Q_DECLARE_METATYPE(Damage)
Q_DECLARE_METATYPE(JournalSkip)

class JournalTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // One segment as a sync engine may deliver it: cut short, damaged, from a newer Ostrelin.
    void damagedSegments_data()
    {
        QTest::addColumn<Damage>("damage");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QList<JournalSkip>>("skipped");
        QTest::addColumn<bool>("waiting");
        QTest::addColumn<bool>("closed");
        const QStringList all{u"first"_s, u"second"_s, u"third"_s};
        using L = QList<JournalSkip>;

        QTest::newRow("whole") << Damage([](const Segment& s) -> QByteArray { return s.bytes; }) << all << L{}
                               << false << true;
        QTest::newRow("empty file") << Damage([](const Segment&) -> QByteArray { return QByteArray(); })
                                    << QStringList() << L{} << true << false;
        QTest::newRow("cut inside the header")
            << Damage([](const Segment& s) -> QByteArray { return s.bytes.first(20); }) << QStringList()
            << L{} << true << false;
        QTest::newRow("cut inside the second record's frame")
            << Damage([](const Segment& s) -> QByteArray { return s.bytes.first(s.starts[1] + 4); })
            << QStringList{u"first"_s} << L{} << true << false;
        QTest::newRow("cut inside the last record's payload")
            << Damage([](const Segment& s) -> QByteArray { return s.bytes.first(s.starts[3] - 2); })
            << QStringList{u"first"_s, u"second"_s} << L{} << true << false;
        QTest::newRow("without its close")
            << Damage([](const Segment& s) -> QByteArray { return s.bytes.first(s.starts[3]); }) << all << L{}
            << false << false;
        QTest::newRow("a byte changed in the second record's payload")
            << Damage([](const Segment& s) -> QByteArray {
                   return flip(s.bytes, s.starts[1] + JournalFormat::FrameSize + 2);
               })
            << QStringList{u"first"_s, u"third"_s} << L{JournalSkip::DamagedRecord} << false << true;
        QTest::newRow("a byte changed in the second record's length")
            << Damage([](const Segment& s) -> QByteArray { return flip(s.bytes, s.starts[1] + 3); })
            << QStringList{u"first"_s, u"third"_s} << L{JournalSkip::DamagedRecord} << false << true;
        QTest::newRow("a byte changed in the second record's marker")
            << Damage([](const Segment& s) -> QByteArray { return flip(s.bytes, s.starts[1]); })
            << QStringList{u"first"_s, u"third"_s} << L{JournalSkip::DamagedRecord} << false << true;
        QTest::newRow("the last record damaged, nothing whole after it")
            << Damage([](const Segment& s) -> QByteArray {
                   return flip(s.bytes.first(s.starts[3]), s.starts[3] - 1);
               })
            << QStringList{u"first"_s, u"second"_s} << L{} << true << false;
        QTest::newRow("zeros where the file grew") << Damage([](const Segment& s) -> QByteArray {
            return s.bytes.first(s.starts[2]) + QByteArray(64, '\0');
        }) << QStringList{u"first"_s, u"second"_s} << L{}
                                                   << true << false;
        QTest::newRow("zeros in place of the second record") << Damage([](const Segment& s) -> QByteArray {
            QByteArray b = s.bytes;
            return b.replace(s.starts[1], s.starts[2] - s.starts[1],
                             QByteArray(s.starts[2] - s.starts[1], '\0'));
        }) << QStringList{u"first"_s, u"third"_s} << L{JournalSkip::DamagedRecord}
                                                             << false << true;
        QTest::newRow("anything after the close is not read") << Damage([](const Segment& s) -> QByteArray {
            return s.bytes + JournalFormat::frameRecord(record("after"));
        }) << all << L{} << false << true;
        QTest::newRow("a kind of record this version does not know")
            << Damage([](const Segment& s) -> QByteArray {
                   QByteArray b =
                       s.bytes.first(s.starts[1]) + JournalFormat::frameRecord(QByteArray("\x07later", 6));
                   return b + s.bytes.sliced(s.starts[1]);
               })
            << all << L{JournalSkip::UnknownRecord} << false << true;
        QTest::newRow("a byte changed in the header")
            << Damage([](const Segment& s) -> QByteArray { return flip(s.bytes, 20); }) << QStringList()
            << L{JournalSkip::DamagedHeader} << false << false;
        QTest::newRow("a newer Ostrelin's segment") << Damage([](const Segment& s) -> QByteArray {
            return withHeaderVersion(s.bytes, JournalFormat::Version + 1);
        }) << QStringList() << L{JournalSkip::NewerVersion}
                                                    << false << false;
        QTest::newRow("another program's file")
            << Damage([](const Segment&) -> QByteArray { return QByteArray("<html>not a journal</html>"); })
            << QStringList() << L{JournalSkip::NotAJournal} << false << false;
        QTest::newRow("another computer's segment in this computer's folder")
            << Damage([](const Segment& s) -> QByteArray {
                   JournalFormat::SegmentHeader h = header();
                   h.computer = 0x77;
                   return JournalFormat::encodeHeader(h) + s.bytes.sliced(JournalFormat::HeaderSize);
               })
            << QStringList() << L{JournalSkip::MisplacedSegment} << false << false;
    }

    void damagedSegments()
    {
        QFETCH(Damage, damage);
        QFETCH(QStringList, expected);
        QFETCH(QList<JournalSkip>, skipped);
        QFETCH(bool, waiting);
        QFETCH(bool, closed);
        SegmentProgress progress;
        JournalScan scan;
        JournalReader::readSegment(damage(threeRecords()), u"s"_s, Laptop, progress, scan);
        QCOMPARE(bodies(scan), expected);
        QCOMPARE(reasons(scan), skipped);
        QCOMPARE(!scan.waiting.empty(), waiting);
        QCOMPARE(progress.closed, closed);
        // Read again as it is: nothing comes twice, nothing is told twice.
        JournalScan again;
        JournalReader::readSegment(damage(threeRecords()), u"s"_s, Laptop, progress, again);
        QCOMPARE(bodies(again), QStringList());
        QCOMPARE(reasons(again), QList<JournalSkip>());
    }

    // A file delivered bit by bit (a sync engine's partial copies, each put in place by a rename):
    // read at every length on the way, then whole, each record comes once and in order.
    void deliveredInPieces()
    {
        const Segment s = threeRecords();
        for (qsizetype cut = 0; cut <= s.bytes.size(); ++cut) {
            SegmentProgress progress;
            JournalScan scan;
            JournalReader::readSegment(s.bytes.first(cut), u"s"_s, Laptop, progress, scan);
            JournalReader::readSegment(s.bytes, u"s"_s, Laptop, progress, scan);
            QCOMPARE(bodies(scan), (QStringList{u"first"_s, u"second"_s, u"third"_s}));
            QVERIFY2(scan.skipped.empty(), qPrintable(QString::number(cut)));
            QVERIFY(progress.closed);
        }
    }

    // The writer's files: a 0700 folder of this computer's own, 0600 segments that appear whole
    // (no temporary file stays), closed at a size and at an age, each run's segments apart.
    void writerFilesAndSegments()
    {
        QTemporaryDir root;
        FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
        JournalLimits limits;
        limits.segmentBytes = 200;
        limits.segmentAge = std::chrono::hours(1);
        {
            JournalWriter writer(root.path(), Laptop, Epoch, 0, clock, limits);
            for (int i = 0; i < 10; ++i)
                QVERIFY(writer.append(record(QByteArray(40, char('a' + i)))).ok());
            clock.advance(std::chrono::hours(2));
            QVERIFY(writer.append(record("late")).ok());
            QVERIFY(writer.closeSegment().ok());
        }
        JournalWriter nextRun(root.path(), Laptop, Epoch + 1, Epoch, clock, limits);
        QVERIFY(nextRun.append(record("next run")).ok());

        const QString folder = root.filePath(JournalFormat::computerFolderName(Laptop));
        struct stat st
        {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
        QVERIFY2(files.size() >= 4, qPrintable(files.join(u' ')));
        for (const QString& f : files) {
            QVERIFY2(f.endsWith(u".ojl"_s) && !f.startsWith(u'.'), qPrintable(f));
            QCOMPARE(::stat(QFile::encodeName(QDir(folder).filePath(f)).constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, 0600u);
        }

        JournalProgress progress;
        const JournalScan scan = JournalReader::scan(root.path(), 0x99, progress);
        QStringList expected;
        for (int i = 0; i < 10; ++i)
            expected << QString(40, QChar(u'a' + i));
        expected << u"late"_s << u"next run"_s;
        QStringList got = bodies(scan);
        std::sort(got.begin(), got.end());
        std::sort(expected.begin(), expected.end());
        QCOMPARE(got, expected);
        QVERIFY(scan.skipped.empty());
        // The age closed the segment that "late" would have gone in: it starts one of its own.
        const auto late = std::find_if(scan.records.begin(), scan.records.end(),
                                       [](const JournalRecord& r) { return r.payload == "late"; });
        QVERIFY(late != scan.records.begin() && late->segment == std::prev(late)->segment + 1);
        int closedSegments = 0;
        for (const SegmentProgress& p : std::as_const(progress.segments))
            closedSegments += p.closed ? 1 : 0;
        QCOMPARE(closedSegments, int(progress.segments.size()) - 1); // the next run's is still open
        // Its own folder is not read back.
        JournalProgress own;
        QVERIFY(JournalReader::scan(root.path(), Laptop, own).records.empty());
    }

    // The open segment deleted under the writer, or another file put at its name: the next
    // records go to a new segment with the lost segment's again, and the file put there is not
    // written into.
    void segmentLostWhileOpen()
    {
        QTemporaryDir root;
        FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
        JournalWriter writer(root.path(), Laptop, Epoch, 0, clock);
        QVERIFY(writer.append(record("one")).ok());
        const QString first = writer.openSegmentPath();
        QVERIFY(QFile::remove(first));
        QVERIFY(writer.append(record("two")).ok());
        QVERIFY(writer.openSegmentPath() != first);
        const QString second = writer.openSegmentPath();
        QFile stranger(second + u".new"_s);
        QVERIFY(stranger.open(QIODevice::WriteOnly));
        stranger.write("someone else's");
        stranger.close();
        QVERIFY(QFile::remove(second));
        QVERIFY(QFile::rename(second + u".new"_s, second));
        QVERIFY(writer.append(record("three")).ok());
        QFile put(second);
        QVERIFY(put.open(QIODevice::ReadOnly));
        QCOMPARE(put.readAll(), QByteArray("someone else's"));
        JournalProgress progress;
        QCOMPARE(bodies(JournalReader::scan(root.path(), 1, progress)),
                 (QStringList{u"one"_s, u"two"_s, u"three"_s}));
    }

    // What was read is remembered: another scan, or one after a restart from the saved progress,
    // hands on only what came since.
    void progressIsKept()
    {
        QTemporaryDir root;
        FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
        JournalWriter writer(root.path(), Laptop, Epoch, 0, clock);
        QVERIFY(writer.append({record("one"), record("two")}).ok());
        JournalProgress progress;
        QCOMPARE(bodies(JournalReader::scan(root.path(), 1, progress)), (QStringList{u"one"_s, u"two"_s}));
        QCOMPARE(bodies(JournalReader::scan(root.path(), 1, progress)), QStringList());
        QVERIFY(writer.append(record("three")).ok());
        JournalProgress restored = JournalProgress::restore(progress.save());
        QCOMPARE(bodies(JournalReader::scan(root.path(), 1, restored)), QStringList{u"three"_s});
        QCOMPARE(bodies(JournalReader::scan(root.path(), 1, progress)), QStringList{u"three"_s});
        QCOMPARE(JournalProgress::restore(QByteArray("\x01\x05junk")).segments.size(), 0);

        const std::vector<JournalProgress::Computer> computers = progress.computers();
        QCOMPARE(computers.size(), size_t(1));
        QCOMPARE(computers[0].id, Laptop);
        QCOMPARE(computers[0].records, 3u);
        QVERIFY(!computers[0].forked);
    }

    // Files as sync engines leave them: a later segment before an earlier one, a conflict copy of
    // a segment, a temporary file of a copy in progress, a file put back shorter than before.
    void foldersAsEnginesLeaveThem()
    {
        QTemporaryDir source, synced;
        FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
        JournalLimits limits;
        limits.segmentBytes = 1;
        JournalWriter writer(source.path(), Laptop, Epoch, 0, clock, limits);
        for (const char* body : {"a", "b", "c"})
            QVERIFY(writer.append(record(body)).ok());
        const QString from = JournalFormat::computerFolderName(Laptop);
        QVERIFY(QDir(synced.path()).mkdir(from));
        const auto copy = [&](quint32 index, const QString& as) {
            return QFile::copy(segmentPath(source.path(), Laptop, Epoch, index),
                               synced.filePath(from + u'/' + as));
        };
        JournalProgress progress;
        QVERIFY(copy(2, JournalFormat::segmentName(Epoch, 2)));
        QFile partial(
            synced.filePath(from + u"/.syncthing."_s + JournalFormat::segmentName(Epoch, 0) + u".tmp"_s));
        QVERIFY(partial.open(QIODevice::WriteOnly));
        partial.write(QByteArray(10, 'x'));
        partial.close();
        QCOMPARE(bodies(JournalReader::scan(synced.path(), 1, progress)), QStringList{u"c"_s});
        QVERIFY(copy(0, JournalFormat::segmentName(Epoch, 0)));
        QVERIFY(copy(1, u"%1.sync-conflict-20240305-090000-ABCDEFG.ojl"_s.arg(Epoch, 16, 16, QChar(u'0'))));
        QVERIFY(copy(1, JournalFormat::segmentName(Epoch, 1)));
        QStringList got = bodies(JournalReader::scan(synced.path(), 1, progress));
        std::sort(got.begin(), got.end());
        // The conflict copy's records come too: the merge takes each change once by its identity.
        QCOMPARE(got, (QStringList{u"a"_s, u"b"_s, u"b"_s}));
        QVERIFY(JournalReader::scan(synced.path(), 1, progress).records.empty());
    }

    // Two installations writing as one computer (a cloned home, a restored backup): each run's
    // epoch names the one before, so two epochs continuing the same one are seen.
    void twoInstallationsAsOneAreSeen()
    {
        QTemporaryDir root;
        FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
        JournalWriter(root.path(), Laptop, 1, 0, clock).append(record("first run"));
        JournalWriter(root.path(), Laptop, 2, 1, clock).append(record("original"));
        JournalProgress progress;
        JournalReader::scan(root.path(), 9, progress);
        QVERIFY(!progress.computers()[0].forked);
        JournalWriter(root.path(), Laptop, 3, 1, clock).append(record("clone"));
        JournalReader::scan(root.path(), 9, progress);
        QVERIFY(progress.computers()[0].forked);
    }

    // A cloned home writing too, and this computer's store restored from a backup older than its
    // last run: each finds segments of its id that it did not write, and needs a new identity.
    // The identity itself survives its bytes; damaged bytes read as none.
    void identityWrittenElsewhere()
    {
        QTemporaryDir root;
        FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
        SyncIdentity desk = SyncIdentity::create(u"机のPC"_s);
        QVERIFY(desk.computer != 0);
        const QByteArray beforeRun = desk.save();
        const auto write = [&](SyncIdentity& who) {
            const quint64 previous = who.previousEpoch();
            const quint64 epoch = who.startRun();
            return JournalWriter(root.path(), who.computer, epoch, previous, clock).append(record("x")).ok();
        };
        QVERIFY(write(desk));
        QVERIFY(write(desk));
        QVERIFY(!desk.writtenElsewhere(root.path()));

        std::optional<SyncIdentity> restored = SyncIdentity::restore(beforeRun);
        QVERIFY(restored);
        QCOMPARE(restored->computer, desk.computer);
        QCOMPARE(restored->name, u"机のPC"_s);
        QVERIFY(restored->writtenElsewhere(root.path()));

        std::optional<SyncIdentity> clone = SyncIdentity::restore(desk.save());
        QVERIFY(clone && !clone->writtenElsewhere(root.path()));
        QVERIFY(write(*clone));
        QVERIFY(desk.writtenElsewhere(root.path()));
        QVERIFY(!clone->writtenElsewhere(
            root.path())); // it knows every run so far: its own and the desk's before
        QVERIFY(write(desk));
        QVERIFY(clone->writtenElsewhere(root.path()));

        QVERIFY(!SyncIdentity::restore(desk.save().chopped(1)));
        QVERIFY(!SyncIdentity::restore(QByteArray()));
    }

    // The synced folder missing (a stick not plugged in): told, and nothing is made in its place.
    // A full disk and a read-only medium: told, and the segment keeps whole records only, so
    // that the write goes through once there is room again.
    void writerFailures()
    {
        QTemporaryDir root;
        FixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC));
        const QString missing = root.filePath(u"stick"_s);
        JournalWriter absent(missing, Laptop, Epoch, 0, clock);
        QCOMPARE(absent.append(record("x")).code, JournalResult::Code::FolderMissing);
        QVERIFY(!QFileInfo::exists(missing));

        const QString small = root.filePath(u"small"_s);
        QVERIFY(QDir().mkdir(small));
        TmpfsMount mount(small, "64k");
        if (!mount.mounted())
            QSKIP("needs the right to mount a tmpfs (root in CI)");
        JournalWriter writer(small, Laptop, Epoch, 0, clock);
        QVERIFY(writer.append(record("before")).ok());
        const QByteArray big = record(QByteArray(16 * 1024, 'z'));
        JournalResult full;
        int written = 0;
        while ((full = writer.append(big)).ok())
            ++written;
        QCOMPARE(full.code, JournalResult::Code::DiskFull);
        JournalProgress progress;
        JournalScan scan = JournalReader::scan(small, 1, progress);
        QCOMPARE(int(scan.records.size()), 1 + written);
        QVERIFY(scan.skipped.empty());
        QVERIFY(scan.waiting.empty());
        QVERIFY(mount.resize("256k"));
        QVERIFY(writer.append(record("after")).ok());
        scan = JournalReader::scan(small, 1, progress);
        QCOMPARE(bodies(scan), QStringList{u"after"_s});

        QVERIFY(writer.closeSegment().ok()); // a file open for writing keeps the medium writable
        QVERIFY(mount.setReadOnly(true));
        QCOMPARE(writer.append(record("read-only")).code, JournalResult::Code::NotWritable);
        QVERIFY(mount.setReadOnly(false));
    }

    // Killed in the middle of appending (kill -9 at a random moment): every record the writer
    // had announced as written is read back, in order, and the torn tail, if any, is only waited
    // at, never misread.
    void killedWhileAppending_data()
    {
        QTest::addColumn<int>("announced");
        for (int n : {1, 7, 40, 150})
            QTest::addRow("after %d records", n) << n;
    }

    void killedWhileAppending()
    {
        QFETCH(int, announced);
        QTemporaryDir root;
        QProcess child;
        child.setProgram(QStringLiteral(JOURNALCHILD_PATH));
        child.setArguments({root.path()});
        child.start();
        QVERIFY(child.waitForStarted());
        int seen = 0;
        QByteArray out;
        while (seen < announced) {
            QVERIFY(child.waitForReadyRead(60000));
            out += child.readAllStandardOutput();
            seen = int(out.count('\n'));
        }
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        out += child.readAllStandardOutput();
        const int told = int(out.count('\n'));

        JournalProgress progress;
        const JournalScan scan = JournalReader::scan(root.path(), 1, progress);
        QVERIFY(scan.skipped.empty());
        QVERIFY(int(scan.records.size()) >= told);
        for (int i = 0; i < int(scan.records.size()); ++i)
            QCOMPARE(scan.records[size_t(i)].payload, QByteArray::number(i).repeated(1 + i % 50));
    }
};

QTEST_GUILESS_MAIN(JournalTest)
#include "journal_test.moc"
