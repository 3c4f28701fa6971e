// decodeText on arbitrary bytes: never a crash, and every accepted text is what the bytes say; the
// streaming decoder agrees with it; and decodeTextAs, in the encoding that the first byte picks,
// holds to the same rules or names its reason.
#include "reading/textdecoder.h"

#include "check.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool forbiddenControl(char16_t c)
{
    return c < 0x20 && !((c >= 0x09 && c <= 0x0D) || c == 0x1A || c == 0x1B);
}

class Collect final : public DecodedTextSink
{
public:
    QString all;
    bool text(QStringView piece) override
    {
        all += piece;
        return true;
    }
    bool utf8(QByteArrayView piece) override
    {
        all += QString::fromUtf8(piece);
        return true;
    }
};

void checkNamed(QByteArrayView bytes, const QString& label)
{
    const DecodeResult r = decodeTextAs(bytes, label);
    if (!r.ok) {
        FUZZ_CHECK(r.code != LoadError::None && !r.error.isEmpty() && r.text.isEmpty());
        return;
    }
    FUZZ_CHECK(QStringView(r.text).isValidUtf16() || label == u"UTF-16");
    for (QChar c : r.text)
        FUZZ_CHECK(!forbiddenControl(c.unicode()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (size > 0) {
        const QList<NamedEncoding>& named = namedEncodings();
        checkNamed(bytes.sliced(1), named[data[0] % named.size()].label);
    }
    Collect streamed;
    const DecodeResult s = decodeTextTo(bytes, streamed);
    int last = -1;
    bool backwards = false;
    const DecodeResult r = decodeText(bytes, nullptr, [&](int percent) {
        backwards |= percent <= last || percent < 0 || percent > 100;
        last = percent;
    });
    FUZZ_CHECK(!backwards);
    FUZZ_CHECK(s.ok == r.ok && s.encoding == r.encoding);
    FUZZ_CHECK(!r.ok || streamed.all == r.text);
    if (!r.ok) {
        FUZZ_CHECK(r.code != LoadError::None && !r.error.isEmpty() && r.text.isEmpty());
        return 0;
    }
    FUZZ_CHECK(last == 100);
    FUZZ_CHECK(QStringView(r.text).isValidUtf16());
    for (QChar c : r.text)
        FUZZ_CHECK(!forbiddenControl(c.unicode()));
    // UTF-8 is decoded strictly: the text encodes back to exactly the bytes after the mark.
    if (r.encoding == u"UTF-8") {
        const QByteArrayView body = bytes.startsWith("\xEF\xBB\xBF") ? bytes.sliced(3) : bytes;
        FUZZ_CHECK(r.text.toUtf8() == body);
    }
    // Every other encoding takes at least one byte per UTF-16 unit.
    FUZZ_CHECK(r.text.size() <= bytes.size());
    return 0;
}
