// ostrelin-textcat FILE: decodes a text file the way the reading window does and prints it as UTF-8.
// A refused file gives one line on standard error and exit status 1, and nothing on standard output.

#include "reading/textdecoder.h"

#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <sys/mman.h>

#include <cstdio>

namespace {

// Writes the text to standard output as it is decoded, so that a big file's text is never held
// whole: the program needs little more memory than the file it reads.
class StdoutSink final : public DecodedTextSink
{
public:
    bool text(QStringView piece) override
    {
        constexpr qsizetype chunk = qsizetype(1) << 18;
        for (qsizetype at = 0; at < piece.size(); at += chunk) {
            const QStringView part = piece.sliced(at, std::min(chunk, piece.size() - at));
            m_buffer.resize(m_encoder.requiredSpace(part.size()));
            const char* end = m_encoder.appendToBuffer(m_buffer.data(), part);
            if (!utf8(QByteArrayView(m_buffer.constData(), end)))
                return false;
        }
        return true;
    }
    bool utf8(QByteArrayView piece) override
    {
        return std::fwrite(piece.data(), 1, size_t(piece.size()), stdout) == size_t(piece.size());
    }

private:
    QStringEncoder m_encoder{QStringEncoder::Utf8};
    QByteArray m_buffer;
};

int refuse(const char* path, const QString& reason)
{
    std::fprintf(stderr, "%s: %s\n", path, reason.toUtf8().constData());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ostrelin-textcat FILE\n", stderr);
        return 2;
    }
    const QString path = QFile::decodeName(argv[1]);
    // A regular file is mapped rather than copied; anything else (a pipe, a device) is read as the
    // reading window reads it.
    QFile file(path);
    FileBytes read;
    QByteArrayView bytes;
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly) && file.size() > 0) {
        if (file.size() > kMaxReadableFileSize)
            return refuse(argv[1], loadErrorText(LoadError::TooBig));
        if (uchar* mapped = file.map(0, file.size())) {
            ::madvise(mapped, size_t(file.size()), MADV_SEQUENTIAL);
            bytes = QByteArrayView(reinterpret_cast<const char*>(mapped), file.size());
        }
    }
    if (bytes.isNull()) {
        read = readWholeFile(path);
        if (!read.ok)
            return refuse(argv[1], read.error);
        bytes = read.data;
    }
    StdoutSink out;
    const DecodeResult r = decodeTextTo(bytes, out);
    if (!r.ok)
        return refuse(argv[1], r.error);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
