#pragma once

#include <QObject>

#include <functional>

class QTextDocument;

// Knows when a change of a document is one of Qt's own undo or redo steps, and runs what must not
// change the document during the step once it is over.
//
// Qt places its cursor after a step at positions it took before the step's change was announced;
// a change made in between sends them past the end. A step that an editor runs itself (its slots,
// the keys, its context menu) is followed at once. A step that comes past the editor
// (QPlainTextEdit::undo() through a base pointer, the document's own undo()) is told by the
// document's history: an edit adds to the undo side (or grows its last step) and empties the redo
// side; only an undo takes steps off the undo side, and only a redo moves steps over from the redo
// side without a new command. What such a step asked for runs once control is back in the event
// loop, as nothing of Qt's runs after the step there.
class UndoStepWatch : public QObject
{
    Q_OBJECT

public:
    UndoStepWatch(QTextDocument& document, std::function<void()> afterStep, QObject* parent);

    // Runs one of Qt's undo or redo steps; afterStep follows if the step asked for it.
    void run(const std::function<void()>& step);
    // For a change of the document's text, before anything else looks at the history: whether it
    // is an undo or redo step's.
    bool isStep() const;
    // During a step: afterStep is to run once the step is over.
    void runAfterThisStep();
    // The history as it stands now has been seen: call after every change handled or made.
    void noteHistory();

private:
    QTextDocument& m_document;
    std::function<void()> m_afterStep;
    bool m_running = false;
    bool m_pending = false;
    bool m_queued = false;
    int m_undoSteps = 0;
    int m_redoSteps = 0;
    bool m_commandAdded = false;
};
