#include "sync/syncsession.h"

#include "sync/mergesnapshot.h"
#include "sync/storesync.h"

#include "base/clock.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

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
    connect(m_scanTimer, &QTimer::timeout, this, &SyncSession::scanNow);
    m_snapshotTimer = new QTimer(this);
    m_snapshotTimer->setSingleShot(true);
    connect(m_snapshotTimer, &QTimer::timeout, this, &SyncSession::saveSnapshot);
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
    begin(resume);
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

    m_progress = {};
    if (resume) {
        // Without a snapshot (the last run was killed before it kept one) the merge is made
        // again from the journals alone.
        std::unique_ptr<MergeSnapshot::Reader> snapshot = loadSnapshot();
        if (!snapshot) {
            m_progress = {};
            m_queue.clear();
            Compaction::startFromNewest(m_folder, m_progress);
        }
        resumeFrom(snapshot.get());
    } else {
        m_queue.clear();
        m_sync->join();
        // New to the folder: the newest checkpoint and what came after it, not every segment.
        Compaction::startFromNewest(m_folder, m_progress);
    }
    // Its name, which only this computer writes.
    const NameWrite named{m_identity.name, m_maker->nextId(), m_hlc->now(), m_identity.computer};
    m_sync->take({named});
    m_queue.append(SyncOpCodec::encode({named}, m_identity.computer, m_epoch));
    setState(State::Syncing);
    queueChanges();
    watch();
    m_scanTimer->start(m_options.scanEvery);
    // What arrived while the program was closed: read once this call has returned (after the
    // first frame, when the program starts), not in the middle of it.
    QTimer::singleShot(0, this, &SyncSession::scanNow);
    QTimer::singleShot(0, this, &SyncSession::compactNow);
    m_compactTimer->start(m_options.compactCheckEvery);
}

void SyncSession::end()
{
    if (!m_sync)
        return;
    m_scanTimer->stop();
    m_snapshotTimer->stop();
    m_compactTimer->stop();
    delete m_watcher;
    m_watcher = nullptr;
    // What the journal has not taken is written now, waiting for it: the run ends with its
    // changes in the folder, or (folder away) kept with the snapshot for the next run.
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
    saveSnapshot();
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

bool SyncSession::isWritten() const
{
    return m_queue.isEmpty() && !m_writing && !(m_sync && m_sync->hasChanges());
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
    if (!m_sync || !m_sync->hasChanges())
        return;
    // Encoded only a few records ahead of the writer (each written one calls this again through
    // scanNow): a long log's seed, about 150 MB of records for 100 MB, is never all held.
    qsizetype ahead = 0;
    for (qsizetype i = m_inFlight; i < m_queue.size(); ++i)
        ahead += m_queue[i].size();
    while (m_sync->hasChanges() && ahead < QueuedAhead) {
        m_queue.append(
            SyncOpCodec::encode(m_sync->takeChanges(ChangesPerRecord), m_identity.computer, m_epoch));
        ahead += m_queue.constLast().size();
    }
    writeNext();
}

void SyncSession::writeNext()
{
    if (m_ending || m_writing || m_queue.isEmpty() || !m_writer)
        return;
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
    const auto result = JournalResult::Code(code);
    if (result == JournalResult::Code::Ok) {
        m_queue = m_queue.mid(m_inFlight);
        m_inFlight = 0;
        if (m_state != State::Syncing)
            setState(State::Syncing);
        scheduleSnapshot();
        // Read back at once, so that the progress the store saves covers it.
        scanNow();
        if (isWritten())
            Q_EMIT written();
        if (m_compactWanted && isWritten())
            compactNow();
        return;
    }
    m_inFlight = 0;
    // Kept in the queue; tried again at the next scan.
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
}

void SyncSession::scanNow()
{
    if (m_waitingForFolder && QFileInfo(m_folder).isDir()) {
        m_waitingForFolder = false;
        m_scanTimer->stop();
        begin(true);
        return;
    }
    if (!m_sync)
        return;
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
    const JournalScan scan = Compaction::scan(m_folder, m_progress);
    const bool took = !scan.records.empty();
    takeRecords(scan);
    for (const JournalSkipped& skipped : scan.skipped) {
        if (skipped.reason == JournalSkip::NewerVersion || skipped.reason == JournalSkip::UnknownRecord)
            warn(u"新しい版のOstrelinが書いた記録があります。このOstrelinを更新すると読み込めます。"_s);
        else if (skipped.reason != JournalSkip::Unreadable)
            warn(u"同期フォルダに壊れた記録があり、読み飛ばしました。ほかの記録は読み込んでいます。"_s);
    }
    for (const JournalProgress::Computer& other : m_progress.computers()) {
        if (other.forked && other.id != m_identity.computer)
            warn(u"二台のコンピュータが同じ名前で書いています。片方で同期を設定し直してください。"_s);
    }
    watch();
    if (took) {
        saveProgress();
        scheduleSnapshot();
        Q_EMIT changed();
    }
}

void SyncSession::takeRecords(const JournalScan& scan)
{
    for (const JournalRecord& record : scan.records) {
        if (record.type != JournalFormat::RecordType::Changes)
            continue;
        const auto changes = SyncOpCodec::decode(record.payload, record.computer, record.epoch);
        if (!changes) {
            warn(u"同期フォルダに読めない記録があり、読み飛ばしました。"_s);
            continue;
        }
        noteStamps(*changes);
        if (record.computer != m_identity.computer) {
            for (const SyncOp& op : *changes) {
                const qint64 ahead = m_hlc->aheadOfClock(stampOf(op));
                if (ahead > 5 * 60 * 1000) {
                    const QString name = m_sync->merge().nameOf(record.computer);
                    warn(u"「%1」の時計が、このコンピュータより%2分以上進んでいます。"_s
                             .arg(name.isEmpty() ? u"ほかのコンピュータ"_s : name)
                             .arg(ahead / 60000));
                    break;
                }
            }
        }
        m_sync->take(*changes);
    }
}

void SyncSession::saveProgress()
{
    m_store.setText(Keys::SyncProgress, QString::fromLatin1(m_progress.save().toBase64()));
}

// After the snapshot come the records read since: those the store already shows (its saved
// progress covers them) and all of this computer's own are taken as the store shows them; the
// others' are taken as new. A run killed at any moment thus neither shows a change twice nor
// takes a change the store never saved for a removal by the user.
void SyncSession::resumeFrom(MergeSnapshot::Reader* snapshot)
{
    const auto keyOf = [](const JournalFormat::SegmentHeader& h) -> QString {
        return QString::number(h.computer) + u':' + QString::number(h.epoch) + u':' +
               QString::number(h.index);
    };
    QHash<QString, quint32> before, shown;
    for (const SegmentProgress& p : std::as_const(m_progress.segments)) {
        // Records a checkpoint holds are passed over by the scan, never handed on.
        quint32& n = before[keyOf(p.header)];
        n = std::max({n, p.records, p.skip});
    }
    const JournalProgress saved =
        JournalProgress::restore(QByteArray::fromBase64(m_store.text(Keys::SyncProgress).toLatin1()));
    for (const SegmentProgress& p : std::as_const(saved.segments)) {
        quint32& n = shown[keyOf(p.header)];
        n = std::max(n, p.records);
    }
    const JournalScan scan =
        QFileInfo(m_folder).isDir() ? Compaction::scan(m_folder, m_progress) : JournalScan{};
    JournalScan later;
    std::vector<SyncOp> shownSince; // taken after the snapshot, as the store shows them
    QHash<QString, quint32> seen;
    for (const JournalRecord& record : scan.records) {
        JournalFormat::SegmentHeader h;
        h.computer = record.computer;
        h.epoch = record.epoch;
        h.index = record.segment;
        const QString key = keyOf(h);
        const quint32 at = before.value(key) + seen[key]++;
        const bool own = record.computer == m_identity.computer;
        if (!own && at >= shown.value(key)) {
            later.records.push_back(record);
            continue;
        }
        if (record.type != JournalFormat::RecordType::Changes)
            continue;
        if (auto changes = SyncOpCodec::decode(record.payload, record.computer, record.epoch))
            std::move(changes->begin(), changes->end(), std::back_inserter(shownSince));
    }
    // The snapshot read from its file a slice at a time, as the merge takes it: a long log's two
    // million changes with their texts are never all held.
    bool inSnapshot = snapshot != nullptr;
    size_t from = 0;
    m_sync->resume([&](std::vector<SyncOp>& out, size_t most) {
        const size_t first = out.size();
        if (inSnapshot) {
            inSnapshot = snapshot->next(out, most);
        } else {
            const size_t to = std::min(shownSince.size(), from + most);
            std::move(shownSince.begin() + qsizetype(from), shownSince.begin() + qsizetype(to),
                      std::back_inserter(out));
            from = to;
        }
        noteStamps(std::span<const SyncOp>(out).subspan(first));
        return inSnapshot || from < shownSince.size();
    });
    takeRecords(later);
    saveProgress();
}

void SyncSession::compactNow()
{
    // Only with everything of this computer in its journal: the checkpoint then holds what its
    // segments and the others' read hold, nothing that another computer could miss.
    if (!m_sync || m_compacting || !QFileInfo(m_folder).isDir())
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

void SyncSession::noteStamps(std::span<const SyncOp> ops)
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
        connect(soon, &QTimer::timeout, this, &SyncSession::scanNow);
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
    if (m_sync)
        m_sync->beginRestore();
}

void SyncSession::endRestore()
{
    if (!m_sync)
        return;
    m_sync->endRestore();
    // The backup's own settings of this computer do not replace this run's.
    saveSettings();
    saveProgress();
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
void SyncSession::saveSnapshot()
{
    if (!m_sync)
        return;
    // The store's saved progress must never lag behind the snapshot's (resumeFrom).
    if (m_options.flushStore)
        m_options.flushStore();
    if (m_sync->hasChanges()) {
        while (m_sync->hasChanges())
            m_queue.append(
                SyncOpCodec::encode(m_sync->takeChanges(ChangesPerRecord), m_identity.computer, m_epoch));
        writeNext();
    }
    QSaveFile file(snapshotPath());
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QDataStream out(&file);
    // The queue's payloads are of this run's epoch, as the merge's snapshot is encoded.
    out << SnapshotMagic << SnapshotVersion << quint64(m_identity.computer) << quint64(m_epoch)
        << MergeSnapshot::encode(m_sync->merge(), m_identity.computer, m_epoch) << m_progress.save()
        << m_queue;
    file.commit();
}

std::unique_ptr<MergeSnapshot::Reader> SyncSession::loadSnapshot()
{
    QFile file(snapshotPath());
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    QDataStream in(&file);
    quint32 magic = 0, version = 0;
    quint64 computer = 0, epoch = 0;
    QByteArray merge, progress;
    QList<QByteArray> queue;
    in >> magic >> version >> computer >> epoch >> merge >> progress >> queue;
    if (in.status() != QDataStream::Ok || magic != SnapshotMagic || version != SnapshotVersion ||
        computer != m_identity.computer)
        return nullptr;
    // Its seeded lines' texts are the store's, which was saved before the snapshot was kept. Checked
    // whole here; its changes are made as the merge takes them (resumeFrom).
    auto snapshot = std::make_unique<MergeSnapshot::Reader>(
        std::move(merge), computer, epoch,
        [this](const QString& key) { return m_store.storedText(key).value_or(QString()); });
    if (!snapshot->check())
        return nullptr;
    m_progress = JournalProgress::restore(progress);
    // What the last run's journal did not take, written now in this run's segments: a payload
    // names its identities against its segment's epoch, so each is written anew for this one.
    m_queue.clear();
    for (const QByteArray& payload : std::as_const(queue)) {
        if (payload.isEmpty())
            continue;
        if (const auto pending = SyncOpCodec::decode(QByteArrayView(payload).sliced(1), computer, epoch))
            m_queue.append(SyncOpCodec::encode(*pending, m_identity.computer, m_epoch));
    }
    return snapshot;
}
