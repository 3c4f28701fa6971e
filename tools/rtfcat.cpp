// ostrelin-rtfcat FILE: reads an RTF document the way the reading window does and prints its
// characters as UTF-8, each paragraph ending in a line feed. A refused file gives one line on
// standard error and exit status 1.

#include "reading/rtfreader.h"

#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ostrelin-rtfcat FILE\n", stderr);
        return 2;
    }
    const RtfResult r = readRtfFile(QFile::decodeName(argv[1]));
    if (!r.ok) {
        std::fprintf(stderr, "%s: %s\n", argv[1], r.error.toUtf8().constData());
        return 1;
    }
    QString text = r.doc.text;
    // A line break inside a paragraph shows as one on a terminal too.
    text.replace(u'\u2028', u'\n');
    const QByteArray out = text.toUtf8();
    if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) != size_t(out.size()))
        return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}
