#pragma once

#include "base/directorycheck.h"
#include "dircheck/directorycheckresult.h"
#include "dircheck/fileprocessor.h"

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
    // Runs one check that also lists its later findings, as FileProcessor::checkAndList does:
    // the result to `report` once, then the later findings one line each to `listLater`; returns
    // when its walk ends. Called on a worker thread; must stop soon once `cancel` is set.
    using ListingCheckFunction = std::function<void(const QString& folder, const std::atomic<bool>* cancel,
                                                    const FileProcessor::ResultHandler& report,
                                                    const FileProcessor::LineHandler& listLater)>;

    // The check of FileProcessor::checkAndList, its one line on standard output.
    explicit DirectoryCheckFlow(QObject* parent = nullptr);
    // A check that gives its result and lists nothing more.
    explicit DirectoryCheckFlow(CheckFunction check, QObject* parent = nullptr);
    explicit DirectoryCheckFlow(ListingCheckFunction check, QObject* parent = nullptr);
    ~DirectoryCheckFlow() override;

    QString label6() const override { return m_label6; }
    QString label7() const override { return m_label7; }
    QStringList findings() const override { return m_findings; }
    qsizetype findingCount() const override { return m_findingCount; }
    Listing listing() const override { return m_listingState; }
    QString failureReason() const override { return m_failureReason; }
    // How many findings a check lists for the user; the rest are counted.
    static constexpr qsizetype ListedFindings = 300;
    // Checks started and not yet reported.
    int runningChecks() const { return int(m_jobs.size()); }

    void startDirectoryCheck(const FolderChooser& selectDirectory) override;

    // At quit: cancels running walks, the one listing findings too, and drops
    // their results. Never waits for a walk, so quitting stays prompt during a
    // huge one.
    void shutdown() override;

private:
    struct Job;
    void finishCheck(const std::shared_ptr<Job>& job, const DirectoryCheckResult& result);
    void takeFindings(const std::shared_ptr<Job>& job);
    // Stops the walk listing the findings on show, which then stay as they are; true if one ran.
    bool stopListing();
    void setLabel6(const QString& text);

    ListingCheckFunction m_check;
    QString m_label6;
    QString m_label7;
    QStringList m_findings;
    qsizetype m_findingCount = 0;
    QString m_failureReason;
    Listing m_listingState = Listing::Complete;
    std::vector<std::shared_ptr<Job>> m_jobs; // started, result not yet shown
    std::shared_ptr<Job> m_listing;           // walking on past the result shown
};
