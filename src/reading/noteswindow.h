#pragma once

#include <QWidget>

class LoadUndo;
class myApp;
class QMenuBar;

// Window "2", "読書など": the stored notes, with loading, saving, the work counter and PDF export.
// Like the reading window it keeps nothing of its own.
class NotesWindow : public QWidget
{
    Q_OBJECT

public:
    explicit NotesWindow(myApp& state, QWidget* parent = nullptr);

    // Adds the window's own menu, "文字コード", to the menu bar that the program gave it.
    void addMenus(QMenuBar& bar);

private:
    void load(bool askEncoding = false);
    void save();
    void exportPdf();

    myApp& m_state;
    LoadUndo* m_loadUndo = nullptr;
};
