#pragma once

#include "base/prefkeys.h"

#include <QObject>
#include <QTimer>

class PrefStore;
class QWidget;

// Brings a window back where the user last left it and keeps its place in the store.
// The place is saved shortly after every move or resize, not only at quit, so that a window
// still comes back where it was after a crash or a killed session.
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

    QWidget& m_window;
    PrefStore& m_store;
    TextKey m_key;
    QTimer m_pending;
};
