// Two computers' diaries carried by real Syncthing (support/syncthingpair.h): both write, one
// goes offline while both go on writing (entries, and the same line edited on both), it comes
// back, and once Syncthing reports the folder in sync, both stores hold the same texts with every
// entry of both and the conflict kept.
#include "sync/journalreader.h"
#include "sync/journalwriter.h"
#include "sync/storesync.h"

#include "base/prefstore.h"

#include "support/fixedclock.h"
#include "support/syncthingpair.h"

#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
QDateTime at(int hour, int minute)
{
    return QDateTime(QDate(2024, 3, 5), QTime(hour, minute));
}

QString entry(const QString& message, const QDateTime& time)
{
    return message + time.toString(u"yyyy年MM月dd日 HH時mm分ss秒"_s) + u'\n';
}

int editor; // stands for a window's editor

// One computer: its store, its sync, its journal in its view of the synced folder.
struct Computer
{
    Computer(ComputerId id, quint64 epoch, const QString& name, const QString& folder, const QString& log)
        : folder(folder)
        , clock(at(9, 0))
        , hlc(clock)
        , maker(id, epoch, hlc)
        , writer(folder, id, epoch, 0, clock)
    {
        store.setText(Keys::ActivityLog, log);
        store.takeBatch();
        sync = std::make_unique<StoreSync>(store, DiaryKeys::ofTable(), maker, hlc);
        sync->join();
        // Its name, which only it writes.
        const NameWrite named{name, maker.nextId(), hlc.now(), id};
        sync->take({named});
        writer.append(SyncOpCodec::encode({named}, id, epoch));
    }
    bool write()
    {
        const std::vector<SyncOp> changes = sync->takeChanges();
        return changes.empty() ||
               writer.append(SyncOpCodec::encode(changes, maker.computer(), maker.epoch())).ok();
    }
    bool read()
    {
        const JournalScan scan = JournalReader::scan(folder, maker.computer(), progress);
        for (const JournalRecord& record : scan.records) {
            const auto changes = SyncOpCodec::decode(record.payload, record.computer, record.epoch);
            if (!changes)
                return false;
            sync->take(*changes);
        }
        return scan.skipped.empty();
    }
    QString log() const { return store.text(Keys::ActivityLog); }

    QString folder;
    FixedClock clock;
    HybridClock hlc;
    OpMaker maker;
    PrefStore store;
    std::unique_ptr<StoreSync> sync;
    JournalWriter writer;
    JournalProgress progress;
};
} // namespace

class SyncthingDiaryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void offlineAndBack()
    {
        QTemporaryDir work;
        SyncthingPair pair(work.filePath(u"rig"_s), work.filePath(u"desk"_s), work.filePath(u"laptop"_s));
        QVERIFY2(pair.start(), qPrintable(pair.error()));

        Computer desk(0xD, 0xDE, u"机のPC"_s, pair.folder(SyncthingPair::A),
                      entry(u"出席しました。 "_s, at(8, 0)) + u"メモ\n"_s);
        Computer laptop(0x1A, 0x1A, u"ノートPC"_s, pair.folder(SyncthingPair::B),
                        entry(u"出席しました。 "_s, at(8, 30)));
        QVERIFY(desk.write());
        QVERIFY(laptop.write());
        QVERIFY2(pair.waitUntilInSync(), qPrintable(pair.error()));
        QVERIFY(desk.read());
        QVERIFY(laptop.read());
        const QString joined =
            entry(u"出席しました。 "_s, at(8, 0)) + u"メモ\n"_s + entry(u"出席しました。 "_s, at(8, 30));
        QCOMPARE(desk.log(), joined);
        QCOMPARE(laptop.log(), joined);

        // The laptop goes offline; both go on writing.
        QVERIFY2(pair.stop(SyncthingPair::B), qPrintable(pair.error()));
        QStringList entries;
        for (int i = 0; i < 5; ++i) {
            desk.clock.set(at(10, 2 * i));
            desk.store.appendText(Keys::ActivityLog, entry(u"離席しました。"_s, desk.clock.now()));
            laptop.clock.set(at(10, 2 * i + 1));
            laptop.store.appendText(Keys::ActivityLog, entry(u"着席しました。"_s, laptop.clock.now()));
            entries << entry(u"離席しました。"_s, desk.clock.now())
                    << entry(u"着席しました。"_s, laptop.clock.now());
            QVERIFY(desk.write());
            QVERIFY(laptop.write());
        }
        desk.clock.set(at(11, 0));
        desk.store.editText(Keys::ActivityLog, desk.log().indexOf(u"メモ"_s) + 2, 0, u"：机"_s, &editor);
        laptop.clock.set(at(11, 5));
        laptop.store.editText(Keys::ActivityLog, laptop.log().indexOf(u"メモ"_s) + 2, 0, u"：膝"_s, &editor);
        QVERIFY(desk.write());
        QVERIFY(laptop.write());
        QVERIFY(desk.read()); // nothing new arrives while the laptop is away
        QVERIFY(!desk.log().contains(u"着席しました。"_s));

        QVERIFY2(pair.start(SyncthingPair::B), qPrintable(pair.error()));
        QVERIFY2(pair.waitUntilInSync(), qPrintable(pair.error()));
        QVERIFY(desk.read());
        QVERIFY(laptop.read());
        QCOMPARE(desk.log(), laptop.log());
        for (const QString& e : std::as_const(entries))
            QCOMPARE(desk.log().count(e), 1);
        // The laptop's later version is the line, the desk's follows marked with its name.
        QVERIFY(desk.log().contains(u"メモ：膝\n【競合：机のPCの版】メモ：机\n"_s));
        // The entries in the order of their times, each whole.
        for (qsizetype i = 1; i < entries.size(); ++i)
            QVERIFY(desk.log().indexOf(entries[i - 1]) < desk.log().indexOf(entries[i]));
    }
};

QTEST_GUILESS_MAIN(SyncthingDiaryTest)
#include "syncthingdiary_test.moc"
