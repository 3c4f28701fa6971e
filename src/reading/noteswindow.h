#pragma once

#include <QWidget>

class LoadUndo;
class myApp;

// Window "2", "読書など": the stored notes, with loading, saving, the work counter and PDF export.
// Like the reading window it keeps nothing of its own.
class NotesWindow : public QWidget
{
    Q_OBJECT

public:
    explicit NotesWindow(myApp& state, QWidget* parent = nullptr);

private:
    void load();
    void save();
    void exportPdf();

    myApp& m_state;
    LoadUndo* m_loadUndo = nullptr;
};
