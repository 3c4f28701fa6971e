#include "reading/textdecoder.h"

#include "reading/japanesedecoder.h"
#include "reading/utf8decoder.h"

#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtEndian>

#include <uchardet/uchardet.h>
#include <unicode/ucsdet.h>

#include <iconv.h>

#include <sys/mman.h>

#include <algorithm>
#include <bitset>
#include <cerrno>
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

using Detector = std::unique_ptr<std::remove_pointer_t<uchardet_t>, void (*)(uchardet_t)>;

QByteArrayView detectorSample(QByteArrayView bytes, qsizetype firstHigh)
{
    return bytes.sliced(firstHigh, std::min(kDetectorSample, bytes.size() - firstHigh));
}

// The charset detector's answer for a sample of the text, upper case, or empty when unsure.
QByteArray detectCharset(QByteArrayView bytes, qsizetype firstHigh)
{
    const QByteArrayView sample = detectorSample(bytes, firstHigh);
    const Detector detector(uchardet_new(), uchardet_delete);
    if (uchardet_handle_data(detector.get(), sample.data(), size_t(sample.size())) != 0)
        return {};
    uchardet_data_end(detector.get());
    return QByteArray(uchardet_get_charset(detector.get())).toUpper();
}

// The detector's answer for bytes that are not UTF-8 (the strict pass has found a bad sequence).
// It says UTF-8 for a few well-formed sequences among them, as the four bytes of "探し" in EUC-JP
// are; whether the file is UTF-8 with a few broken bytes is isNearlyUtf8()'s to say, so that
// answer counts as none.
QByteArray detectedCharset(QByteArrayView bytes, qsizetype firstHigh)
{
    QByteArray detected = detectCharset(bytes, firstHigh);
    if (detected == "UTF-8")
        detected.clear();
    return detected;
}

// ICU's charset detector scores the East Asian multi-byte encodings by how many of each
// language's most frequent characters a reading holds, which is the positive evidence that the
// other detector's name lacks. It is asked only when a Japanese reading and another language's
// stand against each other. The confidences, 0 to 100, by ICU's names ("Shift_JIS", "EUC-JP",
// "EUC-KR", "GB18030", "Big5").
QHash<QByteArray, int> icuConfidences(QByteArrayView sample)
{
    QHash<QByteArray, int> scores;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<UCharsetDetector, void (*)(UCharsetDetector*)> detector(ucsdet_open(&status),
                                                                                  ucsdet_close);
    if (U_FAILURE(status))
        return scores;
    ucsdet_setText(detector.get(), sample.data(), int32_t(sample.size()), &status);
    int32_t count = 0;
    const UCharsetMatch** matches = ucsdet_detectAll(detector.get(), &count, &status);
    if (U_FAILURE(status))
        return scores;
    for (int32_t i = 0; i < count; ++i) {
        const char* name = ucsdet_getName(matches[i], &status);
        const int confidence = ucsdet_getConfidence(matches[i], &status);
        if (U_SUCCESS(status) && !scores.contains(name))
            scores.insert(name, confidence);
    }
    return scores;
}

// The name under which ICU scores an encoding of ours, or empty for one it has no statistics of.
QByteArray icuNameOf(const QString& name)
{
    if (name == u"CP932" || name == u"SHIFT_JIS-2004")
        return "Shift_JIS";
    if (name == u"EUC-JP" || name == u"EUC-JIS-2004")
        return "EUC-JP";
    if (name == u"EUC-KR" || name == u"CP949")
        return "EUC-KR";
    if (name == u"GB18030")
        return "GB18030";
    if (name == u"BIG5")
        return "Big5";
    return {};
}

bool isJapaneseCharset(const QByteArray& name)
{
    return name == "SHIFT_JIS" || name == "EUC-JP" || name == "WINDOWS-31J" || name == "CP932" ||
           name == "ISO-2022-JP";
}

// Whether the bytes are UTF-8 but for a few broken sequences: a file that lost a byte, or one in
// which an editor wrote a surrogate or a character of another encoding. Read in a single-byte code
// page, which takes any byte, it would come out as mojibake that looks like text; in the Japanese
// encodings as nonsense. Such a file is refused instead. Counted over the detector's sample: the
// well-formed multi-byte sequences (that EUC-JP could not have made) against the bytes that start
// none.
bool isNearlyUtf8(QByteArrayView sample)
{
    const auto* p = reinterpret_cast<const uchar*>(sample.data());
    const qsizetype n = sample.size();
    qsizetype valid = 0;
    qsizetype invalid = 0;
    for (qsizetype i = 0; i < n;) {
        const uchar b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        uchar low = 0x80;
        uchar high = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            low = b == 0xE0 ? 0xA0 : 0x80;
            high = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            low = b == 0xF0 ? 0x90 : 0x80;
            high = b == 0xF4 ? 0x8F : 0xBF;
        }
        bool ok = length > 0 && i + length <= n && p[i + 1] >= low && p[i + 1] <= high;
        bool low80 = ok && p[i + 1] <= 0xA0;
        for (int k = 2; ok && k < length; ++k) {
            ok = p[i + k] >= 0x80 && p[i + k] <= 0xBF;
            low80 = low80 || p[i + k] <= 0xA0;
        }
        if (ok) {
            // EUC-JP's bytes are all above 0xA0, and its pairs often pass for UTF-8 ("添付マ" does):
            // only a sequence with a byte that no EUC-JP character has counts.
            valid += low80 ? 1 : 0;
            i += length;
        } else {
            ++invalid;
            ++i;
        }
    }
    // CP932 and EUC-JP text, and Western text in a code page, start a well-formed sequence now and
    // then by chance, but most of their high bytes start none.
    return valid >= 3 && valid >= 3 * invalid;
}

// The legacy Japanese encodings, in the order to try them for these bytes. CP932 goes first unless
// the detector says EUC-JP: most Japanese text files come from Windows, and EUC-JP text often passes
// as CP932 while the reverse is rare. The JIS X 0213 encodings (Shift_JIS-2004, EUC-JIS-2004) come
// after both: they are supersets that take nearly any pair of high bytes, so they are for the text
// that the JIS X 0208 encodings refuse.
QList<Candidate> japaneseCandidates(const QByteArray& detected)
{
    const Candidate cp932{"cp932", u"CP932"_s};
    const Candidate eucJp{"EUC-JP", u"EUC-JP"_s};
    const Candidate sjis2004{"SHIFT_JISX0213", u"SHIFT_JIS-2004"_s};
    const Candidate euc2004{"EUC-JISX0213", u"EUC-JIS-2004"_s};
    if (detected == "EUC-JP")
        return {eucJp, cp932, euc2004, sjis2004};
    return {cp932, eucJp, sjis2004, euc2004};
}

enum class Script { Latin, Korean, Chinese, Other };

// The single-byte code pages of languages written in Latin letters, as the detector names them.
bool isLatinCharset(const QByteArray& detected)
{
    static const QList<QByteArray> latin{
        "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",   "ISO-8859-4",        "ISO-8859-9",   "ISO-8859-10",
        "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",       "WINDOWS-1250", "WINDOWS-1252",
        "WINDOWS-1254", "WINDOWS-1257", "WINDOWS-1258", "MAC-CENTRALEUROPE", "VISCII",       "IBM852"};
    return latin.contains(detected);
}

// What the detector's name says about the writing, for judging a decoding by its characters.
Script scriptOf(const QByteArray& detected)
{
    if (isLatinCharset(detected))
        return Script::Latin;
    if (detected == "UHC" || detected == "EUC-KR" || detected == "CP949" || detected == "ISO-2022-KR" ||
        detected == "JOHAB")
        return Script::Korean;
    if (detected == "BIG5" || detected == "GB18030" || detected == "GB2312" || detected == "GBK" ||
        detected == "EUC-TW" || detected == "HZ-GB-2312" || detected == "ISO-2022-CN")
        return Script::Chinese;
    return Script::Other;
}

bool isMultiByte(Script script)
{
    return script == Script::Korean || script == Script::Chinese;
}

// The Western code pages that the detector cannot tell apart on a few bytes, or does not know at
// all (Mac Roman): windows-1252 is what most Western text files without a mark are in.
QList<Candidate> westernCandidates()
{
    return {{"windows-1252", u"WINDOWS-1252"_s}, {"macintosh", u"MACINTOSH"_s}};
}

// The encodings to try for a detector's non-Japanese answer. The detector names the family more
// reliably than the member: it says "UHC", which the converter does not know, for Korean; it says
// ISO-8859-1, or a Central European or Vietnamese code page, for Western text that holds Windows'
// quotes and euro sign; it takes ISO-8859-7 and windows-1253 for each other; and it has no Mac Roman
// at all. So a single-byte guess brings its siblings, and the characters choose (wordScore).
QList<Candidate> foreignCandidates(const QByteArray& detected)
{
    const Candidate named{detected, QString::fromLatin1(detected)};
    switch (scriptOf(detected)) {
    case Script::Korean:
        if (detected == "ISO-2022-KR")
            break;
        return {{"EUC-KR", u"EUC-KR"_s}, {"windows-949", u"CP949"_s}};
    case Script::Chinese:
        if (detected == "GB2312" || detected == "GBK")
            return {{"GB18030", u"GB18030"_s}};
        break;
    case Script::Latin: {
        // A guess the detector makes on a few bytes goes after the common Western pages, so that
        // on a tie the common one wins.
        const bool weak = detected == "VISCII" || detected == "MAC-CENTRALEUROPE" || detected == "IBM852";
        QList<Candidate> list = weak ? QList<Candidate>{} : QList<Candidate>{named};
        if (detected == "ISO-8859-9")
            list.append({"windows-1254", u"WINDOWS-1254"_s});
        if (detected == "ISO-8859-2")
            list.append({"windows-1250", u"WINDOWS-1250"_s});
        for (const Candidate& c : westernCandidates()) {
            if (c.name != named.name)
                list.append(c);
        }
        if (weak)
            list.append(named);
        return list;
    }
    case Script::Other:
        if (detected == "WINDOWS-1253")
            return {named, {"ISO-8859-7", u"ISO-8859-7"_s}};
        if (detected == "ISO-8859-7")
            return {named, {"windows-1253", u"WINDOWS-1253"_s}};
        break;
    }
    return {named};
}

// The characters that a Japanese text is made of, whatever it is about: kana, the JIS X 0208
// symbols of rows 1 to 8 (punctuation, full-width letters and digits, Greek and Cyrillic, box
// drawing), the NEC symbols of row 13 and the 2,965 kanji of JIS level 1. Another language's bytes
// read as Japanese give these too, but also many level-2 kanji and other rows. Taken once from
// the EUC-JP tables.
const std::bitset<0x10000>& commonJapanese()
{
    static const std::bitset<0x10000> set = [] {
        std::bitset<0x10000> s;
        const JapaneseDecoder euc(JapaneseDecoder::Encoding::EucJp);
        for (int row = 1; row <= 47; ++row) {
            if (row > 8 && row != 13 && row < 16)
                continue;
            for (int cell = 1; cell <= 94; ++cell) {
                const char pair[2] = {char(0xA0 + row), char(0xA0 + cell)};
                char16_t out[2 + 16];
                const JapaneseDecoder::Step step = euc.decode(QByteArrayView(pair, 2), out, true);
                if (step.ok && step.written == 1)
                    s.set(out[0]);
            }
        }
        return s;
    }();
    return set;
}

// Counts over the characters that a decoding made of a sample of the bytes.
struct CharStats
{
    qsizetype nonAscii = 0;
    qsizetype distinct = 0; // different non-ASCII characters
    qsizetype kana = 0;     // hiragana and full-width katakana
    qsizetype letters = 0;  // non-ASCII letters
    qsizetype asciiLetters = 0;
    qsizetype mixed = 0;          // non-ASCII letters touching an ASCII letter, as in "éRìc"
    qsizetype nextToAscii = 0;    // non-ASCII characters touching an ASCII letter, as in "PDF出力"
    qsizetype insideAscii = 0;    // non-ASCII characters between two ASCII letters, as in "l疥inas"
    qsizetype caseBreaks = 0;     // an upper-case letter right after a lower-case one, as in "ΖόΛά"
    qsizetype hangul = 0;         // Hangul syllables
    qsizetype ideographs = 0;     // CJK unified ideographs
    qsizetype privateUse = 0;     // code points that no standard text holds
    qsizetype commonJapanese = 0; // see commonJapanese()
    // Half-width katakana with no other non-ASCII character beside it and a Latin letter or digit on
    // one side, as in "｣25" or "donﾕt": how a Western text's lone high byte comes out in CP932.
    qsizetype loneHalfWidth = 0;
    qsizetype halfWidth = 0; // half-width katakana, lone or not
};

CharStats statsOf(QStringView text)
{
    CharStats s;
    const auto isAsciiLetter = [](char16_t u) { return (u | 0x20) >= u'a' && (u | 0x20) <= u'z'; };
    const auto isAsciiAlnum = [&](char16_t u) { return isAsciiLetter(u) || (u >= u'0' && u <= u'9'); };
    const auto firstHigh =
        std::find_if(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x80; });
    const QStringView sample = text.sliced(firstHigh - text.begin())
                                   .first(std::min(kDetectorSample, qsizetype(text.end() - firstHigh)));
    const std::bitset<0x10000>& common = commonJapanese();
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
        s.commonJapanese += common[u] ? 1 : 0;
        const char16_t before = i > 0 ? sample[i - 1].unicode() : u'\n';
        const char16_t after = i + 1 < sample.size() ? sample[i + 1].unicode() : u'\n';
        const bool asciiBefore = isAsciiLetter(before);
        const bool asciiAfter = isAsciiLetter(after);
        s.nextToAscii += asciiBefore || asciiAfter ? 1 : 0;
        s.insideAscii += asciiBefore && asciiAfter ? 1 : 0;
        if (u >= 0xFF61 && u <= 0xFF9F) {
            ++s.halfWidth;
            const bool alone = before < 0x80 && after < 0x80;
            s.loneHalfWidth += alone && (isAsciiAlnum(before) || isAsciiAlnum(after)) ? 1 : 0;
        }
        if (c.isLetter()) {
            ++s.letters;
            s.caseBreaks += lowerBefore && c.isUpper() ? 1 : 0;
            s.mixed += asciiBefore || asciiAfter ? 1 : 0;
        }
        lowerBefore = c.isLower();
    }
    return s;
}

// How much a Japanese decoding looks like Japanese text.
enum class JapaneseLook {
    Prose,     // a tenth or more kana: Japanese, whatever another detector hears
    Plausible, // nearly all kana, level-1 kanji and the symbols of rows 1 to 8, as lists, tables,
               // dictionaries and symbol charts are; another reading needs strong evidence
    Possible,  // valid, but neither: rare kanji, or too few characters to judge
    Unlikely,  // its characters sit inside Latin words ("l疥inas", "donﾕt", "｣25"): a Western text
};

// Japanese prose is a third to a half kana, and even a list of names or places has some; the
// decodings of Korean, Chinese or European bytes as CP932 or EUC-JP are kanji, half-width katakana
// and symbols with next to no kana. A few characters, or one repeated, say little either way, and
// then the Japanese reading stands, unless its characters sit inside Latin words, which is how a
// Western text's few accented letters or quotes come out.
JapaneseLook japaneseLook(const CharStats& s)
{
    constexpr qsizetype kEnoughToJudge = 8;
    if (s.nonAscii == 0)
        return JapaneseLook::Possible;
    if (s.loneHalfWidth * 2 >= s.nonAscii || s.insideAscii * 2 >= s.nonAscii)
        return JapaneseLook::Unlikely;
    if (s.kana * 10 >= s.nonAscii)
        return JapaneseLook::Prose;
    // Japanese writes Latin words beside its own ("PDF出力"), but a text made mostly of such
    // contacts is more likely a Western one: judged, not ruled out.
    if (s.nextToAscii * 2 >= s.nonAscii)
        return JapaneseLook::Possible;
    // Half-width katakana with no other kana is how EUC-JP bytes read as CP932 ("･皈ﾋ･蝪ｼ" for
    // "メニュー"): not ruled out, but another reading may do better.
    // So is text made only of half-width katakana, which the level-1 kanji of a short EUC-JP list
    // ("行目 意味") read as in CP932 ("ｹﾔﾌﾜ ｰﾕﾌ｣"); it stands when no other reading does better.
    if (s.halfWidth > 0)
        return JapaneseLook::Possible;
    if (s.commonJapanese * 10 >= s.nonAscii * 9 || s.distinct < kEnoughToJudge)
        return JapaneseLook::Plausible;
    return JapaneseLook::Possible;
}

bool isOpeningMark(char16_t u)
{
    return u == 0x201C || u == 0x2018 || u == 0x201E || u == 0x00AB || u == 0x00BF || u == 0x00A1;
}

bool isClosingMark(char16_t u)
{
    return u == 0x201D || u == 0x2019 || u == 0x00BB;
}

// Letters inside words: in European text a character after a lower-case letter is a lower-case
// letter or punctuation (an apostrophe, a closing quote, an ellipsis), one before a lower-case
// letter is a letter or an opening mark, a dash stands between blanks and a currency sign or a
// degree sign next to a digit. Read in the wrong one of two code pages, the same bytes give
// upper-case letters and symbols there ("cafÈ", "Š" for "ä", "¶" for "Ά"), and Japanese or Chinese
// bytes give letters in runs that no European word has.
qsizetype wordScore(QStringView text)
{
    const auto bad = [](QChar c) {
        const QChar::Category k = c.category();
        return c.isUpper() || k == QChar::Letter_Modifier || k == QChar::Symbol_Math ||
               k == QChar::Symbol_Modifier || k == QChar::Symbol_Other || c.unicode() < 0xA0;
    };
    const auto isDigit = [](char16_t u) { return u >= u'0' && u <= u'9'; };
    const auto isBlank = [](char16_t u) { return u == u' ' || u == u'\t' || u == u'\n' || u == u'\r'; };
    qsizetype score = 0;
    const qsizetype end = std::min(text.size(), kDetectorSample);
    for (qsizetype i = 0; i < end; ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (u < 0x80)
            continue;
        const QChar prev = i > 0 ? text[i - 1] : QChar(u' ');
        const QChar next = i + 1 < text.size() ? text[i + 1] : QChar(u' ');
        const bool lowerBefore = prev.isLower();
        const bool lowerAfter = next.isLower();
        const QChar::Category k = c.category();
        if (u == 0x2019 && prev.isLetter() && next.isLetter()) {
            score += 2; // an apostrophe: "don’t"
            continue;
        }
        if (isOpeningMark(u) && (isBlank(prev.unicode()) || prev == u'(') && next.isLetterOrNumber()) {
            ++score;
            continue;
        }
        if (isClosingMark(u) && (prev.isLetterOrNumber() || prev.category() == QChar::Punctuation_Other) &&
            !next.isLetterOrNumber()) {
            ++score;
            continue;
        }
        if ((u == 0x2013 || u == 0x2014) && isBlank(prev.unicode()) && isBlank(next.unicode())) {
            ++score;
            continue;
        }
        if (u == 0x2026 && prev.isLetter()) {
            ++score;
            continue;
        }
        if ((k == QChar::Symbol_Currency && (isDigit(next.unicode()) || isDigit(prev.unicode()))) ||
            (u == 0x00B0 && isDigit(prev.unicode())) || (u == 0x00A7 && isDigit(next.unicode()))) {
            ++score;
            continue;
        }
        if (lowerBefore)
            score += c.isLower() ? 1 : bad(c) ? -1 : 0;
        if (lowerAfter)
            score += c.isLetter() ? 1 : bad(c) ? -1 : 0;
    }
    return score;
}

// Whether a decoding in another language's encoding reads as that language's text: it must, to
// replace a Japanese decoding of the same bytes, and a single-byte code page, which takes any
// byte, must always.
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
        // Accented letters and marks are a small share of a Western text's characters; read as
        // Western, the double bytes of East Asian text are every other character.
        return s.nonAscii <= s.asciiLetters && wordScore(text) > 0;
    case Script::Other:
        // Cyrillic, Greek and the like: words of their own letters, capitalised at most at the start.
        return s.letters * 2 >= s.nonAscii && s.caseBreaks * 20 <= s.letters && s.mixed * 10 <= s.letters &&
               wordScore(text) > 0;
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

// The JIS X 0213 encodings through the C library's converter, which Qt's does not offer. Strict:
// iconv stops at an invalid or unmapped sequence and at one cut off by the end. Its Shift_JIS-2004
// reads the bytes 0x5C and 0x7E as JIS Roman's yen sign and overline; like the CP932 reading, and
// like the files' writers, which mean a backslash in a path, this reader keeps ASCII as ASCII (no
// double-byte sequence gives either character, so each is put back by what it is).
Attempt decodeIconv(const char* codec, QByteArrayView bytes, const std::atomic<bool>* cancel,
                    PercentReporter& progress)
{
    Attempt a;
    if (holdsForbiddenControl(bytes)) {
        a.binary = true;
        return a;
    }
    const char* unicode = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = ::iconv_open(unicode, codec);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value, as iconv(3) defines it
    if (cd == iconv_t(-1))
        return a;
    const std::unique_ptr<void, void (*)(void*)> closer(cd, [](void* c) { ::iconv_close(iconv_t(c)); });
    // One JIS X 0213 character of two bytes may be two code points (a kana and its semi-voiced
    // mark), and one of plane 2 (three or four bytes) a surrogate pair: never more units than bytes.
    QString out;
    sizeBuffer(out, bytes.size() + 16);
    char* outPos = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (cancelled(cancel)) {
            a.cancelled = true;
            return a;
        }
        const qsizetype chunkEnd = std::min(bytes.size(), done + kDecodeChunk);
        char* in = const_cast<char*>(bytes.data()) + done;
        size_t inLeft = size_t(chunkEnd - done);
        const size_t r = ::iconv(cd, &in, &inLeft, &outPos, &outLeft);
        const qsizetype consumed = (chunkEnd - done) - qsizetype(inLeft);
        done += consumed;
        // A sequence cut by the chunk's end starts the next chunk; anything else is invalid, and
        // so is a sequence cut by the end of the file.
        if (r == size_t(-1) && (errno != EINVAL || chunkEnd == bytes.size() || consumed == 0))
            return a;
        progress.report(done, bytes.size());
    }
    const qsizetype written = (outPos - reinterpret_cast<char*>(out.data())) / 2;
    QChar* const base = out.data();
    if (!charsPass(base, base + written, CharCheck::C1Controls))
        return a;
    if (qstrcmp(codec, "SHIFT_JISX0213") == 0) {
        for (QChar* c = base; c < base + written; ++c) {
            if (c->unicode() == 0x00A5)
                *c = u'\\';
            else if (c->unicode() == 0x203E)
                *c = u'~';
        }
    }
    succeed(a, std::move(out), written);
    return a;
}

Decoded decodeCandidate(const Candidate& c, QByteArrayView bytes, const std::atomic<bool>* cancel,
                        PercentReporter& progress)
{
    if (const auto table = tableFor(c.codec))
        return {decodeJapanese(*table, bytes, cancel, progress), c.name};
    if (c.codec == "SHIFT_JISX0213" || c.codec == "EUC-JISX0213")
        return {decodeIconv(c.codec.constData(), bytes, cancel, progress), c.name};
    Attempt a = decodeStrictNamed(c.codec.constData(), bytes, CharCheck::C1Controls, cancel, progress);
    if (a.ok)
        restoreAsciiControls(a.text, c.codec.constData());
    return {std::move(a), c.name};
}

// Single-byte candidates ranked by how their characters read on a sample of the bytes (any cut is
// clean), best first; one that fails on the sample or reads worse than the best is dropped. Only
// the winner is then decoded whole, so a big file is not held in several copies.
QList<Candidate> rankSingleByte(const QList<Candidate>& candidates, QByteArrayView bytes, qsizetype firstHigh)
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
            scored.append({wordScore(a.text), c});
    }
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<Candidate> ranked;
    for (const auto& [score, c] : scored)
        ranked.append(c);
    return ranked;
}

// What another language's reading must show to be used.
enum class Evidence {
    Decodes,     // a multi-byte encoding that decodes strictly where no Japanese one does
    Looks,       // its characters read as its language's text
    StrongLooks, // that, and ICU's statistics hear that language clearly over Japanese
};

// The bytes in the encoding that the detector named (or the member of its family whose characters
// read best), strictly: an invalid byte rejects a candidate, so what comes out is text or nothing.
// A single-byte code page, which takes any byte, must always read as its language's text; a
// multi-byte one must too when a Japanese reading stands against it, and ICU's statistics must
// then hear the language over the Japanese encoding.
Decoded decodeForeign(QByteArrayView bytes, const QByteArray& detected, qsizetype firstHigh,
                      Evidence evidence, const QString& japaneseName, const std::atomic<bool>* cancel,
                      PercentReporter& progress)
{
    const Script script = detected.isEmpty() ? Script::Latin : scriptOf(detected);
    QList<Candidate> candidates = detected.isEmpty() ? westernCandidates() : foreignCandidates(detected);
    if (!isMultiByte(script)) {
        candidates = rankSingleByte(candidates, bytes, firstHigh);
        evidence = std::max(evidence, Evidence::Looks);
    }
    std::optional<QHash<QByteArray, int>> icu;
    for (const Candidate& c : candidates) {
        if (isMultiByte(script) && evidence != Evidence::Decodes) {
            // Ties go to Japanese: a short text gives ICU too few characters to hear anything.
            if (!icu)
                icu = icuConfidences(detectorSample(bytes, firstHigh));
            const int own = icu->value(icuNameOf(c.name), 0);
            const int japanese = icu->value(icuNameOf(japaneseName), 0);
            const int needed = evidence == Evidence::StrongLooks ? 90 : 50;
            if (own < needed || own <= japanese)
                continue;
        }
        Decoded d = decodeCandidate(c, bytes, cancel, progress);
        if (d.attempt.cancelled)
            return d;
        if (!d.attempt.ok)
            continue;
        // The user-defined areas of Big5 and the like hold no standard character.
        const CharStats stats = statsOf(d.attempt.text);
        if (stats.privateUse > 0)
            continue;
        if (evidence != Evidence::Decodes && !looksLikeScript(script, stats, d.attempt.text))
            continue;
        return d;
    }
    return {};
}

// How a table candidate's reading of the detector's sample looks, for bytes that it validates.
JapaneseLook sampleLook(const Candidate& candidate, QByteArrayView bytes, qsizetype firstHigh)
{
    const JapaneseDecoder decoder(*tableFor(candidate.codec));
    // The sample starts at the first high byte, which starts a character, and may cut the last one.
    // A few thousand characters tell prose from a list as well as the detector's whole sample,
    // and the judging, character by character, then costs a Japanese file next to nothing.
    constexpr qsizetype kLookSample = qsizetype(16) << 10;
    const QByteArrayView sample = bytes.sliced(firstHigh, std::min(kLookSample, bytes.size() - firstHigh));
    std::vector<char16_t> out(size_t(sample.size() + 16));
    const JapaneseDecoder::Step step = decoder.decode(sample, out.data(), false);
    if (!step.ok)
        return JapaneseLook::Unlikely;
    return japaneseLook(statsOf(QStringView(out.data(), step.written)));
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
    const QByteArray detected = detectedCharset(bytes, firstHigh);
    // UTF-8 with a few broken bytes is not valid in the encoding it is in, and any other reading
    // of it is garbage: undecodable.
    if (isNearlyUtf8(detectorSample(bytes, firstHigh)))
        return failure(isBinary() ? LoadError::Binary : LoadError::Undecodable);
    const bool foreignNamed = !detected.isEmpty() && detected != "ASCII" && !isJapaneseCharset(detected);

    const QList<Candidate> japaneseOrder = japaneseCandidates(detected);
    Decoded japanese;
    qsizetype japaneseIndex = 0;
    for (; japaneseIndex < japaneseOrder.size(); ++japaneseIndex) {
        japanese = decodeCandidate(japaneseOrder[japaneseIndex], bytes, cancel, progress);
        if (japanese.attempt.cancelled)
            return failure(LoadError::Cancelled);
        if (japanese.attempt.ok || japanese.attempt.binary)
            break;
    }
    const bool japaneseOk = japanese.attempt.ok;
    if (!japaneseOk && isBinary())
        return failure(LoadError::Binary);
    // Judged on the same sample as decodeTextTo() judges it before it streams a reading.
    const auto lookOf = [&](qsizetype index, const Decoded& d) {
        if (tableFor(japaneseOrder[index].codec))
            return sampleLook(japaneseOrder[index], bytes, firstHigh);
        return japaneseLook(statsOf(d.attempt.text));
    };
    JapaneseLook look = japaneseOk ? lookOf(japaneseIndex, japanese) : JapaneseLook::Unlikely;
    // EUC-JP bytes often pass as CP932 too, where they read as half-width katakana; when the first
    // reading is not plainly Japanese, a later JIS X 0208 one that reads better replaces it. The
    // others are judged on a sample and decoded whole only when they win, so Japanese text is
    // still read once.
    if (japaneseOk && look > JapaneseLook::Plausible) {
        for (qsizetype i = japaneseIndex + 1; i < japaneseOrder.size(); ++i) {
            const auto table = tableFor(japaneseOrder[i].codec);
            if (!table || !JapaneseDecoder(*table).validatesText(bytes))
                continue;
            const JapaneseLook other = sampleLook(japaneseOrder[i], bytes, firstHigh);
            if (other < look) {
                japanese = decodeCandidate(japaneseOrder[i], bytes, cancel, progress);
                if (japanese.attempt.cancelled)
                    return failure(LoadError::Cancelled);
                japaneseIndex = i;
                look = other;
            }
        }
    }
    // Japanese prose stands whatever the detector heard, and Japanese files pay nothing more.
    if (japaneseOk && look == JapaneseLook::Prose)
        return fromAttempt(std::move(japanese.attempt), japanese.name);
    // A Japanese reading that the detector agrees with stands unless its characters sit inside
    // Latin words; then, as when no Japanese reading exists, the Western code pages are heard out.
    if (japaneseOk && !foreignNamed && look != JapaneseLook::Unlikely)
        return fromAttempt(std::move(japanese.attempt), japanese.name);
    const QByteArray other = foreignNamed ? detected : QByteArray();
    // A single-byte code page never stands against a plausible Japanese reading.
    const bool singleByte = !isMultiByte(other.isEmpty() ? Script::Latin : scriptOf(other));
    if (!(japaneseOk && singleByte && look == JapaneseLook::Plausible)) {
        const Evidence evidence = !japaneseOk                       ? Evidence::Decodes
                                  : look == JapaneseLook::Plausible ? Evidence::StrongLooks
                                                                    : Evidence::Looks;
        // The Japanese reading is likely wrong now; it is decoded again in the rare case that
        // nothing better turns up, rather than held beside the other candidates.
        const QString japaneseName = japanese.name;
        japanese = {};
        Decoded foreign = decodeForeign(bytes, other, firstHigh, evidence, japaneseName, cancel, progress);
        if (foreign.attempt.cancelled || foreign.attempt.ok)
            return fromAttempt(std::move(foreign.attempt), foreign.name);
        if (!japaneseOk || look == JapaneseLook::Unlikely)
            return failure(LoadError::Undecodable);
        japanese = decodeCandidate(japaneseOrder[japaneseIndex], bytes, cancel, progress);
    }
    if (japanese.attempt.ok || japanese.attempt.cancelled)
        return fromAttempt(std::move(japanese.attempt), japanese.name);
    return failure(LoadError::Undecodable);
}

// What a file is when its first bytes say it plainly is not text: a chooser takes any name typed
// into it, and the source of an RTF document or the bytes of a PDF read as text would be believed.
// The kinds a user is likely to pick by mistake, each by the signature its format starts with.
std::optional<QString> otherKindOf(QByteArrayView bytes)
{
    QByteArrayView head = bytes.first(std::min<qsizetype>(bytes.size(), 64));
    if (head.startsWith("\xEF\xBB\xBF"))
        head = head.sliced(3);
    const qsizetype blank =
        std::find_if(head.begin(), head.end(),
                     [](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; }) -
        head.begin();
    if (head.sliced(blank).startsWith("{\\rtf"))
        return u"RTF 文書です"_s;
    static const struct
    {
        QByteArrayView signature;
        QString what;
    } kinds[] = {
        {"%PDF-", u"PDF 文書です"_s},
        {"\x89PNG\r\n\x1A\n", u"PNG 画像です"_s},
        {"\xFF\xD8\xFF", u"JPEG 画像です"_s},
        {"GIF87a", u"GIF 画像です"_s},
        {"GIF89a", u"GIF 画像です"_s},
        {"PK\x03\x04", u"ZIP 形式のファイル（Word・Excel の文書などを含む）です"_s},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", u"Word・Excel などの文書です"_s},
        {"\x1F\x8B", u"gzip で圧縮されたファイルです"_s},
        {"7z\xBC\xAF\x27\x1C", u"7z で圧縮されたファイルです"_s},
        {"Rar!\x1A\x07", u"RAR で圧縮されたファイルです"_s},
        {"\x7F"
         "ELF",
         u"実行ファイルです"_s},
        {"SQLite format 3", u"SQLite のデータベースです"_s},
    };
    for (const auto& kind : kinds) {
        if (bytes.startsWith(kind.signature))
            return kind.what;
    }
    return std::nullopt;
}

DecodeResult otherKindFailure(const QString& what)
{
    DecodeResult r = failure(LoadError::OtherKind);
    r.error = u"テキストファイルではありません（"_s + what + u"）"_s;
    return r;
}

} // namespace

DecodeResult decodeText(QByteArrayView bytes, const std::atomic<bool>* cancel,
                        const PercentProgress& progress)
{
    if (const std::optional<QString> kind = otherKindOf(bytes))
        return otherKindFailure(*kind);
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
    const QByteArray detected = detectedCharset(bytes, firstHigh);
    if ((!detected.isEmpty() && detected != "ASCII" && !isJapaneseCharset(detected)) ||
        isNearlyUtf8(detectorSample(bytes, firstHigh)))
        return std::nullopt;
    for (const Candidate& c : japaneseCandidates(detected)) {
        const auto table = tableFor(c.codec);
        if (table && JapaneseDecoder(*table).validatesText(bytes)) {
            // Only a reading that decodeLegacy() would keep without looking further.
            const JapaneseLook look = sampleLook(c, bytes, firstHigh);
            if (look > JapaneseLook::Plausible)
                return std::nullopt;
            return c;
        }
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
    if (const std::optional<QString> kind = otherKindOf(bytes))
        return otherKindFailure(*kind);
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

const QList<NamedEncoding>& namedEncodings()
{
    static const QList<NamedEncoding> list{
        {u"UTF-8"_s, "UTF-8"},
        {u"Shift_JIS (CP932)"_s, "cp932"},
        {u"EUC-JP"_s, "EUC-JP"},
        {u"ISO-2022-JP"_s, "ISO-2022-JP"},
        {u"Shift_JIS-2004"_s, "SHIFT_JISX0213"},
        {u"EUC-JIS-2004"_s, "EUC-JISX0213"},
        {u"UTF-16"_s, "UTF-16"},
        {u"EUC-KR (CP949)"_s, "CP949"},
        {u"GB18030"_s, "GB18030"},
        {u"Big5"_s, "BIG5"},
        {u"windows-1252（西欧）"_s, "WINDOWS-1252"},
        {u"ISO-8859-1（西欧）"_s, "ISO-8859-1"},
        {u"Mac Roman（西欧）"_s, "MACINTOSH"},
        {u"windows-1250（中欧）"_s, "WINDOWS-1250"},
        {u"windows-1251（キリル）"_s, "WINDOWS-1251"},
        {u"KOI8-R（キリル）"_s, "KOI8-R"},
        {u"windows-1253（ギリシャ語）"_s, "WINDOWS-1253"},
        {u"ISO-8859-7（ギリシャ語）"_s, "ISO-8859-7"},
        {u"windows-1254（トルコ語）"_s, "WINDOWS-1254"},
    };
    return list;
}

QString encodingLabel(const QString& decodedAs)
{
    if (decodedAs == u"CP932")
        return u"Shift_JIS (CP932)"_s;
    if (decodedAs == u"SHIFT_JIS-2004")
        return u"Shift_JIS-2004"_s;
    if (decodedAs == u"BIG5")
        return u"Big5"_s;
    if (decodedAs == u"MACINTOSH")
        return u"Mac Roman"_s;
    if (decodedAs.startsWith(u"WINDOWS-"))
        return u"windows-"_s + decodedAs.mid(8);
    return decodedAs;
}

namespace {

// Where the first bad byte of `bytes` is for `decoder`, given that it fails somewhere after
// `from`, where a character starts: the longest prefix that it still takes, found by halving. Each
// try decodes at most the distance to the failure's chunk, so this costs a few chunks' decoding.
qsizetype firstBadByte(const JapaneseDecoder& decoder, QByteArrayView bytes, qsizetype from)
{
    std::vector<char16_t> out;
    const auto takes = [&](qsizetype length) {
        out.resize(size_t(length + 16));
        return decoder.decodeText(bytes.sliced(from, length), out.data(), false).ok;
    };
    qsizetype good = 0;
    qsizetype bad = bytes.size() - from;
    if (takes(bad))
        return bytes.size(); // valid but for a character that the end cuts
    while (bad - good > 1) {
        const qsizetype mid = good + (bad - good) / 2;
        (takes(mid) ? good : bad) = mid;
    }
    return from + good;
}

DecodeResult namedFailure(const QString& label, QByteArrayView bytes, qsizetype at)
{
    DecodeResult r = failure(LoadError::Undecodable);
    if (at >= bytes.size()) {
        r.error = label + u" として読めません（ファイルの終わりで文字が途切れています）"_s;
        return r;
    }
    const auto byte = uchar(bytes[at]);
    if (isForbiddenControl(byte))
        return failure(LoadError::Binary);
    r.error = label + u" として読めないバイトがあります（"_s + QString::number(at + 1) + u" バイト目: 0x"_s +
              QString::number(byte, 16).toUpper().rightJustified(2, u'0') + u"）"_s;
    return r;
}

DecodeResult decodeTableAs(JapaneseDecoder::Encoding encoding, const QString& label, const QString& name,
                           QByteArrayView bytes, const std::atomic<bool>* cancel, PercentReporter& progress)
{
    const JapaneseDecoder decoder(encoding);
    QString out;
    sizeBuffer(out, bytes.size() + 16);
    auto* const base = reinterpret_cast<char16_t*>(out.data());
    qsizetype read = 0;
    qsizetype written = 0;
    while (read < bytes.size()) {
        if (cancelled(cancel))
            return failure(LoadError::Cancelled);
        const qsizetype size = std::min(kDecodeChunk, bytes.size() - read);
        const bool last = read + size == bytes.size();
        const JapaneseDecoder::Step step = decoder.decodeText(bytes.sliced(read, size), base + written, last);
        if (!step.ok)
            return namedFailure(label, bytes, firstBadByte(decoder, bytes.first(read + size), read));
        read += step.read;
        written += step.written;
        progress.report(read, bytes.size());
    }
    out.truncate(written);
    return success(std::move(out), name);
}

// Any other encoding through the C library's converter, which says where it stopped.
// Decodes `file` from `from` on (after a byte-order mark, say); positions count from the file's start.
DecodeResult decodeIconvAs(const char* codec, const QString& label, const QString& name, QByteArrayView file,
                           qsizetype from, const std::atomic<bool>* cancel, PercentReporter& progress)
{
    const QByteArrayView bytes = file.sliced(from);
    const char* unicode = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";
    iconv_t cd = ::iconv_open(unicode, codec);
    // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value, as iconv(3) defines it
    if (cd == iconv_t(-1))
        return failure(LoadError::Undecodable);
    const std::unique_ptr<void, void (*)(void*)> closer(cd, [](void* c) { ::iconv_close(iconv_t(c)); });
    // UTF-16 takes two bytes a unit; ISO-2022-JP's escapes take bytes and give nothing; the
    // others never give more units than bytes.
    QString out;
    sizeBuffer(out, bytes.size() + 16);
    char* outPos = reinterpret_cast<char*>(out.data());
    size_t outLeft = size_t(out.size()) * 2;
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (cancelled(cancel))
            return failure(LoadError::Cancelled);
        const qsizetype chunkEnd = std::min(bytes.size(), done + kDecodeChunk);
        char* in = const_cast<char*>(bytes.data()) + done;
        size_t inLeft = size_t(chunkEnd - done);
        const size_t r = ::iconv(cd, &in, &inLeft, &outPos, &outLeft);
        const qsizetype consumed = (chunkEnd - done) - qsizetype(inLeft);
        done += consumed;
        if (r == size_t(-1)) {
            if (errno == EINVAL && chunkEnd < bytes.size() && consumed > 0)
                continue; // a character cut by the chunk's end
            return namedFailure(label, file, from + (errno == EINVAL ? bytes.size() : done));
        }
        progress.report(done, bytes.size());
    }
    const qsizetype written = (outPos - reinterpret_cast<char*>(out.data())) / 2;
    const QChar* const begin = out.constData();
    if (!charsPass(begin, begin + written, CharCheck::Controls))
        return failure(LoadError::Binary);
    out.truncate(written);
    return success(std::move(out), name);
}

} // namespace

DecodeResult decodeTextAs(QByteArrayView bytes, const QString& label, const std::atomic<bool>* cancel,
                          const PercentProgress& progress)
{
    const auto named = std::find_if(namedEncodings().cbegin(), namedEncodings().cend(),
                                    [&](const NamedEncoding& e) { return e.label == label; });
    if (named == namedEncodings().cend())
        return decodeText(bytes, cancel, progress);
    if (const std::optional<QString> kind = otherKindOf(bytes))
        return otherKindFailure(*kind);
    PercentReporter monotonic(progress);
    monotonic.report(0, 1);
    const QByteArray& codec = named->name;
    DecodeResult r = [&] {
        if (codec == "UTF-8") {
            const QByteArrayView body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
            const Utf8Decoder::Step check = Utf8Decoder::check(body);
            if (!check.ok) {
                if (check.binary)
                    return failure(LoadError::Binary);
                // Stopped at the start of the bad sequence: one that the end of the file cut is
                // valid as far as it goes.
                const QByteArrayView tail = body.sliced(check.read);
                char16_t room[4 + 16];
                const bool cut = tail.size() < 4 && Utf8Decoder::decode(tail, room, false).ok;
                return namedFailure(label, bytes,
                                    cut ? bytes.size() : (body.data() - bytes.data()) + check.read);
            }
            Utf8Attempt utf8 = decodeUtf8(body, cancel, monotonic);
            return fromAttempt(std::move(utf8.attempt), u"UTF-8"_s);
        }
        if (codec == "cp932")
            return decodeTableAs(JapaneseDecoder::Encoding::Cp932, label, u"CP932"_s, bytes, cancel,
                                 monotonic);
        if (codec == "EUC-JP")
            return decodeTableAs(JapaneseDecoder::Encoding::EucJp, label, u"EUC-JP"_s, bytes, cancel,
                                 monotonic);
        if (codec == "UTF-16") {
            // The mark decides; without one, little-endian, as Windows writes it.
            const bool big = bytes.startsWith("\xFE\xFF");
            const bool marked = big || bytes.startsWith("\xFF\xFE");
            return decodeIconvAs(big ? "UTF-16BE" : "UTF-16LE", label, big ? u"UTF-16BE"_s : u"UTF-16LE"_s,
                                 bytes, marked ? 2 : 0, cancel, monotonic);
        }
        if (codec == "ISO-2022-JP") {
            // The converter of the automatic reading, which knows the half-width kana and NEC
            // symbols that Windows writes; the C library's ISO-2022-JP-3 then finds the position.
            Attempt a = decodeStrictNamed("ISO-2022-JP", bytes, CharCheck::Controls, cancel, monotonic);
            if (a.ok || a.cancelled || a.binary)
                return fromAttempt(std::move(a), u"ISO-2022-JP"_s);
            const PercentProgress none;
            PercentReporter quiet(none);
            DecodeResult located =
                decodeIconvAs("ISO-2022-JP-3", label, u"ISO-2022-JP"_s, bytes, 0, nullptr, quiet);
            if (!located.ok)
                return located;
            DecodeResult r = failure(LoadError::Undecodable);
            r.error = label + u" として読めないバイトがあります"_s;
            return r;
        }
        const QString name = codec == "SHIFT_JISX0213" ? u"SHIFT_JIS-2004"_s
                             : codec == "EUC-JISX0213" ? u"EUC-JIS-2004"_s
                                                       : QString::fromLatin1(codec);
        DecodeResult d = decodeIconvAs(codec.constData(), label, name, bytes, 0, cancel, monotonic);
        if (d.ok && codec == "SHIFT_JISX0213")
            d.text.replace(u'\u00A5', u'\\').replace(u'\u203E', u'~'); // as decodeIconv() says why
        return d;
    }();
    if (r.ok)
        monotonic.report(1, 1);
    return r;
}

DecodeResult loadTextFileAs(const QString& path, const QString& label, const std::atomic<bool>* cancel,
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
    return label.isEmpty() ? decodeText(file.data, cancel, secondHalf)
                           : decodeTextAs(file.data, label, cancel, secondHalf);
}

DecodeResult loadTextFile(const QString& path, const std::atomic<bool>* cancel,
                          const PercentProgress& progress, qint64 sizeLimit)
{
    return loadTextFileAs(path, QString(), cancel, progress, sizeLimit);
}
