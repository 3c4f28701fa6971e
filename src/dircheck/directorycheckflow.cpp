#include "dircheck/directorycheckflow.h"

#include "dircheck/fileprocessor.h"

#include <QMetaObject>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

using namespace Qt::Literals::StringLiterals;

// Shared between the flow and one worker thread. The worker posts its result
// only while holding the lock and only if the flow is still listening, so a
// flow that shut down or was destroyed is never touched.
struct DirectoryCheckFlow::Job
{
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    DirectoryCheckFlow* receiver = nullptr;
};

namespace {

DirectoryCheckResult checkOnStdout(const QString& folder, const std::atomic<bool>* cancel)
{
    return FileProcessor::checkDirectories(folder, stdout, cancel, DirectoryCheckFlow::ListedFindings);
}

} // namespace

DirectoryCheckFlow::DirectoryCheckFlow(QObject* parent)
    : DirectoryCheckFlow(checkOnStdout, parent)
{
}

DirectoryCheckFlow::DirectoryCheckFlow(CheckFunction check, QObject* parent)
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

    auto job = std::make_shared<Job>();
    job->receiver = this;
    m_jobs.push_back(job);
    // A detached thread rather than a pool: a pool waits for its running tasks
    // when it is destroyed, and quitting must not wait for a walk.
    auto work = [job, folder = *folder, check = m_check] {
        const DirectoryCheckResult result = check(folder, &job->cancel);
        const std::lock_guard lock(job->mutex);
        if (DirectoryCheckFlow* flow = job->receiver) {
            QMetaObject::invokeMethod(
                flow, [flow, job, result] { flow->finishCheck(job, result); }, Qt::QueuedConnection);
        }
    };
    try {
        std::thread(work).detach();
    } catch (const std::system_error&) {
        work(); // no thread to be had: check here rather than not at all
    }
}

void DirectoryCheckFlow::shutdown()
{
    for (const std::shared_ptr<Job>& job : m_jobs) {
        const std::lock_guard lock(job->mutex);
        job->receiver = nullptr;
        job->cancel.store(true, std::memory_order_relaxed);
    }
    m_jobs.clear();
}

void DirectoryCheckFlow::finishCheck(const std::shared_ptr<Job>& job, const DirectoryCheckResult& result)
{
    const auto it = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (it == m_jobs.end())
        return; // shut down after the result was posted
    m_jobs.erase(it);
    m_label6 = u"ディレクトリチェック : 完了"_s;
    m_label7 = result.message;
    m_findings = result.findings;
    m_findingCount = result.findingCount;
    m_failureReason = result.reason;
    Q_EMIT labelsChanged();
}

void DirectoryCheckFlow::setLabel6(const QString& text)
{
    m_label6 = text;
    Q_EMIT labelsChanged();
}
