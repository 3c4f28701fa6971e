#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class Clock;
class Dialogs;
class PrefStore;
class PresenceChart;
class QLabel;
class QPushButton;
class QTableView;
class SummaryUpdater;
class WorkDayModel;
struct WorkSummary;

// What the summary window needs from the rest of the program.
struct SummaryServices
{
    PrefStore& store;
    const Clock& clock; // today, the chart's last day
    Dialogs& dialogs;   // the alert when the CSV cannot be saved
    // The path of a file of this name in the downloads folder; nothing when there is none.
    std::function<std::optional<QString>(const QString& fileName)> downloadsFile;
};

// The window "勤務集計": the chart of the last 30 days' time present, the count of entries it
// could not read, one row per day, and "CSV出力". It follows the log while it is open.
class SummaryWindow : public QWidget
{
    Q_OBJECT

public:
    explicit SummaryWindow(const SummaryServices& services, QWidget* parent = nullptr);
    ~SummaryWindow() override;

    PresenceChart* chart() const { return m_chart; }
    QTableView* table() const { return m_table; }
    WorkDayModel* model() const { return m_model; }
    QLabel* unreadableLine() const { return m_unreadable; }
    QLabel* statusLine() const { return m_status; }
    QPushButton* exportButton() const { return m_export; }
    SummaryUpdater& updater() const { return *m_updater; }

    // Writes the table as it is shown into the downloads folder, as "CSV出力" does.
    void exportCsv();

private:
    void showSummary(const WorkSummary& summary);

    SummaryServices m_services;
    SummaryUpdater* m_updater = nullptr;
    PresenceChart* m_chart = nullptr;
    QLabel* m_unreadable = nullptr;
    WorkDayModel* m_model = nullptr;
    QTableView* m_table = nullptr;
    QPushButton* m_export = nullptr;
    QLabel* m_status = nullptr;
    bool m_scrolled = false;
};
