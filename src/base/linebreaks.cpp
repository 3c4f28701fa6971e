#include "base/linebreaks.h"

#include <algorithm>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTRELIN_X86 1
#endif

namespace {

qint64 countBreaksScalar(const char16_t* p, const char16_t* end)
{
    qint64 n = 0;
    for (; p < end; ++p)
        n += isLineBreak(*p);
    return n;
}

#ifdef OSTRELIN_X86

// Every lane of the accumulators counts at most 4 hits per round; flushing them after this many
// rounds keeps each lane below 32768, so the signed pairwise sum below cannot overflow.
constexpr qsizetype kRoundsPerFlush = 8000;

// 0xFFFF in each lane that holds a line break. The break set is three tests: 0x0A..0x0D as one
// unsigned range, 0x85, and 0x2028/0x2029 as one value once the lowest bit is masked.
inline __m128i breakMask128(__m128i v)
{
    const __m128i low = _mm_subs_epu16(_mm_sub_epi16(v, _mm_set1_epi16(0x0A)), _mm_set1_epi16(3));
    const __m128i inRange = _mm_cmpeq_epi16(low, _mm_setzero_si128());
    const __m128i nel = _mm_cmpeq_epi16(v, _mm_set1_epi16(0x85));
    const __m128i sep =
        _mm_cmpeq_epi16(_mm_and_si128(v, _mm_set1_epi16(short(0xFFFE))), _mm_set1_epi16(0x2028));
    return _mm_or_si128(_mm_or_si128(inRange, nel), sep);
}

qint64 sum16x8(__m128i acc)
{
    const __m128i pairs = _mm_madd_epi16(acc, _mm_set1_epi16(1));
    alignas(16) qint32 lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), pairs);
    return qint64(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

qint64 countBreaksSse2(const char16_t* p, const char16_t* end)
{
    qint64 total = 0;
    while (end - p >= 32) {
        __m128i acc = _mm_setzero_si128();
        const qsizetype rounds = std::min<qsizetype>((end - p) / 32, kRoundsPerFlush);
        for (qsizetype r = 0; r < rounds; ++r, p += 32) {
            const auto* v = reinterpret_cast<const __m128i*>(p);
            // Each mask lane is -1 on a hit, so subtracting counts it.
            acc = _mm_sub_epi16(acc, breakMask128(_mm_loadu_si128(v)));
            acc = _mm_sub_epi16(acc, breakMask128(_mm_loadu_si128(v + 1)));
            acc = _mm_sub_epi16(acc, breakMask128(_mm_loadu_si128(v + 2)));
            acc = _mm_sub_epi16(acc, breakMask128(_mm_loadu_si128(v + 3)));
        }
        total += sum16x8(acc);
    }
    return total + countBreaksScalar(p, end);
}

__attribute__((target("avx2"))) inline __m256i breakMask256(__m256i v)
{
    const __m256i low = _mm256_subs_epu16(_mm256_sub_epi16(v, _mm256_set1_epi16(0x0A)), _mm256_set1_epi16(3));
    const __m256i inRange = _mm256_cmpeq_epi16(low, _mm256_setzero_si256());
    const __m256i nel = _mm256_cmpeq_epi16(v, _mm256_set1_epi16(0x85));
    const __m256i sep =
        _mm256_cmpeq_epi16(_mm256_and_si256(v, _mm256_set1_epi16(short(0xFFFE))), _mm256_set1_epi16(0x2028));
    return _mm256_or_si256(_mm256_or_si256(inRange, nel), sep);
}

__attribute__((target("avx2"))) qint64 countBreaksAvx2(const char16_t* p, const char16_t* end)
{
    qint64 total = 0;
    while (end - p >= 64) {
        __m256i acc = _mm256_setzero_si256();
        const qsizetype rounds = std::min<qsizetype>((end - p) / 64, kRoundsPerFlush);
        for (qsizetype r = 0; r < rounds; ++r, p += 64) {
            const auto* v = reinterpret_cast<const __m256i*>(p);
            acc = _mm256_sub_epi16(acc, breakMask256(_mm256_loadu_si256(v)));
            acc = _mm256_sub_epi16(acc, breakMask256(_mm256_loadu_si256(v + 1)));
            acc = _mm256_sub_epi16(acc, breakMask256(_mm256_loadu_si256(v + 2)));
            acc = _mm256_sub_epi16(acc, breakMask256(_mm256_loadu_si256(v + 3)));
        }
        const __m256i pairs = _mm256_madd_epi16(acc, _mm256_set1_epi16(1));
        alignas(32) qint32 lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), pairs);
        for (qint32 lane : lanes)
            total += lane;
    }
    return total + countBreaksSse2(p, end);
}

bool hasAvx2()
{
    // Asked once per process; the answer cannot change while it runs.
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
}

#endif

} // namespace

qint64 countBreaks(QStringView text)
{
    const auto* p = reinterpret_cast<const char16_t*>(text.utf16());
    const auto* end = p + text.size();
#ifdef OSTRELIN_X86
    return hasAvx2() ? countBreaksAvx2(p, end) : countBreaksSse2(p, end);
#else
    return countBreaksScalar(p, end);
#endif
}

qint64 countCrlfPairs(QStringView text)
{
    // Qt's search for one character is vectorised, its search for two is a plain loop; and most
    // diaries hold no "\r" at all (52 million characters: 5 ms against 45 ms).
    qint64 pairs = 0;
    for (qsizetype i = text.indexOf(u'\r'); i >= 0 && i + 1 < text.size(); i = text.indexOf(u'\r', i + 1))
        pairs += text[i + 1] == u'\n' ? 1 : 0;
    return pairs;
}

qint64 countLines(QStringView text)
{
    return 1 + countBreaks(text);
}
