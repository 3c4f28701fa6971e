#pragma once

#include <QByteArrayView>

// Strict UTF-8, decoded to UTF-16 in the same pass that looks for the C0 controls a text file does
// not hold (all but TAB, LF, VT, FF, CR, SUB and ESC). It refuses exactly what Qt's UTF-8 decoder
// refuses: a stray continuation byte, an overlong form, a surrogate, a code point above U+10FFFF,
// a sequence cut short. A text file is read once instead of being scanned, then decoded, then
// checked, and runs of ASCII go sixteen bytes at a time.
class Utf8Decoder
{
public:
    struct Step
    {
        bool ok = false;          // false: an invalid sequence or a forbidden control where it stopped
        bool binary = false;      // it stopped at a forbidden control, not at an invalid sequence
        qsizetype read = 0;       // bytes consumed; where it stopped when !ok
        qsizetype written = 0;    // UTF-16 units written
        qsizetype firstHigh = -1; // offset of the first byte above 0x7F that was read, or -1
        bool escape = false;      // an ESC byte among those read (a 7-bit ISO-2022-JP file has some)
    };

    // Decodes `bytes` into `out`, which must have room for bytes.size() + 16 units (the decoder
    // may write up to 16 units past what it reports), and stops at the first invalid sequence or
    // forbidden control. With `last`, a sequence cut off by the end of `bytes` is an error;
    // without, it is left unread for the next call.
    static Step decode(QByteArrayView bytes, char16_t* out, bool last);

    // The same pass without writing: whether all of `bytes` is UTF-8 text.
    static Step check(QByteArrayView bytes);
};
