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
    // loops flush their 16-bit counters.
    const size_t units = (size - 6) / 2;
    size_t repeat = data[1] >= 0xE0 ? size_t(1) << (data[1] % 17) : 1;
    if (units > 0)
        repeat = std::min(repeat, std::max<size_t>(1, (size_t(1) << 20) / units));
    std::vector<char16_t> buffer(offset + units * repeat + 1);
    char16_t* const text = buffer.data() + offset;
    for (size_t i = 0; i < units; ++i)
        text[i] = char16_t(data[6 + 2 * i] | (data[7 + 2 * i] << 8));
    for (size_t r = 1; r < repeat; ++r)
        std::memcpy(text + r * units, text, units * sizeof(char16_t));
    const qsizetype length = qsizetype(units * repeat);

    const qint64 once = referenceBreaks(text, qsizetype(units));
    const QStringView view(text, length);
    FUZZ_CHECK(countBreaks(view) == once * qint64(repeat));
    FUZZ_CHECK(countLines(view) == once * qint64(repeat) + 1);
    for (qsizetype i = 0; i < std::min<qsizetype>(length, 64); ++i)
        FUZZ_CHECK(isLineBreak(text[i]) == (referenceBreaks(text + i, 1) == 1));

    // An edit inside the first copy: the kept count must equal a recount of the edited text.
    const qsizetype pos = length ? (data[2] | (data[3] << 8)) % (length + 1) : 0;
    const qsizetype removed = std::min<qsizetype>(data[4], length - pos);
    const qsizetype added = std::min<qsizetype>(data[5], qsizetype(units));
    PrefStore store;
    store.setText(Keys::NotesText, view.toString());
    FUZZ_CHECK(store.lineCount(Keys::NotesText) == countLines(view));
    std::u16string edited(text, size_t(pos));
    edited.append(text, size_t(added));
    edited.append(text + pos + removed, size_t(length - pos - removed));
    store.editText(Keys::NotesText, pos, removed, view.first(added));
    FUZZ_CHECK(store.lineCount(Keys::NotesText) ==
               referenceBreaks(edited.data(), qsizetype(edited.size())) + 1);
    return 0;
}
