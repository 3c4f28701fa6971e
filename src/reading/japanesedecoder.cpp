#include "reading/japanesedecoder.h"

#include "reading/japanesetables.inc"

#include <QtEndian>

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

enum Kind : unsigned char { Invalid = 0, Single = 1, Lead2 = 2, Lead3 = 3 };

// Bytes below 0x80 decode to themselves in both encodings (the tables say so; a test checks it),
// which is what lets a run of them be copied instead of looked up.
#if defined(__SSE2__)
// Copies up to 16 ASCII bytes at `p`, widened for UTF-16; returns how many of them were ASCII.
inline int copyAscii(const unsigned char* p, char16_t* out)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i zero = _mm_setzero_si128();
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(v, zero));
    const int high = _mm_movemask_epi8(v);
    return high ? __builtin_ctz(unsigned(high)) : 16;
}

inline int copyAscii(const unsigned char* p, char* out)
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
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

inline void put(char16_t*& o, char16_t c)
{
    *o++ = c;
}

// The tables hold no surrogates (every entry is one UTF-16 unit that is a character of its own), so
// a unit takes one to three bytes.
inline void put(char*& o, char16_t c)
{
    if (c < 0x80) {
        *o++ = char(c);
    } else if (c < 0x800) {
        o[0] = char(0xC0 | (c >> 6));
        o[1] = char(0x80 | (c & 0x3F));
        o += 2;
    } else {
        // Three bytes in one four-byte store; the buffer has room past what is reported.
        const quint32 bytes =
            (0xE0u | (c >> 12)) | (0x80u | ((c >> 6) & 0x3Fu)) << 8 | (0x80u | (c & 0x3Fu)) << 16;
        qToUnaligned(qToLittleEndian(bytes), o);
        o += 3;
    }
}

// A unit's UTF-8 as put() writes it, in the low three bytes, and its length in the high one.
constexpr quint32 utf8Of(char16_t c)
{
    if (c < 0x80)
        return c | 1u << 24;
    if (c < 0x800)
        return (0xC0u | (c >> 6)) | (0x80u | (c & 0x3Fu)) << 8 | 2u << 24;
    return (0xE0u | (c >> 12)) | (0x80u | ((c >> 6) & 0x3Fu)) << 8 | (0x80u | (c & 0x3Fu)) << 16 | 3u << 24;
}

// Writes the character of the pair at `at` in the tables; false for a pair that does not decode.
inline bool putPair(char16_t*& o, qsizetype at, const char16_t* pairs, const quint32*)
{
    const char16_t c = pairs[at];
    *o++ = c;
    return c != 0;
}

// UTF-8 straight from a table of it: a store and an add where put() would take a dozen steps.
inline bool putPair(char*& o, qsizetype at, const char16_t*, const quint32* pairsUtf8)
{
    const quint32 utf8 = pairsUtf8[at];
    qToUnaligned(qToLittleEndian(utf8), o);
    o += utf8 >> 24;
    return utf8 != 0;
}

// One bit for each two-byte sequence, set when it decodes: all that a validation pass asks of a
// pair, in 8 KB that stay in the first-level cache beside the input, where the tables take 28 KB
// (CP932) or 42 KB (EUC-JP) and one more lookup to reach.
using PairBits = std::array<quint64, 65536 / 64>;

constexpr PairBits pairBitsOf(const unsigned char* kind, const unsigned char* leadIndex,
                              const char16_t* pairs)
{
    PairBits bits{};
    for (unsigned lead = 0; lead < 256; ++lead) {
        if (kind[lead] != Lead2)
            continue;
        for (unsigned trail = 0; trail < 256; ++trail) {
            if (pairs[(leadIndex[lead] - 1) * 256 + trail])
                bits[(lead << 8 | trail) / 64] |= quint64(1) << (trail % 64);
        }
    }
    return bits;
}

// The pairs' table again, each entry as utf8Of() gives it, 0 where the pair does not decode.
template <size_t size>
constexpr std::array<quint32, size> pairsUtf8Of(const char16_t (&pairs)[size])
{
    std::array<quint32, size> utf8{};
    for (size_t i = 0; i < size; ++i)
        utf8[i] = pairs[i] ? utf8Of(pairs[i]) : 0;
    return utf8;
}

constexpr auto cp932PairsUtf8 = pairsUtf8Of(JapaneseTables::cp932Pairs);
constexpr auto eucJpPairsUtf8 = pairsUtf8Of(JapaneseTables::eucJpPairs);

constexpr PairBits cp932PairBits =
    pairBitsOf(JapaneseTables::cp932Kind, JapaneseTables::cp932LeadIndex, JapaneseTables::cp932Pairs);
constexpr PairBits eucJpPairBits =
    pairBitsOf(JapaneseTables::eucJpKind, JapaneseTables::eucJpLeadIndex, JapaneseTables::eucJpPairs);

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
        m_pairBits = cp932PairBits.data();
        m_pairsUtf8 = cp932PairsUtf8.data();
    } else {
        m_kind = eucJpKind;
        m_single = eucJpSingle;
        m_leadIndex = eucJpLeadIndex;
        m_pairs = eucJpPairs;
        m_triples = eucJpTriples;
        m_pairBits = eucJpPairBits.data();
        m_pairsUtf8 = eucJpPairsUtf8.data();
    }
}

JapaneseDecoder::Step JapaneseDecoder::decode(QByteArrayView bytes, char16_t* out, bool last) const
{
    return run<char16_t, false>(bytes, out, last);
}

JapaneseDecoder::Step JapaneseDecoder::decodeText(QByteArrayView bytes, char16_t* out, bool last) const
{
    return run<char16_t, true>(bytes, out, last);
}

JapaneseDecoder::Step JapaneseDecoder::decodeUtf8(QByteArrayView bytes, char* out, bool last) const
{
    return run<char, false>(bytes, out, last);
}

template <typename Unit, bool refuseControls>
JapaneseDecoder::Step JapaneseDecoder::run(QByteArrayView bytes, Unit* out, bool last) const
{
    const auto* const begin = reinterpret_cast<const unsigned char*>(bytes.data());
    const auto* const end = begin + bytes.size();
    const auto* p = begin;
    Unit* o = out;
    Step step;
    // The tables in locals: a store through char* may alias anything, members included, and
    // would make the compiler load every table's address again after each byte it writes.
    const unsigned char* const kind = m_kind;
    const char16_t* const single = m_single;
    const unsigned char* const leadIndex = m_leadIndex;
    const char16_t* const pairs = m_pairs;
    const quint32* const pairsUtf8 = m_pairsUtf8;
    const char16_t* const triples = m_triples;
    while (p < end) {
#if defined(__SSE2__)
        if (end - p >= 16 && *p < 0x80) {
            const int n = copyAscii(p, o);
            if constexpr (refuseControls) {
                if (forbiddenControls(p) & ((n == 16) ? 0xFFFF : ((1 << n) - 1)))
                    return step;
            }
            p += n;
            o += n;
            continue;
        }
#endif
        const unsigned char b = *p;
        switch (kind[b]) {
        case Single:
            if constexpr (refuseControls) {
                if (isForbiddenControl(b))
                    return step;
            }
            put(o, single[b]);
            ++p;
            continue;
        case Lead2: {
            if (end - p < 2)
                break;
            // Japanese comes in runs of double-byte characters: stay here while it does.
            do {
                if (!putPair(o, (leadIndex[*p] - 1) * 256 + p[1], pairs, pairsUtf8))
                    return step;
                p += 2;
            } while (end - p >= 2 && kind[*p] == Lead2);
            continue;
        }
        case Lead3: {
            if (end - p < 3)
                break;
            const unsigned x = p[1] - 0xA1u;
            const unsigned y = p[2] - 0xA1u;
            if (x >= 94 || y >= 94 || !triples[x * 94 + y])
                return step;
            put(o, triples[x * 94 + y]);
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
    const unsigned char* const kind = m_kind;
    const quint64* const pairBits = m_pairBits;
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
        switch (kind[b]) {
        case Single:
            if constexpr (refuseControls) {
                if (isForbiddenControl(b))
                    return false;
            }
            ++p;
            continue;
        case Lead2:
            do {
                if (end - p < 2)
                    return false;
                const unsigned pair = unsigned(p[0]) << 8 | p[1];
                if (!(pairBits[pair / 64] >> (pair % 64) & 1))
                    return false;
                p += 2;
            } while (p < end && kind[*p] == Lead2);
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
