/*
 * Builds two tabs, an editable one for the text stored under Keys::ReadingText and a read-only one
 * for the loaded RTF document, and forwards their buttons to the shared state. Text reaches its
 * editor through the store, while the RTF view is refilled by showRtf() when rtfContentChanged
 * arrives. A text load also passes the text it replaced to LoadUndo; an RTF load has no such step.
 */
#include "reading/readingwindow.h"

#include "base/myapp.h"
#include "reading/encodingmenu.h"
#include "reading/loadundo.h"
#include "reading/readingentries.h"
#include "ui/boundtextedit.h"
#include "ui/fontsizecontrol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace ReadingEntries;

ReadingWindow::ReadingWindow(myApp& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_tabs(new QTabWidget(this))
{
    setWindowTitle(u"読書"_s);
    auto* layout = new QVBoxLayout(this);
    m_tabs->addTab(buildTextTab(), u"txt Viewer"_s);
    m_tabs->addTab(buildRtfTab(), u"rtf Viewer"_s);
    layout->addWidget(m_tabs);

    // m_rtf exists only once buildRtfTab() has run, so this must stay below the tabs. The text
    // editor needs no such lines, since textEditor() sets and follows the font itself.
    setEditorFont(m_rtf, m_state.fontSize());
    connect(&m_state, &myApp::fontSizeChanged, this, [this](double points) { setEditorFont(m_rtf, points); });
    resize(760, 640);
}

QWidget* ReadingWindow::buildTextTab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(titleLabel(u"読書ビューア"_s, tab));

    auto* row = new QHBoxLayout;
    row->addWidget(fontSizeControl(m_state, tab), 1);
    auto* wait = labelledButton(u"別スレッド"_s, tab);
    auto* load = labelledButton(u"読込"_s, tab);
    auto* amount = labelledButton(u"量"_s, tab);
    // The list type is spelled out because buttons and label have different pointer types, from
    // which no common one would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{wait, load, amount, costsLabel(m_state, tab)})
        row->addWidget(w);
    layout->addLayout(row);
    connect(wait, &QPushButton::clicked, this, &ReadingWindow::startWait);
    // clicked carries the button's checked state, which lands in askEncoding. It is false as long
    // as the button is not checkable; a checkable one would ask for the encoding on every other
    // click.
    connect(load, &QPushButton::clicked, this, &ReadingWindow::load);
    connect(amount, &QPushButton::clicked, this, &ReadingWindow::countWork);

    layout->addWidget(lineCountLabel(m_state, Keys::ReadingText, tab));
    BoundTextEdit* editor = textEditor(m_state, Keys::ReadingText, u"読書テキスト"_s,
                                       u"読書を行なって機械学習の結果と比較しよう"_s, tab);
    m_loadUndo = new LoadUndo(*editor, m_state.store(), Keys::ReadingText);
    layout->addWidget(editor, 1);
    return tab;
}

QWidget* ReadingWindow::buildRtfTab()
{
    auto* tab = new QWidget(m_tabs);
    auto* layout = new QVBoxLayout(tab);
    auto* row = new QHBoxLayout;
    row->addWidget(fontSizeControl(m_state, tab), 1);
    auto* wait = labelledButton(u"別スレッド"_s, tab);
    auto* load = labelledButton(u"rtf読込"_s, tab);
    row->addWidget(wait);
    row->addWidget(load);
    layout->addLayout(row);
    connect(wait, &QPushButton::clicked, this, &ReadingWindow::startWait);
    connect(load, &QPushButton::clicked, this, &ReadingWindow::loadRtf);

    // The document's characters only; typing here never changes what was loaded.
    m_rtf = new QPlainTextEdit(tab);
    m_rtf->setReadOnly(true);
    m_rtf->setAccessibleName(u"rtf Viewer"_s);
    layout->addWidget(m_rtf, 1);
    // Shows a document loaded before this window was opened; the signal only reports later
    // changes.
    showRtf();
    connect(&m_state, &myApp::rtfContentChanged, this, &ReadingWindow::showRtf);
    return tab;
}

void ReadingWindow::showRtf()
{
    // setPlainText() replaces the whole content, so the cursor returns to the start and any
    // selection is lost.
    m_rtf->setPlainText(m_state.rtfContent().text);
}

void ReadingWindow::startWait()
{
    m_state.setText(u"スレッド"_s);
    m_state.startBackgroundWait();
}

void ReadingWindow::addMenus(QMenuBar& bar)
{
    addEncodingMenu(bar, m_state, [this] { load(true); });
}

void ReadingWindow::load(bool askEncoding)
{
    // Counted and logged before the file is chosen, so a cancelled or failed load stays in the
    // log: from 20, the entry says 30.
    m_state.addCosts(10);
    m_state.appendToLog(loadEntry(m_state.costs()));
    // Read before openText(), after which the state may already hold the new text.
    const QString before = m_state.uString0();
    const TextLoadOutcome outcome = m_state.openText(u"0"_s, askEncoding);
    tellLoadOutcome(m_state.dialogs(), outcome);
    // Handed over only after the load, whose own store change would clear it.
    if (outcome.kind == TextLoadOutcome::Loaded && m_state.sp0() == 0)
        m_loadUndo->replaced(before);
}

void ReadingWindow::countWork()
{
    // Checking the amount adds no work: it logs the total as it stands and makes the labels from
    // costsLabel() visible.
    m_state.appendToLog(amountEntry(m_state.costs()));
    m_state.setShowCosts(true);
}

void ReadingWindow::loadRtf()
{
    m_state.addCosts(10);
    m_state.appendToLog(rtfLoadEntry(m_state.costs()));
    m_state.openRTFFile();
}
