#include "dircheck/directorycheckflow.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

using namespace Qt::Literals::StringLiterals;

// Shared between the flow and one worker thread. The worker posts to the flow
// only while holding the lock and only if the flow is still listening, so a
// flow that shut down or was destroyed is never touched.
struct DirectoryCheckFlow::Job
{
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    DirectoryCheckFlow* receiver = nullptr;
    // Later findings the walk has made and the flow has not yet taken (the first ListedFindings
    // of them), how many, whether the walk has ended, and whether a call to take them is on its
    // way: a walk that finds thousands posts once per batch the main thread takes, not per line.
    QStringList found;
    qsizetype foundCount = 0;
    bool walkEnded = false;
    bool takePosted = false;

    // Under the lock.
    void postTake(const std::shared_ptr<Job>& self)
    {
        if (!receiver || takePosted)
            return;
        takePosted = true;
        DirectoryCheckFlow* flow = receiver;
        QMetaObject::invokeMethod(
            flow, [flow, self] { flow->takeFindings(self); }, Qt::QueuedConnection);
    }

    void stop()
    {
        const std::lock_guard lock(mutex);
        receiver = nullptr;
        cancel.store(true, std::memory_order_relaxed);
        cancel.notify_all();
    }
};

namespace {

void checkOnStdout(const QString& folder, const std::atomic<bool>* cancel,
                   const FileProcessor::ResultHandler& report, const FileProcessor::LineHandler& listLater)
{
    FileProcessor::checkAndList(folder, stdout, cancel, report, listLater);
}

} // namespace

DirectoryCheckFlow::DirectoryCheckFlow(QObject* parent)
    : DirectoryCheckFlow(ListingCheckFunction(checkOnStdout), parent)
{
}

DirectoryCheckFlow::DirectoryCheckFlow(CheckFunction check, QObject* parent)
    : DirectoryCheckFlow(
          ListingCheckFunction([check = std::move(check)](
                                   const QString& folder, const std::atomic<bool>* cancel,
                                   const FileProcessor::ResultHandler& report,
                                   const FileProcessor::LineHandler&) { report(check(folder, cancel)); }),
          parent)
{
}

DirectoryCheckFlow::DirectoryCheckFlow(ListingCheckFunction check, QObject* parent)
    : DirectoryCheck(parent)
    , m_check(std::move(check))
    , m_label6(u"ディレクトリチェックオフ : 停止中"_s)
{
}

DirectoryCheckFlow::~DirectoryCheckFlow()
{
    shutdown();
}

void DirectoryCheckFlow::startDirectoryCheck(const FolderChooser& selectDirectory)
{
    setLabel6(u"ディレクトリチェック : 起動処理中..."_s);
    const std::optional<QString> folder = selectDirectory ? selectDirectory() : std::nullopt;
    if (!folder || folder->isEmpty()) {
        setLabel6(u"ディレクトリチェックオフ : 停止中"_s);
        return;
    }
    // The findings on show belong to the result on show, which the new check is to replace: the
    // walk listing them need not go on.
    if (stopListing())
        Q_EMIT findingsChanged();

    auto job = std::make_shared<Job>();
    job->receiver = this;
    m_jobs.push_back(job);
    // A detached thread rather than a pool: a pool waits for its running tasks
    // when it is destroyed, and quitting must not wait for a walk.
    auto work = [job, folder = *folder, check = m_check] {
        const auto report = [&job](const DirectoryCheckResult& result) {
            const std::lock_guard lock(job->mutex);
            if (DirectoryCheckFlow* flow = job->receiver) {
                QMetaObject::invokeMethod(
                    flow, [flow, job, result] { flow->finishCheck(job, result); }, Qt::QueuedConnection);
            }
        };
        const auto listLater = [&job](const QString& line) {
            const std::lock_guard lock(job->mutex);
            if (!job->receiver)
                return;
            if (job->found.size() < ListedFindings)
                job->found.append(line);
            ++job->foundCount;
            job->postTake(job);
        };
        check(folder, &job->cancel, report, listLater);
        const std::lock_guard lock(job->mutex);
        job->walkEnded = true;
        job->postTake(job);
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work(); // no thread to be had: check here rather than not at all
    }
}

void DirectoryCheckFlow::shutdown()
{
    for (const std::shared_ptr<Job>& job : m_jobs)
        job->stop();
    m_jobs.clear();
    if (m_listing)
        m_listing->stop();
    m_listing.reset();
}

void DirectoryCheckFlow::finishCheck(const std::shared_ptr<Job>& job, const DirectoryCheckResult& result)
{
    const auto it = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (it == m_jobs.end())
        return; // shut down after the result was posted
    m_jobs.erase(it);
    // Of checks run side by side, the last to report is shown, and with it its findings alone.
    stopListing();
    m_label6 = u"ディレクトリチェック : 完了"_s;
    m_label7 = result.message;
    m_findings = result.finding.isEmpty() ? QStringList() : QStringList{result.finding};
    m_findingCount = m_findings.size();
    m_failureReason = result.reason;
    m_listingState = Listing::Complete;
    if (!result.finding.isEmpty()) {
        m_listing = job;
        m_listingState = Listing::Looking;
    } else {
        job->stop(); // the walk is over, with nothing more to post: the flow may go before its thread ends
    }
    Q_EMIT labelsChanged();
    Q_EMIT findingsChanged();
}

void DirectoryCheckFlow::takeFindings(const std::shared_ptr<Job>& job)
{
    if (job != m_listing)
        return; // its result is not the one on show, or it has been stopped
    bool ended = false;
    {
        const std::lock_guard lock(job->mutex);
        job->takePosted = false;
        for (QString& line : job->found) {
            if (m_findings.size() < ListedFindings)
                m_findings.append(std::move(line));
        }
        m_findingCount += job->foundCount;
        job->found.clear();
        job->foundCount = 0;
        ended = job->walkEnded;
    }
    if (ended) {
        m_listing.reset();
        m_listingState = Listing::Complete;
    }
    Q_EMIT findingsChanged();
}

bool DirectoryCheckFlow::stopListing()
{
    if (!m_listing)
        return false;
    m_listing->stop();
    m_listing.reset();
    m_listingState = Listing::Stopped;
    return true;
}

void DirectoryCheckFlow::setLabel6(const QString& text)
{
    m_label6 = text;
    Q_EMIT labelsChanged();
}
