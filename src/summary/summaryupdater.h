#pragma once

#include "summary/worksummary.h"

#include <QFutureWatcher>
#include <QObject>
#include <QTimer>

class PrefStore;

// Keeps a summary of the activity log current while someone shows it. The log is read on a worker
// thread: a 10 MB log takes about 17 ms to read (bench_summary), a frame, and the log only grows.
// The worker reads a copy that shares the store's text; a keystroke that lands while it reads pays
// for copying the text once (0.5 ms for 10 MB). The result comes back on the thread that owns this
// object. Changes to the log are gathered for a moment and read once, so typing into the log costs
// one reading per pause, not one per key.
class SummaryUpdater : public QObject
{
    Q_OBJECT

public:
    // How long after a change the log is read again; changes in between are read together.
    static constexpr int CoalesceMs = 500;

    explicit SummaryUpdater(PrefStore& store, QObject* parent = nullptr);
    ~SummaryUpdater() override;

    // Reads the log now (on the worker) and then after every change.
    void start();
    // The latest summary; empty before the first reading ends.
    const WorkSummary& summary() const { return m_summary; }
    bool hasSummary() const { return m_ready; }
    // A reading is running or waiting to run.
    bool isBusy() const;

Q_SIGNALS:
    void summaryReady(const WorkSummary& summary);

private:
    void logChanged(const QString& key);
    void read();
    void readingEnded();

    PrefStore& m_store;
    QTimer m_coalesce;
    QFutureWatcher<WorkSummary> m_watcher;
    bool m_started = false;
    // Until the watcher has told its result: the worker may be done before the news arrives.
    bool m_reading = false;
    bool m_again = false; // the log changed while a reading was running
    bool m_ready = false;
    WorkSummary m_summary;
};
