// countBreaks, countLines and the store's kept line count against a plain loop over the same UTF-16 units.
//
// Input layout: byte 0 picks the text's alignment in its buffer, byte 1 how often the text is
// repeated (so that long texts reach the vector loops' flush points), bytes 2..5 an edit, and the
// rest the text as little-endian UTF-16 units.
#include "base/linebreaks.h"
#include "base/prefstore.h"

#include "check.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

qint64 referenceBreaks(const char16_t* p, qsizetype n)
{
    qint64 count = 0;
    for (qsizetype i = 0; i < n; ++i)
        count += (p[i] >= 0x0A && p[i] <= 0x0D) || p[i] == 0x85 || p[i] == 0x2028 || p[i] == 0x2029;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6)
        return 0;
    const size_t offset = data[0] % 32;
    // Up to 2^16 copies, capped at a million units: past 8000 rounds of 64 units, where the vector
    // loops flush their 16-bit counters. Only an input that asks for copies gets a long text.
    const size_t units = (size - 6) / 2;
    size_t repeat = data[1] >= 0xE0 ? size_t(1) << (data[1] % 17) : 1;
    if (units > 0)
        repeat = std::min(repeat, std::max<size_t>(1, (size_t(1) << 20) / units));
    // One buffer for every input: a fresh megabyte each time would cost more than counting it.
    static std::vector<char16_t> buffer;
    buffer.resize(std::max(buffer.size(), offset + units * repeat + 1));
    char16_t* const text = buffer.data() + offset;
    for (size_t i = 0; i < units; ++i)
        text[i] = char16_t(data[6 + 2 * i] | (data[7 + 2 * i] << 8));
    for (size_t r = 1; r < repeat; ++r)
        std::memcpy(text + r * units, text, units * sizeof(char16_t));
    const qsizetype length = qsizetype(units) * qsizetype(repeat);

    // The reference counts one copy, unit by unit; breaks before any position of the repeated text
    // follow from it.
    std::vector<qint64> before(units + 1, 0);
    for (size_t i = 0; i < units; ++i)
        before[i + 1] = before[i] + referenceBreaks(text + i, 1);
    const qint64 once = before[units];
    auto breaksBefore = [&](qsizetype at) {
        return units == 0 ? 0 : qint64(size_t(at) / units) * once + before[size_t(at) % units];
    };
    const QStringView view(text, length);
    FUZZ_CHECK(countBreaks(view) == once * qint64(repeat));
    FUZZ_CHECK(countLines(view) == once * qint64(repeat) + 1);
    for (qsizetype i = 0; i < std::min<qsizetype>(length, 64); ++i)
        FUZZ_CHECK(isLineBreak(text[i]) == (referenceBreaks(text + i, 1) == 1));

    // An edit inside the store's copy of the text, its first 4096 units: the long texts' counting
    // is checked above, and copying a megabyte into the store per input would cost more than all
    // the rest. The kept count must equal a count of the edited text.
    const QStringView stored = view.first(std::min<qsizetype>(length, 4096));
    const qsizetype pos = stored.size() ? (data[2] | (data[3] << 8)) % (stored.size() + 1) : 0;
    const qsizetype removed = std::min<qsizetype>(data[4], stored.size() - pos);
    const qsizetype added = std::min<qsizetype>(data[5], std::min(qsizetype(units), stored.size()));
    PrefStore store;
    store.setText(Keys::NotesText, stored.toString());
    FUZZ_CHECK(store.lineCount(Keys::NotesText) == breaksBefore(stored.size()) + 1);
    store.editText(Keys::NotesText, pos, removed, stored.first(added));
    const qint64 edited =
        breaksBefore(pos) + breaksBefore(added) + (breaksBefore(stored.size()) - breaksBefore(pos + removed));
    FUZZ_CHECK(store.lineCount(Keys::NotesText) == edited + 1);
    return 0;
}
