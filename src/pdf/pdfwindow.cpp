#include "pdf/pdfwindow.h"

#include "base/myapp.h"
#include "pdf/pdfkitview.h"
#include "pdf/sharedpdfdocument.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// The room a control keeps around itself when nothing else is asked for.
constexpr int DefaultPadding = 16;

QBoxLayout* padded(QWidget* widget)
{
    auto* box = new QHBoxLayout;
    box->setContentsMargins(DefaultPadding, DefaultPadding, DefaultPadding, DefaultPadding);
    box->addWidget(widget, 0, Qt::AlignCenter);
    return box;
}

} // namespace

PdfWindow::PdfWindow(myApp& state, SharedPdfDocument& document, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_source(document)
{
    setWindowTitle(u"簡易PDF"_s);
    auto* outer = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    auto* tab = new QWidget(m_tabs);
    m_tabs->addTab(tab, u"Viewer"_s);
    m_tabs->tabBar()->setTabToolTip(0, u"手軽にPDFを見て読書中の休憩しよう"_s);
    outer->addWidget(m_tabs);

    m_prompt = new QLabel(u"PDFファイルを選択してください"_s, tab);
    m_prompt->setToolTip(u"開いたらマウスの右クリック"_s);
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setMargin(DefaultPadding); // on the label itself, so that it goes when the label does
    m_open = new QPushButton(u"PDFを開く"_s, tab);
    m_open->setToolTip(u"開いたらマウスの右クリック"_s);
    m_open->setAccessibleName(m_open->text());
    connect(m_open, &QPushButton::clicked, this, &PdfWindow::openPressed);

    // A stretch, the prompt (or, once a file is chosen, the viewer), the button, a stretch.
    m_stack = new QVBoxLayout(tab);
    m_stack->addStretch(1);
    m_stack->addWidget(m_prompt, 0, Qt::AlignCenter);
    m_stack->addLayout(padded(m_open));
    m_stack->addStretch(1);

    connect(&m_source, &SharedPdfDocument::replaced, this, &PdfWindow::showCurrent);
    showCurrent();
    resize(600, 760);
}

void PdfWindow::openPressed()
{
    // The plan goes into the log first, so it is there even when the user then cancels.
    m_state.appendToLog(u"PDF読書の予定 \n");
    m_state.openPDF();
}

void PdfWindow::showCurrent()
{
    // A fresh viewer per document: a viewer never changes its document under its page renderer.
    const bool hadFocus = m_viewer && m_viewer->hasFocus();
    delete m_viewer;
    m_viewer = nullptr;

    const bool chosen = m_source.url().has_value();
    m_prompt->setVisible(!chosen);
    if (chosen) {
        const PdfOpenResult& current = m_source.current();
        m_viewer = new PDFKitView(*m_source.url(), current.document, current.note(), m_tabs->widget(0));
        m_stack->insertWidget(2, m_viewer, 1); // after the prompt's place, above the button
        m_viewer->show();                      // at once, not on the layout's next pass
    }
    // The viewer takes all the height it can; the prompt and button sit in the middle.
    m_stack->setStretch(0, chosen ? 0 : 1);
    m_stack->setStretch(m_stack->count() - 1, chosen ? 0 : 1);
    if (m_viewer && (hadFocus || m_open->hasFocus()))
        m_viewer->setFocus();
}
