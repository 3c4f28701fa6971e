#include "sync/checkpoint.h"
#include "sync/diarymerge.h"
#include "sync/journalreader.h"
#include "sync/journalwriter.h"

#include "support/fixedclock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
const QString Log = u"StringKeyST90"_s;

// A computer on a plain shared folder: its merge, its journal, how far it read the others'.
struct Computer
{
    Computer(const QString& folder, ComputerId id, quint64 epoch, const QDateTime& start)
        : folder(folder)
        , clock(start)
        , hlc(clock)
        , maker(id, epoch, hlc)
        , merge(DiaryKeys::ofTable(), &hlc)
        , writer(folder, id, epoch, 0, clock, limits())
    {
    }
    static JournalLimits limits()
    {
        JournalLimits l;
        l.segmentBytes = 400; // a few records a segment: many segments to cover and remove
        return l;
    }
    bool append(const QString& line)
    {
        clock.advance(std::chrono::minutes(3));
        LineSequence& text = *merge.text(Log);
        const LineSequence::Local local = text.edit(text.length(), 0, line, maker);
        return writer.append(SyncOpCodec::encode(local.ops, maker.computer(), maker.epoch())).ok();
    }
    int read()
    {
        const JournalScan scan = JournalReader::scan(folder, maker.computer(), progress);
        int changes = 0;
        for (const JournalRecord& r : scan.records) {
            const auto ops = SyncOpCodec::decode(r.payload, r.computer, r.epoch);
            if (!ops)
                return -1;
            merge.apply(*ops);
            changes += int(ops->size());
        }
        return changes;
    }
    bool checkpoint()
    {
        const std::vector<Checkpoint::Covered> covered =
            Checkpoint::coverage(folder, maker.computer(), progress);
        return Checkpoint::write(writer, covered, merge.snapshot(), maker.computer(), maker.epoch()).ok();
    }
    QString text() const { return merge.text(Log)->text(); }

    QString folder;
    FixedClock clock;
    HybridClock hlc;
    OpMaker maker;
    DiaryMerge merge;
    JournalWriter writer;
    JournalProgress progress;
};
} // namespace

class CheckpointTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Two computers write and read each other; one writes a checkpoint. A computer new to the
    // folder starts from it and reads only what came after, yet shows the same. Once both have
    // written checkpoints covering the first one's old segments, those are removed, and another
    // new computer still shows the same.
    void newComputerAndCompaction()
    {
        QTemporaryDir shared;
        const QDateTime start(QDate(2024, 3, 5), QTime(9, 0), Qt::UTC);
        Computer desk(shared.path(), 0xD, 0xDE, start), laptop(shared.path(), 0x1A, 0x1A, start);
        for (int i = 0; i < 12; ++i) {
            QVERIFY(desk.append(u"机%1\n"_s.arg(i)));
            QVERIFY(laptop.append(u"膝%1\n"_s.arg(i)));
            if (i % 3 == 0) {
                QVERIFY(desk.read() >= 0);
                QVERIFY(laptop.read() >= 0);
            }
        }
        QVERIFY(desk.read() >= 0);
        QVERIFY(laptop.read() >= 0);
        QCOMPARE(desk.text(), laptop.text());
        QVERIFY(Checkpoint::removable(shared.path(), 0xD).isEmpty());

        QVERIFY(desk.checkpoint());
        QVERIFY(laptop.append(u"後から\n"_s));
        const std::vector<Checkpoint::Found> found = Checkpoint::find(shared.path());
        QCOMPARE(found.size(), size_t(1));
        QCOMPARE(found[0].computer, ComputerId(0xD));

        Computer newcomer(shared.path(), 0x3, 0x33, start);
        Checkpoint::startFrom(found[0], newcomer.progress);
        const int changes = newcomer.read();
        QVERIFY(laptop.read() >= 0);
        QCOMPARE(newcomer.text(), laptop.text());
        QVERIFY(newcomer.text().endsWith(u"後から\n"_s));
        // The snapshot's changes and the one after it, not the 25 that made the text one by one.
        QCOMPARE(changes, int(desk.merge.snapshot().size()) + 1);
        // The desk's old segments are still needed: the laptop's own checkpoint does not cover them.
        QVERIFY(Checkpoint::removable(shared.path(), 0xD).isEmpty());

        QVERIFY(desk.read() >= 0);
        QVERIFY(laptop.checkpoint());
        QVERIFY(desk.checkpoint());
        const QStringList old = Checkpoint::removable(shared.path(), 0xD);
        // Every segment of the desk's but its newest checkpoint: the entries' and the first checkpoint.
        const QString deskFolder = JournalFormat::computerFolderName(0xD);
        const QStringList all = QDir(shared.filePath(deskFolder)).entryList(QDir::Files, QDir::Name);
        QVERIFY2(old.size() == all.size() - 1 && all.size() >= 4, qPrintable(old.join(u' ')));
        QVERIFY(!old.contains(deskFolder + u'/' + all.back()));
        for (const QString& file : old) {
            QVERIFY2(file.startsWith(JournalFormat::computerFolderName(0xD)), qPrintable(file));
            QVERIFY(QFile::remove(shared.filePath(file)));
        }
        QVERIFY(laptop.read() >= 0);
        QCOMPARE(laptop.text(), desk.text());

        Computer later(shared.path(), 0x4, 0x44, start);
        const std::vector<Checkpoint::Found> newest =
            Checkpoint::newestOfEach(Checkpoint::find(shared.path()));
        QCOMPARE(newest.size(), size_t(2));
        const auto latest = std::max_element(newest.begin(), newest.end(), [](const auto& a, const auto& b) {
            return a.createdMs < b.createdMs;
        });
        Checkpoint::startFrom(*latest, later.progress);
        QVERIFY(later.read() > 0);
        QCOMPARE(later.text(), desk.text());
    }

    // The snapshot handed over encoded (as the session does, to hold bytes rather than every
    // line's change) makes the same checkpoint, byte for byte, as the snapshot's changes, in
    // several records, and reads back as the merge.
    void encodedSnapshotWritesTheSame()
    {
        QTemporaryDir dir;
        const QDateTime start(QDate(2025, 1, 6), QTime(8, 0), Qt::UTC);
        QString log;
        for (int i = 0; i < 20000; ++i)
            log += u"%1 記録 2024年03月05日 09時%2分00秒\n"_s.arg(i).arg(i % 60, 2, 10, QChar(u'0'));
        QStringList files;
        for (const bool encoded : {false, true}) {
            const QString folder = dir.filePath(encoded ? u"encoded"_s : u"changes"_s);
            QVERIFY(QDir().mkpath(folder));
            Computer desk(folder, 0xD, 0xDE, start);
            desk.merge.apply(LineSequence::seed(Log, log, SeedOrder::ByEntryTime));
            QVERIFY(desk.append(u"机の行\n"_s));
            const std::vector<Checkpoint::Covered> covered =
                Checkpoint::coverage(desk.folder, desk.maker.computer(), desk.progress);
            QString file;
            const JournalResult written =
                encoded ? Checkpoint::write(desk.writer, covered,
                                            Checkpoint::encodeSnapshot(desk.merge, desk.maker.computer(),
                                                                       desk.maker.epoch()),
                                            1000, &file)
                        : Checkpoint::write(desk.writer, covered, desk.merge.snapshot(), 1000, &file);
            QVERIFY(written.ok());
            files << folder + u'/' + file;
        }
        QFile changes(files[0]), encoded(files[1]);
        QVERIFY(changes.open(QIODevice::ReadOnly) && encoded.open(QIODevice::ReadOnly));
        const QByteArray bytes = changes.readAll();
        QCOMPARE(encoded.readAll(), bytes);
        QVERIFY(bytes.size() > 3 * 65536);

        SegmentProgress p;
        JournalScan scan;
        JournalReader::readSegment(bytes, files[1], 0xD, p, scan);
        QVERIFY(scan.records.size() >= 3);
        DiaryMerge read(DiaryKeys::ofTable());
        for (const JournalRecord& r : scan.records) {
            const auto ops = SyncOpCodec::decode(r.payload, r.computer, r.epoch);
            QVERIFY(ops);
            read.apply(*ops);
        }
        QCOMPARE(read.text(Log)->text(), log + u"机の行\n"_s);
    }

    void coverageRoundTrip()
    {
        const std::vector<Checkpoint::Covered> covered{{0xD, 0xDE, 3, 17, true}, {0x1A, 0x1A, 0, 2, false}};
        const QByteArray bytes = Checkpoint::encode(covered);
        QCOMPARE(quint8(bytes[0]), quint8(JournalFormat::RecordType::Checkpoint));
        QCOMPARE(Checkpoint::decode(QByteArrayView(bytes).sliced(1)), std::optional(covered));
        QVERIFY(!Checkpoint::decode(QByteArrayView(bytes).sliced(1).chopped(1)));
    }
};

QTEST_GUILESS_MAIN(CheckpointTest)
#include "checkpoint_test.moc"
