#include "ui/screenfit.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ScreenFit {

namespace {
// A window manager's border on each side, at most; Qt knows the frame only once it is shown.
constexpr int BorderAllowance = 4;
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
    if (!free.isEmpty() &&
        (at.x() + window.width() > free.right() + 1 || at.y() + window.height() > free.bottom() + 1))
        at = free.topLeft();
    window.move(at);
}

} // namespace ScreenFit
