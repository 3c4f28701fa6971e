/*
 * One template, run(), walks the bytes once and serves both entry points: decode() instantiates it
 * with writing on, check() with writing off, so the two accept input by the same code. Its loop
 * picks a branch by the lead byte and leaves through stop(), which fills in the Step from the
 * current positions. A caller that feeds a text in pieces has to resume at the reported read
 * offset, because a sequence cut by the end of a piece stays unconsumed.
 */
#include "reading/utf8decoder.h"

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// NUL is forbidden, DEL (0x7F) is not. The SSE2 block in run() tests the same set with its own
// constants, so a change here has to be made there too.
constexpr bool isForbiddenControl(unsigned char b)
{
    return b < 0x20 && !(b >= 0x09 && b <= 0x0D) && b != 0x1A && b != 0x1B;
}

constexpr bool isContinuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

template <bool write>
Utf8Decoder::Step run(QByteArrayView bytes, char16_t* out, bool last)
{
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    const auto* p = begin;
    // An index rather than a pointer: check() has no buffer to point into.
    qsizetype o = 0;
    Utf8Decoder::Step step;
    const auto stop = [&](bool ok, bool binary) {
        step.ok = ok;
        step.binary = binary;
        step.read = p - begin;
        step.written = o;
        return step;
    };
    while (p < end) {
        if (*p < 0x80) {
#if defined(__SSE2__)
            if (end - p >= 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const unsigned high = unsigned(_mm_movemask_epi8(v));
                // n is the length of the ASCII run at the front of the block. For "abc" followed
                // by a three-byte character the lowest bit set in high is bit 3, so n is 3 and
                // ascii is 0b111. The mask keeps a control that lies beyond the run from being
                // reported before the bytes ahead of it are checked.
                const int n = high ? __builtin_ctz(high) : 16;
                const unsigned ascii = n == 16 ? 0xFFFFu : (1u << n) - 1;
                // Only a block with a control in it (a line end, mostly) needs a closer look.
                const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
                if (const unsigned controls = unsigned(_mm_movemask_epi8(control)) & ascii) {
                    // Bytes below TAB wrap round to large unsigned values, so one minimum against
                    // 4 tests the whole range 0x09 to 0x0D: 0x0D becomes 4 and passes, 0x08
                    // becomes 0xFF and fails.
                    const __m128i fromTab = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
                    const __m128i tabToCr =
                        _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(0x04)), fromTab);
                    const __m128i esc = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B));
                    const __m128i allowed =
                        _mm_or_si128(tabToCr, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)), esc));
                    if (const unsigned forbidden = controls & ~unsigned(_mm_movemask_epi8(allowed))) {
                        p += __builtin_ctz(forbidden);
                        return stop(false, true);
                    }
                    step.escape = step.escape || (unsigned(_mm_movemask_epi8(esc)) & ascii);
                }
                if constexpr (write) {
                    // Interleaving with zero bytes widens ASCII to UTF-16. All sixteen units are
                    // stored even when only n of them count; o advances by n, so later characters
                    // overwrite the surplus.
                    const __m128i zero = _mm_setzero_si128();
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(v, zero));
                }
                p += n;
                o += n;
                continue;
            }
#endif
            if (isForbiddenControl(*p))
                return stop(false, true);
            step.escape = step.escape || *p == 0x1B;
            if constexpr (write)
                out[o] = *p;
            ++p;
            ++o;
            continue;
        }
        if (step.firstHigh < 0)
            step.firstHigh = p - begin;
        const unsigned char b = *p;
        if (b >= 0xE0 && b < 0xF0) {
            // Breaking with p still on the lead byte leaves it to the final return to choose
            // between an error and a carry-over. The continuation bytes already present are not
            // examined until then.
            if (end - p < 3)
                break;
            // Japanese comes in runs of three-byte characters: stay here while it does.
            do {
                // E3 81 82 gives 0x3000 | 0x40 | 0x02, which is U+3042.
                const char32_t c = char32_t(p[0] & 0x0F) << 12 | char32_t(p[1] & 0x3F) << 6 | (p[2] & 0x3F);
                // Overlong forms come out below U+0800; UTF-16's surrogates are not characters.
                if (!isContinuation(p[1]) || !isContinuation(p[2]) || c < 0x800 || (c & 0xF800) == 0xD800)
                    return stop(false, false);
                if constexpr (write)
                    out[o] = char16_t(c);
                ++o;
                p += 3;
            } while (end - p >= 3 && (*p & 0xF0) == 0xE0);
            continue;
        }
        if (b >= 0xC2 && b < 0xE0) {
            if (end - p < 2)
                break;
            if (!isContinuation(p[1]))
                return stop(false, false);
            if constexpr (write)
                out[o] = char16_t((b & 0x1F) << 6 | (p[1] & 0x3F));
            ++o;
            p += 2;
            continue;
        }
        if (b >= 0xF0 && b < 0xF5) {
            if (end - p < 4)
                break;
            if (!isContinuation(p[1]) || !isContinuation(p[2]) || !isContinuation(p[3]))
                return stop(false, false);
            const char32_t c = char32_t(b & 0x07) << 18 | char32_t(p[1] & 0x3F) << 12 |
                               char32_t(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
            // The lead byte alone does not settle the range: F0 80 80 80 would be an overlong
            // U+0000, and F4 90 80 80 would be U+110000.
            if (c < 0x10000 || c > 0x10FFFF)
                return stop(false, false);
            if constexpr (write) {
                // U+1F600 becomes 0xD83D 0xDE00. The low half needs no subtraction, since the low
                // ten bits of 0x10000 are zero.
                out[o] = char16_t(0xD800 + ((c - 0x10000) >> 10));
                out[o + 1] = char16_t(0xDC00 + (c & 0x3FF));
            }
            o += 2;
            p += 4;
            continue;
        }
        // A continuation byte without a lead, a lead of an overlong two-byte form, or no lead at all.
        return stop(false, false);
    }
    // Either the end, or a sequence cut off by it, which the next call gets whole.
    return stop(p == end || !last, false);
}

} // namespace

Utf8Decoder::Step Utf8Decoder::decode(QByteArrayView bytes, char16_t* out, bool last)
{
    return run<true>(bytes, out, last);
}

// The null output is never touched, because the stores are compiled only when write is true;
// written still counts the units that decoding would produce.
Utf8Decoder::Step Utf8Decoder::check(QByteArrayView bytes)
{
    return run<false>(bytes, nullptr, true);
}
