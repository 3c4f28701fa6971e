#pragma once

#include "backup/dailybackup.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>

class Clock;

// The daily backup of the running store: a while after start-up and then every hour, when the
// backups folder has none for today, a copy is made on a worker thread. The main thread only
// looks at the folder and hears the outcome: a failure is a warning line, never a dialog. The copy
// is of what is on disk, unflushed: a flush would hold the main thread, and the disk is at most a
// quarter of a second behind the windows.
class AutoBackup : public QObject
{
    Q_OBJECT

public:
    AutoBackup(QString storePath, QString folder, const Clock& clock, QObject* parent = nullptr);
    // Stops a copy in progress (its partial file goes) and waits for its thread.
    ~AutoBackup() override;

    // The first look `delay` from now, then one an hour: a run that lasts for days still makes
    // one a day.
    void start(std::chrono::milliseconds delay);
    // Starts today's backup unless there is one or one is being made.
    void runIfDue();
    bool isRunning() const { return m_watcher.isRunning(); }
    // Returns once no copy is in progress.
    void waitForFinished();
    // The warning line while the last attempt failed; empty otherwise.
    QString warning() const { return m_warning; }

    static constexpr std::chrono::hours Interval{1};

Q_SIGNALS:
    void finished(const DailyBackup::Outcome& outcome);
    void warningChanged(const QString& line);

private:
    void onFinished();

    QString m_storePath;
    QString m_folder;
    const Clock& m_clock;
    QTimer m_timer;
    QFutureWatcher<DailyBackup::Outcome> m_watcher;
    std::atomic<bool> m_cancel{false};
    QString m_warning;
};
