#pragma once

#include "base/prefkeys.h"

#include <QObject>
#include <QString>

#include <optional>

class BoundTextEdit;
class PrefStore;

// Lets Ctrl+Z in a window's editor take back a "読込" that replaced the editor's text, as it takes
// back typing: the load is not to be a slip that loses the text. The load itself still goes
// through the store, which keeps the file's text as it is ("\r\n" and all) and tells every editor
// on the key; once the editor has nothing of its own left to undo, Ctrl+Z puts back the text from
// before the load. A change from anywhere else after the load (another window, an append) makes
// that text stale, and the load can no longer be taken back.
class LoadUndo : public QObject
{
    Q_OBJECT

public:
    LoadUndo(BoundTextEdit& editor, PrefStore& store, const TextKey& key);

    // The load has just replaced `before`, the text the editor showed.
    void replaced(QString before);
    bool canTakeBack() const { return m_before.has_value(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    BoundTextEdit& m_editor;
    PrefStore& m_store;
    TextKey m_key;
    std::optional<QString> m_before;
};
