// ostrelin-dircheck DIR: runs the directory readability check on DIR and
// prints what the panel would show: the diagnostic line, if any, then the
// result's message.
#include "dircheck/fileprocessor.h"

#include <QByteArray>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: ostrelin-dircheck DIR\n", stderr);
        return 2;
    }
    // The argument's bytes as given: a path need not be valid UTF-8.
    const DirectoryCheckResult result = FileProcessor::checkDirectories(QByteArray(argv[1]));
    const QByteArray line = result.message.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    return 0;
}
