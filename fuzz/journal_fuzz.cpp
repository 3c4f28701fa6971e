// The journal reader over hostile segments: damaged, cut, crafted. Whatever the bytes, reading
// neither crashes nor reads past them, hands on each record at most once (a second read of the
// same bytes hands on nothing), and every change it decodes can be taken by the merge, which
// then still shows a text of the length it says.
#include "sync/checkpoint.h"
#include "sync/journalreader.h"
#include "sync/linesequence.h"
#include "sync/syncops.h"

#include "check.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The first byte picks where a first read stops, as if the file were still arriving.
    const qsizetype cut = size > 0 ? qsizetype(data[0]) * qsizetype(size) / 256 : 0;

    SegmentProgress progress;
    JournalScan scan;
    JournalReader::readSegment(bytes.first(cut), QStringLiteral("f"), 0, progress, scan);
    FUZZ_CHECK(progress.offset <= cut);
    JournalReader::readSegment(bytes, QStringLiteral("f"), 0, progress, scan);
    FUZZ_CHECK(progress.offset <= qsizetype(size));
    JournalScan again;
    JournalReader::readSegment(bytes, QStringLiteral("f"), 0, progress, again);
    FUZZ_CHECK(again.records.empty());

    // A checkpoint's record read from the same bytes: whatever it says, it reads or is refused.
    if (const auto covered = Checkpoint::decode(bytes.sliced(std::min<qsizetype>(cut, qsizetype(size)))))
        FUZZ_CHECK(Checkpoint::decode(QByteArrayView(Checkpoint::encode(*covered)).sliced(1)) == covered);

    LineSequence text(QStringLiteral("StringKeyST90"));
    for (const JournalRecord& record : scan.records) {
        const auto ops = SyncOpCodec::decode(record.payload, record.computer, record.epoch);
        if (!ops)
            continue;
        for (const SyncOp& op : *ops) {
            std::vector<TextEdit> edits;
            text.apply(op, &edits);
        }
    }
    FUZZ_CHECK(text.text().size() == text.length());
    // What it took rebuilds from its snapshot, through the journal's bytes.
    const QByteArray snapshot = SyncOpCodec::encode(text.snapshot(), 1, 1);
    const auto back = SyncOpCodec::decode(QByteArrayView(snapshot).sliced(1), 1, 1);
    FUZZ_CHECK(back.has_value());
    LineSequence rebuilt(QStringLiteral("StringKeyST90"));
    for (const SyncOp& op : *back)
        rebuilt.apply(op);
    FUZZ_CHECK(rebuilt.text() == text.text());
    return 0;
}
