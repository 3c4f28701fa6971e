#pragma once

#include <QWidget>

class myApp;
class QLabel;
class QPlainTextEdit;
class QTabWidget;
class BoundTextEdit;

// Window "1", "読書": a plain-text viewer of the stored reading text and an RTF viewer.
// It keeps nothing of its own: every value is a field of the shared state.
class ReadingWindow : public QWidget
{
    Q_OBJECT

public:
    explicit ReadingWindow(myApp& state, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }

private:
    QWidget* buildTextTab();
    QWidget* buildRtfTab();
    void load();
    void countWork();
    void loadRtf();
    void applyFontSize(double points);
    void showRtf();

    myApp& m_state;
    QTabWidget* m_tabs;
    BoundTextEdit* m_text = nullptr;
    QPlainTextEdit* m_rtf = nullptr;
    QLabel* m_lines = nullptr;
    QLabel* m_result = nullptr;
};
