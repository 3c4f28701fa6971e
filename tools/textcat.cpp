// ostrelin-textcat FILE: decodes a text file the way the reading window does and prints it as UTF-8.
// A refused file gives one line on standard error and exit status 1.

#include "reading/textdecoder.h"

#include <QFile>
#include <QStringEncoder>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ostrelin-textcat FILE\n", stderr);
        return 2;
    }
    const DecodeResult r = loadTextFile(QFile::decodeName(argv[1]));
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", argv[1], r.error.toUtf8().constData());
        return 1;
    }
    // Encode piecewise: the text may be a gigabyte, and a whole UTF-8 copy would double it.
    QStringEncoder encoder(QStringEncoder::Utf8);
    constexpr qsizetype chunk = qsizetype(1) << 18;
    QByteArray buffer;
    for (qsizetype i = 0; i < r.text.size(); i += chunk) {
        const QStringView piece = QStringView(r.text).sliced(i, std::min(chunk, r.text.size() - i));
        buffer.resize(encoder.requiredSpace(piece.size()));
        const char* end = encoder.appendToBuffer(buffer.data(), piece);
        if (std::fwrite(buffer.constData(), 1, size_t(end - buffer.constData()), stdout) !=
            size_t(end - buffer.constData()))
            return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
