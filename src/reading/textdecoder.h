#pragma once

#include "reading/filebytes.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <atomic>

struct DecodeResult
{
    bool ok = false;
    QString text;
    // The encoding that decoded the text: "UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE",
    // "CP932", "EUC-JP", "ISO-2022-JP", "SHIFT_JIS-2004", "EUC-JIS-2004", or, for another language's
    // text, the name that the charset detector gave or its family's member that decoded it
    // ("EUC-KR", "CP949", "BIG5", "KOI8-R", "WINDOWS-1252", "MACINTOSH", ...).
    QString encoding;
    QString error; // a short reason in Japanese when !ok
    LoadError code = LoadError::None;
};

// Decodes the whole content of a text file.
//
// A byte-order mark decides (UTF-8, UTF-16 LE/BE, UTF-32 LE/BE) and is not part of the text. Without
// one, strict UTF-8 is tried (all-ASCII text is UTF-8, except 7-bit ISO-2022-JP); UTF-8 with a few
// broken sequences is refused rather than read in another encoding. Otherwise the legacy Japanese
// encodings CP932 (Shift_JIS as Windows writes it), EUC-JP, then Shift_JIS-2004 and EUC-JIS-2004
// are tried, the one the charset detector names first. A Japanese reading stands when it is a
// tenth or more kana, or made of the characters Japanese lists and tables are made of (level-1
// kanji, the symbols of rows 1 to 8), unless another language shows positive evidence: its
// encoding decodes, its characters read as its language's text, and for Chinese and Korean ICU's
// statistics hear that language over Japanese. A single-byte code page (Western, Greek, Cyrillic
// ...), which takes any byte, is used only when its letters and marks sit in words as that
// language writes them, never against a plausible Japanese reading; Western guesses also try
// windows-1252 and Mac Roman, which the detector confuses or does not know. A Japanese reading
// whose characters sit inside Latin words ("donﾕt", "｣25") is no reading. Every candidate decodes
// strictly: one invalid byte rejects it. Control bytes other than TAB, LF, VT, FF, CR, SUB and ESC
// mark a binary file.
DecodeResult decodeText(QByteArrayView bytes, const std::atomic<bool>* cancel = nullptr,
                        const PercentProgress& progress = {});

// Where decodeTextTo() hands a text, piece by piece, in order. Each call returns false to stop (a
// failed write); the decoding then fails with LoadError::Unreadable.
class DecodedTextSink
{
public:
    virtual ~DecodedTextSink() = default;
    virtual bool text(QStringView piece) = 0;
    // The text as UTF-8: the file's bytes as they stand (a UTF-8 or ASCII file), or what a
    // Japanese legacy encoding decodes to, with no UTF-16 in between.
    virtual bool utf8(QByteArrayView piece) = 0;
};

// Decodes `bytes` exactly as decodeText() does, handing the text to `sink` instead of holding it:
// a file in UTF-8, ASCII or a Japanese legacy encoding goes through in pieces, so a command-line
// tool needs little more memory than the file. Nothing reaches the sink unless the whole file
// decodes. The result's text stays empty.
DecodeResult decodeTextTo(QByteArrayView bytes, DecodedTextSink& sink);

// Reads and decodes a text file. Safe on a worker thread; `cancel` is polled between chunks and
// `progress` goes from 0 to 100 over the read and the decoding.
DecodeResult loadTextFile(const QString& path, const std::atomic<bool>* cancel = nullptr,
                          const PercentProgress& progress = {}, qint64 sizeLimit = kMaxReadableFileSize);

// An encoding the user can name instead of letting the reader guess.
struct NamedEncoding
{
    QString label;   // as the list shows it: "Shift_JIS (CP932)", "EUC-JP", ...
    QByteArray name; // the converter's name
};

// The encodings that the "文字コードを指定して読み込む…" list offers after "自動判別", Japanese first.
const QList<NamedEncoding>& namedEncodings();

// The list's label for the encoding that a DecodeResult names ("CP932" is "Shift_JIS (CP932)").
QString encodingLabel(const QString& decodedAs);

// Decodes the whole file strictly in the encoding the user named (a label of namedEncodings()),
// without any guess. A byte-order mark of that encoding is dropped. A file that is not valid in it
// is refused with the encoding and the position of its first bad byte, counted from 1; a control
// byte that no text file holds still makes it binary. The checks for files of another kind
// (RTF, PDF, images ...) hold as for decodeText().
DecodeResult decodeTextAs(QByteArrayView bytes, const QString& label,
                          const std::atomic<bool>* cancel = nullptr, const PercentProgress& progress = {});

// Reads a text file and decodes it as decodeText() does, or, when `label` names an encoding, as
// decodeTextAs() does.
DecodeResult loadTextFileAs(const QString& path, const QString& label,
                            const std::atomic<bool>* cancel = nullptr, const PercentProgress& progress = {},
                            qint64 sizeLimit = kMaxReadableFileSize);
