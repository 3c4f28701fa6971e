/*
 * Lays out one tab with a row of buttons above the editor of Keys::NotesText and turns clicks into
 * calls on the shared state. Loading and PDF export raise the work counter by 10 before they write
 * their log entry, so the entry shows the new total. A load also hands the text it replaced to
 * LoadUndo, which lets Ctrl+Z bring it back.
 */
#include "reading/noteswindow.h"

#include "base/myapp.h"
#include "reading/encodingmenu.h"
#include "reading/loadundo.h"
#include "reading/readingentries.h"
#include "ui/boundtextedit.h"
#include "ui/fontsizecontrol.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace ReadingEntries;

NotesWindow::NotesWindow(myApp& state, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
{
    setWindowTitle(u"読書など"_s);
    auto* outer = new QVBoxLayout(this);
    auto* tabs = new QTabWidget(this);
    auto* tab = new QWidget(tabs);
    tabs->addTab(tab, u"Viewer"_s);
    outer->addWidget(tabs);

    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(titleLabel(u"読書など"_s, tab));

    auto* row = new QHBoxLayout;
    row->addWidget(fontSizeControl(m_state, tab), 1);
    auto addButton = [&](const QString& label, auto action) {
        auto* b = labelledButton(label, tab);
        connect(b, &QPushButton::clicked, this, action);
        row->addWidget(b);
    };
    addButton(u"別スレッド"_s, [this] {
        m_state.setText(u"スレッド"_s);
        m_state.addCosts(10);
        m_state.startBackgroundWait();
    });
    addButton(u"保存"_s, [this] { save(); });
    addButton(u"読込"_s, [this] { load(); });
    addButton(u"量"_s, [this] {
        m_state.appendToLog(amountEntry(m_state.costs()));
        m_state.setShowCosts(true);
    });
    row->addWidget(costsLabel(m_state, tab));
    addButton(u"PDF出力"_s, [this] { exportPdf(); });
    layout->addLayout(row);

    layout->addWidget(lineCountLabel(m_state, Keys::NotesText, tab));
    BoundTextEdit* editor =
        textEditor(m_state, Keys::NotesText, u"メモ"_s, u"書き留めたいことを記入しよう"_s, tab);
    // LoadUndo makes itself a child of the editor and is deleted with it, so the window must not
    // delete it.
    m_loadUndo = new LoadUndo(*editor, m_state.store(), Keys::NotesText);
    layout->addWidget(editor, 1);
    resize(860, 640);
}

void NotesWindow::save()
{
    // The editor already stores every change; this reads the stored notes back as they are.
    const std::optional<QString> stored = m_state.store().storedText(Keys::NotesText.name);
    // With nothing stored under the key, neither the shared string nor the counter changes.
    if (!stored)
        return;
    m_state.setUString(*stored);
    m_state.addCosts(10);
}

void NotesWindow::addMenus(QMenuBar& bar)
{
    addEncodingMenu(bar, m_state, [this] { load(true); });
}

void NotesWindow::load(bool askEncoding)
{
    const QString before = m_state.uString();
    const TextLoadOutcome outcome = m_state.openText(u"1"_s, askEncoding);
    // Counted whatever the outcome: from 30, even a failed load logs 40.
    m_state.addCosts(10);
    m_state.appendToLog(loadEntry(m_state.costs()));
    tellLoadOutcome(m_state.dialogs(), outcome);
    // replaced() has to follow openText(): a store change under this key that does not come from
    // the editor clears the text LoadUndo holds, and the load is such a change.
    if (outcome.kind == TextLoadOutcome::Loaded && m_state.sp0() == 0)
        m_loadUndo->replaced(before);
}

void NotesWindow::exportPdf()
{
    m_state.addCosts(10);
    m_state.appendToLog(notesPdfEntry(m_state.costs()));
    m_state.savePDF(u"名称未設定"_s);
}
