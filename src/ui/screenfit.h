#pragma once

#include <QRect>

class QWidget;

// Windows open inside the part of their screen that the desktop leaves free (a laptop's 768 pixels,
// a 2560×1440 screen at twice the scale, less the panels), so that every control can be reached.
namespace ScreenFit {

// Where the inside of `window` may lie on its screen: the available area less the title bar and
// borders that a window manager adds, which are not known before the window is shown.
QRect room(const QWidget& window);

// Shrinks `window`'s size to its room and, when it lies partly outside, moves it in. Called once
// its contents are built, before it is first shown. Once shown and placed by the window manager,
// whose frame is known only then, a window that still reaches past the free area is moved and
// shrunk into it, once.
void fit(QWidget& window);

// Places a new `window` down and to the right of `previous`, a window of the same kind, so that it
// is seen to be another; back at the room's top left when it would leave the room.
void cascade(QWidget& window, const QWidget& previous);

} // namespace ScreenFit
