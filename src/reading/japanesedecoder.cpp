#include "reading/japanesedecoder.h"

#include "reading/japanesetables.inc"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Kind : unsigned char { Invalid = 0, Single = 1, Lead2 = 2, Lead3 = 3 };

// Bytes below 0x80 decode to themselves in both encodings (the tables say so; a test checks it),
// which is what lets a run of them be copied instead of looked up.
#if defined(__SSE2__)
// Widens up to 16 ASCII bytes at `p`; returns how many of them were ASCII.
inline int copyAscii(const unsigned char* p, char16_t* out)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    const int high = _mm_movemask_epi8(v);
    return high ? __builtin_ctz(unsigned(high)) : 16;
}

inline int countAscii(const unsigned char* p)
{
    const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return high ? __builtin_ctz(unsigned(high)) : 16;
}

// A bit for each of the 16 bytes at `p` that is a C0 control a text file does not hold: all but
// TAB, LF, VT, FF, CR, SUB and ESC.
inline int forbiddenControls(const unsigned char* p)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
    const int controls = _mm_movemask_epi8(control);
    if (!controls)
        return 0;
    const __m128i fromTab = _mm_sub_epi8(v, _mm_set1_epi8(0x09));
    const __m128i tabToCr = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, _mm_set1_epi8(0x04)), fromTab);
    const __m128i subOrEsc =
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1B)));
    return controls & ~_mm_movemask_epi8(_mm_or_si128(tabToCr, subOrEsc));
}
#endif

constexpr bool isForbiddenControl(unsigned char b)
{
    return b < 0x20 && !(b >= 0x09 && b <= 0x0D) && b != 0x1A && b != 0x1B;
}

} // namespace

JapaneseDecoder::JapaneseDecoder(Encoding encoding)
{
    using namespace JapaneseTables;
    if (encoding == Encoding::Cp932) {
        m_kind = cp932Kind;
        m_single = cp932Single;
        m_leadIndex = cp932LeadIndex;
        m_pairs = cp932Pairs;
        m_triples = cp932Triples;
    } else {
        m_kind = eucJpKind;
        m_single = eucJpSingle;
        m_leadIndex = eucJpLeadIndex;
        m_pairs = eucJpPairs;
        m_triples = eucJpTriples;
    }
}

JapaneseDecoder::Step JapaneseDecoder::decode(QByteArrayView bytes, char16_t* out, bool last) const
{
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    const auto* p = begin;
    char16_t* o = out;
    Step step;
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16 && *p < 0x80) {
            const int n = copyAscii(p, o);
            p += n;
            o += n;
            continue;
        }
#endif
        const unsigned char b = *p;
        switch (m_kind[b]) {
        case Single:
            *o++ = m_single[b];
            ++p;
            continue;
        case Lead2: {
            if (end - p < 2)
                break;
            const char16_t c = m_pairs[(m_leadIndex[b] - 1) * 256 + p[1]];
            if (!c)
                return step;
            *o++ = c;
            p += 2;
            // Japanese comes in runs of double-byte characters: stay here while it does.
            while (end - p >= 2 && m_kind[*p] == Lead2) {
                const char16_t next = m_pairs[(m_leadIndex[*p] - 1) * 256 + p[1]];
                if (!next)
                    return step;
                *o++ = next;
                p += 2;
            }
            continue;
        }
        case Lead3: {
            if (end - p < 3)
                break;
            const unsigned x = p[1] - 0xA1u;
            const unsigned y = p[2] - 0xA1u;
            if (x >= 94 || y >= 94 || !m_triples[x * 94 + y])
                return step;
            *o++ = m_triples[x * 94 + y];
            p += 3;
            continue;
        }
        default:
            return step;
        }
        // A sequence cut off by the end of the input.
        if (last)
            return step;
        break;
    }
    step.ok = true;
    step.read = p - begin;
    step.written = o - out;
    return step;
}

bool JapaneseDecoder::validates(QByteArrayView bytes) const
{
    return check<false>(bytes);
}

bool JapaneseDecoder::validatesText(QByteArrayView bytes) const
{
    return check<true>(bytes);
}

template <bool refuseControls>
bool JapaneseDecoder::check(QByteArrayView bytes) const
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = p + bytes.size();
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16 && *p < 0x80) {
            const int n = countAscii(p);
            if constexpr (refuseControls) {
                if (forbiddenControls(p) & ((n == 16) ? 0xFFFF : ((1 << n) - 1)))
                    return false;
            }
            p += n;
            continue;
        }
#endif
        const unsigned char b = *p;
        switch (m_kind[b]) {
        case Single:
            if constexpr (refuseControls) {
                if (isForbiddenControl(b))
                    return false;
            }
            ++p;
            continue;
        case Lead2:
            do {
                if (end - p < 2 || !m_pairs[(m_leadIndex[*p] - 1) * 256 + p[1]])
                    return false;
                p += 2;
            } while (p < end && m_kind[*p] == Lead2);
            continue;
        case Lead3: {
            if (end - p < 3)
                return false;
            const unsigned x = p[1] - 0xA1u;
            const unsigned y = p[2] - 0xA1u;
            if (x >= 94 || y >= 94 || !m_triples[x * 94 + y])
                return false;
            p += 3;
            continue;
        }
        default:
            return false;
        }
    }
    return true;
}
