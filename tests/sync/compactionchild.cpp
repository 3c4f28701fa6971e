// Writes numbered entries to a journal in the folder given, saying each once its append has
// returned, then "ready"; on a line on stdin it compacts, and at the step named (temporary,
// renamed, removing) says "gate <step>" and waits there until it is killed.
#include "sync/compaction.h"
#include "sync/diarymerge.h"

#include "base/clock.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

namespace {
void say(const QByteArray& line)
{
    const QByteArray out = line + '\n';
    if (::write(1, out.constData(), size_t(out.size())) != out.size())
        ::_exit(1);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray stop = argv[2];
    SystemClock clock;
    HybridClock hlc(clock);
    constexpr ComputerId Computer = 0x1A2B3C4D5E6F7081;
    constexpr quint64 Epoch = 0xC0;
    OpMaker maker(Computer, Epoch, hlc);
    DiaryMerge merge(DiaryKeys::ofTable(), &hlc);
    JournalLimits limits;
    limits.segmentBytes = 500; // many segments for the compaction to remove
    JournalWriter writer(folder, Computer, Epoch, 0, clock, limits);
    LineSequence& log = *merge.text(QStringLiteral("StringKeyST90"));
    for (int i = 0; i < 40; ++i) {
        const auto local = log.edit(log.length(), 0, QStringLiteral("記録%1\n").arg(i), maker);
        if (!writer.append(SyncOpCodec::encode(local.ops, Computer, Epoch)).ok())
            return 1;
        say("announced " + QByteArray::number(i));
    }
    say("ready");
    char c = 0;
    if (::read(0, &c, 1) != 1)
        return 1;
    JournalProgress progress;
    const JournalScan scan = Compaction::scan(folder, progress); // its own journal read back
    (void)scan;
    int removals = 0;
    const Checkpoint::Gate gate = [&](Checkpoint::Step step) {
        const bool here = (step == Checkpoint::Step::TemporaryWritten && stop == "temporary") ||
                          (step == Checkpoint::Step::Renamed && stop == "renamed") ||
                          (step == Checkpoint::Step::Removing && stop == "removing" && ++removals == 2);
        if (!here)
            return;
        say("gate " + stop);
        for (;;)
            ::pause();
    };
    const Compaction::Outcome outcome =
        Compaction::run(writer, folder, progress, merge.snapshot(), clock.now().toMSecsSinceEpoch(), gate);
    say(outcome.result.ok() ? "done" : "failed");
    return 0;
}
