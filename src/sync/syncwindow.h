#pragma once

#include <QPointer>
#include <QWidget>

class Dialogs;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class SyncSession;

// The window "同期": the synced folder and its chooser, this computer's name, the other computers
// seen with the time of each one's last change, the state and why, and "同期をやめる". It shows
// the session as it is and follows it; every decision is the session's.
class SyncWindow : public QWidget
{
    Q_OBJECT

public:
    SyncWindow(SyncSession& session, Dialogs& dialogs, QWidget* parent = nullptr);

private:
    void chooseFolder();
    void refresh();

    SyncSession& m_session;
    Dialogs& m_dialogs;
    QPushButton* m_choose = nullptr;
    QLabel* m_folder = nullptr;
    QLineEdit* m_name = nullptr;
    QTreeWidget* m_computers = nullptr;
    QLabel* m_state = nullptr;
    QLabel* m_detail = nullptr;
    QPushButton* m_stop = nullptr;
};

// Opens the window, or brings the open one to the front.
SyncWindow* showSyncWindow(QPointer<SyncWindow>& window, SyncSession& session, Dialogs& dialogs);
