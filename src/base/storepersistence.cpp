#include "base/storepersistence.h"

#include "base/prefkeys.h"
#include "base/prefstore.h"

#include <QCoreApplication>
#include <QMutex>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

// Owns the database on the writer thread; reached only through queued calls.
class StoreWriter : public QObject
{
public:
    explicit StoreWriter(std::unique_ptr<StoreDatabase> opened)
        : m_owned(std::move(opened))
        , database(*m_owned)
    {
    }

private:
    std::unique_ptr<StoreDatabase> m_owned;

public:
    StoreDatabase& database;
};

namespace {
// The writer of the store being written, for exitOnceHandedBatchesAreSaved: a program writes one.
QMutex g_liveWriterLock;
StoreWriter* g_liveWriter = nullptr;
} // namespace

StorePersistence::StorePersistence(PrefStore& store, QString path, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_path(std::move(path))
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(CoalesceMs);
    m_retry.setSingleShot(true);
    connect(&m_coalesce, &QTimer::timeout, this, &StorePersistence::writeNow);
    connect(&m_retry, &QTimer::timeout, this, &StorePersistence::writeNow);
    connect(&m_store, &PrefStore::unsavedChanges, this, &StorePersistence::schedule);
    m_thread.setObjectName(QStringLiteral("store-writer"));
}

StorePersistence::~StorePersistence()
{
    flush();
    if (m_writer) {
        {
            const QMutexLocker lock(&g_liveWriterLock);
            if (g_liveWriter == m_writer)
                g_liveWriter = nullptr;
        }
        QMetaObject::invokeMethod(
            m_writer,
            [w = m_writer] {
                w->database.close();
                delete w;
            },
            Qt::BlockingQueuedConnection);
    }
    m_thread.quit();
    m_thread.wait();
}

StorePersistence::Opening StorePersistence::open(const QString& path)
{
    Opening o;
    o.database = std::make_unique<StoreDatabase>();
    o.opened = o.database->open(path, StoreDatabase::TextForm::Joined);
    return o;
}

void StorePersistence::readAhead()
{
    if (!m_ahead.valid() && !m_writer)
        m_ahead = std::async(std::launch::async, &StorePersistence::open, m_path);
}

bool StorePersistence::loadPreview(qsizetype endChars)
{
    if (m_writer || m_previewed)
        return false;
    std::optional<StoreDatabase::Preview> preview = StoreDatabase::readPreview(m_path, endChars);
    if (!preview)
        return false;
    m_previewed = true;
    m_store.loadPreview(std::move(preview->values), preview->partial, [this] { start(); });
    return true;
}

StoreDatabase::OpenResult StorePersistence::start()
{
    if (m_writer)
        return m_opened; // started already, by the first edit of a previewed text
    // Read before anything is shown (here or ahead on another thread), then hand the connection
    // to the writer.
    Opening opening = m_ahead.valid() ? m_ahead.get() : open(m_path);
    m_storeUnread = opening.database->wasUnreadAtOpen();
    auto* writer = new StoreWriter(std::move(opening.database));
    StoreDatabase::OpenResult opened = std::move(opening.opened);
    if (!m_previewed)
        m_store.load(std::move(opened.values));
    else if (opened.status == StoreDatabase::OpenStatus::Opened)
        m_store.completeTexts(std::move(opened.values));
    else
        m_store.replaceAll(opened.values); // the preview's file is gone: show what replaced it
    // What was salvaged from a damaged store but could not be written to the new one yet goes
    // with the next batch, whole.
    if (opened.salvaged && !opened.carriedOver)
        m_store.markAllUnsaved();
    writer->moveToThread(&m_thread);
    m_writer = writer;
    m_thread.start();
    {
        const QMutexLocker lock(&g_liveWriterLock);
        g_liveWriter = writer;
    }
    if (opened.status == StoreDatabase::OpenStatus::Failed)
        setProblem(opened.error);
    m_opened = opened;
    m_opened.values = {};
    return opened;
}

bool StorePersistence::exitOnceHandedBatchesAreSaved(int status)
{
    const QMutexLocker lock(&g_liveWriterLock);
    if (!g_liveWriter)
        return false;
    // The writer takes its calls in order: this one runs after the batches queued before it, each
    // written whole in its own transaction.
    QMetaObject::invokeMethod(
        g_liveWriter, [status] { ::_exit(status); }, Qt::QueuedConnection);
    return true;
}

void StorePersistence::schedule()
{
    if (!m_inFlight && !m_coalesce.isActive() && !m_retry.isActive())
        m_coalesce.start();
}

StorePersistence::Answer StorePersistence::writeTo(StoreDatabase& database, const StoreBatch* batch)
{
    Answer answer;
    answer.renewal = database.renewIfLost();
    answer.error = answer.renewal.error;
    // A store made anew holds nothing: the batch, a few changes, would be all it held. Every
    // value is written into it next, whole.
    if (answer.error.isEmpty() && !answer.renewal.renewed && batch)
        answer.error = database.write(*batch);
    return answer;
}

void StorePersistence::writeNow()
{
    if (m_inFlight || !m_writer || !m_store.hasUnsavedChanges())
        return;
    m_inFlight = true;
    QMetaObject::invokeMethod(m_writer, [this, w = m_writer, batch = m_store.takeBatch()] {
        const Answer answer = writeTo(w->database, &batch);
        QMetaObject::invokeMethod(
            this, [this, answer] { onWritten(answer); }, Qt::QueuedConnection);
    });
}

bool StorePersistence::takeRenewal(const StoreDatabase::Renewal& renewal)
{
    m_movedAside += renewal.movedAside;
    if (!renewal.renewed)
        return false;
    m_store.markAllUnsaved();
    const QString notice = StoreDatabase::renewalNotice(m_movedAside);
    if (notice != m_notice) {
        m_notice = notice;
        Q_EMIT noticeChanged(m_notice);
    }
    return true;
}

void StorePersistence::onWritten(const Answer& answer)
{
    m_inFlight = false;
    if (takeRenewal(answer.renewal)) {
        // Queued, not at once: a flush that took this answer writes every value itself.
        QMetaObject::invokeMethod(this, &StorePersistence::writeNow, Qt::QueuedConnection);
        return;
    }
    if (answer.error.isEmpty()) {
        m_failures = 0;
        setProblem({});
        Q_EMIT saved();
        if (m_store.hasUnsavedChanges())
            m_coalesce.start();
        return;
    }
    // The batch did not reach the disk: everything is written afresh at the next try.
    m_store.markAllUnsaved();
    ++m_failures;
    setProblem(answer.error);
    m_coalesce.stop();
    m_retry.start(std::min(30000, 1000 << std::min(m_failures - 1, 5)));
}

void StorePersistence::flush()
{
    if (!m_writer)
        return;
    // Let a write in flight finish and take its answer first: the next batch builds on it.
    QMetaObject::invokeMethod(
        m_writer, [] {}, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // The path is looked at even with nothing unsaved: a file deleted since the last batch would
    // take everything with it at the end of the run. A store made anew takes every value in the
    // next round.
    for (int round = 0; round < 3; ++round) {
        m_coalesce.stop();
        const bool unsaved = m_store.hasUnsavedChanges();
        Answer answer;
        if (unsaved) {
            QMetaObject::invokeMethod(
                m_writer,
                [w = m_writer, batch = m_store.takeBatch(), &answer] {
                    answer = writeTo(w->database, &batch);
                },
                Qt::BlockingQueuedConnection);
        } else {
            QMetaObject::invokeMethod(
                m_writer, [w = m_writer, &answer] { answer = writeTo(w->database, nullptr); },
                Qt::BlockingQueuedConnection);
        }
        if (takeRenewal(answer.renewal))
            continue;
        if (!answer.error.isEmpty()) {
            m_store.markAllUnsaved();
            setProblem(answer.error);
        } else if (unsaved) {
            setProblem({});
            Q_EMIT saved();
        }
        return;
    }
    // A path that changes under every new store: not saved, and a quit must know it.
    setProblem(u"記録ファイルが書き込むたびに削除されるか置き換えられています"_s);
}

QString StorePersistence::replaceFile(const std::function<QString(const QString& path)>& swapFiles,
                                      StoreDatabase::OpenResult* opened)
{
    if (!m_writer)
        return u"記録ファイルが開かれていません"_s;
    // What the windows show must be on disk before the file is put aside: it is what the user
    // keeps of the present store.
    flush();
    if (!m_problem.isEmpty())
        return m_problem;
    m_coalesce.stop();
    m_retry.stop();
    QString error;
    StoreDatabase::OpenResult reopened;
    bool unread = false;
    QMetaObject::invokeMethod(
        m_writer,
        [&, w = m_writer] {
            error = w->database.closeIntoOneFile();
            if (error.isEmpty())
                error = swapFiles(m_path);
            if (error.isEmpty())
                reopened = w->database.open(m_path, StoreDatabase::TextForm::Joined);
            else
                w->database.reopen();
            unread = w->database.wasUnreadAtOpen();
        },
        Qt::BlockingQueuedConnection);
    if (!error.isEmpty())
        return error;
    m_storeUnread = unread;
    m_store.replaceAll(std::move(reopened.values));
    if (reopened.salvaged && !reopened.carriedOver)
        m_store.markAllUnsaved();
    m_failures = 0;
    setProblem(reopened.status == StoreDatabase::OpenStatus::Failed ? reopened.error : QString());
    if (opened)
        *opened = std::move(reopened);
    return {};
}

QList<RescuedValue> StorePersistence::unsavedValues()
{
    if (!m_writer)
        return {};
    m_store.completePartialTexts();
    // Queued behind the write in flight, if any: the file is read as that write left it.
    std::optional<StoredValues> disk;
    QMetaObject::invokeMethod(
        m_writer, [&disk, w = m_writer] { disk = w->database.readBack(); }, Qt::BlockingQueuedConnection);
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    auto baseOf = [&disk](const QString& key) -> RescuedValue::Base {
        if (!disk)
            return RescuedValue::Unknown{};
        if (const auto text = disk->joinedTexts.constFind(key); text != disk->joinedTexts.cend())
            return TextFingerprint::of(text->text);
        if (const auto integer = disk->integers.constFind(key); integer != disk->integers.cend())
            return *integer;
        return RescuedValue::None{};
    };
    QList<RescuedValue> unsaved;
    for (const TextKey& key : Keys::diaryTexts) {
        const std::optional<QString> text = m_store.storedText(key.name);
        if (!text)
            continue;
        const QString name = key.name.toString();
        if (disk) {
            const auto held = disk->joinedTexts.constFind(name);
            if (held != disk->joinedTexts.cend() && held->text == *text)
                continue;
        }
        unsaved.append({name, *text, baseOf(name)});
    }
    for (const IntKey& key : Keys::diaryIntegers) {
        const std::optional<qint64> value = m_store.storedInteger(key.name);
        if (!value)
            continue;
        const QString name = key.name.toString();
        if (disk) {
            const auto held = disk->integers.constFind(name);
            if (held != disk->integers.cend() && *held == *value)
                continue;
        }
        unsaved.append({name, *value, baseOf(name)});
    }
    return unsaved;
}

StorePersistence::Kept StorePersistence::keepUnsaved(const QStringList& places, const QDateTime& now)
{
    Kept kept;
    RescueFile file;
    file.written = now;
    file.storePath = m_path;
    file.reason = m_problem;
    file.values = unsavedValues();
    kept.needed = !file.values.isEmpty();
    if (kept.needed)
        kept.written = StoreRescue::write(file, places);
    return kept;
}

void StorePersistence::setProblem(const QString& problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    Q_EMIT problemChanged(problem);
}
