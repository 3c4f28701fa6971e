#include "ui/runending.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QWidget>

namespace RunEnding {

namespace {

bool g_begun = false;

QList<NestedLoop*>& nestedLoops()
{
    static QList<NestedLoop*> loops;
    return loops;
}

// The topmost modal window not tried yet. Qt keeps the modal windows in a stack; a native chooser
// may stand outside it, behind a hidden widget that is still visible and modal to Qt.
QWidget* nextModalWindow(const QSet<QWidget*>& tried)
{
    if (QWidget* top = QApplication::activeModalWidget(); top && !tried.contains(top))
        return top;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->isVisible() && window->isModal() && !tried.contains(window))
            return window;
    }
    return nullptr;
}

// A dialog may have opened another (a chooser's question about a file that exists): the topmost
// is rejected until none is left, each one ending its own event loop.
void rejectModalWindows()
{
    QSet<QWidget*> tried;
    while (QWidget* modal = nextModalWindow(tried)) {
        tried.insert(modal);
        QPointer<QWidget> alive(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
        // One that refuses to close (a window of another kind that ignores the close) is hidden:
        // nothing may be left to wait on.
        if (alive && alive->isVisible())
            alive->hide();
    }
}

} // namespace

void end()
{
    g_begun = true;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        rejectModalWindows();
    const QList<NestedLoop*> loops = nestedLoops();
    for (NestedLoop* loop : loops)
        loop->stop();
    // exit(), not quit(): quit() first asks every window to close, and one that refuses (or asks a
    // question) would keep the run going. exit() ends every event loop of this thread, the main
    // one included, and any started from now on returns at once.
    QCoreApplication::exit(0);
}

bool hasBegun()
{
    return g_begun;
}

NestedLoop::NestedLoop(QEventLoop& loop, std::function<void()> stop)
    : m_loop(loop)
    , m_stop(std::move(stop))
{
    nestedLoops().append(this);
    if (g_begun) {
        if (m_stop)
            m_stop();
        // The loop has not run yet, and a quit() before exec() would be forgotten.
        QMetaObject::invokeMethod(&m_loop, &QEventLoop::quit, Qt::QueuedConnection);
    }
}

NestedLoop::~NestedLoop()
{
    nestedLoops().removeOne(this);
}

void NestedLoop::stop()
{
    if (m_stop)
        m_stop();
    m_loop.quit();
}

} // namespace RunEnding
