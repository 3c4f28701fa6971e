#include "sync/syncsession.h"

#include "sync/mergesnapshot.h"
#include "sync/storesync.h"

#include "base/clock.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <limits>
#include <span>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr quint32 SnapshotMagic = 0x4f53594e; // "OSYN"
// 2: the merge by MergeSnapshot, its seeded lines read back from the store (1: every line's text).
constexpr quint32 SnapshotVersion = 2;
// A seed's changes go to the journal in records of this many (a long log's seed in one record
// would pass the journal's limit of one record).
constexpr size_t ChangesPerRecord = 8192;
// How many bytes of records are encoded ahead of the one being written.
constexpr qsizetype QueuedAhead = 4 * 1024 * 1024;
// ... and of lines of at most this many characters, whatever their length.
constexpr qsizetype RecordCharacters = 1024 * 1024;

// Owns the journal's writer on the writing thread: each append waits for the disk there, never
// on the thread that draws the windows.
class WriterHost : public QObject
{
public:
    WriterHost(QString folder, ComputerId computer, quint64 epoch, quint64 previous)
        : m_folder(std::move(folder))
        , m_computer(computer)
        , m_epoch(epoch)
        , m_previous(previous)
    {
    }
    JournalResult append(const QList<QByteArray>& payloads)
    {
        if (!m_writer)
            m_writer = std::make_unique<JournalWriter>(m_folder, m_computer, m_epoch, m_previous, m_clock);
        return m_writer->append(payloads);
    }
    Compaction::Outcome compact(const JournalProgress& progress,
                                const std::optional<QList<QByteArray>>& snapshot, bool mark, qint64 createdMs)
    {
        if (!m_writer)
            m_writer = std::make_unique<JournalWriter>(m_folder, m_computer, m_epoch, m_previous, m_clock);
        return Compaction::run(*m_writer, m_folder, progress, snapshot, createdMs, {}, mark);
    }
    void close()
    {
        if (m_writer)
            m_writer->closeSegment();
        m_writer.reset();
    }

private:
    QString m_folder;
    ComputerId m_computer;
    quint64 m_epoch;
    quint64 m_previous;
    // The wall clock, read on this thread: it only dates segments (when one is old enough to
    // close); the changes' stamps come from the session's clock.
    SystemClock m_clock;
    std::unique_ptr<JournalWriter> m_writer;
};

Hlc stampOf(const SyncOp& op)
{
    return std::visit([](const auto& o) { return o.stamp; }, op);
}
ComputerId computerOf(const SyncOp& op)
{
    return std::visit([](const auto& o) { return o.computer; }, op);
}

QString segmentKey(ComputerId computer, quint64 epoch, quint32 index)
{
    return QString::number(computer) + u':' + QString::number(epoch) + u':' + QString::number(index);
}
QString segmentKey(const JournalFormat::SegmentHeader& h)
{
    return segmentKey(h.computer, h.epoch, h.index);
}

void noteStampsIn(QHash<ComputerId, qint64>& last, std::span<const SyncOp> ops)
{
    for (const SyncOp& op : ops) {
        qint64& ms = last[computerOf(op)];
        ms = std::max(ms, stampOf(op).wallMs());
    }
}

// The merge kept by the last run (SyncSession::saveSnapshot), its progress and the payloads its
// journal had not taken, those written anew for this run's epoch.
std::unique_ptr<MergeSnapshot::Reader> loadSnapshot(const QString& path, ComputerId self, quint64 thisEpoch,
                                                    const QHash<QString, QString>& texts,
                                                    JournalProgress& progress, QList<QByteArray>& queueOut)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QDataStream in(&file);
    quint32 magic = 0, version = 0;
    quint64 computer = 0, epoch = 0;
    QByteArray merge, progressBytes;
    QList<QByteArray> queue;
    in >> magic >> version >> computer >> epoch >> merge >> progressBytes >> queue;
    if (in.status() != QDataStream::Ok || magic != SnapshotMagic || version != SnapshotVersion ||
        computer != self)
        return nullptr;
    // Its seeded lines' texts are the store's (as hold() found them), which was saved before the
    // snapshot was kept. Checked whole here; its changes are made as the merge takes them, a slice
    // at a time (a long log's two million with their texts are never all held).
    auto snapshot = std::make_unique<MergeSnapshot::Reader>(
        std::move(merge), computer, epoch, [&texts](const QString& key) { return texts.value(key); });
    if (!snapshot->check())
        return nullptr;
    progress = JournalProgress::restore(progressBytes);
    // What the last run's journal did not take, written now in this run's segments: a payload
    // names its identities against its segment's epoch, so each is written anew for this one.
    queueOut.clear();
    for (const QByteArray& payload : std::as_const(queue)) {
        if (payload.isEmpty())
            continue;
        if (const auto pending = SyncOpCodec::decode(QByteArrayView(payload).sliced(1), computer, epoch))
            queueOut.append(SyncOpCodec::encode(*pending, self, thisEpoch));
    }
    return snapshot;
}

// Owns nothing: the reader's thread, where the folder is read and the run's merge is made, so
// that neither the disk nor a long diary's merge holds up the window.
class ReaderHost : public QObject
{};

} // namespace

// What the reader's thread read of the folder: the changes decoded, record by record.
struct SyncSession::ReadResult
{
    JournalProgress progress;
    std::vector<Incoming> incoming;
    std::vector<JournalSkipped> skipped;
    int undecodable = 0;

    // Every record, even one without changes: how many of a segment's records were taken is
    // what the progress saved with the store says (see shownProgress).
    void decode(const std::vector<JournalRecord>& records)
    {
        for (const JournalRecord& record : records) {
            Incoming in{record.computer, segmentKey(record.computer, record.epoch, record.segment), {}};
            if (record.type == JournalFormat::RecordType::Changes) {
                if (auto changes = SyncOpCodec::decode(record.payload, record.computer, record.epoch))
                    in.changes = std::move(*changes);
                else
                    ++undecodable;
            }
            incoming.push_back(std::move(in));
        }
    }
    static ReadResult of(const QString& folder, JournalProgress progress)
    {
        ReadResult result;
        JournalScan scan = Compaction::scan(folder, progress);
        result.progress = std::move(progress);
        result.skipped = std::move(scan.skipped);
        result.decode(scan.records);
        return result;
    }
};

// The run's merge as the reader's thread made it, with what it read on the way.
// A join's seed for the journal, made into records on the reader's thread a few at a time, as the
// journal takes them (a long diary's are about 150 MB), from the texts as the merge was seeded.
// Touched by one thread at a time: the reader's while it makes the records asked for, the window's
// once they are handed over (or once the reader is idle).
struct SyncSession::SeedRecords
{
    std::deque<LineSequence::Seeder> seeders;
    ComputerId self = 0;
    quint64 epoch = 0;
    QList<QByteArray> made; // made, not yet handed over

    // Makes records of about `bytes` more into `made`; false once none is left to make.
    bool next(qsizetype bytes)
    {
        qsizetype done = 0;
        std::vector<SyncOp> part;
        while (!seeders.empty() && done < bytes) {
            part.clear();
            const bool more = seeders.front().next(part, ChangesPerRecord, RecordCharacters);
            if (!part.empty()) {
                made.append(SyncOpCodec::encode(part, self, epoch));
                done += made.constLast().size();
            }
            if (!more)
                seeders.pop_front();
        }
        return !seeders.empty();
    }
};

struct SyncSession::PrepareResult
{
    StoreSync::Prepared prepared;
    bool resumed = false;
    bool snapshotLoaded = false;
    JournalProgress taken; // of what the merge holds
    QList<QByteArray> queue;
    std::shared_ptr<SeedRecords> seed; // a join's
    ReadResult later;                  // other computers' records the store does not show yet
    QHash<ComputerId, qint64> lastChangeMs;
};

namespace {

// After the snapshot come the records read since: those the store already shows (its saved
// progress covers them) and all of this computer's own are taken as the store shows them; the
// others' are taken as new. A run killed at any moment thus neither shows a change twice nor
// takes a change the store never saved for a removal by the user.
// `shownWhole`: a checkpoint that a run that kept no merge started from, whose every change the
// store shows though it never read the file itself (Compaction::startFromShown).
void readForResume(const QString& folder, ComputerId self, const JournalProgress& saved,
                   std::vector<JournalRecord>& shownRecords, JournalProgress& progress,
                   std::vector<JournalRecord>& later, std::vector<JournalSkipped>& skipped,
                   const QString& shownWhole = {})
{
    const auto keyOf = [](const JournalFormat::SegmentHeader& h) { return segmentKey(h); };
    // Records a checkpoint holds are passed over by the scan, never handed on. A segment known only
    // through the checkpoint started from has no header yet (the scan reads it), so these are
    // counted by file and put under the segment's key once the scan has read its header.
    QHash<QString, quint32> beforeByFile;
    for (auto it = progress.segments.cbegin(); it != progress.segments.cend(); ++it)
        beforeByFile.insert(it.key(), std::max(it->records, it->skip));
    QHash<QString, quint32> before, shown;
    for (const SegmentProgress& p : std::as_const(saved.segments)) {
        quint32& n = shown[keyOf(p.header)];
        n = std::max(n, p.records);
    }
    if (const auto start = progress.segments.constFind(shownWhole); start != progress.segments.cend())
        shown[keyOf(start->header)] = std::numeric_limits<quint32>::max();
    JournalScan scan = QFileInfo(folder).isDir() ? Compaction::scan(folder, progress) : JournalScan{};
    skipped = std::move(scan.skipped);
    for (auto it = progress.segments.cbegin(); it != progress.segments.cend(); ++it) {
        quint32& n = before[keyOf(it->header)];
        n = std::max(n, beforeByFile.value(it.key()));
    }
    QHash<QString, quint32> seen;
    for (JournalRecord& record : scan.records) {
        JournalFormat::SegmentHeader h;
        h.computer = record.computer;
        h.epoch = record.epoch;
        h.index = record.segment;
        const QString key = keyOf(h);
        const quint32 at = before.value(key) + seen[key]++;
        const bool own = record.computer == self;
        if (!own && at >= shown.value(key)) {
            later.push_back(std::move(record));
            continue;
        }
        if (record.type == JournalFormat::RecordType::Changes)
            shownRecords.push_back(std::move(record));
    }
}

} // namespace

SyncSession::SyncSession(PrefStore& store, QString dataDir, const Clock& clock, QString hostName,
                         Options options, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_dataDir(std::move(dataDir))
    , m_clock(clock)
    , m_hostName(std::move(hostName))
    , m_options(std::move(options))
{
    m_scanTimer = new QTimer(this);
    connect(m_scanTimer, &QTimer::timeout, this, &SyncSession::scanSoon);
    m_takeTimer = new QTimer(this);
    m_takeTimer->setSingleShot(true);
    m_takeTimer->setInterval(0); // after the events that wait: typing goes between the batches
    connect(m_takeTimer, &QTimer::timeout, this, [this] { takeSome(m_options.changesPerTurn, true); });
    m_snapshotTimer = new QTimer(this);
    m_snapshotTimer->setSingleShot(true);
    connect(m_snapshotTimer, &QTimer::timeout, this, [this] { saveSnapshot(false); });
    m_compactTimer = new QTimer(this);
    connect(m_compactTimer, &QTimer::timeout, this, &SyncSession::compactNow);
}

SyncSession::~SyncSession()
{
    finish();
}

void SyncSession::start()
{
    m_folder = m_store.text(Keys::SyncFolder);
    if (m_folder.isEmpty())
        return;
    const QByteArray saved = QByteArray::fromBase64(m_store.text(Keys::SyncComputer).toLatin1());
    std::optional<SyncIdentity> identity = SyncIdentity::restore(saved);
    bool resume = identity.has_value();
    if (identity && identity->writtenElsewhere(m_folder)) {
        // A cloned home or a store restored from a backup: the id now belongs to another
        // installation too. This one goes on as a new computer, with the same name.
        identity = SyncIdentity::create(identity->name);
        resume = false;
    }
    if (!identity) {
        identity = SyncIdentity::create(m_hostName);
        resume = false;
    }
    m_identity = *identity;
    // Without a snapshot the merge is made again from the journals: with the folder away (a
    // stick not plugged in) there would be none to make it from, and the whole diary would go
    // out as new lines. Sync waits for the folder instead.
    if (resume && !QFileInfo::exists(snapshotPath()) && !QFileInfo(m_folder).isDir()) {
        m_waitingForFolder = true;
        setState(State::FolderMissing);
        m_scanTimer->start(m_options.scanEvery);
        return;
    }
    // The store shows records of a segment that the folder now holds only in part (an engine
    // copying it anew): resumed now, the store's lines of those records would look like this
    // computer's own edits, and come back a second time once the records are read. Sync waits for
    // the rest, a few scans at most (a copy that stays shorter is an older one put back).
    if (resume && QFileInfo(m_folder).isDir() && !holdsWhatTheStoreShows()) {
        m_waitingForFolder = true;
        m_waitedScans = 0;
        setState(State::Syncing);
        m_scanTimer->start(m_options.scanEvery);
        return;
    }
    begin(resume);
}

bool SyncSession::holdsWhatTheStoreShows() const
{
    const JournalProgress shown =
        JournalProgress::restore(QByteArray::fromBase64(m_store.text(Keys::SyncProgress).toLatin1()));
    const QDir folder(m_folder);
    for (auto it = shown.segments.cbegin(); it != shown.segments.cend(); ++it) {
        if (it->rejected)
            continue;
        const QFileInfo file(folder.filePath(it.key()));
        if (file.exists() && file.size() < it->offset)
            return false;
    }
    return true;
}

void SyncSession::setFolder(const QString& folder)
{
    if (folder.isEmpty() || (folder == m_folder && !m_waitingForFolder))
        return;
    m_waitingForFolder = false;
    end();
    QFile::remove(snapshotPath());
    m_folder = folder;
    if (m_identity.computer == 0)
        m_identity = SyncIdentity::create(m_hostName);
    else
        m_identity = SyncIdentity::create(m_identity.name); // a new folder: a new computer there
    begin(false);
}

void SyncSession::stop()
{
    m_waitingForFolder = false;
    m_scanTimer->stop();
    end();
    QFile::remove(snapshotPath());
    m_folder.clear();
    m_progress = {};
    m_lastChangeMs.clear();
    m_warnings.clear();
    m_store.setText(Keys::SyncFolder, QString());
    setState(State::Off);
}

void SyncSession::finish()
{
    end();
}

void SyncSession::begin(bool resume)
{
    m_epoch = m_identity.startRun();
    const quint64 previous =
        m_identity.epochs.size() > 1 ? m_identity.epochs[m_identity.epochs.size() - 2] : 0;
    saveSettings();
    // The epoch on disk before the journal writes with it: a run killed after its first segment
    // would otherwise leave a store that never drew that epoch, and the next run would take the
    // segment for a cloned home's and join again as a new computer, its diary twice.
    if (m_options.flushStore)
        m_options.flushStore();
    m_hlc = std::make_unique<HybridClock>(m_clock);
    m_maker = std::make_unique<OpMaker>(m_identity.computer, m_epoch, *m_hlc);
    m_sync = std::make_unique<StoreSync>(m_store, DiaryKeys::ofTable(), *m_maker, *m_hlc);
    connect(m_sync.get(), &StoreSync::changesReady, this, &SyncSession::queueChanges, Qt::QueuedConnection);

    m_thread = new QThread(this);
    auto* host = new WriterHost(m_folder, m_identity.computer, m_epoch, previous);
    host->moveToThread(m_thread);
    m_writer = host;
    connect(m_thread, &QThread::finished, host, &QObject::deleteLater);
    m_thread->start();

    m_readerThread = new QThread(this);
    m_reader = new ReaderHost;
    m_reader->moveToThread(m_readerThread);
    connect(m_readerThread, &QThread::finished, m_reader, &QObject::deleteLater);
    m_readerThread->start();

    m_progress = {};
    m_readProgress = {};
    m_queue.clear();
    m_reading = false;
    m_readAgain = false;
    m_writeAgain = false;
    const quint64 run = ++m_run;
    setState(State::Syncing);
    // The merge is made on the reader's thread from the store's texts as they are now (a long
    // diary's takes seconds); what is typed meanwhile waits in the StoreSync and is taken after
    // it, in its order.
    m_preparing = true;
    struct Job
    {
        bool resume;
        QString folder;
        QString snapshotPath;
        ComputerId self;
        quint64 epoch;
        DiaryKeys keys;
        QHash<QString, QString> texts;
        JournalProgress saved; // what the store's saved progress covers: the store shows it
        std::function<void()> gate;
    };
    auto job = std::make_shared<Job>(
        Job{resume, m_folder, snapshotPath(), m_identity.computer, m_epoch, m_sync->merge().keys(),
            m_sync->hold(),
            JournalProgress::restore(QByteArray::fromBase64(m_store.text(Keys::SyncProgress).toLatin1())),
            m_options.beforeMerge});
    QMetaObject::invokeMethod(m_reader, [this, job, run] {
        // A deep copy of the texts, and the store's own let go at once: while the merge is made,
        // a keystroke then does not copy a long log to edit it. The copy follows what is typed
        // meanwhile once the merge is taken over (StoreSync::adopt): room for that, so that it is
        // not moved in memory then, on the window's thread.
        for (QString& text : job->texts) {
            QString copy;
            copy.reserve(text.size() + 65536);
            copy.append(text.constData(), text.size());
            text = std::move(copy);
        }
        if (job->gate)
            job->gate();
        auto result = std::make_shared<PrepareResult>();
        result->resumed = job->resume;
        if (job->resume) {
            // Without a snapshot (the last run was killed before it kept one) the merge is made
            // again from the journals alone.
            JournalProgress progress;
            std::unique_ptr<MergeSnapshot::Reader> snapshot =
                loadSnapshot(job->snapshotPath, job->self, job->epoch, job->texts, progress, result->queue);
            result->snapshotLoaded = snapshot != nullptr;
            QString start; // shown whole
            if (!result->snapshotLoaded) {
                progress = {};
                result->queue.clear();
                // Only from a checkpoint the store took records of, or one it shows whole. From
                // another, the records the store shows that the checkpoint passes over would be
                // missing from the merge (its changes all new), and their lines would come back
                // as this computer's own beside the checkpoint's.
                bool whole = false;
                const QString from = Compaction::startFromShown(job->folder, job->saved, progress, &whole);
                if (whole)
                    start = from;
            }
            result->taken = progress;
            std::vector<JournalRecord> later;
            // Taken after the snapshot, as the store shows them: decoded a record at a time as the
            // merge takes them (a run ended right after a join reads its whole seed back here).
            std::vector<JournalRecord> shownSince;
            readForResume(job->folder, job->self, job->saved, shownSince, progress, later,
                          result->later.skipped, start);
            result->later.progress = std::move(progress);
            result->later.decode(later);
            // The snapshot from its file a slice at a time, then the records read since.
            bool inSnapshot = snapshot != nullptr;
            size_t from = 0;
            result->prepared =
                StoreSync::prepareResume(job->keys, job->texts, [&](std::vector<SyncOp>& out, size_t most) {
                    const size_t first = out.size();
                    if (inSnapshot) {
                        inSnapshot = snapshot->next(out, most);
                    } else {
                        for (; from < shownSince.size() && out.size() - first < most; ++from) {
                            JournalRecord& record = shownSince[from];
                            if (auto changes =
                                    SyncOpCodec::decode(record.payload, record.computer, record.epoch))
                                std::move(changes->begin(), changes->end(), std::back_inserter(out));
                            record.payload = QByteArray();
                        }
                    }
                    noteStampsIn(result->lastChangeMs, std::span<const SyncOp>(out).subspan(first));
                    return inSnapshot || from < shownSince.size();
                });
        } else {
            result->prepared = StoreSync::prepareJoin(job->keys, job->texts);
            // The diary's changes for the journal, made into its records here, a part at a time
            // from the texts as the merge was seeded (a long diary's take seconds), as the journal
            // takes them (SyncSession::queueChanges).
            auto seed = std::make_shared<SeedRecords>();
            seed->self = job->self;
            seed->epoch = job->epoch;
            for (const QString& key : job->keys.texts) {
                const QString text = job->texts.value(key);
                if (!text.isEmpty())
                    seed->seeders.emplace_back(
                        key, text, key == job->keys.log ? SeedOrder::ByEntryTime : SeedOrder::AsOneBlock);
            }
            if (seed->next(QueuedAhead))
                result->seed = std::move(seed);
            else
                result->queue = std::move(seed->made);
            // New to the folder: the newest checkpoint and what came after it, not every segment.
            Compaction::startFromNewest(job->folder, result->taken);
        }
        job->texts.clear();
        QMetaObject::invokeMethod(this, [this, result, run] {
            if (run == m_run)
                adopt(*result);
        });
    });
}

// On the window's thread: the merge made on the reader's thread taken over, then what was typed
// meanwhile, then the other computers' changes the store does not show yet, a few at a time.
void SyncSession::adopt(PrepareResult& result)
{
    if (!m_preparing || !m_sync || !result.prepared.merge)
        return;
    m_preparing = false;
    // The text the merge was checked against goes back to the reader's thread to be freed there
    // (a long log's copy costs the window tens of milliseconds to give back).
    QHash<QString, std::shared_ptr<QString>> checkedOn = result.prepared.settledOn;
    m_sync->adopt(std::move(result.prepared));
    QMetaObject::invokeMethod(m_reader, [texts = std::move(checkedOn)] {});
    m_queue = result.queue + m_queue;
    if (result.seed) {
        m_queue += std::exchange(result.seed->made, {});
        m_seed = std::move(result.seed);
        m_seedAsked = false;
    }
    if (!result.resumed)
        m_progress = m_readProgress = result.taken; // a checkpoint to start from, if any
    if (result.resumed) {
        m_progress = result.taken;
        for (auto it = result.lastChangeMs.cbegin(); it != result.lastChangeMs.cend(); ++it) {
            qint64& last = m_lastChangeMs[it.key()];
            last = std::max(last, it.value());
        }
        read(result.later);
        // The store's saved progress stays as it is until the records it does not show are in.
        if (m_incoming.empty())
            saveProgress();
    }
    // Its name, which only this computer writes.
    const NameWrite named{m_identity.name, m_maker->nextId(), m_hlc->now(), m_identity.computer};
    m_sync->take({named});
    m_queue.append(SyncOpCodec::encode({named}, m_identity.computer, m_epoch));
    queueChanges();
    writeNext();
    watch();
    m_scanTimer->start(m_options.scanEvery);
    Q_EMIT prepared();
    Q_EMIT changed();
    // What arrived while the program was closed (a join: everything the folder holds).
    scanSoon();
    QTimer::singleShot(0, this, &SyncSession::compactNow);
    m_compactTimer->start(m_options.compactCheckEvery);
}

// Read records, into the queue of changes to take.
void SyncSession::read(ReadResult& result)
{
    m_readProgress = std::move(result.progress);
    for (Incoming& in : result.incoming)
        m_incoming.push_back(std::move(in));
    warnAbout(result.skipped, result.undecodable);
    for (const JournalProgress::Computer& other : m_readProgress.computers()) {
        if (other.forked && other.id != m_identity.computer)
            warn(u"二台のコンピュータが同じ名前で書いています。片方で同期を設定し直してください。"_s);
    }
    if (m_incoming.empty())
        m_progress = m_readProgress; // nothing new that the merge would lack
    else if (!m_takeTimer->isActive())
        m_takeTimer->start();
}

// About `budget` changes into the store, record by record; the rest on the next turn of the
// event loop. A record is taken whole: the progress saved with the store counts whole records,
// and must cover exactly what the store shows whenever the store saves (a kill at any moment).
void SyncSession::takeSome(qsizetype budget, bool briefly)
{
    if (!m_sync || m_preparing || m_restoring || m_incoming.empty())
        return;
    // A line placed among a long log's lines costs far more than one at its end (the lines after
    // it are numbered again): the window's time bounds a turn too, not only the count.
    QElapsedTimer turn;
    turn.start();
    while (budget > 0 && !m_incoming.empty() && !(briefly && turn.elapsed() >= 4)) {
        const Incoming in = std::move(m_incoming.front());
        m_incoming.pop_front();
        if (in.computer != m_identity.computer) {
            for (const SyncOp& op : in.changes) {
                const qint64 ahead = m_hlc->aheadOfClock(stampOf(op));
                if (ahead > 5 * 60 * 1000) {
                    const QString name = m_sync->merge().nameOf(in.computer);
                    warn(u"「%1」の時計が、このコンピュータより%2分以上進んでいます。"_s
                             .arg(name.isEmpty() ? u"ほかのコンピュータ"_s : name)
                             .arg(ahead / 60000));
                    break;
                }
            }
        }
        noteStamps(in.changes);
        if (!in.changes.empty())
            m_sync->take(in.changes);
        budget -= std::max<qsizetype>(1, qsizetype(in.changes.size()));
    }
    if (!m_incoming.empty()) {
        saveShownProgress();
        m_takeTimer->start();
        return;
    }
    // Everything read is in the merge and the store: the progress may say so.
    m_progress = m_readProgress;
    saveProgress();
    scheduleSnapshot();
    Q_EMIT changed();
    Q_EMIT taken();
}

// What was read, less the records still waiting: the records the store shows, by segment.
void SyncSession::saveShownProgress()
{
    QHash<QString, quint32> waiting;
    for (const Incoming& in : m_incoming)
        ++waiting[in.segment];
    JournalProgress shown = m_readProgress;
    for (SegmentProgress& p : shown.segments)
        p.records -= std::min(p.records, waiting.value(segmentKey(p.header)));
    m_store.setText(Keys::SyncProgress, QString::fromLatin1(shown.save().toBase64()));
}

// The reader's thread has done what it was asked, and its answers are taken.
void SyncSession::waitForReader()
{
    if (!m_reader)
        return;
    QMetaObject::invokeMethod(
        m_reader, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

void SyncSession::end()
{
    if (!m_sync)
        return;
    // A merge being made is taken over first: what was typed meanwhile is in it then. A read on
    // its way is let go (what the merge has not taken is read again next run).
    waitForReader();
    m_takeTimer->stop();
    m_incoming.clear();
    m_reading = false;
    m_readAgain = false;
    m_scanTimer->stop();
    m_snapshotTimer->stop();
    m_compactTimer->stop();
    delete m_watcher;
    m_watcher = nullptr;
    // What the journal has not taken is written now, waiting for it: the run ends with its
    // changes in the folder, or (folder away) kept with the snapshot for the next run.
    takeSeed();
    while (m_sync->hasChanges())
        m_queue.append(
            SyncOpCodec::encode(m_sync->takeChanges(ChangesPerRecord), m_identity.computer, m_epoch));
    auto* host = static_cast<WriterHost*>(m_writer);
    // The append in flight ends first (the thread runs one call at a time); its answer, queued
    // to this object, is taken now.
    QMetaObject::invokeMethod(
        host, [] {}, Qt::BlockingQueuedConnection);
    m_ending = true;
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_writing = false;
    m_inFlight = 0;
    JournalResult result;
    const QList<QByteArray> rest = m_queue;
    QMetaObject::invokeMethod(
        host,
        [host, &result, rest] {
            if (!rest.isEmpty())
                result = host->append(rest);
            host->close();
        },
        Qt::BlockingQueuedConnection);
    if (result.ok())
        m_queue.clear();
    m_thread->quit();
    m_thread->wait();
    m_ending = false;
    delete m_thread;
    m_thread = nullptr;
    m_writer = nullptr;
    saveSnapshot(true);
    m_readerThread->quit();
    m_readerThread->wait();
    delete m_readerThread;
    m_readerThread = nullptr;
    m_reader = nullptr;
    m_sync.reset();
    m_maker.reset();
    m_hlc.reset();
}

void SyncSession::saveSettings()
{
    m_store.setText(Keys::SyncFolder, m_folder);
    m_store.setText(Keys::SyncComputer, QString::fromLatin1(m_identity.save().toBase64()));
}

void SyncSession::setComputerName(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed == m_identity.name)
        return;
    if (m_preparing)
        waitForReader();
    m_identity.name = trimmed;
    if (m_sync) {
        saveSettings();
        const NameWrite named{trimmed, m_maker->nextId(), m_hlc->now(), m_identity.computer};
        m_sync->take({named});
        m_queue.append(SyncOpCodec::encode({named}, m_identity.computer, m_epoch));
        writeNext();
    }
    Q_EMIT changed();
}

void SyncSession::takeSeed()
{
    if (!m_seed)
        return;
    // The reader idle first: a part asked for is made then, and its answer ignored.
    if (m_seedAsked)
        QMetaObject::invokeMethod(
            m_reader, [] {}, Qt::BlockingQueuedConnection);
    const std::shared_ptr<SeedRecords> seed = std::exchange(m_seed, nullptr);
    m_seedAsked = false;
    while (seed->next(std::numeric_limits<qsizetype>::max())) {
    }
    m_queue += seed->made;
}

bool SyncSession::isWritten() const
{
    return !m_preparing && !m_seed && m_queue.isEmpty() && !m_writing && !(m_sync && m_sync->hasChanges());
}

qsizetype SyncSession::queuedBytes() const
{
    qsizetype bytes = 0;
    for (const QByteArray& payload : m_queue)
        bytes += payload.size();
    return bytes;
}

void SyncSession::queueChanges()
{
    if (!m_sync)
        return;
    // Encoded only a few records ahead of the writer (each written one calls this again): a long
    // log's changes, about 150 MB of records for 100 MB, are never all held.
    qsizetype ahead = 0;
    for (qsizetype i = m_inFlight; i < m_queue.size(); ++i)
        ahead += m_queue[i].size();
    if (m_seed) {
        // A join's seed first, made on the reader's thread; what this computer did meanwhile waits
        // behind it (its changes may name the seed's lines).
        if (!m_seedAsked && ahead < QueuedAhead) {
            m_seedAsked = true;
            QMetaObject::invokeMethod(m_reader, [this, seed = m_seed] {
                const bool more = seed->next(QueuedAhead);
                QMetaObject::invokeMethod(this, [this, seed, more] {
                    if (seed != m_seed)
                        return; // made whole meanwhile (takeSeed), or another run's
                    m_seedAsked = false;
                    m_queue += std::exchange(seed->made, {});
                    if (!more)
                        m_seed.reset();
                    queueChanges();
                });
            });
        }
        writeNext();
        return;
    }
    if (!m_sync->hasChanges())
        return;
    while (m_sync->hasChanges() && ahead < QueuedAhead) {
        m_queue.append(
            SyncOpCodec::encode(m_sync->takeChanges(ChangesPerRecord), m_identity.computer, m_epoch));
        ahead += m_queue.constLast().size();
    }
    writeNext();
}

void SyncSession::writeNext()
{
    if (m_writing)
        m_writeAgain = true; // asked for while one is on its way (the folder back, say)
    if (m_ending || m_writing || m_queue.isEmpty() || !m_writer)
        return;
    m_writeAgain = false;
    m_writing = true;
    m_inFlight = m_queue.size();
    auto* host = static_cast<WriterHost*>(m_writer);
    const QList<QByteArray> payloads = m_queue;
    QMetaObject::invokeMethod(host, [this, host, payloads] {
        const JournalResult result = host->append(payloads);
        QMetaObject::invokeMethod(
            this, [this, code = int(result.code), detail = result.detail] { appended(code, detail); });
    });
}

void SyncSession::appended(int code, const QString& detail)
{
    if (!m_writing)
        return; // the run ended meanwhile
    m_writing = false;
    const bool again = std::exchange(m_writeAgain, false);
    const auto result = JournalResult::Code(code);
    if (result == JournalResult::Code::Ok) {
        m_queue = m_queue.mid(m_inFlight);
        m_inFlight = 0;
        queueChanges(); // the next few records, if more wait
        if (m_state != State::Syncing)
            setState(State::Syncing);
        scheduleSnapshot();
        // Read back at once, so that the progress the store saves covers it.
        scanSoon();
        if (isWritten())
            Q_EMIT written();
        if (m_compactWanted && isWritten())
            compactNow();
        return;
    }
    m_inFlight = 0;
    // Kept in the queue; tried again at the next scan, or now when one came meanwhile (it
    // found the folder there again, or more to write).
    switch (result) {
    case JournalResult::Code::FolderMissing:
        setState(State::FolderMissing, detail);
        break;
    case JournalResult::Code::NotWritable:
        setState(State::NotWritable, detail);
        break;
    case JournalResult::Code::DiskFull:
        setState(State::DiskFull, detail);
        break;
    default:
        setState(State::WriteFailed, detail);
        break;
    }
    scheduleSnapshot();
    if (again)
        writeNext();
}

void SyncSession::scanNow()
{
    if (m_waitingForFolder && QFileInfo(m_folder).isDir()) {
        constexpr int MaxWaitedScans = 6;
        if (!holdsWhatTheStoreShows() && ++m_waitedScans < MaxWaitedScans)
            return;
        m_waitingForFolder = false;
        m_scanTimer->stop();
        begin(true);
    }
    if (!m_sync)
        return;
    // The merge being made, then the read its taking over asks for: each taken first, so that
    // this read starts where they ended and no record is read twice into the queue (the progress
    // saved with the store would count one as waiting that the store shows).
    while (m_preparing || m_reading)
        waitForReader();
    if (!QFileInfo(m_folder).isDir()) {
        setState(State::FolderMissing);
        return;
    }
    // Back, with nothing to write: nothing is wrong any more. (A write waiting says by its result.)
    if (m_state == State::FolderMissing && m_queue.isEmpty() && !m_writing)
        setState(State::Syncing);
    queueChanges();
    writeNext();
    // This computer's own journal too: reading its records back is harmless (the merge knows
    // them) and keeps the progress saved with the store whole, which a resume relies on.
    ReadResult result = ReadResult::of(m_folder, m_readProgress);
    read(result);
    watch();
    takeSome(std::numeric_limits<qsizetype>::max(), false);
}

void SyncSession::scanSoon()
{
    if (m_waitingForFolder) {
        if (QFileInfo(m_folder).isDir()) {
            m_waitingForFolder = false;
            m_scanTimer->stop();
            begin(true);
        }
        return;
    }
    if (!m_sync)
        return;
    if (m_preparing || m_reading) {
        m_readAgain = true;
        return;
    }
    if (!QFileInfo(m_folder).isDir()) {
        setState(State::FolderMissing);
        return;
    }
    if (m_state == State::FolderMissing && m_queue.isEmpty() && !m_writing)
        setState(State::Syncing);
    writeNext();
    m_reading = true;
    QMetaObject::invokeMethod(m_reader, [this, folder = m_folder, progress = m_readProgress, run = m_run] {
        auto result = std::make_shared<ReadResult>(ReadResult::of(folder, progress));
        QMetaObject::invokeMethod(this, [this, result, run] {
            if (run != m_run || !m_reading || !m_sync)
                return; // the run ended meanwhile
            m_reading = false;
            read(*result);
            watch();
            if (std::exchange(m_readAgain, false))
                scanSoon();
        });
    });
}

void SyncSession::warnAbout(const std::vector<JournalSkipped>& skipped, int undecodable)
{
    for (const JournalSkipped& s : skipped) {
        if (s.reason == JournalSkip::NewerVersion || s.reason == JournalSkip::UnknownRecord)
            warn(u"新しい版のOstrelinが書いた記録があります。このOstrelinを更新すると読み込めます。"_s);
        else if (s.reason != JournalSkip::Unreadable)
            warn(u"同期フォルダに壊れた記録があり、読み飛ばしました。ほかの記録は読み込んでいます。"_s);
    }
    if (undecodable > 0)
        warn(u"同期フォルダに読めない記録があり、読み飛ばしました。"_s);
}

void SyncSession::saveProgress()
{
    m_store.setText(Keys::SyncProgress, QString::fromLatin1(m_progress.save().toBase64()));
}

void SyncSession::compactNow()
{
    // Only with everything of this computer in its journal: the checkpoint then holds what its
    // segments and the others' read hold, nothing that another computer could miss.
    if (!m_sync || m_preparing || m_compacting || !QFileInfo(m_folder).isDir())
        return;
    // Asked while a write is on its way (at the start of a run, its name is): once it is done.
    m_compactWanted = !isWritten();
    if (m_compactWanted)
        return;
    const qint64 now = m_clock.now().toMSecsSinceEpoch();
    const Compaction::Decision decision =
        Compaction::decide(m_folder, m_identity.computer, m_progress, now, m_options.compaction);
    // Encoded here, packed on the journal's thread: held as bytes, not as every line's change.
    std::optional<QList<QByteArray>> snapshot;
    if (decision.write)
        snapshot = Checkpoint::encodeSnapshot(m_sync->merge(), m_identity.computer, m_epoch);
    m_compacting = true;
    auto* host = static_cast<WriterHost*>(m_writer);
    QMetaObject::invokeMethod(
        host, [this, host, progress = m_progress, snapshot = std::move(snapshot), mark = decision.mark, now] {
            const Compaction::Outcome outcome = host->compact(progress, snapshot, mark, now);
            QMetaObject::invokeMethod(this, [this, outcome] { compactionDone(outcome); });
        });
}

void SyncSession::compactionDone(const Compaction::Outcome& outcome)
{
    m_compacting = false;
    if (!outcome.result.ok() || m_ending)
        return;
    // Its own checkpoint or mark read back, so that the next one covers it.
    if (!outcome.checkpoint.isEmpty() || !outcome.mark.isEmpty())
        scanNow();
    Q_EMIT compacted(outcome.checkpoint, outcome.removed);
}

void SyncSession::warn(const QString& line)
{
    if (m_warnings.contains(line))
        return;
    m_warnings.append(line);
    Q_EMIT changed();
}

void SyncSession::noteStamps(const std::vector<SyncOp>& ops)
{
    for (const SyncOp& op : ops) {
        qint64& last = m_lastChangeMs[computerOf(op)];
        last = std::max(last, stampOf(op).wallMs());
    }
}

void SyncSession::watch()
{
    if (!m_watcher) {
        m_watcher = new QFileSystemWatcher(this);
        // Files arrive in bursts: one scan once the burst is read.
        auto* soon = new QTimer(m_watcher);
        soon->setSingleShot(true);
        soon->setInterval(200);
        connect(soon, &QTimer::timeout, this, &SyncSession::scanSoon);
        connect(m_watcher, &QFileSystemWatcher::directoryChanged, soon, qOverload<>(&QTimer::start));
        connect(m_watcher, &QFileSystemWatcher::fileChanged, soon, qOverload<>(&QTimer::start));
    }
    QStringList folders{m_folder};
    const QDir root(m_folder);
    for (const QString& sub : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        folders.append(root.filePath(sub));
    QStringList wanted;
    const QStringList watched = m_watcher->directories();
    for (const QString& folder : std::as_const(folders)) {
        if (!watched.contains(folder) && QFileInfo(folder).isDir())
            wanted.append(folder);
    }
    if (!wanted.isEmpty())
        m_watcher->addPaths(wanted);
}

void SyncSession::setState(State state, const QString& detail)
{
    if (state == m_state && detail == m_detail)
        return;
    m_state = state;
    m_detail = detail;
    Q_EMIT changed();
}

QString SyncSession::stateText() const
{
    switch (m_state) {
    case State::Off:
        return u"同期していません"_s;
    case State::Syncing:
        return u"同期中"_s;
    case State::FolderMissing:
        return u"フォルダが見つかりません"_s;
    case State::NotWritable:
        return u"フォルダに書き込めません"_s;
    case State::DiskFull:
        return u"フォルダの空きがありません"_s;
    case State::WriteFailed:
        return u"フォルダに書き込めません"_s;
    }
    return {};
}

QString SyncSession::stateDetail() const
{
    const QString keep =
        u"日記はこのコンピュータに保存されています。フォルダが使えるようになると、続きを書き込みます。"_s;
    switch (m_state) {
    case State::Off:
        return u"同期フォルダを選ぶと、ほかのコンピュータと同じ日記を使えます。"_s;
    case State::Syncing:
        return {};
    case State::FolderMissing:
        return u"同期フォルダ「%1」が見つかりません。USBメモリやネットワークの共有がつながっているか確かめてください。"_s
                   .arg(m_folder) +
               keep;
    case State::NotWritable:
        return u"同期フォルダ「%1」に書き込む権限がありません。"_s.arg(m_folder) + keep;
    case State::DiskFull:
        return u"同期フォルダ「%1」のディスクがいっぱいです。"_s.arg(m_folder) + keep;
    case State::WriteFailed:
        return u"同期フォルダ「%1」に書き込めませんでした（%2）。"_s.arg(m_folder, m_detail) + keep;
    }
    return {};
}

QString SyncSession::statusLine() const
{
    if (m_state != State::Off && m_state != State::Syncing)
        return u"同期：%1"_s.arg(stateText());
    if (!m_warnings.isEmpty())
        return u"同期：%1"_s.arg(m_warnings.constLast());
    return {};
}

std::vector<SyncSession::Computer> SyncSession::otherComputers() const
{
    std::vector<Computer> out;
    if (!m_sync)
        return out;
    for (auto it = m_lastChangeMs.cbegin(); it != m_lastChangeMs.cend(); ++it) {
        if (it.key() == m_identity.computer || it.key() == 0)
            continue;
        Computer c;
        c.id = it.key();
        c.name = m_sync->merge().nameOf(it.key());
        if (it.value() > 0)
            c.lastChange = QDateTime::fromMSecsSinceEpoch(it.value());
        out.push_back(c);
    }
    std::sort(out.begin(), out.end(), [](const Computer& a, const Computer& b) { return a.name < b.name; });
    return out;
}

void SyncSession::beginRestore()
{
    if (!m_sync)
        return;
    if (m_preparing)
        waitForReader();
    m_restoring = true;
    m_sync->beginRestore();
}

void SyncSession::endRestore()
{
    if (!m_sync)
        return;
    m_sync->endRestore();
    m_restoring = false;
    // The backup's own settings of this computer do not replace this run's.
    saveSettings();
    saveProgress();
    if (!m_incoming.empty())
        m_takeTimer->start();
}

QString SyncSession::snapshotPath() const
{
    return QDir(m_dataDir).filePath(u"sync-merge.bin"_s);
}

void SyncSession::scheduleSnapshot()
{
    m_snapshotTimer->start(m_options.snapshotAfter);
}

// The merge as it stands, how far each journal was read, and what the journal has not taken yet:
// together, so that the next run takes up exactly here.
void SyncSession::saveSnapshot(bool wait)
{
    if (!m_sync || m_preparing)
        return;
    // The store's saved progress must never lag behind the snapshot's (readForResume).
    if (m_options.flushStore)
        m_options.flushStore();
    // The snapshot holds the seed's lines: their records go with it (written or kept).
    if (m_seed) {
        takeSeed();
        writeNext();
    }
    if (m_sync->hasChanges()) {
        while (m_sync->hasChanges())
            m_queue.append(
                SyncOpCodec::encode(m_sync->takeChanges(ChangesPerRecord), m_identity.computer, m_epoch));
        writeNext();
    }
    // The merge's bytes are made here, where the merge lives; the file is written on the reader's
    // thread. At the end of the run it is written before the run goes on.
    const auto write = [path = snapshotPath(), computer = m_identity.computer, epoch = m_epoch,
                        merge = MergeSnapshot::encode(m_sync->merge(), m_identity.computer, m_epoch),
                        progress = m_progress.save(), queue = m_queue] {
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QDataStream out(&file);
        // The queue's payloads are of this run's epoch, as the merge's snapshot is encoded.
        out << SnapshotMagic << SnapshotVersion << quint64(computer) << quint64(epoch) << merge << progress
            << queue;
        file.commit();
    };
    QMetaObject::invokeMethod(m_reader, write, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}
