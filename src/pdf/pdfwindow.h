#pragma once

#include <QWidget>

class PDFKitView;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class SharedPdfDocument;
class myApp;

// Window "4", "簡易PDF": a simple reader for one PDF file at a time.
// It shows a prompt until a file is chosen and then the shared document in a viewer; every PDF
// window follows the one shared choice. The button logs a reading plan and lets the user choose.
class PdfWindow : public QWidget
{
    Q_OBJECT

public:
    PdfWindow(myApp& state, SharedPdfDocument& document, QWidget* parent = nullptr);

    QTabWidget* tabs() const { return m_tabs; }
    // The viewer of the current document; null while the prompt is shown.
    PDFKitView* viewer() const { return m_viewer; }

private:
    void openPressed();
    void showCurrent();

    myApp& m_state;
    SharedPdfDocument& m_source;
    QTabWidget* m_tabs = nullptr;
    QVBoxLayout* m_stack = nullptr;
    QLabel* m_prompt = nullptr;
    QPushButton* m_open = nullptr;
    PDFKitView* m_viewer = nullptr;
};
