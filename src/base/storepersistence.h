#pragma once

#include "base/storedatabase.h"
#include "base/storerescue.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>
#include <future>
#include <memory>

class PrefStore;
class StoreWriter;

// Takes the store's changes to disk on a thread of its own, so that typing never waits for SQLite.
// Changes are coalesced: at most one write in flight, a new batch a moment after the first change.
// A failed write keeps every value in memory, warns through `problemChanged` and tries again.
// Before each batch the writer looks whether the file at the path is still the one it writes
// (StoreDatabase::renewIfLost); when it was deleted or replaced, a new store there gets every
// value, and `noticeChanged` tells the user.
class StorePersistence : public QObject
{
    Q_OBJECT

public:
    StorePersistence(PrefStore& store, QString path, QObject* parent = nullptr);
    ~StorePersistence() override;

    // Opens the database, loads its values into the store and starts persisting.
    StoreDatabase::OpenResult start();
    // The same in two steps, so that the reading (most of the start with a long diary) runs on a
    // thread of its own while the caller sets up the rest: readAhead() starts it, start() waits
    // for it and takes what it read.
    void readAhead();
    // With a long text in the store: loads a preview of it (StoreDatabase::readPreview) into the
    // store, so that windows can be built and shown while the whole is read, and returns true.
    // start() then completes the texts; so does the first edit of one, should it come earlier.
    bool loadPreview(qsizetype endChars);
    // Writes everything still unsaved and waits until it is on disk (quit, signals, session end).
    void flush();
    // Puts another file in the store's place while the program runs (a restored backup). Every
    // change is saved first; then, on the writer thread with the database closed and its log
    // folded into the file, `swapFiles(path)` moves the files; the store is opened again at its
    // path and every value in memory replaced by what it holds (PrefStore::replaceAll), so the
    // windows show it and nothing from before is written into it. Returns why nothing was
    // replaced: the changes could not be saved, or `swapFiles` failed (it must then leave the
    // store's file where it was). `opened` receives what the new file gave.
    QString replaceFile(const std::function<QString(const QString& path)>& swapFiles,
                        StoreDatabase::OpenResult* opened = nullptr);
    // Why writing fails right now; empty while the store is healthy. While the store could not be
    // read at start (storeUnread()), why it could not: it is then not written in this run.
    QString problem() const { return m_problem; }
    // What the user should know although nothing fails: the store's file had been deleted or
    // replaced while the program ran, and a new one at its path holds every value (naming the
    // files found there and kept aside). Empty until then; it stays for the rest of the run.
    QString notice() const { return m_notice; }
    // The diary's values (Keys::diaryTexts, Keys::diaryIntegers) that the file does not hold, each with what
    // the file holds under its key (its base): read back from the file on the writer thread once
    // the write in flight has been answered. Empty when the file holds every value in memory.
    // Window places are left out: they are no loss worth a question or a file.
    QList<RescuedValue> unsavedValues();
    // For the end of a run the store cannot take: writes unsavedValues() to a rescue file in the
    // first of `places` that takes it (StoreRescue::write). `needed` is false, and nothing is
    // written, when the file holds every value.
    struct Kept
    {
        bool needed = false;
        StoreRescue::Written written;
    };
    Kept keepUnsaved(const QStringList& places, const QDateTime& now);
    // Whether the file existed at start but could not be read: what it holds is unknown, and it is
    // not written to in this run.
    bool storeUnread() const { return m_storeUnread; }
    // For a shutdown that the main thread cannot answer because it is stuck: from any thread,
    // ends the process with `status` (_exit) once the writer thread has saved every batch already
    // handed to it; changes not yet handed over are lost. Returns at once; false, doing nothing,
    // when no store is being written.
    static bool exitOnceHandedBatchesAreSaved(int status);

    static constexpr int CoalesceMs = 250;

Q_SIGNALS:
    void problemChanged(const QString& problem);
    void noticeChanged(const QString& notice);
    // A batch reached the disk. Batches are taken one at a time, each when the one before it has
    // been saved, so every change made before one `saved` is on disk by the next.
    void saved();

private:
    void schedule();
    void writeNow();
    // What the writer thread answers for one batch (or, with none, for a look at the path).
    struct Answer
    {
        QString error;
        StoreDatabase::Renewal renewal;
    };
    static Answer writeTo(StoreDatabase& database, const StoreBatch* batch);
    void onWritten(const Answer& answer);
    // True when a new store was made: every value is then unsaved, for it.
    bool takeRenewal(const StoreDatabase::Renewal& renewal);
    void setProblem(const QString& problem);

    struct Opening
    {
        std::unique_ptr<StoreDatabase> database;
        StoreDatabase::OpenResult opened;
    };
    static Opening open(const QString& path);

    PrefStore& m_store;
    QString m_path;
    std::future<Opening> m_ahead;
    bool m_previewed = false;
    StoreDatabase::OpenResult m_opened; // what start() gave, without the values
    QThread m_thread;
    StoreWriter* m_writer = nullptr;
    QTimer m_coalesce;
    QTimer m_retry;
    bool m_inFlight = false;
    bool m_storeUnread = false;
    int m_failures = 0;
    QString m_problem;
    QString m_notice;
    QStringList m_movedAside; // files found in the store's place in this run, kept under these names
};
