#pragma once

#include <QByteArrayView>

// Strict decoding of the Japanese legacy encodings, CP932 (Windows Shift_JIS) and EUC-JP, from
// tables made at build time from the system's converter. It reads every byte sequence exactly
// as that converter does, refuses what it refuses, keeps the ASCII controls that its CP932
// permutes as themselves and refuses C1 controls; it is several times faster because runs of
// ASCII go sixteen bytes at a time and every other character is one table lookup.
class JapaneseDecoder
{
public:
    enum class Encoding { Cp932, EucJp };

    struct Step
    {
        bool ok = false;       // false: an invalid or unmapped sequence in what was read
        qsizetype read = 0;    // bytes consumed; short of the input only before an incomplete tail
        qsizetype written = 0; // UTF-16 units written
    };

    explicit JapaneseDecoder(Encoding encoding);

    // Decodes `bytes` into `out`, which must have room for bytes.size() + 16 units (the decoder
    // may write up to 16 units past what it reports). With `last`, a sequence cut off by the end
    // of `bytes` is an error; without, it is left unread for the next call.
    Step decode(QByteArrayView bytes, char16_t* out, bool last) const;
    // The same, and a C0 control that a text file does not hold (all but TAB, LF, VT, FF, CR, SUB
    // and ESC) stops it as an invalid sequence does: a reader then needs no scan of its own.
    Step decodeText(QByteArrayView bytes, char16_t* out, bool last) const;
    // Decodes to UTF-8 instead, for a reader that writes UTF-8 out; `written` counts bytes. `out`
    // must have room for 3 * bytes.size() + 16 bytes (a half-width katakana byte takes three).
    Step decodeUtf8(QByteArrayView bytes, char* out, bool last) const;

    // Whether every sequence of `bytes` is valid, without writing anything.
    bool validates(QByteArrayView bytes) const;
    // The same, and no byte is a C0 control that a text file does not hold (all but TAB, LF, VT,
    // FF, CR, SUB and ESC): one pass where a reader would otherwise scan the bytes twice.
    bool validatesText(QByteArrayView bytes) const;

private:
    template <bool refuseControls>
    bool check(QByteArrayView bytes) const;
    template <typename Unit, bool refuseControls>
    Step run(QByteArrayView bytes, Unit* out, bool last) const;

    const unsigned char* m_kind;
    const char16_t* m_single;
    const unsigned char* m_leadIndex;
    const char16_t* m_pairs;
    const char16_t* m_triples;
    const quint64* m_pairBits;
    const quint32* m_pairsUtf8;
};
