#include "reading/japanesedecoder.h"

#include <QRandomGenerator>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <algorithm>
#include <optional>
#include <string>

using namespace Qt::Literals::StringLiterals;

// The table-driven decoder against the system's converter, sequence by sequence and on whole texts
// cut at random places: the same characters, the same refusals.
class JapaneseDecoderTest : public QObject
{
    Q_OBJECT

    // What the reader made of bytes with the converter alone: its text, with the ASCII controls
    // that ICU's CP932 permutes put back, and C1 controls refused; nothing for an invalid sequence.
    static std::optional<QString> reference(const char* codec, QByteArrayView bytes)
    {
        QStringDecoder decoder(codec, QStringDecoder::Flag::Stateless);
        QString text = decoder.decode(bytes);
        if (decoder.hasError())
            return std::nullopt;
        for (QChar& c : text) {
            if (c.unicode() >= 0x80 && c.unicode() <= 0x9F)
                return std::nullopt;
        }
        if (QByteArrayView(codec) == "cp932") {
            for (QChar& c : text) {
                c = c == u'\x1C'   ? QChar(u'\x1A')
                    : c == u'\x7F' ? QChar(u'\x1C')
                    : c == u'\x1A' ? QChar(u'\x7F')
                                   : c;
            }
        }
        return text;
    }

    static bool holdsForbiddenControl(QByteArrayView bytes)
    {
        return std::any_of(bytes.begin(), bytes.end(), [](char c) {
            const auto b = uchar(c);
            return b < 0x20 && !(b >= 0x09 && b <= 0x0D) && b != 0x1A && b != 0x1B;
        });
    }

    // What decode() makes of the bytes; decodeUtf8() must give the same text as UTF-8, and
    // decodeText() and validatesText() the same, refusing what a binary file holds.
    static std::optional<QString> ours(JapaneseDecoder::Encoding encoding, QByteArrayView bytes)
    {
        const JapaneseDecoder decoder(encoding);
        std::u16string out(size_t(bytes.size() + 16), u'\0');
        const JapaneseDecoder::Step step = decoder.decode(bytes, out.data(), true);
        if (step.ok != decoder.validates(bytes))
            qFatal("decode and validates disagree");
        const bool text = step.ok && !holdsForbiddenControl(bytes);
        if (decoder.validatesText(bytes) != text)
            qFatal("validatesText refuses what it should not, or takes a binary file");
        std::u16string checked(size_t(bytes.size() + 16), u'\0');
        const JapaneseDecoder::Step checkedStep = decoder.decodeText(bytes, checked.data(), true);
        if (checkedStep.ok != text ||
            (text && checked.compare(0, size_t(step.written), out, 0, size_t(step.written)) != 0))
            qFatal("decodeText and decode disagree");
        std::string utf8(size_t(3 * bytes.size() + 16), '\0');
        const JapaneseDecoder::Step utf8Step = decoder.decodeUtf8(bytes, utf8.data(), true);
        if (utf8Step.ok != step.ok || utf8Step.read != step.read)
            qFatal("decodeUtf8 and decode disagree");
        if (!step.ok)
            return std::nullopt;
        if (step.read != bytes.size())
            qFatal("a complete input was not read to its end");
        const QString decoded = QString::fromUtf16(out.data(), step.written);
        if (QByteArrayView(utf8.data(), utf8Step.written) != decoded.toUtf8())
            qFatal("decodeUtf8 writes other text than decode");
        return decoded;
    }

    static const char* codecOf(JapaneseDecoder::Encoding encoding)
    {
        return encoding == JapaneseDecoder::Encoding::Cp932 ? "cp932" : "EUC-JP";
    }

    static void compare(JapaneseDecoder::Encoding encoding, QByteArrayView bytes)
    {
        const auto expected = reference(codecOf(encoding), bytes);
        const auto actual = ours(encoding, bytes);
        if (expected != actual) {
            QFAIL(qPrintable(u"%1 bytes %2: converter %3, tables %4"_s.arg(
                QString::fromLatin1(codecOf(encoding)), QString::fromLatin1(bytes.toByteArray().toHex(' ')),
                expected ? u"\""_s + *expected + u'"' : u"refused"_s,
                actual ? u"\""_s + *actual + u'"' : u"refused"_s)));
        }
    }

private Q_SLOTS:
    void everySequence_data()
    {
        QTest::addColumn<JapaneseDecoder::Encoding>("encoding");
        QTest::newRow("CP932") << JapaneseDecoder::Encoding::Cp932;
        QTest::newRow("EUC-JP") << JapaneseDecoder::Encoding::EucJp;
    }

    // Every byte, every pair and (EUC-JP's JIS X 0212) every 0x8F triple, alone and behind ASCII.
    void everySequence()
    {
        QFETCH(JapaneseDecoder::Encoding, encoding);
        for (int b = 0; b < 256; ++b) {
            const char one = char(b);
            compare(encoding, QByteArrayView(&one, 1));
            for (int t = 0; t < 256; ++t) {
                const char two[2] = {char(b), char(t)};
                compare(encoding, QByteArrayView(two, 2));
            }
        }
        if (encoding == JapaneseDecoder::Encoding::EucJp) {
            for (int x = 0x80; x < 256; ++x) {
                for (int y = 0x80; y < 256; ++y) {
                    const char three[3] = {'\x8F', char(x), char(y)};
                    compare(encoding, QByteArrayView(three, 3));
                }
            }
        }
        // The ASCII fast path: 16 bytes at a time, then the table for a sequence inside them.
        compare(encoding, "0123456789abcdef0123456789\x1A\x1C\x7F\x1B\t\r\n");
    }

    void wholeTextsCutAnywhere_data() { everySequence_data(); }

    // Japanese, half-width kana, symbols and ASCII encoded, then decoded in pieces cut at random
    // places (inside a sequence too), with a byte now and then replaced to break it.
    void wholeTextsCutAnywhere()
    {
        QFETCH(JapaneseDecoder::Encoding, encoding);
        const QString sample =
            u"吾輩は猫である。名前はまだ無い。ｶﾀｶﾅ　①②　Version 2.1 で３０％短縮。～￥＼∥－\r\n"
            u"The quick brown fox jumps over the lazy dog, then reads a book.\n"_s;
        QStringEncoder encoder(codecOf(encoding));
        const QByteArray clean = encoder.encode(sample.repeated(40));
        QVERIFY(!encoder.hasError());
        QRandomGenerator rng(20261214);
        const JapaneseDecoder decoder(encoding);
        for (int round = 0; round < 300; ++round) {
            QByteArray bytes = clean.left(1 + rng.bounded(int(clean.size())));
            if (round % 3 == 0)
                bytes[rng.bounded(int(bytes.size()))] = char(rng.bounded(256));
            const auto expected = reference(codecOf(encoding), bytes);
            std::u16string out(size_t(bytes.size() + 16), u'\0');
            qsizetype read = 0;
            qsizetype written = 0;
            bool ok = true;
            while (ok && read < bytes.size()) {
                const qsizetype piece = std::min<qsizetype>(1 + rng.bounded(64), bytes.size() - read);
                const bool last = read + piece == bytes.size();
                const auto step =
                    decoder.decode(QByteArrayView(bytes).sliced(read, piece), out.data() + written, last);
                ok = step.ok;
                read += step.read;
                written += step.written;
                if (ok && !last && step.read < piece) {
                    // An incomplete sequence is left for the next piece: hand it over again.
                    continue;
                }
            }
            const std::optional<QString> actual =
                ok ? std::optional<QString>(QString::fromUtf16(out.data(), written)) : std::nullopt;
            QCOMPARE(actual, expected);

            // The same straight to UTF-8, in pieces cut elsewhere.
            std::string utf8(size_t(3 * bytes.size() + 16), '\0');
            read = 0;
            written = 0;
            ok = true;
            while (ok && read < bytes.size()) {
                const qsizetype piece = std::min<qsizetype>(1 + rng.bounded(64), bytes.size() - read);
                const bool last = read + piece == bytes.size();
                const auto step = decoder.decodeUtf8(QByteArrayView(bytes).sliced(read, piece),
                                                     utf8.data() + written, last);
                ok = step.ok;
                read += step.read;
                written += step.written;
            }
            const std::optional<QByteArray> actualUtf8 =
                ok ? std::optional<QByteArray>(QByteArray(utf8.data(), written)) : std::nullopt;
            QCOMPARE(actualUtf8, expected ? std::optional<QByteArray>(expected->toUtf8()) : std::nullopt);
        }
    }
};

QTEST_APPLESS_MAIN(JapaneseDecoderTest)
#include "japanesedecoder_test.moc"
