/*
 * Checks Utf8Decoder's decode() and check() on hand-picked byte sequences and on random pieces of
 * mixed text. Both return a Step: whether the bytes were taken, whether a refusal was for binary
 * content, how far reading got, and what the pass met on the way. The table tests give the decoder
 * its whole input in one call through decodeWhole(). The random test calls it piece by piece,
 * carrying the read and written positions itself, and takes Qt's UTF-8 decoder as its reference.
 */
#include "reading/utf8decoder.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QTest>

#include <optional>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// Invalid and Binary both come back with ok false, and Step::binary tells them apart. Binary
// stands for well-formed bytes that hold a control character not accepted in text.
enum class Outcome { Text, Invalid, Binary };

// The decoder over `bytes` in one call, its text when it took them.
std::optional<QString> decodeWhole(QByteArrayView bytes, Utf8Decoder::Step* step = nullptr)
{
    // UTF-8 gives at most one UTF-16 unit per byte: three bytes make one unit, four bytes make
    // two. The input's size is therefore enough for the text, and the 16 units on top are spare.
    std::u16string out(size_t(bytes.size() + 16), u'\0');
    // The last argument says that no bytes follow, so a sequence cut short by the end is an error
    // here and not something to finish later.
    const Utf8Decoder::Step s = Utf8Decoder::decode(bytes, out.data(), true);
    if (step)
        *step = s;
    if (!s.ok)
        return std::nullopt;
    // toString() copies the text, which must outlive the local buffer.
    return QStringView(out.data(), s.written).toString();
}

} // namespace

class Utf8DecoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sequence_data();
    void sequence();
    void whatThePassSaw_data();
    void whatThePassSaw();
    void textsCutAnywhere();
};

void Utf8DecoderTest::sequence_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("text");

    QTest::newRow("two bytes") << QByteArray("\xc3\xa9") << Outcome::Text << u"é"_s;
    QTest::newRow("three bytes") << QByteArray("\xe6\x97\xa5") << Outcome::Text << u"日"_s;
    QTest::newRow("four bytes, a surrogate pair")
        << QByteArray("\xf0\x9f\x98\x80") << Outcome::Text << u"😀"_s;
    // This row and the next ones sit on the edges of the valid ranges. C2 80 gives 2 * 64 + 0 =
    // 0x80, the first code point that needs two bytes; E0 A0 80 gives 0x20 * 64 = 0x800, the first
    // that needs three.
    QTest::newRow("lowest two-byte character") << QByteArray("\xc2\x80") << Outcome::Text << u"\u0080"_s;
    QTest::newRow("lowest three-byte character")
        << QByteArray("\xe0\xa0\x80") << Outcome::Text << u"\u0800"_s;
    QTest::newRow("last character before the surrogates")
        << QByteArray("\xed\x9f\xbf") << Outcome::Text << u"\uD7FF"_s;
    QTest::newRow("first character after the surrogates")
        << QByteArray("\xee\x80\x80") << Outcome::Text << u"\uE000"_s;
    QTest::newRow("noncharacter U+FFFF, which the converter takes too")
        << QByteArray("\xef\xbf\xbf") << Outcome::Text << u"\uFFFF"_s;
    QTest::newRow("lowest four-byte character")
        << QByteArray("\xf0\x90\x80\x80") << Outcome::Text << u"\U00010000"_s;
    QTest::newRow("highest code point") << QByteArray("\xf4\x8f\xbf\xbf") << Outcome::Text << u"\U0010FFFF"_s;
    QTest::newRow("a byte-order mark inside is a character")
        << QByteArray("\xef\xbb\xbf") << Outcome::Text << u"\uFEFF"_s;
    // These are the control characters that count as text. ESC has to be among them because
    // ISO-2022-JP text switches its character sets with it.
    QTest::newRow("text controls and DEL")
        << QByteArray("\t\n\v\f\r\x1a\x1b\x7f") << Outcome::Text << u"\t\n\v\f\r\x1a\x1b\x7f"_s;

    QTest::newRow("continuation without a lead") << QByteArray("\x80") << Outcome::Invalid << QString();
    // C0 AF would give 0x2F, a character that fits in one byte. Longer forms than needed are
    // refused, also at the upper edges: C1 BF would give 0x7F, E0 9F BF 0x7FF and F0 8F BF BF
    // 0xFFFF.
    QTest::newRow("overlong two bytes from C0") << QByteArray("\xc0\xaf") << Outcome::Invalid << QString();
    QTest::newRow("overlong two bytes from C1") << QByteArray("\xc1\xbf") << Outcome::Invalid << QString();
    QTest::newRow("overlong three bytes") << QByteArray("\xe0\x9f\xbf") << Outcome::Invalid << QString();
    QTest::newRow("overlong four bytes") << QByteArray("\xf0\x8f\xbf\xbf") << Outcome::Invalid << QString();
    // ED A0 80 would give 0xD800 and ED BF BF 0xDFFF, the two ends of the surrogate range, which
    // UTF-8 may not encode.
    QTest::newRow("high surrogate") << QByteArray("\xed\xa0\x80") << Outcome::Invalid << QString();
    QTest::newRow("low surrogate") << QByteArray("\xed\xbf\xbf") << Outcome::Invalid << QString();
    // F4 90 80 80 would give 0x110000, one past the highest code point.
    QTest::newRow("above U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << Outcome::Invalid << QString();
    QTest::newRow("lead F5") << QByteArray("\xf5\x80\x80\x80") << Outcome::Invalid << QString();
    QTest::newRow("byte FF") << QByteArray("\xff") << Outcome::Invalid << QString();
    // With ASCII put after it in sequence(), this row also tests a wrong byte in place of the
    // missing continuation.
    QTest::newRow("three bytes cut short by the end")
        << QByteArray("\xe6\x97") << Outcome::Invalid << QString();
    QTest::newRow("four bytes cut short by the end")
        << QByteArray("\xf0\x9f\x98") << Outcome::Invalid << QString();
    QTest::newRow("ASCII where a continuation belongs")
        << QByteArray("\xe6\x41\xa5") << Outcome::Invalid << QString();
    // The last two bytes alone would be a valid é, yet reading must stop at the first C3.
    QTest::newRow("lead where a continuation belongs")
        << QByteArray("\xc3\xc3\xa9") << Outcome::Invalid << QString();

    // The length is given because a bare "\0" would make an empty array.
    QTest::newRow("NUL") << QByteArray("\0", 1) << Outcome::Binary << QString();
    QTest::newRow("control 0x01") << QByteArray("\x01") << Outcome::Binary << QString();
    QTest::newRow("control 0x1F") << QByteArray("\x1f") << Outcome::Binary << QString();
}

// Each sequence alone, where the byte-at-a-time path reads it, and inside ASCII, where the
// sixteen-byte steps reach it; check() agrees with decode().
void Utf8DecoderTest::sequence()
{
    QFETCH(QByteArray, bytes);
    QFETCH(Outcome, outcome);
    QFETCH(QString, text);

    const QByteArray ascii("ASCII before it, long enough for a sixteen-byte step; ");
    // The two loops give four inputs: the sequence alone, after ASCII, before ASCII and between
    // ASCII. The leading text is 54 bytes long, so the sequence then starts at offset 54.
    for (const QByteArray& before : {QByteArray(), ascii}) {
        for (const QByteArray& after : {QByteArray(), ascii}) {
            const QByteArray input = before + bytes + after;
            Utf8Decoder::Step step;
            const std::optional<QString> decoded = decodeWhole(input, &step);
            const Utf8Decoder::Step checked = Utf8Decoder::check(input);
            // The three fields are compared for refused input too, so check() must stop at the
            // same byte and for the same reason as decode().
            QCOMPARE(checked.ok, step.ok);
            QCOMPARE(checked.binary, step.binary);
            QCOMPARE(checked.read, step.read);
            switch (outcome) {
            case Outcome::Text:
                QCOMPARE(decoded, std::optional<QString>(QString::fromLatin1(before) + text +
                                                         QString::fromLatin1(after)));
                QCOMPARE(step.read, input.size());
                break;
            case Outcome::Invalid:
            case Outcome::Binary:
                QVERIFY(!decoded);
                QCOMPARE(step.binary, outcome == Outcome::Binary);
                // It stops at the sequence, not somewhere after it.
                QCOMPARE(step.read, before.size());
                break;
            }
        }
    }
}

void Utf8DecoderTest::whatThePassSaw_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // Offset of the first byte above 0x7F from the start of the input, or -1 when there is none.
    QTest::addColumn<qsizetype>("firstHigh");
    QTest::addColumn<bool>("escape");

    const QByteArray line("a line of ASCII text\n");
    QTest::newRow("ASCII only") << line.repeated(3) << qsizetype(-1) << false;
    QTest::newRow("ESC inside a sixteen-byte step") << line + "\x1b$B" + line << qsizetype(-1) << true;
    // The line is 21 bytes long, so ESC is the last of 24 bytes and lies in the eight left after
    // one step of sixteen.
    QTest::newRow("ESC among the last bytes") << line + "ab\x1b" << qsizetype(-1) << true;
    QTest::newRow("first character in a sixteen-byte step")
        << line + "x\xe6\x97\xa5" + line << line.size() + 1 << false;
    QTest::newRow("first character among the last bytes") << line + "\xc3\xa9" << line.size() << false;
    // The offset is expected even though decoding fails at that very byte.
    QTest::newRow("first high byte an invalid one") << line + "\xff" + line << line.size() << false;
}

// The reader picks ISO-2022-JP for seven-bit text with escapes and hands the charset detector
// the bytes from the first non-ASCII one on: both come from this pass.
void Utf8DecoderTest::whatThePassSaw()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qsizetype, firstHigh);
    QFETCH(bool, escape);

    Utf8Decoder::Step step;
    // The returned text is ignored because one row holds an invalid byte; the Step is filled in
    // either way.
    decodeWhole(bytes, &step);
    QCOMPARE(step.firstHigh, firstHigh);
    QCOMPARE(step.escape, escape);
    const Utf8Decoder::Step checked = Utf8Decoder::check(bytes);
    QCOMPARE(checked.firstHigh, firstHigh);
    QCOMPARE(checked.escape, escape);
}

// Mixed text decoded in pieces cut at random places, inside sequences too, with a byte now and then
// replaced to break it: the same text or refusal as Qt's own decoder with the controls check on top.
void Utf8DecoderTest::textsCutAnywhere()
{
    const QString sample = u"吾輩は猫である。ｶﾀｶﾅ　①②　Version 2.1 で３０％短縮。café ñ 😀🎌 Ωμέγα\r\n"
                           u"The quick brown fox jumps over the lazy dog, then reads a book.\t\n"_s;
    const QByteArray clean = sample.repeated(30).toUtf8();
    // The fixed seed makes each run test the same cuts and the same damage.
    QRandomGenerator rng(20261214);
    for (int round = 0; round < 400; ++round) {
        // The length runs from 1 to the whole text, and the cut may fall inside a character, which
        // leaves an incomplete sequence at the end.
        QByteArray bytes = clean.left(1 + rng.bounded(int(clean.size())));
        // One round in three overwrites a byte. The new value may happen to leave the text valid,
        // so the reference decides what is expected.
        if (round % 3 == 0)
            bytes[rng.bounded(int(bytes.size()))] = char(rng.bounded(256));
        // Stateless makes Qt report an incomplete sequence at the end as an error and not hold it
        // back for another call.
        QStringDecoder reference(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        // Turning the result into a QString is what runs Qt's decoder, so hasError() may be asked
        // only after this line.
        std::optional<QString> expected = reference.decode(bytes);
        if (reference.hasError() || std::any_of(expected->cbegin(), expected->cend(), [](QChar c) {
                return c.unicode() < 0x20 && c != u'\t' && c != u'\n' && c != u'\v' && c != u'\f' &&
                       c != u'\r' && c != u'\x1a' && c != u'\x1b';
            }))
            expected.reset();

        std::u16string out(size_t(bytes.size() + 16), u'\0');
        qsizetype read = 0;
        qsizetype written = 0;
        bool ok = true;
        while (ok && read < bytes.size()) {
            // From 1 to 64 bytes, but no more than are left. A piece shorter than the character at
            // its start may be read as 0 bytes; the next turn tries the same place with a new
            // length.
            const qsizetype piece = std::min<qsizetype>(1 + rng.bounded(64), bytes.size() - read);
            // Must be true for the piece that reaches the end. Otherwise an incomplete sequence
            // there would be left unread again and again, and the loop would not end.
            const bool last = read + piece == bytes.size();
            const Utf8Decoder::Step step =
                Utf8Decoder::decode(QByteArrayView(bytes).sliced(read, piece), out.data() + written, last);
            ok = step.ok;
            // A sequence cut by the piece's end is left unread; the next piece starts with it.
            read += step.read;
            written += step.written;
        }
        const std::optional<QString> actual =
            ok ? std::optional<QString>(QStringView(out.data(), written).toString()) : std::nullopt;
        QCOMPARE(actual, expected);
        QCOMPARE(Utf8Decoder::check(bytes).ok, expected.has_value());
    }
}

QTEST_APPLESS_MAIN(Utf8DecoderTest)
#include "utf8decoder_test.moc"
