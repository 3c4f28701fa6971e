#pragma once

#include "base/directorycheck.h"
#include "dircheck/directorycheckresult.h"

#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The activity panel's side of the directory check: asks for a folder, walks
// it off the main thread and reports progress and result in two status lines.
// The panel shows `label6` and `label7` and redraws on labelsChanged().
class DirectoryCheckFlow : public DirectoryCheck
{
    Q_OBJECT

public:
    // Runs one check; called on a worker thread. Must stop soon once `cancel` is set.
    using CheckFunction =
        std::function<DirectoryCheckResult(const QString& folder, const std::atomic<bool>* cancel)>;

    explicit DirectoryCheckFlow(QObject* parent = nullptr);
    explicit DirectoryCheckFlow(CheckFunction check, QObject* parent = nullptr);
    ~DirectoryCheckFlow() override;

    QString label6() const override { return m_label6; }
    QString label7() const override { return m_label7; }
    QStringList findings() const override { return m_findings; }
    qsizetype findingCount() const override { return m_findingCount; }
    QString failureReason() const override { return m_failureReason; }
    // How many findings a check lists for the user; the rest are counted.
    static constexpr qsizetype ListedFindings = 300;
    // Checks started and not yet reported.
    int runningChecks() const { return int(m_jobs.size()); }

    void startDirectoryCheck(const FolderChooser& selectDirectory) override;

    // At quit: cancels running walks and drops their results. Never waits for
    // a walk, so quitting stays prompt during a huge one.
    void shutdown() override;

private:
    struct Job;
    void finishCheck(const std::shared_ptr<Job>& job, const DirectoryCheckResult& result);
    void setLabel6(const QString& text);

    CheckFunction m_check;
    QString m_label6;
    QString m_label7;
    QStringList m_findings;
    qsizetype m_findingCount = 0;
    QString m_failureReason;
    std::vector<std::shared_ptr<Job>> m_jobs;
};
