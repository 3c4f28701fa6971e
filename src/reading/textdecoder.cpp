#include "reading/textdecoder.h"

#include <QHash>
#include <QList>
#include <QStringDecoder>
#include <QtEndian>

#include <uchardet/uchardet.h>

#include <cstring>
#include <memory>
#include <optional>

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

struct ByteTraits
{
    bool binary = false;
    bool hasHigh = false; // a byte >= 0x80: not ASCII, not 7-bit ISO-2022-JP
    bool hasEsc = false;
    qsizetype firstHigh = -1;
};

void scanTail(const uchar* p, const uchar* end, const uchar* begin, ByteTraits& t)
{
    for (; p < end; ++p) {
        if (*p >= 0x80) {
            if (!t.hasHigh)
                t.firstHigh = p - begin;
            t.hasHigh = true;
        } else if (*p == 0x1B) {
            t.hasEsc = true;
        } else if (isForbiddenControl(*p)) {
            t.binary = true;
            return;
        }
    }
}

ByteTraits scanBytes(QByteArrayView bytes)
{
    ByteTraits t;
    const auto* begin = reinterpret_cast<const uchar*>(bytes.data());
    const auto* p = begin;
    const auto* end = begin + bytes.size();
#if defined(__SSE2__)
    // Sixteen bytes at a time: the whole scan costs a fraction of the decoding.
    const __m128i c1f = _mm_set1_epi8(0x1F);
    const __m128i c09 = _mm_set1_epi8(0x09);
    const __m128i c04 = _mm_set1_epi8(0x04);
    const __m128i c1a = _mm_set1_epi8(0x1A);
    const __m128i c1b = _mm_set1_epi8(0x1B);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, c1f), v); // v <= 0x1F
        const int controlBits = _mm_movemask_epi8(control);
        const int highBits = _mm_movemask_epi8(v);
        if (highBits && !t.hasHigh) {
            t.hasHigh = true;
            t.firstHigh = (p - begin) + __builtin_ctz(unsigned(highBits));
        }
        if (controlBits) {
            const __m128i fromTab = _mm_sub_epi8(v, c09);
            const __m128i tabToCr = _mm_cmpeq_epi8(_mm_min_epu8(fromTab, c04), fromTab);
            const __m128i esc = _mm_cmpeq_epi8(v, c1b);
            const __m128i allowed = _mm_or_si128(tabToCr, _mm_or_si128(_mm_cmpeq_epi8(v, c1a), esc));
            if (controlBits & ~_mm_movemask_epi8(allowed)) {
                t.binary = true;
                return t;
            }
            t.hasEsc = t.hasEsc || _mm_movemask_epi8(esc);
        }
        p += 16;
    }
#endif
    scanTail(p, end, begin, t);
    return t;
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
    out.resize(bytes.size() + decoder.requiredSpace(kDecodeChunk) + 16);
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
    out.truncate(pos - base);
    if (out.capacity() - out.size() > out.size() / 8)
        out.squeeze();
    a.ok = true;
    a.text = std::move(out);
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
    out.resize(body.size() / 2);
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
        if (scanBytes(body).binary)
            return failure(LoadError::Binary);
        return fromAttempt(decodeStrictNamed("UTF-8", body, CharCheck::None, cancel, progress), u"UTF-8"_s);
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

// Candidates for text that is neither valid UTF-8 nor marked: the Japanese encodings first, in the
// detector's order, then whatever else the detector named.
QList<Candidate> legacyCandidates(QByteArrayView bytes, const ByteTraits& traits, bool& detectedUtf8)
{
    const QByteArray detected = detectCharset(bytes, traits.firstHigh);
    detectedUtf8 = detected == "UTF-8";
    // CP932 is tried first unless the detector says EUC-JP: most Japanese text files come from
    // Windows, and EUC-JP text often passes as CP932 while the reverse is rare.
    const Candidate cp932{"cp932", u"CP932"_s};
    const Candidate eucJp{"EUC-JP", u"EUC-JP"_s};
    QList<Candidate> list;
    if (detected == "EUC-JP")
        list = {eucJp, cp932};
    else
        list = {cp932, eucJp};
    const bool japanese = detected == "SHIFT_JIS" || detected == "EUC-JP" || detected == "WINDOWS-31J" ||
                          detected == "CP932" || detected == "ISO-2022-JP";
    if (!detected.isEmpty() && !japanese && !detectedUtf8 && detected != "ASCII")
        list.append({detected, QString::fromLatin1(detected)});
    return list;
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

DecodeResult decodeLegacy(QByteArrayView bytes, const ByteTraits& traits, const std::atomic<bool>* cancel,
                          PercentReporter& progress)
{
    bool detectedUtf8 = false;
    const QList<Candidate> candidates = legacyCandidates(bytes, traits, detectedUtf8);
    // The detector recognises UTF-8 with a few broken bytes; reading that as Shift_JIS would only
    // produce garbage, so such a file counts as undecodable.
    if (detectedUtf8)
        return failure(LoadError::Undecodable);
    for (const Candidate& c : candidates) {
        Attempt a = decodeStrictNamed(c.codec.constData(), bytes, CharCheck::C1Controls, cancel, progress);
        if (a.ok)
            restoreAsciiControls(a.text, c.codec.constData());
        if (a.cancelled || a.ok)
            return fromAttempt(std::move(a), c.name);
    }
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
        const ByteTraits traits = scanBytes(bytes);
        if (traits.binary)
            return failure(LoadError::Binary);
        if (!traits.hasHigh) {
            if (traits.hasEsc) {
                Attempt a = decodeStrictNamed("ISO-2022-JP", bytes, CharCheck::None, cancel, monotonic);
                if (a.ok || a.cancelled)
                    return fromAttempt(std::move(a), u"ISO-2022-JP"_s);
            }
            return success(QString::fromLatin1(bytes), u"UTF-8"_s);
        }
        Attempt utf8 = decodeStrictNamed("UTF-8", bytes, CharCheck::None, cancel, monotonic);
        if (utf8.ok || utf8.cancelled)
            return fromAttempt(std::move(utf8), u"UTF-8"_s);
        return decodeLegacy(bytes, traits, cancel, monotonic);
    }();
    if (r.ok)
        monotonic.report(1, 1);
    return r;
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
