#include "ui/modalwork.h"

#include "ui/runending.h"

#include <QEventLoop>
#include <QFutureWatcher>
#include <QProgressDialog>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kProgressTickMs = 50;

} // namespace

bool runModalWork(QWidget* parent, const ModalWork& spec, const BackgroundWork& work)
{
    std::atomic<bool> cancel{false};
    // Wakes work that waits on the flag (std::atomic::wait) as well as work that looks at it.
    const auto raiseCancel = [&cancel] {
        cancel = true;
        cancel.notify_all();
    };
    std::atomic<int> percent{0};
    QEventLoop loop;
    // The end of the run stops the work as its Cancel would, and the wait for it ends.
    const RunEnding::NestedLoop ending(loop, raiseCancel);
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run([&] { work([&percent](int p) { percent = p; }, cancel); }));

    QTimer::singleShot(spec.progressDelay, &loop, &QEventLoop::quit);
    if (!watcher.isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (!watcher.isFinished()) {
        QProgressDialog progress(spec.label, u"キャンセル"_s, 0, 100, parent);
        if (!spec.title.isEmpty())
            progress.setWindowTitle(spec.title);
        progress.setWindowModality(spec.modality);
        progress.setMinimumDuration(0);
        progress.setAutoReset(false);
        progress.setAutoClose(false);
        QObject::connect(&progress, &QProgressDialog::canceled, raiseCancel);
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &progress, [&] { progress.setValue(percent.load()); });
        tick.start(kProgressTickMs);
        progress.show();
        if (!watcher.isFinished())
            loop.exec();
    }
    watcher.waitForFinished();
    return !cancel;
}
