#pragma once

#include <QDateTime>
#include <QWidget>

#include <functional>

class BoundTextEdit;
class Clock;
class DirectoryCheck;
struct EntryWord;
class Dialogs;
class FontSizeControl;
class HostInfo;
class PrefStore;
class QLabel;
class QPushButton;
class UrlOpener;

// What the activity panel needs from the rest of the program.
struct PanelServices
{
    PrefStore& store;
    const Clock& clock;
    const HostInfo& host;
    UrlOpener& urls;
    Dialogs& dialogs;
    // The background check of a folder tree; the panel starts it and shows its two lines.
    DirectoryCheck& directoryCheck;
    // Opens a new window of the scene with this identifier ("1" to "4").
    std::function<void(const QString& identifier)> openWindow;
    // Exports a text as <downloads>/<fileName>.pdf after the user confirms.
    std::function<void(const QString& text, const QString& fileName)> exportPdf;
};

// The main window's content: the header, the font size, the activity log and the button column.
class ButtonView : public QWidget
{
    Q_OBJECT

public:
    explicit ButtonView(const PanelServices& services, QWidget* parent = nullptr);
    ~ButtonView() override;

    QDateTime now() const { return m_now; }
    QString hostName() const { return m_hostName; }
    QString userName() const { return m_userName; }
    // The log editor's size in points, as its slider shows it.
    double fontSize() const;
    QString label6() const;
    QString label7() const;

    // The buttons that write an entry (the four attendance entries and the reading plans), in
    // their order on screen. The "記録" menu of every window presses them, so that a command and
    // its button write the same line by the same clock rule.
    QList<QPushButton*> entryButtons() const { return m_entryButtons; }

    // Writes the report's closing text into the log and exports the whole log.
    void savePDF(const QString& fileName);
    void startDirectoryCheck();
    // Lists what the last directory check found ("詳細").
    void showDirectoryCheckFindings();
    // Cancels background work so that quitting never waits for it.
    void shutdown();
    // Shows (or, with an empty text, hides) the warning that the store cannot be written, at the
    // top of the panel, where it is on screen whatever the window's height. A store that could not
    // be read at start is not written again in this run: its line promises no retry.
    enum class StoreProblem { Retrying, UnreadAtStart };
    void setStoreProblem(const QString& problem, StoreProblem kind = StoreProblem::Retrying);
    // Shows (or, with an empty text, hides) a warning worded by another part of the program, under
    // the store's: the program's work goes on, but the user should know (a backup that failed).
    void setWarningLine(const QString& line);

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildButtonColumn();
    QWidget* buildWarnings();
    void showWarning(QLabel* line, const QString& text);
    void keepWarningsWhole();
    void refreshClock();
    void refreshHeader();
    void writeEntry(const EntryWord& entry);
    void lookUpDictionary();
    void report();
    void setFontSize(int points);
    std::optional<QString> selectDirectory();

    PanelServices m_services;
    QDateTime m_now;
    QString m_hostName;
    QString m_userName;

    QLabel* m_clockLine = nullptr;
    QLabel* m_computerLine = nullptr;
    QLabel* m_zoneIdLine = nullptr;
    QLabel* m_zoneNameLine = nullptr;
    QLabel* m_loginLine = nullptr;
    QLabel* m_currencyLine = nullptr;
    FontSizeControl* m_fontSize = nullptr;
    BoundTextEdit* m_log = nullptr;
    QLabel* m_label6 = nullptr;
    QLabel* m_label7 = nullptr;
    QPushButton* m_findings = nullptr;
    QList<QPushButton*> m_entryButtons;
    QWidget* m_warnings = nullptr;
    QLabel* m_storeWarning = nullptr;
    QLabel* m_warningLine = nullptr;
};
