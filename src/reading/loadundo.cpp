#include "reading/loadundo.h"

#include "base/prefstore.h"
#include "ui/boundtextedit.h"

#include <QKeyEvent>
#include <QTextDocument>

LoadUndo::LoadUndo(BoundTextEdit& editor, PrefStore& store, const TextKey& key)
    : QObject(&editor)
    , m_editor(editor)
    , m_store(store)
    , m_key(key)
{
    editor.installEventFilter(this);
    connect(&store, &PrefStore::textEdited, this,
            [this](const QString& changed, qsizetype, qsizetype, qsizetype, const void* origin) {
                // The editor's own typing and its undo keep the load's place in the history.
                if (changed == m_key.name && origin != &m_editor)
                    m_before.reset();
            });
}

void LoadUndo::replaced(QString before)
{
    m_before = std::move(before);
    m_editor.setFocus(); // Ctrl+Z right after the load goes to the editor
}

bool LoadUndo::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == &m_editor && m_before &&
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) && !m_editor.document()->isUndoAvailable()) {
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept(); // the key is the editor's, not a menu's
                return true;
            }
            const QString before = *std::exchange(m_before, std::nullopt);
            m_store.setText(m_key, before);
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}
