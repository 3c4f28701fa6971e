#include "ui/screenfit.h"

#include <QEvent>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ScreenFit {

namespace {
// A window manager's border on each side, at most; Qt knows the frame only once it is shown.
constexpr int BorderAllowance = 4;
// Waits for the window manager's first placement of a window and corrects it where the frame, now
// known, takes the window past the free area. Gone after that: later moves are the user's.
class FirstPlacement : public QObject
{
public:
    explicit FirstPlacement(QWidget& window)
        : QObject(&window)
        , m_window(window)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == &m_window && (event->type() == QEvent::Move || event->type() == QEvent::Show) &&
            m_window.isVisible()) {
            if (event->type() == QEvent::Move)
                settle();
            else
                m_shown = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void settle()
    {
        if (!m_shown)
            return;
        deleteLater();
        m_window.removeEventFilter(this);
        const QScreen* screen = m_window.screen();
        if (!screen)
            return;
        const QRect free = screen->availableGeometry();
        const QRect frame = m_window.frameGeometry();
        if (free.contains(frame))
            return;
        const QSize margins = frame.size() - m_window.size();
        m_window.resize(m_window.size().boundedTo(free.size() - margins).expandedTo(m_window.minimumSize()));
        const QSize outer = m_window.size() + margins;
        m_window.move(std::max(free.left(), std::min(frame.x(), free.right() + 1 - outer.width())),
                      std::max(free.top(), std::min(frame.y(), free.bottom() + 1 - outer.height())));
    }

    QWidget& m_window;
    bool m_shown = false;
};

} // namespace

QRect room(const QWidget& window)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return {};
    const int titleBar = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return screen->availableGeometry().adjusted(BorderAllowance, titleBar, -BorderAllowance,
                                                -BorderAllowance);
}

void fit(QWidget& window)
{
    const QRect free = room(window);
    if (free.isEmpty())
        return;
    window.resize(window.size().boundedTo(free.size()));
    new FirstPlacement(window);
    const QRect placed(window.pos(), window.size());
    if (window.testAttribute(Qt::WA_Moved) && !free.contains(placed)) {
        // Moved in, never past the room's top left, where the title bar is to be grabbed.
        const int x = std::max(free.left(), std::min(placed.x(), free.right() + 1 - placed.width()));
        const int y = std::max(free.top(), std::min(placed.y(), free.bottom() + 1 - placed.height()));
        window.move(x, y);
    }
}

void cascade(QWidget& window, const QWidget& previous)
{
    const QRect free = room(window);
    // About a title bar's height: the title of the window below stays readable.
    const int step = window.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    QPoint at = previous.pos() + QPoint(step, step);
    // Each way on its own: a window as tall as the screen still steps to the right.
    if (!free.isEmpty()) {
        if (at.x() + window.width() > free.right() + 1)
            at.setX(free.left());
        if (at.y() + window.height() > free.bottom() + 1)
            at.setY(free.top());
    }
    window.move(at);
}

} // namespace ScreenFit
