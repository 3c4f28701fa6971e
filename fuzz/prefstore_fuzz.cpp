// The store's in-memory texts under arbitrary edits, written out in batches that sometimes fail.
// What the batches leave "on disk" must always spell the text in memory, chunk by chunk, and the
// line count kept from the edits must equal a recount.
//
// Input: a sequence of operations, each an opcode byte followed by its arguments.
//
// A text is kept below MaxText, three chunks' worth: long enough for several chunks and for splits.
// A piece is long only when the input asks for it, so most inputs keep their texts short: a
// string near a chunk's size is a fresh mapping per allocation under AddressSanitizer, and the
// line count is recounted after every step.
#include "base/linebreaks.h"
#include "base/prefstore.h"

#include "check.h"
#include "support/chunkmodel.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr qsizetype MaxText = 3 * PrefStore::TargetChunk;

class Input
{
public:
    Input(const uint8_t* data, size_t size)
        : m_p(data)
        , m_end(data + size)
    {
    }
    bool atEnd() const { return m_p >= m_end; }
    uint8_t byte() { return m_p < m_end ? *m_p++ : 0; }
    quint32 number() { return byte() | (byte() << 8) | (quint32(byte()) << 16); }
    // A piece of text of at most `room` units: some units from the input, repeated so that a
    // piece may span chunks when the input asks for it.
    QString piece(qsizetype room)
    {
        const int units = byte() % 8;
        QString unit;
        for (int i = 0; i < units; ++i) {
            const uint8_t b = byte();
            // Mostly kana and line breaks, sometimes a half of a surrogate pair.
            unit += b < 0x20   ? QChar(u'\n')
                    : b < 0x30 ? QChar(char16_t(0xD800 + b))
                               : QChar(char16_t(0x3000 + b));
        }
        // Mostly short: a piece thousands of units long only when the input asks for one.
        const int times = 1 + byte() * (byte() % 64 == 0 ? 300 : 1);
        if (unit.isEmpty() || room <= 0)
            return {};
        return unit.repeated(std::min<qsizetype>(times, (room + unit.size() - 1) / unit.size())).left(room);
    }

private:
    const uint8_t* m_p;
    const uint8_t* const m_end;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    PrefStore store;
    ChunkModel disk;
    const TextKey& log = Keys::ActivityLog;
    const TextKey& notes = Keys::NotesText;
    for (int step = 0; step < 200 && !in.atEnd(); ++step) {
        const TextKey& key = in.byte() % 4 == 0 ? notes : log;
        const qsizetype length = store.text(key).size();
        switch (in.byte() % 6) {
        case 0:
            store.appendText(key, in.piece(MaxText - length));
            break;
        case 1: {
            // Positions and lengths past the text are clamped by the store.
            const qsizetype pos = qsizetype(in.number()) % (length + 2);
            const qsizetype removed = qsizetype(in.number()) % (length + 2);
            const qsizetype kept = length - std::min(removed, length - std::min(pos, length));
            store.editText(key, pos, removed, in.piece(MaxText - kept));
            break;
        }
        case 2:
            store.setText(key, in.piece(MaxText));
            break;
        case 3:
            store.setInteger(Keys::Toggle3, in.number());
            break;
        case 4:
            disk.apply(store.takeBatch());
            FUZZ_CHECK(disk.largestChunk <= PrefStore::MaxChunk);
            break;
        case 5:
            // A write that failed: the batch never reached the disk, everything goes again.
            store.takeBatch();
            store.markAllUnsaved();
            break;
        }
        FUZZ_CHECK(store.lineCount(key) == countLines(store.text(key)));
    }
    disk.apply(store.takeBatch());
    FUZZ_CHECK(disk.largestChunk <= PrefStore::MaxChunk);
    for (const TextKey* key : {&log, &notes}) {
        if (store.holdsValue(key->name))
            FUZZ_CHECK(disk.text(key->name.toString()) == store.text(*key));
    }
    return 0;
}
