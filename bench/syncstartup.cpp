// The stores that bench/startup.sh starts the program on to measure start-up with sync on: this
// computer (the desk) with a 100 MB log, synced for years with a laptop whose journals are
// compacted (a checkpoint holding the whole diary, then the segments written since), and a week
// of the laptop's entries and hand edits that arrived while the desk was closed. Beside it the
// same diary with sync off.
//
//   bench_syncstartup DIR [--log-mb M]
//
// writes DIR/sync/ostrelin (the desk's store, its kept merge and Sync.folder naming DIR/folder),
// DIR/folder (the laptop's journals and the desk's own) and DIR/nosync/ostrelin (the desk's
// diary in a store with sync off). The synced folder is named by its whole path: the program
// must find it where it was written.

#include "base/apppaths.h"
#include "base/clock.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "benchlog.h"
#include "sync/checkpoint.h"
#include "sync/diarymerge.h"
#include "sync/hlc.h"
#include "sync/journalwriter.h"
#include "sync/linesequence.h"
#include "sync/syncops.h"
#include "sync/syncsession.h"

#include "support/fixedclock.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr ComputerId Laptop = 0x1A970B;
const QString LogKey = Keys::ActivityLog.name.toString();

QString entryAt(int i, const QDateTime& time)
{
    static const QString messages[] = {u"出席しました。 "_s, u"離席しました。"_s, u"着席しました。"_s,
                                       u"退席しました。 "_s};
    return messages[i % 4] + time.toString(u"yyyy年MM月dd日 HH時mm分ss秒"_s) + u'\n';
}

// The laptop's run of `epoch`: `entries` entries over `days`, and `handEdits` words typed into
// lines near the log's end, each a record of its own in segments closed at the end.
void writeRun(const QString& folder, LineSequence& laptop, quint64 epoch, quint64 previous, FixedClock& clock,
              int entries, int days, int handEdits)
{
    HybridClock hlc(clock);
    OpMaker maker(Laptop, epoch, hlc);
    JournalWriter writer(folder, Laptop, epoch, previous, clock, JournalLimits{});
    QRandomGenerator random{quint32(epoch)};
    QList<QByteArray> records;
    int edits = 0;
    for (int i = 0; i < entries; ++i) {
        clock.advance(std::chrono::seconds(qint64(days) * 24 * 3600 / entries));
        records << SyncOpCodec::encode(laptop.edit(laptop.length(), 0, entryAt(i, clock.now()), maker).ops,
                                       Laptop, epoch);
        if (handEdits > 0 && i % std::max(1, entries / handEdits) == 0 && edits < handEdits) {
            const QString text = laptop.text();
            const qsizetype lineStart = text.lastIndexOf(u'\n', text.size() - 2 - random.bounded(20000)) + 1;
            records << SyncOpCodec::encode(laptop.edit(lineStart + 2, 1, u"（訂正）", maker).ops, Laptop,
                                           epoch);
            ++edits;
        }
    }
    writer.append(records);
    writer.closeSegment();
}

bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, 600000);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_syncstartup DIR [--log-mb M]\n");
        return 2;
    }
    const QString dir = QDir(QFile::decodeName(argv[1])).absolutePath();
    qsizetype logMb = 100;
    for (int i = 2; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--log-mb") == 0)
            logMb = std::max(1, atoi(argv[i + 1]));
    }
    const QString folder = dir + u"/folder"_s;
    const QString deskData = dir + u"/sync/ostrelin"_s;
    const QString offData = dir + u"/nosync/ostrelin"_s;
    for (const QString& path : {folder, deskData, offData})
        QDir().mkpath(path);
    QElapsedTimer took;
    took.start();
    const QString log = BenchLog::make(logMb * 1024 * 1024);

    // The laptop, years ago: its diary compacted into a checkpoint (the diary joined when sync was
    // turned on, the same log on both computers), then a few months of entries in segments.
    // It holds the log's last lines only: seeded lines have the same identities everywhere.
    const std::vector<SyncOp> seed = LineSequence::seed(LogKey, log, SeedOrder::ByEntryTime);
    LineSequence laptop(LogKey);
    for (auto it = seed.end() - std::min<qsizetype>(qsizetype(seed.size()), 4000); it != seed.end(); ++it)
        laptop.apply(*it);
    FixedClock clock(QDateTime(QDate(2024, 4, 1), QTime(8, 0), Qt::UTC));
    {
        JournalWriter writer(folder, Laptop, 0x2001, 0, clock, JournalLimits{});
        if (!Checkpoint::write(writer, {}, seed, Laptop, 0x2001).ok()) {
            std::fprintf(stderr, "cannot write the checkpoint\n");
            return 1;
        }
    }
    writeRun(folder, laptop, 0x2002, 0x2001, clock, 2000, 120, 100);

    // The desk: its diary, sync turned on, everything the laptop wrote read, the run ended.
    {
        PrefStore store;
        StorePersistence persistence(store, AppPaths::storeFile(deskData));
        persistence.start();
        store.setText(Keys::ActivityLog, log);
        persistence.flush();
        SystemClock wall;
        SyncSession::Options options;
        options.flushStore = [&persistence] { persistence.flush(); };
        SyncSession session(store, deskData, wall, u"desk"_s, options);
        session.start();
        session.setFolder(folder);
        if (!waitFor([&] { return session.isWritten(); })) {
            std::fprintf(stderr, "the desk's join did not end\n");
            return 1;
        }
        session.scanNow();
        if (!waitFor([&] { return session.isWritten(); })) {
            std::fprintf(stderr, "the desk's journal was not written\n");
            return 1;
        }
        session.finish();
        persistence.flush();
        // The same diary with sync off.
        PrefStore off;
        StorePersistence offPersistence(off, AppPaths::storeFile(offData));
        offPersistence.start();
        off.setText(Keys::ActivityLog, store.text(Keys::ActivityLog));
        offPersistence.flush();
    }

    // A week of the laptop's, while the desk was closed: about 400 entries and 50 hand edits.
    writeRun(folder, laptop, 0x2003, 0x2002, clock, 400, 7, 50);
    std::printf("wrote %s in %.1f s (log %lld MB)\n", qPrintable(dir), double(took.elapsed()) / 1000,
                qlonglong(logMb));
    return 0;
}
