// The store's database file replaced by arbitrary bytes, as a damaged disk or another program
// might leave it. Opening must end in one of the documented outcomes, never in a crash: the file
// is read, or it is kept byte for byte under another name and a fresh store takes its place (with
// whatever could still be read from a damaged store carried into it), or nothing could be opened
// and the file is left exactly as it was. Whatever was opened then takes a write and gives it back.
//
// The store is a file by design (opened by path, moved aside by renaming, SQLite's side files
// beside it), so each input is a file: in /dev/shm, where syncing a commit costs nothing.
#include "base/storedatabase.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "check.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QTemporaryDir& folder()
{
    // Memory-backed where possible: SQLite syncs every commit, which a disk would make slow.
    static QTemporaryDir dir(QDir(u"/dev/shm"_s).exists() ? u"/dev/shm/ostrelin-fuzz-XXXXXX"_s
                                                          : QDir::tempPath() + u"/ostrelin-fuzz-XXXXXX"_s);
    return dir;
}

} // namespace

// SQLite takes its page cache from one buffer for the whole run. Each connection would otherwise
// allocate its cache afresh, several times per input, and under AddressSanitizer fresh memory is
// what an input costs most.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    int header = 0;
    sqlite3_config(SQLITE_CONFIG_PCACHE_HDRSZ, &header);
    constexpr int Pages = 512;
    const int slot = 4096 + header;
    static std::vector<char> cache(size_t(slot) * Pages);
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, cache.data(), slot, Pages);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QDir dir(folder().path());
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden))
        dir.remove(name);
    const QString path = dir.filePath(u"ostrelin.db"_s);
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(input) == input.size());
    }

    StoreDatabase db;
    const StoreDatabase::OpenResult opened = db.open(path);
    switch (opened.status) {
    case StoreDatabase::OpenStatus::Opened:
        break;
    case StoreDatabase::OpenStatus::Created:
        FUZZ_CHECK(!"created a store where a file was");
    case StoreDatabase::OpenStatus::MovedAside:
        FUZZ_CHECK(contents(opened.movedTo) == input);
        FUZZ_CHECK(db.isOpen());
        // Values come only from the salvage of a damaged store, never from a read that failed.
        FUZZ_CHECK(opened.salvaged || (opened.values.integers.isEmpty() && opened.values.texts.isEmpty()));
        FUZZ_CHECK(!opened.salvaged || opened.carriedOver);
        break;
    case StoreDatabase::OpenStatus::Failed:
        FUZZ_CHECK(!opened.error.isEmpty());
        FUZZ_CHECK(contents(path) == input);
        return 0;
    }

    // Whatever was opened takes a write; a later open must then read it back.
    StoreBatch batch;
    batch.integers.insert(u"IntKeyToggle3"_s, 42);
    StoreBatch::TextWrite text;
    text.key = u"StringKeyST7"_s;
    text.rewrite = true;
    text.chunks = {{0, u"メモ"_s}};
    batch.texts.append(text);
    const QString error = db.write(batch);
    db.close();
    if (opened.status == StoreDatabase::OpenStatus::MovedAside)
        FUZZ_CHECK(error.isEmpty());
    if (!error.isEmpty())
        return 0;
    StoreDatabase again;
    const StoreDatabase::OpenResult reread = again.open(path);
    // A store made afresh is sound: it opens as it was left.
    if (opened.status == StoreDatabase::OpenStatus::MovedAside)
        FUZZ_CHECK(reread.status == StoreDatabase::OpenStatus::Opened);
    if (reread.status == StoreDatabase::OpenStatus::Opened) {
        FUZZ_CHECK(reread.values.integers.value(u"IntKeyToggle3"_s) == 42);
        const QList<StoredChunk> chunks = reread.values.texts.value(u"StringKeyST7"_s);
        FUZZ_CHECK(chunks.size() == 1 && chunks.front().body == u"メモ"_s);
    }
    // What was carried over from a damaged store is in the new one, beside the write.
    if (opened.salvaged) {
        for (auto it = opened.values.integers.begin(); it != opened.values.integers.end(); ++it) {
            if (it.key() != u"IntKeyToggle3" && it.key() != u"StringKeyST7")
                FUZZ_CHECK(reread.values.integers.value(it.key(), it.value() + 1) == it.value());
        }
        for (auto it = opened.values.texts.begin(); it != opened.values.texts.end(); ++it) {
            if (it.key() == u"IntKeyToggle3" || it.key() == u"StringKeyST7")
                continue;
            const auto found = reread.values.texts.find(it.key());
            FUZZ_CHECK(found != reread.values.texts.end() && found->size() == it->size());
            for (qsizetype i = 0; i < it->size(); ++i)
                FUZZ_CHECK(found->at(i).seq == it->at(i).seq && found->at(i).body == it->at(i).body);
        }
    }
    return 0;
}
