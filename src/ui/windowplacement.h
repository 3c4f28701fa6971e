#pragma once

#include "base/prefkeys.h"

#include <QObject>
#include <QTimer>

#include <optional>

class PrefStore;
class QWidget;

// Brings a window back where the user last left it and keeps its place in the store.
// The place is saved shortly after every move or resize, not only at quit, so that a window
// still comes back where it was after a crash or a killed session.
//
// A place is kept per scale: what a run at another device pixel ratio (QT_SCALE_FACTOR=2, a
// high-density screen) makes of the window goes under "<key>@2x" (Keys::placementAt) and leaves
// the usual place as it is. The key itself holds the place at ratio 1, and is read at any ratio
// that has no place of its own yet (places kept before there were several read as before; Qt
// itself declines a place kept for a screen of a much different width, so a window at twice the
// scale first opens at its default place).
//
// On Wayland a program cannot learn or choose where its windows stand: only the size is taken
// from the window there, and the position stays what a run on X11 left.
class WindowPlacement : public QObject
{
    Q_OBJECT

public:
    // Restores `window`'s stored geometry (if any) now, before it is first shown, and follows it
    // from then on. The placement lives as long as the window.
    static WindowPlacement* follow(QWidget& window, PrefStore& store, const TextKey& key);

    // Stores the window's geometry now.
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    WindowPlacement(QWidget& window, PrefStore& store, const TextKey& key);
    void restore();
    // The stored place for this window's ratio, or the key's own where the ratio has none.
    std::optional<QString> storedPlace() const;

    QWidget& m_window;
    PrefStore& m_store;
    TextKey m_key;
    QTimer m_pending;
};
