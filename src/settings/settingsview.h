#pragma once

#include <QWidget>

class PrefStore;
class QTabWidget;

// The settings window's content: the tab "設定" with the append switch for text loading, and
// the tab "チェック" with a checklist of seven terms kept only for the user. Every switch is a
// view of its stored integer (see PrefCheckBox); the view keeps nothing of its own, so a new
// window shows the current stored values. The window title follows the tab shown.
class SettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit SettingsView(PrefStore& store, QWidget* parent = nullptr);

    QTabWidget* tabView() const { return m_tabs; }

private:
    QWidget* buildSettingTab(PrefStore& store);
    QWidget* buildChecklistTab(PrefStore& store);
    void showTitleOf(int tab);

    QTabWidget* m_tabs = nullptr;
};
