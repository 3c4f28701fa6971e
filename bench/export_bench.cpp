// bench_export --log-mb N OUT_DIR [--keep FILE]: the daily report as the panel's "PDF出力" runs it, from the
// button to the file committed: runPdfExport with the confirmation answered the moment its page
// count is known (as a user who presses "保存" once the count shows), the progress display and the
// worker thread as in the program. Two exports in one run of the program:
//
//   first   the first report of the run, on the BenchLog log of N MB
//   next    the next evening's: a day's entries appended (200 lines), exported again
//
// Prints one line, "first_ms=… first_count_ms=… pages=… next_ms=… next_count_ms=… next_pages=…
// rss_kb=…": each export's time to the file committed and to its page count, and the peak resident
// memory of the whole run (the log itself included). bench/export.sh runs it once per
// sample, so that each first export starts from a fresh program.
#include "benchlog.h"
#include "pdf/pagebreaks.h"
#include "pdf/pdfexportjob.h"
#include "pdf/pdfexportrunner.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

namespace {

long peakRssKb()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

QString aDay(int day)
{
    QString lines;
    for (int i = 0; i < 200; ++i)
        lines += u"出席しました。 2025年01月%1日 %2時%3分00秒\n"_s.arg(day, 2, 10, QChar(u'0'))
                     .arg(8 + i / 20, 2, 10, QChar(u'0'))
                     .arg(i % 60, 2, 10, QChar(u'0'));
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const bool keep = argc == 6 && std::strcmp(argv[4], "--keep") == 0;
    if ((argc != 4 && !keep) || std::strcmp(argv[1], "--log-mb") != 0) {
        std::fprintf(stderr, "usage: bench_export --log-mb N OUT_DIR [--keep FILE]\n");
        return 2;
    }
    if (keep)
        PageBreakCache::ofThisRun().keepIn(QFile::decodeName(argv[5]));
    const qsizetype mb = QByteArray(argv[2]).toLongLong();
    const QString out = QDir(QFile::decodeName(argv[3])).filePath(u"作業日報.pdf"_s);
    QString log = BenchLog::make(mb << 20);

    int pages = 0;
    QElapsedTimer clock;
    qint64 countedAt = 0;
    PdfExportSteps steps;
    steps.destination = [&out](const QString&) { return std::optional<QString>(out); };
    steps.confirm = [&](const PdfExportJob& job) {
        pages = job.pageCount();
        countedAt = clock.elapsed();
        return pages > 0;
    };
    steps.alert = [](const QString& message) {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    };

    const auto timed = [&] {
        clock.start();
        const ExportResult result = runPdfExport(nullptr, log, u"作業日報"_s, steps);
        const qint64 ms = clock.elapsed();
        if (result.status != ExportResult::Written) {
            std::fprintf(stderr, "export failed: %s\n", result.error.toLocal8Bit().constData());
            std::exit(1);
        }
        return ms;
    };
    const qint64 first = timed();
    const int firstPages = pages;
    const qint64 firstCount = countedAt;
    log += aDay(1);
    const qint64 next = timed();
    std::printf("first_ms=%lld first_count_ms=%lld pages=%d next_ms=%lld next_count_ms=%lld next_pages=%d "
                "rss_kb=%ld\n",
                (long long)first, (long long)firstCount, firstPages, (long long)next, (long long)countedAt,
                pages, peakRssKb());
    return 0;
}
