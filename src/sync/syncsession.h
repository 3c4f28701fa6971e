#pragma once

#include "sync/compaction.h"
#include "sync/hlc.h"
#include "sync/journalreader.h"
#include "sync/journalwriter.h"
#include "sync/syncidentity.h"
#include "sync/syncops.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

class Clock;
class LineSequence;
class OpMaker;
class PrefStore;
class QFileSystemWatcher;
class QThread;
class QTimer;
class StoreSync;

// Sync as this computer runs it: the settings (the synced folder and this computer's identity,
// kept in the store's keys of this computer only), the StoreSync, this run's journal written on a
// thread of its own (each append waits for the disk), and the other computers' journals read when
// the folder changes and now and then besides (some engines replace files without a notice the
// watcher sees). What this computer holds of the merge between runs is a file in the data folder
// (the merge's snapshot, how far each journal was read, and what the journal has not yet taken),
// never in the synced folder.
class SyncSession : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Off,
        Syncing,
        FolderMissing,
        NotWritable,
        DiskFull,
        WriteFailed,
    };
    struct Options
    {
        std::chrono::milliseconds scanEvery{10000}; // the scan besides the watcher
        std::chrono::milliseconds snapshotAfter{30000};
        // Waits until the store has saved every change (StorePersistence::flush): before the
        // identity's new epoch is used, and before a snapshot is kept. Empty: nothing to wait for.
        std::function<void()> flushStore;
        // Run on the reader's thread before a run's merge is made (tests hold it there).
        std::function<void()> beforeMerge;
        // Other computers' changes the window's thread takes at a time, between its events.
        int changesPerTurn = 200;
        // When this computer writes a checkpoint and removes what every computer has read.
        Compaction::Policy compaction;
        std::chrono::milliseconds compactCheckEvery{std::chrono::hours(1)};
    };
    struct Computer
    {
        ComputerId id = 0;
        QString name;
        QDateTime lastChange; // invalid: none seen
    };

    SyncSession(PrefStore& store, QString dataDir, const Clock& clock, QString hostName, Options options,
                QObject* parent = nullptr);
    SyncSession(PrefStore& store, QString dataDir, const Clock& clock, QString hostName,
                QObject* parent = nullptr)
        : SyncSession(store, std::move(dataDir), clock, std::move(hostName), Options{}, parent)
    {
    }
    ~SyncSession() override;

    // Once the store holds its whole texts: sync goes on where the last run left it, if it was on.
    void start();
    // The user's choice of folder: sync is turned on (this computer's diary joined with what the
    // folder holds) or moved to another folder.
    void setFolder(const QString& folder);
    // "同期をやめる": nothing more is written or read; the folder keeps what it holds.
    void stop();
    // At the end of the run: the journal's queue written, the merge kept for the next run.
    void finish();

    bool isOn() const { return m_sync != nullptr || m_waitingForFolder; }
    QString folder() const { return m_folder; }
    // This computer's name; before sync is first turned on, the one it will take (the host's).
    QString computerName() const { return m_identity.name.isEmpty() ? m_hostName : m_identity.name; }
    void setComputerName(const QString& name);
    std::vector<Computer> otherComputers() const;
    State state() const { return m_state; }
    // The state in a few words ("同期中", "フォルダが見つかりません", ...), and why, in a sentence.
    QString stateText() const;
    QString stateDetail() const;
    // The reader's warnings (a newer journal, a damaged segment, a clock far ahead), each once.
    QStringList warnings() const { return m_warnings; }
    // One short line for the panel when something needs the user; empty otherwise.
    QString statusLine() const;

    // Around a backup's restore (StoreSync::beginRestore/endRestore); harmless while sync is off.
    void beginRestore();
    void endRestore();

    // Reads the folder and takes what it holds now, waiting for the merge being made and for a
    // read on its way (tests call it; the program reads on the reader's thread, scanSoon()).
    void scanNow();
    // Reads the folder on the reader's thread; what it brings is taken a few changes at a time.
    void scanSoon();
    // Compacts now if it is due (after the start's first scan and hourly; tests may call it):
    // the checkpoint and the removals on the journal's thread; compacted() when done.
    void compactNow();
    // Whether everything of this computer is in its journal (nothing queued or being written,
    // and the run's merge made).
    bool isWritten() const;
    // Whether the run's merge is being made on the reader's thread (what is typed meanwhile is
    // taken once it is), or other computers' changes wait to be taken.
    bool isPreparing() const { return m_preparing; }
    bool isTaking() const { return !m_incoming.empty(); }
    // The bytes of records encoded and not yet taken by the journal: a few megabytes at most, what
    // waits behind them (a long log's seed) is encoded as the journal takes them.
    qsizetype queuedBytes() const;
    StoreSync* storeSync() const { return m_sync.get(); }

Q_SIGNALS:
    void changed();  // the state, the computers, the folder or the name
    void prepared(); // the run's merge was made and taken over
    void taken();    // every change read so far is in the store
    void appendRequested(const QList<QByteArray>& payloads);
    void written(); // the queue was written to the journal
    void compacted(const QString& checkpoint, const QStringList& removed);

private:
    struct Incoming
    {
        ComputerId computer = 0;
        QString segment; // computer, epoch and number of the segment that held it
        std::vector<SyncOp> changes;
    };
    struct ReadResult;
    struct PrepareResult;
    struct SeedRecords;
    // A join's seed's records not made yet, made now (the end of a run, a snapshot kept).
    void takeSeed();
    void begin(bool resume);
    void end();
    void saveSettings();
    void queueChanges();
    void writeNext();
    void appended(int code, const QString& detail);
    void setState(State state, const QString& detail = {});
    void noteStamps(const std::vector<SyncOp>& ops);
    void adopt(PrepareResult& result);
    void read(ReadResult& result);
    // `briefly`: about as long as the window may wait (a few ms), besides the count.
    void takeSome(qsizetype budget, bool briefly);
    void waitForReader();
    void saveProgress();
    void saveShownProgress();
    void watch();
    void scheduleSnapshot();
    void saveSnapshot(bool wait);
    QString snapshotPath() const;
    bool holdsWhatTheStoreShows() const;
    void warn(const QString& line);
    void warnAbout(const std::vector<JournalSkipped>& skipped, int undecodable);
    void compactionDone(const Compaction::Outcome& outcome);

    PrefStore& m_store;
    QString m_dataDir;
    const Clock& m_clock;
    QString m_hostName;
    Options m_options;
    QString m_folder;
    SyncIdentity m_identity;
    quint64 m_epoch = 0;
    std::unique_ptr<HybridClock> m_hlc;
    std::unique_ptr<OpMaker> m_maker;
    std::unique_ptr<StoreSync> m_sync;
    JournalProgress m_progress;          // of the records the merge has taken (what a snapshot keeps)
    JournalProgress m_readProgress;      // of the records read (where the next read starts)
    std::deque<Incoming> m_incoming;     // read, not yet taken, oldest first
    std::shared_ptr<SeedRecords> m_seed; // a join's seed, while not all its records are queued
    bool m_seedAsked = false;            // its next records are being made on the reader's thread
    bool m_preparing = false;
    quint64 m_run = 0; // which begin() a reader's answer belongs to
    bool m_reading = false;
    bool m_readAgain = false;
    bool m_restoring = false;
    QThread* m_readerThread = nullptr;
    QObject* m_reader = nullptr; // lives on m_readerThread
    QTimer* m_takeTimer = nullptr;
    QList<QByteArray> m_queue; // payloads the journal has not taken yet, oldest first
    qsizetype m_inFlight = 0;  // of them, being written now
    bool m_writing = false;
    bool m_writeAgain = false; // writeNext() was asked for while an append was on its way
    bool m_ending = false;
    // Started without a snapshot while the folder was away, or while a segment the store shows
    // was still arriving.
    bool m_waitingForFolder = false;
    int m_waitedScans = 0;
    QThread* m_thread = nullptr;
    QObject* m_writer = nullptr; // lives on m_thread
    QFileSystemWatcher* m_watcher = nullptr;
    QTimer* m_scanTimer = nullptr;
    QTimer* m_snapshotTimer = nullptr;
    QTimer* m_compactTimer = nullptr;
    bool m_compacting = false;
    bool m_compactWanted = false; // asked while something was being written
    State m_state = State::Off;
    QString m_detail;
    QStringList m_warnings;
    QHash<ComputerId, qint64> m_lastChangeMs;
};
