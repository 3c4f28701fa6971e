// Appends numbered records to a journal in the folder given, saying each number on stdout once
// its append has returned, until it is killed.
#include "sync/journalformat.h"
#include "sync/journalwriter.h"

#include "base/clock.h"

#include <QByteArray>
#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    SystemClock clock;
    JournalLimits limits;
    limits.segmentBytes = 4096; // many segments closed and opened while the test kills it
    JournalWriter writer(QString::fromLocal8Bit(argv[1]), 0x1A2B3C4D5E6F7081, 0xC41D, 0, clock, limits);
    for (int i = 0;; ++i) {
        const QByteArray payload =
            char(quint8(JournalFormat::RecordType::Changes)) + QByteArray::number(i).repeated(1 + i % 50);
        if (!writer.append(payload).ok())
            return 1;
        const QByteArray line = QByteArray::number(i) + '\n';
        if (::write(1, line.constData(), size_t(line.size())) != line.size())
            return 1;
    }
}
