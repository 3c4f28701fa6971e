// What a backup costs, beside the cheapest copy of the same file: copyStore (SQLite's online
// backup from the running store, the full check of the copy, the rename) against the kernel's copy
// of the store's file and an fsync, the least any copy that reaches the disk takes. For stores of
// 10 MB and 100 MB of log, laid out as the program lays them out and kept open by its writer as
// while the program runs.
//
//   bench_backupcopy <folder> [--benchmark_repetitions=N ...]   (median and spread of 5 by default)
#include "backup/storecopy.h"
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "benchlog.h"
#include "resultreporter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>
#include <memory>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

QString g_folder;

// A store with `megabytes` of log, written and closed (its log folded into the file), then opened
// again by a writer that stays: the file holds the whole store, as a peer's copy of it needs.
struct OpenStore
{
    QString path;
    PrefStore store;
    std::unique_ptr<StorePersistence> persistence;

    explicit OpenStore(int megabytes)
        : path(g_folder + u"/store-%1mb.db"_s.arg(megabytes))
    {
        if (!QFile::exists(path)) {
            PrefStore writing;
            StorePersistence writer(writing, path);
            writer.start();
            writing.setText(Keys::ActivityLog, BenchLog::make(qsizetype(megabytes) * 1024 * 1024));
        }
        persistence = std::make_unique<StorePersistence>(store, path);
        persistence->start();
    }
};

// Made at their first use, closed before the application object goes.
std::map<int, std::unique_ptr<OpenStore>> g_stores;

OpenStore& storeOf(int megabytes)
{
    auto& slot = g_stores[megabytes];
    if (!slot)
        slot = std::make_unique<OpenStore>(megabytes);
    return *slot;
}

void copyStoreOf(benchmark::State& state, int megabytes)
{
    const OpenStore& s = storeOf(megabytes);
    const QString target = g_folder + u"/backup.db"_s;
    std::atomic<bool> cancel{false};
    for (auto _ : state) {
        const StoreCopy copy = copyStore(s.path, target, cancel);
        if (!copy.ok())
            state.SkipWithError(copy.detail.toStdString().c_str());
        state.PauseTiming();
        QFile::remove(target);
        state.ResumeTiming();
    }
}

void copyFileOf(benchmark::State& state, int megabytes)
{
    const OpenStore& s = storeOf(megabytes);
    const std::string from = QFile::encodeName(s.path).toStdString();
    const std::string to = QFile::encodeName(g_folder + u"/copy.db"_s).toStdString();
    for (auto _ : state) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
        ::fsync(fd);
        ::close(fd);
        state.PauseTiming();
        std::filesystem::remove(to);
        state.ResumeTiming();
    }
}


} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2 || !QDir(QString::fromLocal8Bit(argv[1])).exists()) {
        std::fprintf(stderr, "usage: bench_backupcopy <folder> [benchmark options]\n");
        return 2;
    }
    g_folder = QString::fromLocal8Bit(argv[1]);
    initializeBenchmarks(argc - 1, argv + 1);
    for (const int mb : {10, 100}) {
        const std::string size = std::to_string(mb);
        benchmark::RegisterBenchmark(("BM_CopyStore" + size).c_str(), copyStoreOf, mb)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("BM_FileCopyAndSync" + size).c_str(), copyFileOf, mb)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    ResultReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* mb : {"10", "100"}) {
        reporter.result(std::string("Backup of a ") + mb + " MB store: copy, check, rename",
                        std::string("BM_CopyStore") + mb, "-", "copy_file + fsync of the store",
                        std::string("BM_FileCopyAndSync") + mb);
    }
    benchmark::Shutdown();
    g_stores.clear();
    return 0;
}
