// The writer that the crash tests kill. It resumes from what the store holds and goes on writing,
// announcing on standard output each step the store takes on its way to the disk, until it reaches
// the step the test named: there it says "stopped" and waits to be killed.
//   storecrashchild DIR MODE PHASE BATCH KIND NTH
//   MODE steps   one scripted step every 2 ms; the program saves by itself, as while typing
//   MODE huge    replaces the notes by a 30-million-character text and flushes at once, again and
//                again, as at quit
// The stop: the NTH event of KIND in PHASE of the run's BATCHth batch. Phases: "open" (batch 0,
// the start), then for each batch "insert" (from write() to its COMMIT), "commit" (inside the
// COMMIT, with the checkpoint SQLite runs after it) and "idle" (until the next batch; batch 0 is
// the time after the start). Kinds: the steps of StoreDatabase::write ("begin", "commit",
// "committed"), "resumed" after the start, "saved" when the program says a batch was saved, and
// what reaches the files, each counted once the call returned:
//   wal-write       any write to the write-ahead log
//   wal-append      one that makes it longer
//   wal-header      the log's header: a new round of the log
//   page-overwrite  a page the batch had spilled to the log before its commit, changed once more
//                   and written over its frame
//   commit-header   the header of a commit frame, appended
//   commit-frame    the page of the commit frame
//   header-rewrite  a frame header written again: after a page-overwrite SQLite rewrites the
//                   checksums of every frame from there on, the commit frame's last
//   in-log          the write after which the batch is whole in the log: the commit frame's page,
//                   or with a rewrite, the commit frame's header written again
//   wal-sync, db-write (the database file: a checkpoint, or the store's creation), db-sync
// Lines: "resumed N", "begin B N" (batch B holds the first N steps), "commit B", "in-log N",
// "committed N", "saved N" (the first N steps are sure to be on disk), "counts PHASE B KIND=n ..."
// at the end of each phase, "stopped PHASE B KIND NTH", or "missed ..." when the phase ended
// without the stop (exit status 3).
#include "base/prefstore.h"
#include "base/storepersistence.h"
#include "crashscript.h"

#include <QCoreApplication>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// One write(2) per line: lines from the writer thread and the main thread never mix.
void say(const char* format, ...)
{
    char line[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    const size_t length = std::min<size_t>(size_t(n), sizeof line - 2);
    line[length] = '\n';
    const char* at = line;
    size_t left = length + 1;
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, at, left);
        if (written <= 0)
            std::_Exit(4);
        at += written;
        left -= size_t(written);
    }
}

enum Kind {
    Resumed,
    Begin,
    Commit,
    Committed,
    Saved,
    WalWrite,
    WalAppend,
    WalHeader,
    PageOverwrite,
    CommitHeader,
    CommitFrame,
    HeaderRewrite,
    InLog,
    WalSync,
    DbWrite,
    DbSync,
    KindCount
};
constexpr std::array<const char*, KindCount> kindNames = {
    "resumed",    "begin",      "commit",         "committed",     "saved",        "wal-write",
    "wal-append", "wal-header", "page-overwrite", "commit-header", "commit-frame", "header-rewrite",
    "in-log",     "wal-sync",   "db-write",       "db-sync"};

// Where the run is, and the stop the test asked for. Events come from whichever thread does the
// store's work: the main thread at the start, the writer thread after it.
class Journey
{
public:
    void setStop(const char* phase, int batch, const char* kind, int nth)
    {
        m_stopPhase = phase;
        m_stopBatch = batch;
        m_stopKind = kind;
        m_stopNth = nth;
    }

    void event(Kind kind)
    {
        std::unique_lock lock(m_mutex);
        eventLocked(kind, lock);
    }

    // A step of StoreDatabase::write: a new phase starts with it.
    void writeStep(StoreDatabase::WriteStep step, qint64 steps)
    {
        std::unique_lock lock(m_mutex);
        switch (step) {
        case StoreDatabase::WriteStep::Begin:
            endPhase();
            ++m_batch;
            m_logEnd = 0;
            m_commitAt = -1;
            m_checksumsToRewrite = false;
            m_phase = "insert";
            m_steps = steps;
            say("begin %d %lld", m_batch, static_cast<long long>(steps));
            eventLocked(Begin, lock);
            break;
        case StoreDatabase::WriteStep::Commit:
            endPhase();
            m_phase = "commit";
            say("commit %d", m_batch);
            eventLocked(Commit, lock);
            break;
        case StoreDatabase::WriteStep::Committed:
            endPhase();
            m_phase = "idle";
            say("committed %lld", static_cast<long long>(m_steps));
            eventLocked(Committed, lock);
            break;
        }
    }

    void resumed(qint64 steps)
    {
        std::unique_lock lock(m_mutex);
        endPhase();
        m_phase = "idle";
        say("resumed %lld", static_cast<long long>(steps));
        eventLocked(Resumed, lock);
    }

    // What SQLite wrote to its log (see the file format of the write-ahead log): frames are
    // appended as a 24-byte header, then the page; a commit frame's header names the database's
    // size. Each frame's checksum covers every frame before it.
    void walWritten(const void* data, int amount, sqlite3_int64 offset)
    {
        std::unique_lock lock(m_mutex);
        const auto* bytes = static_cast<const unsigned char*>(data);
        const bool header = amount == 24;
        const bool rewritten = offset + amount <= m_logEnd;
        const bool commitHeader = header && !rewritten && (bytes[4] | bytes[5] | bytes[6] | bytes[7]) != 0;
        const bool commitPage = m_commitAt >= 0 && offset == m_commitAt + 24;
        bool whole = false;
        if (commitHeader)
            m_commitAt = offset;
        if (!header && rewritten)
            m_checksumsToRewrite = true; // a page written over its frame
        if (commitPage)
            whole = !m_checksumsToRewrite;
        if (header && rewritten && offset == m_commitAt)
            whole = true;
        m_logEnd = std::max(m_logEnd, offset + amount);
        if (whole)
            say("in-log %lld", static_cast<long long>(m_steps));
        eventLocked(WalWrite, lock);
        if (!rewritten)
            eventLocked(WalAppend, lock);
        if (!header && rewritten)
            eventLocked(PageOverwrite, lock);
        if (offset == 0)
            eventLocked(WalHeader, lock);
        if (commitHeader)
            eventLocked(CommitHeader, lock);
        if (commitPage)
            eventLocked(CommitFrame, lock);
        if (header && rewritten)
            eventLocked(HeaderRewrite, lock);
        if (whole)
            eventLocked(InLog, lock);
    }

private:
    void eventLocked(Kind kind, std::unique_lock<std::mutex>& lock)
    {
        const int nth = ++m_counts[kind];
        if (m_stopped || std::strcmp(m_phase, m_stopPhase) != 0 || m_batch != m_stopBatch ||
            std::strcmp(kindNames[kind], m_stopKind) != 0 || nth != m_stopNth)
            return;
        m_stopped = true;
        say("stopped %s %d %s %d", m_phase, m_batch, kindNames[kind], nth);
        lock.unlock();
        // Here the test kills the process; nothing after this point may reach the files.
        for (;;)
            ::pause();
    }

    void endPhase()
    {
        char line[800];
        int used = std::snprintf(line, sizeof line, "counts %s %d", m_phase, m_batch);
        for (int k = 0; k < KindCount; ++k)
            used +=
                std::snprintf(line + used, sizeof line - size_t(used), " %s=%d", kindNames[k], m_counts[k]);
        say("%s", line);
        if (!m_stopped && std::strcmp(m_phase, m_stopPhase) == 0 && m_batch == m_stopBatch) {
            say("missed %s %d %s %d", m_stopPhase, m_stopBatch, m_stopKind, m_stopNth);
            std::_Exit(3);
        }
        m_counts = {};
    }

    std::mutex m_mutex;
    const char* m_phase = "open";
    int m_batch = 0;
    qint64 m_steps = 0; // what the batch being written holds
    std::array<int, KindCount> m_counts = {};
    // Of the log, since the batch began: where its writes reach, where its commit frame is, and
    // whether SQLite wrote a page over a frame of it.
    sqlite3_int64 m_logEnd = 0;
    sqlite3_int64 m_commitAt = -1;
    bool m_checksumsToRewrite = false;
    bool m_stopped = false;
    const char* m_stopPhase = "";
    int m_stopBatch = -1;
    const char* m_stopKind = "";
    int m_stopNth = 0;
};

Journey g_journey;

// A VFS over SQLite's own that tells the journey of every write and sync of the store's database
// file and log, once the call returned: the points between two of them are all the states a kill
// can leave on disk.
struct WatchedFile
{
    sqlite3_file base;
    sqlite3_file* real;
    int flags;
};

sqlite3_vfs* g_realVfs = nullptr;
sqlite3_io_methods g_methods = {};

sqlite3_file* real(sqlite3_file* f)
{
    return reinterpret_cast<WatchedFile*>(f)->real;
}

int watchedClose(sqlite3_file* f)
{
    return real(f)->pMethods->xClose(real(f));
}
int watchedRead(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset)
{
    return real(f)->pMethods->xRead(real(f), data, amount, offset);
}
int watchedWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset)
{
    const int rc = real(f)->pMethods->xWrite(real(f), data, amount, offset);
    const int flags = reinterpret_cast<WatchedFile*>(f)->flags;
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL))
        g_journey.walWritten(data, amount, offset);
    else if (rc == SQLITE_OK && (flags & SQLITE_OPEN_MAIN_DB))
        g_journey.event(DbWrite);
    return rc;
}
int watchedTruncate(sqlite3_file* f, sqlite3_int64 size)
{
    return real(f)->pMethods->xTruncate(real(f), size);
}
int watchedSync(sqlite3_file* f, int flags)
{
    const int rc = real(f)->pMethods->xSync(real(f), flags);
    const int openFlags = reinterpret_cast<WatchedFile*>(f)->flags;
    if (rc == SQLITE_OK && (openFlags & SQLITE_OPEN_WAL))
        g_journey.event(WalSync);
    else if (rc == SQLITE_OK && (openFlags & SQLITE_OPEN_MAIN_DB))
        g_journey.event(DbSync);
    return rc;
}
int watchedFileSize(sqlite3_file* f, sqlite3_int64* size)
{
    return real(f)->pMethods->xFileSize(real(f), size);
}
int watchedLock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xLock(real(f), level);
}
int watchedUnlock(sqlite3_file* f, int level)
{
    return real(f)->pMethods->xUnlock(real(f), level);
}
int watchedCheckReservedLock(sqlite3_file* f, int* out)
{
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int watchedFileControl(sqlite3_file* f, int op, void* arg)
{
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int watchedSectorSize(sqlite3_file* f)
{
    return real(f)->pMethods->xSectorSize(real(f));
}
int watchedDeviceCharacteristics(sqlite3_file* f)
{
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int watchedShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out)
{
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
}
int watchedShmLock(sqlite3_file* f, int offset, int n, int flags)
{
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void watchedShmBarrier(sqlite3_file* f)
{
    real(f)->pMethods->xShmBarrier(real(f));
}
int watchedShmUnmap(sqlite3_file* f, int deleteFlag)
{
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
}
int watchedFetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out)
{
    return real(f)->pMethods->xFetch(real(f), offset, amount, out);
}
int watchedUnfetch(sqlite3_file* f, sqlite3_int64 offset, void* page)
{
    return real(f)->pMethods->xUnfetch(real(f), offset, page);
}

int watchedOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    auto* w = reinterpret_cast<WatchedFile*>(file);
    w->real = reinterpret_cast<sqlite3_file*>(w + 1);
    w->real->pMethods = nullptr;
    w->flags = flags;
    const int rc = g_realVfs->xOpen(g_realVfs, name, w->real, flags, outFlags);
    // SQLite closes a file whose methods are set, even when the open failed.
    w->base.pMethods = w->real->pMethods ? &g_methods : nullptr;
    return rc;
}
int watchedDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    return g_realVfs->xDelete(g_realVfs, name, syncDir);
}
int watchedAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return g_realVfs->xAccess(g_realVfs, name, flags, out);
}
int watchedFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return g_realVfs->xFullPathname(g_realVfs, name, size, out);
}
void* watchedDlOpen(sqlite3_vfs*, const char* name)
{
    return g_realVfs->xDlOpen(g_realVfs, name);
}
void watchedDlError(sqlite3_vfs*, int size, char* out)
{
    g_realVfs->xDlError(g_realVfs, size, out);
}
void (*watchedDlSym(sqlite3_vfs*, void* handle, const char* symbol))()
{
    return g_realVfs->xDlSym(g_realVfs, handle, symbol);
}
void watchedDlClose(sqlite3_vfs*, void* handle)
{
    g_realVfs->xDlClose(g_realVfs, handle);
}
int watchedRandomness(sqlite3_vfs*, int size, char* out)
{
    return g_realVfs->xRandomness(g_realVfs, size, out);
}
int watchedSleep(sqlite3_vfs*, int microseconds)
{
    return g_realVfs->xSleep(g_realVfs, microseconds);
}
int watchedCurrentTime(sqlite3_vfs*, double* out)
{
    return g_realVfs->xCurrentTime(g_realVfs, out);
}
int watchedGetLastError(sqlite3_vfs*, int size, char* out)
{
    return g_realVfs->xGetLastError(g_realVfs, size, out);
}
int watchedCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return g_realVfs->xCurrentTimeInt64(g_realVfs, out);
}

// Every connection the store opens goes through the watched VFS: it is made the default.
bool watchTheFiles()
{
    g_realVfs = sqlite3_vfs_find(nullptr);
    if (!g_realVfs || g_realVfs->iVersion < 2)
        return false;
    g_methods = {3,
                 watchedClose,
                 watchedRead,
                 watchedWrite,
                 watchedTruncate,
                 watchedSync,
                 watchedFileSize,
                 watchedLock,
                 watchedUnlock,
                 watchedCheckReservedLock,
                 watchedFileControl,
                 watchedSectorSize,
                 watchedDeviceCharacteristics,
                 watchedShmMap,
                 watchedShmLock,
                 watchedShmBarrier,
                 watchedShmUnmap,
                 watchedFetch,
                 watchedUnfetch};
    static sqlite3_vfs vfs = {};
    vfs.iVersion = 2;
    vfs.szOsFile = int(sizeof(WatchedFile)) + g_realVfs->szOsFile;
    vfs.mxPathname = g_realVfs->mxPathname;
    vfs.zName = "crashwatch";
    vfs.xOpen = watchedOpen;
    vfs.xDelete = watchedDelete;
    vfs.xAccess = watchedAccess;
    vfs.xFullPathname = watchedFullPathname;
    vfs.xDlOpen = watchedDlOpen;
    vfs.xDlError = watchedDlError;
    vfs.xDlSym = watchedDlSym;
    vfs.xDlClose = watchedDlClose;
    vfs.xRandomness = watchedRandomness;
    vfs.xSleep = watchedSleep;
    vfs.xCurrentTime = watchedCurrentTime;
    vfs.xGetLastError = watchedGetLastError;
    vfs.xCurrentTimeInt64 = watchedCurrentTimeInt64;
    return sqlite3_vfs_register(&vfs, 1) == SQLITE_OK;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    if (argc < 7 || !watchTheFiles())
        return 2;
    const QByteArray mode = argv[2];
    g_journey.setStop(argv[3], std::atoi(argv[4]), argv[5], std::atoi(argv[6]));
    StoreDatabase::writeWatcher = [](StoreDatabase::WriteStep step, const StoreBatch& batch) {
        g_journey.writeStep(step, batch.integers.value(CrashScript::StepsDone.name.toString(), 0));
    };
    PrefStore store;
    StorePersistence persistence(store, QString::fromLocal8Bit(argv[1]) + u"/ostrelin.db"_s);
    persistence.start();
    qint64 next = store.integer(CrashScript::StepsDone);
    g_journey.resumed(next);
    qint64 madeBeforeLastSave = next;
    QTimer tick;
    if (mode == "steps") {
        QObject::connect(&tick, &QTimer::timeout, [&] { CrashScript::step(store, next++); });
        tick.start(2);
        // What was made before one save is on disk by the next one.
        QObject::connect(&persistence, &StorePersistence::saved, [&] {
            say("saved %lld", static_cast<long long>(madeBeforeLastSave));
            madeBeforeLastSave = next;
            g_journey.event(Saved);
        });
    } else if (mode == "huge") {
        QObject::connect(&tick, &QTimer::timeout, [&] {
            ++next;
            store.setText(Keys::NotesText, CrashScript::hugeNotes(next));
            store.setInteger(CrashScript::StepsDone, next);
            persistence.flush();
        });
        tick.start(0);
    } else {
        return 2;
    }
    return app.exec();
}
