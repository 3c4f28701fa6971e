/*
 * Compares the document's undo and redo counts with those last noted to tell a history step from
 * an edit. A step given to run() is followed up as soon as it returns; for any other the follow-up
 * is queued. Both routes share m_pending, so several requests within one step give a single call.
 */
#include "ui/undostepwatch.h"

#include <QTextDocument>

#include <utility>

UndoStepWatch::UndoStepWatch(QTextDocument& document, std::function<void()> afterStep, QObject* parent)
    : QObject(parent)
    , m_document(document)
    , m_afterStep(std::move(afterStep))
{
    connect(&document, &QTextDocument::undoCommandAdded, this, [this] { m_commandAdded = true; });
    // Qt tells of these after its step's change, and of an edit's before it: both are history seen.
    connect(&document, &QTextDocument::undoAvailable, this, &UndoStepWatch::noteHistory);
    connect(&document, &QTextDocument::redoAvailable, this, &UndoStepWatch::noteHistory);
    noteHistory();
}

void UndoStepWatch::run(const std::function<void()>& step)
{
    m_running = true;
    step();
    m_running = false;
    if (std::exchange(m_pending, false))
        m_afterStep();
}

bool UndoStepWatch::isStep() const
{
    if (m_running)
        return true;
    const int undo = m_document.availableUndoSteps();
    const int redo = m_document.availableRedoSteps();
    const bool undone = undo < m_undoSteps;
    // From 3 undo and 1 redo steps, a redo and a new edit can both leave 4 and 0, so only
    // m_commandAdded tells them apart.
    const bool redone = !m_commandAdded && redo < m_redoSteps && undo + redo == m_undoSteps + m_redoSteps;
    return undone || redone;
}

void UndoStepWatch::runAfterThisStep()
{
    m_pending = true;
    // While m_running is set, run() itself picks up m_pending.
    if (m_running || std::exchange(m_queued, true))
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_queued = false;
            if (std::exchange(m_pending, false))
                m_afterStep();
        },
        Qt::QueuedConnection);
}

void UndoStepWatch::noteHistory()
{
    m_undoSteps = m_document.availableUndoSteps();
    m_redoSteps = m_document.availableRedoSteps();
    m_commandAdded = false;
}
