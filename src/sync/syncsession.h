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
#include <functional>
#include <memory>
#include <span>

class Clock;
namespace MergeSnapshot {
class Reader;
}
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

    // Reads the folder now (the watcher and the timer call it; tests may too).
    void scanNow();
    // Compacts now if it is due (after the start's first scan and hourly; tests may call it):
    // the checkpoint and the removals on the journal's thread; compacted() when done.
    void compactNow();
    // Whether everything of this computer is in its journal (nothing queued or being written).
    bool isWritten() const;
    // The bytes of records encoded and not yet taken by the journal: a few megabytes at most, what
    // waits behind them (a long log's seed) is encoded as the journal takes them.
    qsizetype queuedBytes() const;
    StoreSync* storeSync() const { return m_sync.get(); }

Q_SIGNALS:
    void changed(); // the state, the computers, the folder or the name
    void appendRequested(const QList<QByteArray>& payloads);
    void written(); // the queue was written to the journal
    void compacted(const QString& checkpoint, const QStringList& removed);

private:
    void begin(bool resume);
    void end();
    void saveSettings();
    void queueChanges();
    void writeNext();
    void appended(int code, const QString& detail);
    void setState(State state, const QString& detail = {});
    void noteStamps(std::span<const SyncOp> ops);
    void takeRecords(const JournalScan& scan);
    void resumeFrom(MergeSnapshot::Reader* snapshot);
    void saveProgress();
    void watch();
    void scheduleSnapshot();
    void saveSnapshot();
    std::unique_ptr<MergeSnapshot::Reader> loadSnapshot();
    QString snapshotPath() const;
    void warn(const QString& line);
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
    JournalProgress m_progress;
    QList<QByteArray> m_queue; // payloads the journal has not taken yet, oldest first
    qsizetype m_inFlight = 0;  // of them, being written now
    bool m_writing = false;
    bool m_ending = false;
    bool m_waitingForFolder = false; // started without a snapshot while the folder was away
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
