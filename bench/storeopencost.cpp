// How long opening a large store takes, and how much of it is the damage check.
//
//   bench_storeopencost <folder> <megabytes>...
//
// For each size, writes a store of about that many megabytes through PrefStore and
// StorePersistence (the activity log, laid out in chunks as the program lays it out), then times,
// each three times on a warm page cache: `PRAGMA quick_check` and `integrity_check` alone, reading
// every row alone, and
// StoreDatabase::open as the program runs it. Not a test: run by hand when the open path changes.
#include "base/prefstore.h"
#include "base/storedatabase.h"
#include "base/storepersistence.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

double seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// Runs `sql` to its end on a read-only connection; returns its first text answer.
QString runReadOnly(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    QString first;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            if (first.isNull())
                first = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return first;
}

void writeStore(const QString& path, qint64 megabytes)
{
    for (const char* side : {"", "-wal", "-shm"})
        QFile::remove(path + QLatin1StringView(side));
    // UTF-16 on disk: two bytes a character.
    const QString line = u"出席しました。 2024年03月05日 09時00分00秒\n"_s;
    const QString log = line.repeated(megabytes * 1024 * 1024 / 2 / line.size());
    PrefStore store;
    StorePersistence persistence(store, path);
    persistence.start();
    store.setText(Keys::ActivityLog, log);
    store.setText(Keys::NotesText, u"メモ"_s);
    store.setInteger(Keys::Toggle2, 1);
    persistence.flush();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: storeopencost <folder> <megabytes>...\n");
        return 2;
    }
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString path = args[1] + u"/ostrelin-"_s + args[i] + u"mb.db"_s;
        writeStore(path, args[i].toLongLong());
        std::printf("%s: %.1f MB\n", qPrintable(QFileInfo(path).fileName()),
                    double(QFileInfo(path).size()) / 1e6);
        for (int round = 0; round < 3; ++round) {
            QElapsedTimer timer;
            timer.start();
            const QString quick = runReadOnly(path, "PRAGMA quick_check");
            const double quickTime = seconds(timer);
            timer.restart();
            const QString full = runReadOnly(path, "PRAGMA integrity_check");
            const double fullTime = seconds(timer);
            timer.restart();
            runReadOnly(path, "SELECT key, seq, body FROM text_chunk ORDER BY key, seq");
            const double readTime = seconds(timer);
            timer.restart();
            StoreDatabase db;
            const StoreDatabase::OpenResult opened = db.open(path);
            const double openTime = seconds(timer);
            std::printf("  quick_check %.3f s (%s)   integrity_check %.3f s (%s)   read rows %.3f s   "
                        "StoreDatabase::open %.3f s (status %d)\n",
                        quickTime, qPrintable(quick), fullTime, qPrintable(full), readTime, openTime,
                        int(opened.status));
        }
    }
    return 0;
}
