#include "ui/windowplacement.h"

#include "base/prefstore.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

using namespace Qt::Literals::StringLiterals;

namespace {
// Long enough that dragging a window writes once, not once per pixel.
constexpr int SaveDelayMs = 400;

// Wayland leaves the place of a window to the compositor: Qt reports every window at (0,0).
bool positionsAreKnown()
{
    return !QGuiApplication::platformName().startsWith(u"wayland"_s);
}

QByteArray decoded(const std::optional<QString>& stored)
{
    if (!stored || stored->isEmpty())
        return {};
    return QByteArray::fromBase64(stored->toLatin1());
}

// `window`'s size and state at the position `stored` keeps (Qt's own record, read and written
// through a window that is never shown); with nothing stored, centred in the screen's room, so
// that a run on X11 does not open in the corner.
QByteArray sizeAtStoredPosition(const QWidget& window, const QByteArray& stored)
{
    QWidget record;
    record.setAttribute(Qt::WA_DontShowOnScreen);
    const Qt::WindowStates state = window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
    const QSize size = state ? window.normalGeometry().size() : window.size();
    if (stored.isEmpty() || !record.restoreGeometry(stored)) {
        const QRect room = window.screen() ? window.screen()->availableGeometry() : QRect();
        QRect centred(QPoint(), size);
        centred.moveCenter(room.center());
        record.setGeometry(centred.intersects(room) ? centred : QRect(room.topLeft(), size));
    }
    record.setWindowState(Qt::WindowNoState);
    record.resize(size.isValid() ? size : window.size());
    record.setWindowState(state);
    return record.saveGeometry();
}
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
    const QByteArray geometry = decoded(storedPlace());
    if (!geometry.isEmpty())
        m_window.restoreGeometry(geometry);
}

std::optional<QString> WindowPlacement::storedPlace() const
{
    const QString key = Keys::placementAt(m_key, m_window.devicePixelRatioF());
    if (std::optional<QString> stored = m_store.storedText(key); stored && !stored->isEmpty())
        return stored;
    return m_store.storedText(m_key.name);
}

void WindowPlacement::save()
{
    m_pending.stop();
    const QByteArray geometry = positionsAreKnown() ? m_window.saveGeometry()
                                                    : sizeAtStoredPosition(m_window, decoded(storedPlace()));
    const QString encoded = QString::fromLatin1(geometry.toBase64());
    // The ratio's own key, a string that lives as long as this call: the store copies the name.
    const QString key = Keys::placementAt(m_key, m_window.devicePixelRatioF());
    if (m_store.storedText(key) != encoded)
        m_store.setText(TextKey{key, m_key.fallback}, encoded);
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
