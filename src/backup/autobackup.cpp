/*
 * Runs DailyBackup::make() on a worker thread and reports its outcome on this object's own thread.
 * start() arms a timer, runIfDue() starts a copy if today's file is missing, and onFinished()
 * updates the warning before emitting finished(). The worker reads m_cancel through this object,
 * which must therefore outlive it.
 */
#include "backup/autobackup.h"

#include "base/clock.h"

#include <QFileInfo>
#include <QtConcurrent>

AutoBackup::AutoBackup(QString storePath, QString folder, const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_storePath(std::move(storePath))
    , m_folder(std::move(folder))
    , m_clock(clock)
{
    // Re-armed after each look, so the first delay can differ from Interval.
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        runIfDue();
        m_timer.start(Interval);
    });
    connect(&m_watcher, &QFutureWatcher<DailyBackup::Outcome>::finished, this, &AutoBackup::onFinished);
}

AutoBackup::~AutoBackup()
{
    // Raised before the wait, so that the copy can stop early instead of running to its end.
    m_cancel = true;
    m_watcher.waitForFinished();
}

void AutoBackup::start(std::chrono::milliseconds delay)
{
    m_timer.start(delay);
}

void AutoBackup::runIfDue()
{
    if (m_watcher.isRunning())
        return;
    const QDate today = m_clock.now().date();
    if (QFileInfo::exists(m_folder + u'/' + DailyBackup::fileName(today)))
        return;
    m_cancel = false;
    m_watcher.setFuture(QtConcurrent::run([store = m_storePath, folder = m_folder, today, this] {
        return DailyBackup::make(store, folder, today, m_cancel);
    }));
}

void AutoBackup::waitForFinished()
{
    m_watcher.waitForFinished();
}

void AutoBackup::onFinished()
{
    const DailyBackup::Outcome outcome = m_watcher.result();
    // A cancelled or already made outcome leaves the earlier warning standing.
    QString warning = m_warning;
    if (outcome.kind == DailyBackup::Outcome::Kind::Made)
        warning.clear();
    else if (outcome.kind == DailyBackup::Outcome::Kind::Failed)
        warning = DailyBackup::warningLine(outcome.error);
    if (warning != m_warning) {
        m_warning = warning;
        Q_EMIT warningChanged(m_warning);
    }
    Q_EMIT finished(outcome);
}
