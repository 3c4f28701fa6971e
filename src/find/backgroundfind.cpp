/*
 * Finds a term in a text and reports the matches at the positions an editor shows, where a "\r\n"
 * counts as one. start() drops any search under way, then either fills the result before it
 * returns or has a pool thread search slice by slice and collects the list through a future
 * watcher. Unless cancelled, both ways end with finished(), after which the owner takes the list.
 * Match lists circulate between owner, object and worker through a store guarded by a mutex.
 */
#include "find/backgroundfind.h"

#include <QFutureWatcher>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace {

// The index of the "\n" of the first "\r\n" that ends at or after `from`; text.size() if none.
qsizetype nextPairBreak(QStringView text, qsizetype from)
{
    // The scan starts one unit early, because a "\r" just before `from` may pair with the "\n" at
    // `from`: in "a\r\nb", `from` 2 still gives 2.
    for (qsizetype r = text.indexOf(u'\r', std::max<qsizetype>(from - 1, 0)); r >= 0;
         r = text.indexOf(u'\r', r + 1)) {
        if (r + 1 < text.size() && text[r + 1] == u'\n' && r + 1 >= from)
            return r + 1;
    }
    return text.size();
}

} // namespace

bool findInSlices(const TextMatcher& matcher, QStringView text, qsizetype sliceLength,
                  const std::function<bool()>& cancelled, std::vector<TextMatch>& out)
{
    for (qsizetype pos = 0; pos < text.size();) {
        if (cancelled && cancelled())
            return false;
        pos = matcher.findAll(text, pos, pos + std::min(sliceLength, text.size() - pos), out);
    }
    return true;
}

void toEditorPositions(QStringView text, std::vector<TextMatch>& matches)
{
    if (matches.empty() || text.indexOf(u'\r') < 0)
        return;
    qsizetype passed = 0; // pairs wholly before the position asked
    qsizetype nextBreak = nextPairBreak(text, 0);
    auto shown = [&](qsizetype pos) {
        // Positions have to be asked in ascending order, since `passed` never goes back. In
        // "a\r\nb" the "b" at 3 lies past the "\n" at 2, so one pair is subtracted and it is shown
        // at 2.
        while (nextBreak < pos) {
            ++passed;
            nextBreak = nextPairBreak(text, nextBreak + 1);
        }
        return pos - passed;
    };
    for (TextMatch& m : matches) {
        const qsizetype start = shown(m.position);
        // end() is read while the match still holds its stored position.
        m.length = shown(m.end()) - start;
        m.position = start;
    }
}

struct BackgroundFind::Buffers
{
    std::mutex mutex;
    std::vector<std::vector<TextMatch>> spare;

    std::vector<TextMatch> take()
    {
        std::lock_guard lock(mutex);
        if (spare.empty())
            return {};
        std::vector<TextMatch> out = std::move(spare.back());
        spare.pop_back();
        // clear() drops the old matches but keeps the capacity, which is what the next search
        // reuses.
        out.clear();
        return out;
    }
    void give(std::vector<TextMatch> buffer)
    {
        std::lock_guard lock(mutex);
        // Two lists are in use at a time: the bar's and the one being filled.
        if (buffer.capacity() > 0 && spare.size() < 2)
            spare.push_back(std::move(buffer));
    }
};

BackgroundFind::BackgroundFind(QObject* parent)
    : QObject(parent)
    , m_buffers(std::make_shared<Buffers>())
{
}

BackgroundFind::~BackgroundFind()
{
    // The worker holds its own copies of everything it reads; cancelled, it ends within a slice.
    cancel();
}

void BackgroundFind::recycle(std::vector<TextMatch> matches)
{
    m_buffers->give(std::move(matches));
}

void BackgroundFind::cancel()
{
    if (!m_watcher)
        return;
    m_watcher->cancel();
    m_watcher = nullptr; // it deletes itself when its worker has stopped
}

void BackgroundFind::start(const QString& text, const QString& term, FindOptions options)
{
    cancel();
    // A result that was not taken goes back to the store here.
    m_buffers->give(std::move(m_result));
    if (text.size() <= InlineLength) {
        m_result = m_buffers->take();
        TextMatcher(term, options).findAll(text, 0, text.size(), m_result);
        toEditorPositions(text, m_result);
        Q_EMIT finished();
        return;
    }
    // Captures the store and not `this`, so the worker may outlive the object.
    auto work = [buffers = m_buffers](QPromise<std::vector<TextMatch>>& promise, const QString& text,
                                      const QString& term, FindOptions options) {
        std::vector<TextMatch> out = buffers->take();
        const TextMatcher matcher(term, options);
        if (!findInSlices(
                matcher, text, SliceLength, [&promise] { return promise.isCanceled(); }, out)) {
            buffers->give(std::move(out));
            return;
        }
        toEditorPositions(text, out);
        promise.addResult(std::move(out));
    };
    auto* watcher = new QFutureWatcher<std::vector<TextMatch>>(this);
    m_watcher = watcher;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher != m_watcher)
            return; // cancelled
        // Cleared before the signal, so that a slot sees isRunning() false and may start the next
        // search.
        m_watcher = nullptr;
        QFuture<std::vector<TextMatch>> future = watcher->future();
        if (future.isCanceled() || future.resultCount() == 0)
            return;
        m_result = future.takeResult();
        Q_EMIT finished();
    });
    // The future is set after connecting, or a quick worker's finish could be missed.
    watcher->setFuture(QtConcurrent::run(work, text, term, options));
}
