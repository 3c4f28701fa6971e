/*
 * Builds the sync window's widgets once and from then on only refills them from the session in
 * refresh(), which runs at the end of the constructor, after the folder dialog and on the
 * session's changed(). What the user does goes straight to the session, and the widgets then show
 * what the session made of it. showSyncWindow() keeps to one window at a time through the caller's
 * QPointer.
 */
#include "sync/syncwindow.h"

#include "sync/syncsession.h"

#include "base/dialogs.h"

#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

SyncWindow::SyncWindow(SyncSession& session, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_session(session)
    , m_dialogs(dialogs)
{
    setWindowTitle(u"同期"_s);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_choose = new QPushButton(u"同期フォルダを選ぶ…"_s, this);
    layout->addWidget(m_choose, 0, Qt::AlignLeft);
    m_folder = new QLabel(this);
    m_folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_folder->setWordWrap(true);
    form->addRow(u"フォルダ："_s, m_folder);
    m_name = new QLineEdit(this);
    m_name->setAccessibleName(u"このコンピュータの名前"_s);
    form->addRow(u"このコンピュータの名前："_s, m_name);
    m_state = new QLabel(this);
    m_state->setObjectName(u"syncState"_s);
    form->addRow(u"状態："_s, m_state);
    layout->addLayout(form);
    m_detail = new QLabel(this);
    m_detail->setObjectName(u"syncDetail"_s);
    m_detail->setWordWrap(true);
    layout->addWidget(m_detail);
    layout->addWidget(new QLabel(u"ほかのコンピュータ："_s, this));
    m_computers = new QTreeWidget(this);
    m_computers->setColumnCount(2);
    m_computers->setHeaderLabels({u"名前"_s, u"最後の変更"_s});
    m_computers->setRootIsDecorated(false);
    m_computers->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_computers->setAccessibleName(u"ほかのコンピュータ"_s);
    layout->addWidget(m_computers, 1);
    m_stop = new QPushButton(u"同期をやめる"_s, this);
    layout->addWidget(m_stop, 0, Qt::AlignRight);

    connect(m_choose, &QPushButton::clicked, this, &SyncWindow::chooseFolder);
    connect(m_stop, &QPushButton::clicked, this, [this] { m_session.stop(); });
    // The name is read back because the session may hold another than the one typed:
    // computerName() gives the host's name while the identity has none. refresh() can't be relied
    // on for this, as Return ends the editing with the focus still in the field.
    connect(m_name, &QLineEdit::editingFinished, this, [this] {
        m_session.setComputerName(m_name->text());
        m_name->setText(m_session.computerName());
    });
    connect(&m_session, &SyncSession::changed, this, &SyncWindow::refresh);
    resize(480, 420);
    refresh();
}

void SyncWindow::chooseFolder()
{
    const std::optional<QString> folder = m_dialogs.chooseFolder(
        {u"同期フォルダを選ぶ"_s,
         u"Syncthing などで、ほかのコンピュータと共有しているフォルダを選んでください。"_s});
    // No folder means the dialog gave no choice, and the session stays as it was.
    if (folder)
        m_session.setFolder(*folder);
    refresh();
}

void SyncWindow::refresh()
{
    const bool on = m_session.isOn();
    m_folder->setText(on ? m_session.folder() : u"（選ばれていません）"_s);
    // changed() can come while the user is typing; filling the field then would wipe out the
    // unfinished name.
    if (!m_name->hasFocus())
        m_name->setText(m_session.computerName());
    // isOn() also holds while the session waits for a missing folder, so sync can be stopped then
    // too.
    m_name->setEnabled(on);
    m_stop->setEnabled(on);
    m_state->setText(m_session.stateText());
    QStringList details;
    if (!m_session.stateDetail().isEmpty())
        details.append(m_session.stateDetail());
    details += m_session.warnings();
    m_detail->setText(details.join(u'\n'));
    m_detail->setVisible(!details.isEmpty());
    m_computers->clear();
    for (const SyncSession::Computer& computer : m_session.otherComputers()) {
        auto* item = new QTreeWidgetItem(m_computers);
        item->setText(0, computer.name.isEmpty() ? u"（名前なし）"_s : computer.name);
        // An invalid time means no change was seen from that computer; its cell stays blank.
        item->setText(1, computer.lastChange.isValid()
                             ? computer.lastChange.toLocalTime().toString(u"yyyy年MM月dd日 HH時mm分"_s)
                             : QString());
    }
}

SyncWindow* showSyncWindow(QPointer<SyncWindow>& window, SyncSession& session, Dialogs& dialogs)
{
    // Closing deletes the window, which clears the QPointer, so the next call builds a new one.
    if (!window) {
        window = new SyncWindow(session, dialogs);
        window->setAttribute(Qt::WA_DeleteOnClose);
    }
    window->show();
    // Only the minimized bit is cleared, so a maximized window comes back maximized.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->raise();
    window->activateWindow();
    return window;
}
