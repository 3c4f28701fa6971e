#include "reading/textdecoder.h"

#include "reading/japanesedecoder.h"
#include "reading/utf8decoder.h"

#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QtEndian>

#include <uchardet/uchardet.h>

#include <sys/mman.h>

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Decoding goes chunk by chunk so that a wrong candidate is dropped at its first bad chunk instead
// of after the whole file, and a cancel is noticed quickly.
constexpr qsizetype kDecodeChunk = qsizetype(1) << 20;

// The charset detector is slow on unusual text (about 0.5 ms per KB), so it sees a sample only,
// taken from the first non-ASCII byte on; the decoding itself then checks every byte.
constexpr qsizetype kDetectorSample = qsizetype(128) << 10;

DecodeResult failure(LoadError code)
{
    DecodeResult r;
    r.code = code;
    r.error = loadErrorText(code);
    return r;
}

DecodeResult success(QString text, QString encoding)
{
    DecodeResult r;
    r.ok = true;
    r.text = std::move(text);
    r.encoding = std::move(encoding);
    return r;
}

// Sizes the text's buffer for `units` UTF-16 units. A big text is written into memory that the
// kernel hands out page by page on first touch, and a fault per 4 KB page costs more than the
// decoding itself (measured here: 2 s to touch 100 MB, 50 ms with huge pages). So the buffer asks
// for huge pages where the kernel gives them on request; untouched ones still cost nothing.
void sizeBuffer(QString& out, qsizetype units)
{
    out.resize(units);
#if defined(MADV_HUGEPAGE)
    constexpr uintptr_t huge = uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<uintptr_t>(out.data());
    const uintptr_t from = (begin + huge - 1) & ~(huge - 1);
    const uintptr_t to = (begin + uintptr_t(units) * 2) & ~(huge - 1);
    if (to > from)
        // NOLINTNEXTLINE(performance-no-int-to-ptr): madvise takes whole pages inside `out`
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

bool cancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

// C0 controls that a text file may hold: TAB, LF, VT, FF, CR, SUB (the old end-of-file mark) and
// ESC (ISO-2022-JP switches its character sets with it).
constexpr bool isTextControl(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x1B;
}

constexpr bool isForbiddenControl(char32_t c)
{
    return c < 0x20 && !isTextControl(c);
}

// Whether the bytes hold a C0 control that no text file does: a binary file, whatever its bytes
// would decode to. The decoding passes look for these as they go; this scan is for what they did
// not see.
bool holdsForbiddenControl(QByteArrayView bytes)
{
    const auto* p = reinterpret_cast<const uchar*>(bytes.data());
    const auto* const end = p + bytes.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: the whole scan costs a fraction of the decoding.
    const __m128i c1f = _mm_set1_epi8(0x1F);
    const __m128i c09 = _mm_set1_epi8(0x09);
    const __m128i c04 = _mm_set1_epi8(0x04);
    const __m128i c1a = _mm_set1_epi8(0x1A);
    const __m128i c1b = _mm_set1_epi8(0x1B);
    for (; end - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, c1f), v); // v <= 0x1F
        if (const int controlBits = _mm_movemask_epi8(control)) {
            const __m128i fromTab = _mm_sub_epi8(v, c09);
            const __m128i tabToCr = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, c04), fromTab);
            const __m128i allowed =
                _mm_or_si128(tabToCr, _mm_or_si128(_mm_cmpeq_epi8(v, c1a), _mm_cmpeq_epi8(v, c1b)));
            if (controlBits & ~_mm_movemask_epi8(allowed))
                return true;
        }
    }
#endif
    return std::any_of(p, end, [](uchar b) { return isForbiddenControl(b); });
}

// What a decoded chunk must not contain on top of what its decoder rejects.
enum class CharCheck {
    None,
    C1Controls, // legacy decoders pass 0x80..0x9F through as C1 controls, which no real text holds
    Controls,   // UTF-16/32: the byte scan could not see the forbidden controls
};

bool charsPass(const QChar* p, const QChar* end, CharCheck check)
{
    switch (check) {
    case CharCheck::None:
        return true;
    case CharCheck::C1Controls: {
        bool bad = false;
        for (; p < end; ++p)
            bad |= char16_t(p->unicode() - 0x80) < 0x20;
        return !bad;
    }
    case CharCheck::Controls:
        for (; p < end; ++p)
            if (isForbiddenControl(p->unicode()))
                return false;
        return true;
    }
    return true;
}

struct Attempt
{
    bool ok = false;
    bool cancelled = false;
    bool binary = false; // a forbidden control character rather than an invalid sequence
    QString text;
};

// A decoding that got through: its buffer cut to the `written` units, and given back the room it
// did not need when that is more than an eighth.
void succeed(Attempt& a, QString&& out, qsizetype written)
{
    out.truncate(written);
    if (out.capacity() - out.size() > out.size() / 8)
        out.squeeze();
    a.ok = true;
    a.text = std::move(out);
}

// Decodes `bytes` with `decoder`, failing on the first invalid sequence, on an incomplete sequence
// at the end, or on characters that `check` rejects.
Attempt decodeStrict(QStringDecoder& decoder, QByteArrayView bytes, CharCheck check,
                     const std::atomic<bool>* cancel, PercentReporter& progress,
                     QByteArrayView lineFeed = "\n")
{
    Attempt a;
    // Every candidate yields at most one UTF-16 unit per byte; the margin covers one chunk's
    // worst-case estimate by the decoder. Untouched pages of the buffer cost no memory.
    QString out;
    sizeBuffer(out, bytes.size() + decoder.requiredSpace(std::min(kDecodeChunk, bytes.size())) + 16);
    QChar* const base = out.data();
    QChar* pos = base;
    for (qsizetype done = 0; done < bytes.size();) {
        if (cancelled(cancel)) {
            a.cancelled = true;
            return a;
        }
        const QByteArrayView chunk = bytes.sliced(done, std::min(kDecodeChunk, bytes.size() - done));
        if ((pos - base) + decoder.requiredSpace(chunk.size()) > out.size())
            return a; // more than a unit per byte: no encoding this reader accepts does that
        QChar* const next = decoder.appendToBuffer(pos, chunk);
        if (decoder.hasError())
            return a;
        if (!charsPass(pos, next, check)) {
            a.binary = check == CharCheck::Controls;
            return a;
        }
        pos = next;
        done += chunk.size();
        progress.report(done, bytes.size());
    }
    // A sequence left incomplete at the end stays inside the decoder without an error. A line
    // feed after it brings the error out; on a clean end it decodes to itself and is dropped.
    QChar* const end = decoder.appendToBuffer(pos, lineFeed);
    if (decoder.hasError() || end != pos + 1 || *pos != u'\n')
        return a;
    succeed(a, std::move(out), pos - base);
    return a;
}

Attempt decodeStrictNamed(const char* codec, QByteArrayView bytes, CharCheck check,
                          const std::atomic<bool>* cancel, PercentReporter& progress)
{
    QStringDecoder decoder(codec, QStringDecoder::Flag::ConvertInitialBom);
    if (!decoder.isValid())
        return {};
    return decodeStrict(decoder, bytes, check, cancel, progress);
}

DecodeResult fromAttempt(Attempt a, const QString& encoding)
{
    if (a.cancelled)
        return failure(LoadError::Cancelled);
    if (a.binary)
        return failure(LoadError::Binary);
    if (!a.ok)
        return failure(LoadError::Undecodable);
    return success(std::move(a.text), encoding);
}

DecodeResult decodeUtf16(QByteArrayView body, bool bigEndian, const std::atomic<bool>* cancel,
                         PercentReporter& progress)
{
    const QString name = bigEndian ? u"UTF-16BE"_s : u"UTF-16LE"_s;
    if (body.size() % 2 != 0)
        return failure(LoadError::Undecodable);
    QStringDecoder decoder(bigEndian ? QStringDecoder::Utf16BE : QStringDecoder::Utf16LE,
                           QStringDecoder::Flag::ConvertInitialBom);
    const QByteArrayView lineFeed = bigEndian ? QByteArrayView("\0\n", 2) : QByteArrayView("\n\0", 2);
    Attempt a = decodeStrict(decoder, body, CharCheck::Controls, cancel, progress, lineFeed);
    // The UTF-16 decoder copies lone surrogates through; a well-formed file has none.
    if (a.ok && !QStringView(a.text).isValidUtf16())
        return failure(LoadError::Undecodable);
    return fromAttempt(std::move(a), name);
}

// Qt's UTF-32 decoder lets surrogates and values above U+10FFFF through, so this one is ours.
DecodeResult decodeUtf32(QByteArrayView body, bool bigEndian, const std::atomic<bool>* cancel,
                         PercentReporter& progress)
{
    const QString name = bigEndian ? u"UTF-32BE"_s : u"UTF-32LE"_s;
    if (body.size() % 4 != 0)
        return failure(LoadError::Undecodable);
    QString out;
    sizeBuffer(out, body.size() / 2);
    QChar* pos = out.data();
    const auto* p = reinterpret_cast<const uchar*>(body.data());
    const qsizetype count = body.size() / 4;
    for (qsizetype i = 0; i < count; ++i, p += 4) {
        if (i % kDecodeChunk == 0) {
            if (cancelled(cancel))
                return failure(LoadError::Cancelled);
            progress.report(i, count);
        }
        const char32_t c = bigEndian ? qFromBigEndian<quint32>(p) : qFromLittleEndian<quint32>(p);
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || isForbiddenControl(c))
            return c < 0x20 ? failure(LoadError::Binary) : failure(LoadError::Undecodable);
        if (c >= 0x10000) {
            *pos++ = QChar(QChar::highSurrogate(c));
            *pos++ = QChar(QChar::lowSurrogate(c));
        } else {
            *pos++ = QChar(char16_t(c));
        }
    }
    out.truncate(pos - out.constData());
    return success(std::move(out), name);
}

// A UTF-8 reading of the bytes, and what its pass saw of them on the way.
struct Utf8Attempt
{
    Attempt attempt; // attempt.binary: a forbidden control came before any invalid sequence
    qsizetype firstHigh = -1;
    bool escape = false;
};

// One pass over the bytes decodes them, checks them for controls and finds the first byte above
// 0x7F: a UTF-8 file, which most files now are, is read once. The pass stops where the bytes stop
// being UTF-8 text.
Utf8Attempt decodeUtf8(QByteArrayView bytes, const std::atomic<bool>* cancel, PercentReporter& progress)
{
    Utf8Attempt u;
    // At most one unit per byte, and the decoder's sixteen units of room; pages never written
    // cost no memory.
    QString out;
    sizeBuffer(out, bytes.size() + 16);
    auto* const base = reinterpret_cast<char16_t*>(out.data());
    qsizetype read = 0;
    qsizetype written = 0;
    while (read < bytes.size()) {
        if (cancelled(cancel)) {
            u.attempt.cancelled = true;
            return u;
        }
        const qsizetype size = std::min(kDecodeChunk, bytes.size() - read);
        const bool last = read + size == bytes.size();
        // A sequence cut by the chunk's end is left for the next chunk, which starts with it.
        const Utf8Decoder::Step step = Utf8Decoder::decode(bytes.sliced(read, size), base + written, last);
        if (u.firstHigh < 0 && step.firstHigh >= 0)
            u.firstHigh = read + step.firstHigh;
        u.escape = u.escape || step.escape;
        if (!step.ok) {
            u.attempt.binary = step.binary;
            return u;
        }
        read += step.read;
        written += step.written;
        progress.report(read, bytes.size());
    }
    succeed(u.attempt, std::move(out), written);
    return u;
}

// Text that starts with a byte-order mark: the mark decides and is dropped.
std::optional<DecodeResult> decodeWithBom(QByteArrayView bytes, const std::atomic<bool>* cancel,
                                          PercentReporter& progress)
{
    const auto startsWith = [&](std::initializer_list<uchar> mark) {
        return bytes.size() >= qsizetype(mark.size()) &&
               std::memcmp(bytes.data(), std::data(mark), mark.size()) == 0;
    };
    // UTF-32LE's mark begins with UTF-16LE's, so it is tested first.
    if (startsWith({0xFF, 0xFE, 0x00, 0x00}))
        return decodeUtf32(bytes.sliced(4), false, cancel, progress);
    if (startsWith({0x00, 0x00, 0xFE, 0xFF}))
        return decodeUtf32(bytes.sliced(4), true, cancel, progress);
    if (startsWith({0xFF, 0xFE}))
        return decodeUtf16(bytes.sliced(2), false, cancel, progress);
    if (startsWith({0xFE, 0xFF}))
        return decodeUtf16(bytes.sliced(2), true, cancel, progress);
    if (startsWith({0xEF, 0xBB, 0xBF})) {
        const QByteArrayView body = bytes.sliced(3);
        Utf8Attempt utf8 = decodeUtf8(body, cancel, progress);
        // Stopped at an invalid sequence, the pass has not seen every byte; a control after it
        // still makes the file binary rather than undecodable.
        if (!utf8.attempt.ok && !utf8.attempt.cancelled && !utf8.attempt.binary)
            utf8.attempt.binary = holdsForbiddenControl(body);
        return fromAttempt(std::move(utf8.attempt), u"UTF-8"_s);
    }
    return std::nullopt;
}

struct Candidate
{
    QByteArray codec; // the name the converter knows
    QString name;     // the name reported to the caller
};

// The charset detector's answer for a sample of the text, upper case, or empty when unsure.
QByteArray detectCharset(QByteArrayView bytes, qsizetype firstHigh)
{
    const QByteArrayView sample =
        bytes.sliced(firstHigh, std::min(kDetectorSample, bytes.size() - firstHigh));
    const std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)> detector(uchardet_new(),
                                                                                            uchardet_delete);
    if (uchardet_handle_data(detector.get(), sample.data(), size_t(sample.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    return QByteArray(uchardet_get_charset(detector.get())).toUpper();
}

bool isJapaneseCharset(const QByteArray& name)
{
    return name == "SHIFT_JIS" || name == "EUC-JP" || name == "WINDOWS-31J" || name == "CP932" ||
           name == "ISO-2022-JP";
}

// The legacy Japanese encodings, in the order to try them for these bytes. CP932 goes first unless
// the detector says EUC-JP: most Japanese text files come from Windows, and EUC-JP text often passes
// as CP932 while the reverse is rare.
QList<Candidate> japaneseCandidates(const QByteArray& detected)
{
    const Candidate cp932{"cp932", u"CP932"_s};
    const Candidate eucJp{"EUC-JP", u"EUC-JP"_s};
    if (detected == "EUC-JP")
        return {eucJp, cp932};
    return {cp932, eucJp};
}

enum class Script { Latin, Korean, Chinese, Other };

// What the detector's name says about the writing, for judging a decoding by its characters.
Script scriptOf(const QByteArray& detected)
{
    static const QList<QByteArray> latin{"ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",       "ISO-8859-4",
                                         "ISO-8859-9",   "ISO-8859-10",  "ISO-8859-13",      "ISO-8859-14",
                                         "ISO-8859-15",  "ISO-8859-16",  "WINDOWS-1250",     "WINDOWS-1252",
                                         "WINDOWS-1254", "WINDOWS-1257", "MAC-CENTRALEUROPE"};
    if (latin.contains(detected))
        return Script::Latin;
    if (detected == "UHC" || detected == "EUC-KR" || detected == "CP949" || detected == "ISO-2022-KR" ||
        detected == "JOHAB")
        return Script::Korean;
    if (detected == "BIG5" || detected == "GB18030" || detected == "GB2312" || detected == "GBK" ||
        detected == "EUC-TW" || detected == "HZ-GB-2312" || detected == "ISO-2022-CN")
        return Script::Chinese;
    return Script::Other;
}

// The encodings to try for a detector's non-Japanese answer. The detector names the family more
// reliably than the member: it says "UHC", which the converter does not know, for Korean; it says
// ISO-8859-1 for Western text that holds Windows' quotes and euro sign; and it has no Mac Roman at
// all, so Western guesses also try Mac Roman and the characters choose (latinWordScore).
QList<Candidate> foreignCandidates(const QByteArray& detected)
{
    const Candidate macRoman{"macintosh", u"MACINTOSH"_s};
    switch (scriptOf(detected)) {
    case Script::Korean:
        if (detected == "ISO-2022-KR")
            break;
        return {{"EUC-KR", u"EUC-KR"_s}, {"windows-949", u"CP949"_s}};
    case Script::Chinese:
        if (detected == "GB2312" || detected == "GBK")
            return {{"GB18030", u"GB18030"_s}};
        break;
    case Script::Latin:
        if (detected == "ISO-8859-1")
            return {{detected, QString::fromLatin1(detected)}, {"windows-1252", u"WINDOWS-1252"_s}, macRoman};
        return {{detected, QString::fromLatin1(detected)}, macRoman};
    case Script::Other:
        break;
    }
    return {{detected, QString::fromLatin1(detected)}};
}

// Counts over the characters that a decoding made of a sample of the bytes.
struct CharStats
{
    qsizetype nonAscii = 0;
    qsizetype distinct = 0; // different non-ASCII characters
    qsizetype kana = 0;     // hiragana and full-width katakana
    qsizetype letters = 0;  // non-ASCII letters
    qsizetype asciiLetters = 0;
    qsizetype mixed = 0;       // non-ASCII letters touching an ASCII letter, as in "éRìc"
    qsizetype nextToAscii = 0; // non-ASCII characters touching an ASCII letter, as in "l疥inas"
    qsizetype caseBreaks = 0;  // an upper-case letter right after a lower-case one, as in "ΖόΛά"
    qsizetype hangul = 0;      // Hangul syllables
    qsizetype ideographs = 0;  // CJK unified ideographs
    qsizetype privateUse = 0;  // code points that no standard text holds
};

CharStats statsOf(QStringView text)
{
    CharStats s;
    const auto isAsciiLetter = [](char16_t u) { return (u | 0x20) >= u'a' && (u | 0x20) <= u'z'; };
    const auto firstHigh =
        std::find_if(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
    const QStringView sample = text.sliced(firstHigh - text.begin())
                                   .first(std::min(kDetectorSample, qsizetype(text.end() - firstHigh)));
    std::bitset<0x10000> seen;
    bool lowerBefore = false;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        const QChar c = sample[i];
        const char16_t u = c.unicode();
        if (u < 0x80) {
            s.asciiLetters += isAsciiLetter(u) ? 1 : 0;
            lowerBefore = u >= u'a' && u <= u'z';
            continue;
        }
        ++s.nonAscii;
        if (!seen[u]) {
            seen[u] = true;
            ++s.distinct;
        }
        s.kana += (u >= 0x3041 && u <= 0x30FF) ? 1 : 0;
        s.hangul += (u >= 0xAC00 && u <= 0xD7A3) ? 1 : 0;
        s.ideographs += (u >= 0x4E00 && u <= 0x9FFF) ? 1 : 0;
        s.privateUse += (u >= 0xE000 && u <= 0xF8FF) ? 1 : 0;
        const bool asciiBefore = i > 0 && isAsciiLetter(sample[i - 1].unicode());
        const bool asciiAfter = i + 1 < sample.size() && isAsciiLetter(sample[i + 1].unicode());
        s.nextToAscii += asciiBefore || asciiAfter ? 1 : 0;
        if (c.isLetter()) {
            ++s.letters;
            s.caseBreaks += lowerBefore && c.isUpper() ? 1 : 0;
            s.mixed += asciiBefore || asciiAfter ? 1 : 0;
        }
        lowerBefore = c.isLower();
    }
    return s;
}

// Japanese prose is a third to a half kana, and even a list of names or places has some; the
// decodings of Korean, Chinese or European bytes as CP932 or EUC-JP are kanji, half-width katakana
// and symbols with next to no kana. A few characters, or one repeated, say nothing either way, and
// then the Japanese reading stands, unless its kanji sit inside Latin words ("l疥inas"), which is
// how a Western text's few accented letters come out.
bool looksJapanese(const CharStats& s)
{
    constexpr qsizetype kEnoughToJudge = 8;
    if (s.kana * 10 >= s.nonAscii)
        return true;
    return s.distinct < kEnoughToJudge && s.nextToAscii * 2 < s.nonAscii;
}

// Letters inside words: in Western text a character after a lower-case letter is a lower-case letter
// or punctuation (an apostrophe, an ellipsis), and one before a lower-case letter is a letter or an
// opening mark. Read in the wrong one of two Western code pages, the same bytes give upper-case
// letters and symbols there ("cafÈ", "Š" for "ä").
qsizetype latinWordScore(QStringView text)
{
    const auto bad = [](QChar c) {
        const QChar::Category k = c.category();
        return c.isUpper() || k == QChar::Letter_Modifier || k == QChar::Symbol_Math ||
               k == QChar::Symbol_Modifier || k == QChar::Symbol_Other || c.unicode() < 0xA0;
    };
    const auto lowerAscii = [](QChar c) { return c.unicode() >= u'a' && c.unicode() <= u'z'; };
    qsizetype score = 0;
    const qsizetype end = std::min(text.size(), kDetectorSample);
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80)
            continue;
        if (i > 0 && lowerAscii(text[i - 1]))
            score += c.isLower() ? 1 : bad(c) ? -1 : 0;
        if (i + 1 < text.size() && lowerAscii(text[i + 1]))
            score += c.isLetter() ? 1 : bad(c) ? -1 : 0;
    }
    return score;
}

// Whether a decoding in another language's encoding reads as that language's text, which it must
// before it replaces a Japanese decoding of the same bytes.
bool looksLikeScript(Script script, const CharStats& s, QStringView text)
{
    if (s.nonAscii == 0 || s.privateUse > 0)
        return false;
    switch (script) {
    case Script::Korean:
        return s.hangul * 2 >= s.nonAscii;
    case Script::Chinese:
        return s.ideographs * 2 >= s.nonAscii;
    case Script::Latin:
        // Accented letters are a small share of a Western text's letters; read as Western, the
        // double bytes of East Asian text are every other letter.
        return s.letters * 2 >= s.nonAscii && s.letters * 4 <= s.letters + s.asciiLetters &&
               latinWordScore(text) > 0;
    case Script::Other:
        // Cyrillic, Greek and the like: words of their own letters, capitalised at most at the start.
        return s.letters * 2 >= s.nonAscii && s.caseBreaks * 20 <= s.letters && s.mixed * 10 <= s.letters;
    }
    return false;
}

// ICU's CP932 follows IBM host code pages in permuting three ASCII controls: the byte 0x1A (SUB)
// comes out as U+001C and 0x7F (DEL) as U+001A. Windows, and this reader, keep every byte below
// 0x80 as itself. None of the three is ever part of a double-byte character, so each character
// the converter makes of them can be put back by what it is.
void restoreAsciiControls(QString& text, const char* codec)
{
    QHash<char16_t, char16_t> back;
    for (const char byte : {'\x1A', '\x1C', '\x7F'}) {
        QStringDecoder decoder(codec, QStringDecoder::Flag::Stateless);
        const QString one = decoder.decode(QByteArrayView(&byte, 1));
        if (one.size() == 1 && one[0].unicode() != char16_t(byte))
            back.insert(one[0].unicode(), char16_t(byte));
    }
    if (back.isEmpty())
        return;
    for (QChar& c : text) {
        const auto it = back.constFind(c.unicode());
        if (it != back.cend())
            c = QChar(*it);
    }
}

struct Decoded
{
    Attempt attempt;
    QString name;
};

// The Japanese legacy encodings through the decoder's own tables: exactly what the converter
// makes of them, with the ASCII controls restored and C1 controls refused as below, in one pass
// that writes straight into the text and refuses the controls of a binary file on the way. The
// converter's own pass, with the checks behind it, takes several times as long, and Japanese files
// are the ones users open most.
std::optional<JapaneseDecoder::Encoding> tableFor(const QByteArray& codec)
{
    if (codec == "cp932")
        return JapaneseDecoder::Encoding::Cp932;
    if (codec == "EUC-JP")
        return JapaneseDecoder::Encoding::EucJp;
    return std::nullopt;
}

Attempt decodeJapanese(JapaneseDecoder::Encoding encoding, QByteArrayView bytes,
                       const std::atomic<bool>* cancel, PercentReporter& progress)
{
    Attempt a;
    const JapaneseDecoder decoder(encoding);
    // At most one unit per byte, and the decoder's sixteen units of room; pages never written
    // cost no memory.
    QString out;
    sizeBuffer(out, bytes.size() + 16);
    auto* const base = reinterpret_cast<char16_t*>(out.data());
    qsizetype read = 0;
    qsizetype written = 0;
    while (read < bytes.size()) {
        if (cancelled(cancel)) {
            a.cancelled = true;
            return a;
        }
        const qsizetype size = std::min(kDecodeChunk, bytes.size() - read);
        const bool last = read + size == bytes.size();
        // A sequence cut by the chunk's end is left for the next chunk, which starts with it.
        const JapaneseDecoder::Step step = decoder.decodeText(bytes.sliced(read, size), base + written, last);
        if (!step.ok)
            return a;
        read += step.read;
        written += step.written;
        progress.report(read, bytes.size());
    }
    succeed(a, std::move(out), written);
    return a;
}

Decoded decodeCandidate(const Candidate& c, QByteArrayView bytes, const std::atomic<bool>* cancel,
                        PercentReporter& progress)
{
    if (const auto table = tableFor(c.codec))
        return {decodeJapanese(*table, bytes, cancel, progress), c.name};
    Attempt a = decodeStrictNamed(c.codec.constData(), bytes, CharCheck::C1Controls, cancel, progress);
    if (a.ok)
        restoreAsciiControls(a.text, c.codec.constData());
    return {std::move(a), c.name};
}

// Western candidates ranked by how their characters read on a sample of the bytes (they are all
// single-byte, so any cut is clean), best first; one that fails on the sample is dropped. Only the
// winner is then decoded whole, so a big file is not held in several copies.
QList<Candidate> rankLatin(const QList<Candidate>& candidates, QByteArrayView bytes, qsizetype firstHigh)
{
    const qsizetype from = std::max<qsizetype>(0, firstHigh - 1);
    const QByteArrayView sample = bytes.sliced(from, std::min(kDetectorSample, bytes.size() - from));
    const PercentProgress none;
    PercentReporter quiet(none);
    QList<std::pair<qsizetype, Candidate>> scored;
    for (const Candidate& c : candidates) {
        const Attempt a =
            decodeStrictNamed(c.codec.constData(), sample, CharCheck::C1Controls, nullptr, quiet);
        if (a.ok)
            scored.append({latinWordScore(a.text), c});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<Candidate> ranked;
    for (const auto& [score, c] : scored)
        ranked.append(c);
    return ranked;
}

// The bytes in the encoding that the detector named (or the member of its family whose characters
// read best), strictly: an invalid byte rejects a candidate, so what comes out is text or nothing.
// To stand against a Japanese decoding the result must also read as its language's text.
Decoded decodeForeign(QByteArrayView bytes, const QByteArray& detected, qsizetype firstHigh,
                      bool mustLookRight, const std::atomic<bool>* cancel, PercentReporter& progress)
{
    const Script script = scriptOf(detected);
    QList<Candidate> candidates = foreignCandidates(detected);
    if (script == Script::Latin)
        candidates = rankLatin(candidates, bytes, firstHigh);
    for (const Candidate& c : candidates) {
        Decoded d = decodeCandidate(c, bytes, cancel, progress);
        if (d.attempt.cancelled)
            return d;
        if (!d.attempt.ok)
            continue;
        // The user-defined areas of Big5 and the like hold no standard character.
        const CharStats stats = statsOf(d.attempt.text);
        if (stats.privateUse > 0)
            continue;
        if (mustLookRight && !looksLikeScript(script, stats, d.attempt.text))
            continue;
        return d;
    }
    return {};
}

DecodeResult decodeLegacy(QByteArrayView bytes, qsizetype firstHigh, const std::atomic<bool>* cancel,
                          PercentReporter& progress)
{
    // A control that marks a binary file beats every encoding. The Japanese tables refuse such
    // controls as they decode, so the bytes are scanned for them only when no Japanese reading
    // takes the file: a Japanese file is not read one more time for them.
    std::optional<bool> binary;
    const auto isBinary = [&] {
        if (!binary)
            binary = holdsForbiddenControl(bytes);
        return *binary;
    };
    const QByteArray detected = detectCharset(bytes, firstHigh);
    // The detector recognises UTF-8 with a few broken bytes; reading that as Shift_JIS would only
    // produce garbage, so such a file counts as undecodable.
    if (detected == "UTF-8")
        return failure(isBinary() ? LoadError::Binary : LoadError::Undecodable);
    const bool foreignNamed = !detected.isEmpty() && detected != "ASCII" && !isJapaneseCharset(detected);

    const QList<Candidate> japaneseOrder = japaneseCandidates(detected);
    Decoded japanese;
    qsizetype japaneseIndex = 0;
    for (; japaneseIndex < japaneseOrder.size(); ++japaneseIndex) {
        japanese = decodeCandidate(japaneseOrder[japaneseIndex], bytes, cancel, progress);
        if (japanese.attempt.cancelled)
            return failure(LoadError::Cancelled);
        if (japanese.attempt.ok)
            break;
    }
    const bool japaneseOk = japanese.attempt.ok;
    if (!japaneseOk && isBinary())
        return failure(LoadError::Binary);
    // Only when the detector heard another language and the Japanese reading has next to no kana
    // is the other language tried: Japanese files pay nothing for it.
    if (japaneseOk && (!foreignNamed || looksJapanese(statsOf(japanese.attempt.text))))
        return fromAttempt(std::move(japanese.attempt), japanese.name);
    if (foreignNamed) {
        // The Japanese reading is most likely wrong now; it is decoded again in the rare case that
        // nothing better turns up, rather than held beside the other candidates.
        japanese = {};
        Decoded foreign = decodeForeign(bytes, detected, firstHigh, japaneseOk, cancel, progress);
        if (foreign.attempt.cancelled || foreign.attempt.ok)
            return fromAttempt(std::move(foreign.attempt), foreign.name);
        if (japaneseOk)
            japanese = decodeCandidate(japaneseOrder[japaneseIndex], bytes, cancel, progress);
    }
    if (japanese.attempt.ok || japanese.attempt.cancelled)
        return fromAttempt(std::move(japanese.attempt), japanese.name);
    return failure(LoadError::Undecodable);
}

} // namespace

DecodeResult decodeText(QByteArrayView bytes, const std::atomic<bool>* cancel,
                        const PercentProgress& progress)
{
    PercentReporter monotonic(progress);
    monotonic.report(0, 1);
    DecodeResult r = [&] {
        if (auto marked = decodeWithBom(bytes, cancel, monotonic))
            return std::move(*marked);
        Utf8Attempt utf8 = decodeUtf8(bytes, cancel, monotonic);
        if (utf8.attempt.cancelled || utf8.attempt.binary)
            return fromAttempt(std::move(utf8.attempt), u"UTF-8"_s);
        if (utf8.attempt.ok) {
            // Seven bits with escapes: ISO-2022-JP, unless its decoder refuses them.
            if (utf8.firstHigh < 0 && utf8.escape) {
                Attempt a = decodeStrictNamed("ISO-2022-JP", bytes, CharCheck::None, cancel, monotonic);
                if (a.ok || a.cancelled)
                    return fromAttempt(std::move(a), u"ISO-2022-JP"_s);
            }
            return fromAttempt(std::move(utf8.attempt), u"UTF-8"_s);
        }
        // Only a byte above 0x7F starts an invalid sequence, so the pass has found the first one.
        return decodeLegacy(bytes, utf8.firstHigh, cancel, monotonic);
    }();
    if (r.ok)
        monotonic.report(1, 1);
    return r;
}

namespace {

bool startsWithBom(QByteArrayView bytes)
{
    static const QByteArrayView marks[] = {"\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF",
                                           QByteArrayView("\0\0\xFE\xFF", 4)};
    for (const QByteArrayView mark : marks) {
        if (bytes.startsWith(mark))
            return true;
    }
    return false;
}

// The Japanese encoding that decodeLegacy() would settle on without holding a decoding of another
// language against it, or nothing when that takes more than the detector and the tables. The
// tables' pass also stands for the byte scan: a control byte that marks a binary file fails it.
std::optional<Candidate> streamableJapanese(QByteArrayView bytes, qsizetype firstHigh)
{
    const QByteArray detected = detectCharset(bytes, firstHigh);
    if (detected == "UTF-8" || (!detected.isEmpty() && detected != "ASCII" && !isJapaneseCharset(detected)))
        return std::nullopt;
    for (const Candidate& c : japaneseCandidates(detected)) {
        const auto table = tableFor(c.codec);
        if (table && JapaneseDecoder(*table).validatesText(bytes))
            return c;
    }
    return std::nullopt;
}

bool streamJapanese(const Candidate& c, QByteArrayView bytes, DecodedTextSink& sink)
{
    // Small enough to stay in the cache between the decoder writing it and the sink reading it.
    // The tables give UTF-8 straight away: no UTF-16 in between to encode again.
    constexpr qsizetype piece = qsizetype(64) << 10;
    const JapaneseDecoder decoder(*tableFor(c.codec));
    std::vector<char> buffer(size_t(3 * piece + 16));
    for (qsizetype read = 0; read < bytes.size();) {
        const qsizetype size = std::min(piece, bytes.size() - read);
        const bool last = read + size == bytes.size();
        const JapaneseDecoder::Step step = decoder.decodeUtf8(bytes.sliced(read, size), buffer.data(), last);
        if (!step.ok || !sink.utf8(QByteArrayView(buffer.data(), step.written)))
            return false;
        read += step.read;
    }
    return true;
}

bool streamUtf8(QByteArrayView bytes, DecodedTextSink& sink)
{
    constexpr qsizetype piece = qsizetype(1) << 20;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (!sink.utf8(bytes.sliced(at, std::min(piece, bytes.size() - at))))
            return false;
    }
    return true;
}

} // namespace

DecodeResult decodeTextTo(QByteArrayView bytes, DecodedTextSink& sink)
{
    const auto written = [](bool ok, const QString& encoding) {
        return ok ? success({}, encoding) : failure(LoadError::Unreadable);
    };
    // What cannot stream (a byte-order mark, ISO-2022-JP, another language's encoding) is decoded
    // whole by the one decoder and handed over at once; a user's file rarely is any of these.
    const auto whole = [&] {
        DecodeResult r = decodeText(bytes);
        if (r.ok) {
            const bool ok = sink.text(r.text);
            r.text.clear();
            if (!ok)
                return failure(LoadError::Unreadable);
        }
        return r;
    };
    if (startsWithBom(bytes))
        return whole();
    // Valid UTF-8 (ASCII included) decodes to the text whose UTF-8 it already is.
    const Utf8Decoder::Step utf8 = Utf8Decoder::check(bytes);
    if (utf8.binary)
        return failure(LoadError::Binary);
    if (utf8.ok) {
        if (utf8.firstHigh < 0 && utf8.escape)
            return whole();
        return written(streamUtf8(bytes, sink), u"UTF-8"_s);
    }
    if (const std::optional<Candidate> japanese = streamableJapanese(bytes, utf8.firstHigh))
        return written(streamJapanese(*japanese, bytes, sink), japanese->name);
    return whole();
}

DecodeResult loadTextFile(const QString& path, const std::atomic<bool>* cancel,
                          const PercentProgress& progress, qint64 sizeLimit)
{
    // Reading takes the first half of the progress bar, decoding the second.
    int last = -1;
    const auto report = [&](int percent) {
        if (progress && percent > last) {
            last = percent;
            progress(percent);
        }
    };
    const PercentProgress firstHalf = [&](int p) { report(p / 2); };
    const PercentProgress secondHalf = [&](int p) { report(50 + p / 2); };
    FileBytes file = readWholeFile(path, sizeLimit, cancel, firstHalf);
    if (!file.ok) {
        DecodeResult r;
        r.code = file.code;
        r.error = file.error;
        return r;
    }
    return decodeText(file.data, cancel, secondHalf);
}
