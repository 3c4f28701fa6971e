#include "ui/windowplacement.h"

#include "base/prefstore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace {
// Long enough that dragging a window writes once, not once per pixel.
constexpr int SaveDelayMs = 400;
} // namespace

WindowPlacement::WindowPlacement(QWidget& window, PrefStore& store, const TextKey& key)
    : QObject(&window)
    , m_window(window)
    , m_store(store)
    , m_key(key)
{
    m_pending.setSingleShot(true);
    m_pending.setInterval(SaveDelayMs);
    connect(&m_pending, &QTimer::timeout, this, &WindowPlacement::save);
    // A move made just before quitting is kept too; the store is flushed once more at exit.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_pending.isActive())
            save();
    });
}

WindowPlacement* WindowPlacement::follow(QWidget& window, PrefStore& store, const TextKey& key)
{
    auto* placement = new WindowPlacement(window, store, key);
    placement->restore();
    window.installEventFilter(placement);
    return placement;
}

// QWidget::restoreGeometry moves a window whose stored place lies off every screen that exists
// now (a monitor unplugged since) back onto the nearest one, and shrinks it to fit.
void WindowPlacement::restore()
{
    const std::optional<QString> stored = m_store.storedText(m_key.name);
    if (!stored || stored->isEmpty())
        return;
    const QByteArray geometry = QByteArray::fromBase64(stored->toLatin1());
    m_window.restoreGeometry(geometry);
}

void WindowPlacement::save()
{
    m_pending.stop();
    const QString encoded = QString::fromLatin1(m_window.saveGeometry().toBase64());
    if (m_store.storedText(m_key.name) != encoded)
        m_store.setText(m_key, encoded);
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_window) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            if (m_window.isVisible())
                m_pending.start();
            break;
        case QEvent::Hide:
        case QEvent::Close:
            if (m_pending.isActive() || m_window.isVisible())
                save();
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
