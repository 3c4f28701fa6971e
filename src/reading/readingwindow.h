#pragma once

#include <QWidget>

class LoadUndo;
class myApp;
class QMenuBar;
class QPlainTextEdit;
class QTabWidget;

// Window "1", "読書": a plain-text viewer of the stored reading text and an RTF viewer.
// It keeps nothing of its own: every value is a field of the shared state.
class ReadingWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ReadingWindow(myApp& state, QWidget* parent = nullptr);

    // Adds the window's own menu, "文字コード", to the menu bar that the program gave it.
    void addMenus(QMenuBar& bar);

    QTabWidget* tabs() const { return m_tabs; }

private:
    QWidget* buildTextTab();
    QWidget* buildRtfTab();
    void load(bool askEncoding = false);
    void countWork();
    void loadRtf();
    void startWait();
    void showRtf();

    myApp& m_state;
    QTabWidget* m_tabs;
    QPlainTextEdit* m_rtf = nullptr;
    LoadUndo* m_loadUndo = nullptr;
};
