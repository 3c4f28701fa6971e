#include "summary/summaryupdater.h"

#include "base/prefstore.h"

#include <QtConcurrent/QtConcurrentRun>

SummaryUpdater::SummaryUpdater(PrefStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store)
{
    m_coalesce.setSingleShot(true);
    m_coalesce.setInterval(CoalesceMs);
    connect(&m_coalesce, &QTimer::timeout, this, &SummaryUpdater::read);
    connect(&m_watcher, &QFutureWatcher<WorkSummary>::finished, this, &SummaryUpdater::readingEnded);
    connect(&m_store, &PrefStore::textEdited, this, [this](const QString& key) { logChanged(key); });
}

SummaryUpdater::~SummaryUpdater()
{
    // The worker holds only its copy of the text; its result is simply not wanted any more.
    m_watcher.disconnect(this);
}

void SummaryUpdater::start()
{
    m_started = true;
    read();
}

bool SummaryUpdater::isBusy() const
{
    return m_reading || m_coalesce.isActive();
}

void SummaryUpdater::logChanged(const QString& key)
{
    if (!m_started || key != Keys::ActivityLog.name)
        return;
    // Not restarted by further changes: while the user types on, the summary still follows.
    if (!m_coalesce.isActive())
        m_coalesce.start();
}

void SummaryUpdater::read()
{
    if (m_reading) {
        m_again = true;
        return;
    }
    m_again = false;
    m_reading = true;
    const QString log = m_store.text(Keys::ActivityLog);
    m_watcher.setFuture(QtConcurrent::run([log] { return summarizeLog(log); }));
}

void SummaryUpdater::readingEnded()
{
    m_reading = false;
    m_summary = m_watcher.result();
    m_ready = true;
    if (m_again)
        read();
    Q_EMIT summaryReady(m_summary);
}
