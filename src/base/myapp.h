#pragma once

#include "base/backgroundwork.h"
#include "base/prefkeys.h"
#include "base/prefstore.h"
#include "base/styledtext.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <optional>

class Dialogs;

// How a text-file load ended; the calling window tells the user.
struct TextLoadOutcome
{
    enum Kind { Cancelled, Loaded, Failed } kind = Cancelled;
    QString fileName; // the chosen file's name, for a failure message
    QString reason;   // why it failed, in Japanese
    QString hint;     // what the user can do about it, when there is something
};

// A file read whole: its content, or why it could not be read (a short reason in Japanese).
template <typename Content>
struct FileLoad
{
    bool ok = false;
    Content content;
    QString error;
    QString encoding; // a text: the encoding it was read in, as the encoding list names it
    QString hint;     // a text: what the user can do when it was not read
};

// How the shared state reads files. The reading feature supplies its decoder and RTF reader; both
// run on a worker thread, poll `cancel`, and the text loader reports progress in percent.
struct FileLoaders
{
    // `encoding` is one of `encodings` but the first, or empty to let the loader judge.
    std::function<FileLoad<QString>(const QString& path, const std::atomic<bool>& cancel,
                                    const PercentProgress& progress, const QString& encoding)>
        text;
    // What the user may name for a text: "自動判別" first, then the encodings.
    QStringList encodings;
    std::function<FileLoad<StyledText>(const QString& path, const std::atomic<bool>& cancel)> rtf;
};

// The one shared state of the reading, notes, bookmark and PDF windows.
// Every such window holds a reference to this record, never a copy, and redraws on its signals.
// Four fields are views of stored values (the log, the reading text, the notes and the bookmark);
// the rest start afresh at every launch.
class myApp : public QObject
{
    Q_OBJECT

public:
    myApp(PrefStore& store, Dialogs& dialogs, QObject* parent = nullptr);

    PrefStore& store() const { return m_store; }
    Dialogs& dialogs() const { return m_dialogs; }
    // Where savePDF() sends a text: the program's PDF export, behind its confirmation.
    void setExporter(std::function<void(const QString& text, const QString& fileName)> exporter)
    {
        m_exporter = std::move(exporter);
    }
    // What openText() and openRTFFile() read files with.
    void setLoaders(FileLoaders loaders) { m_loaders = std::move(loaders); }

    // Lets the user pick a ".txt" file and puts its text into the reading text ("0") or the notes
    // (anything else), replacing or appending as "IntKeyToggle0" says. Reading and decoding run off
    // the main thread; a file that cannot be read or decoded changes nothing. With `askEncoding`,
    // the user then names the encoding in a list ("自動判別" first); cancelling it cancels the load.
    TextLoadOutcome openText(const QString& from, bool askEncoding = false);
    // The encoding that the last text load read its file in, as the list names it; empty before.
    QString lastTextEncoding() const { return m_lastTextEncoding; }
    // Lets the user pick an RTF file and shows it in the reading window's RTF tab.
    // A failure leaves the content and prints one line on standard output.
    void openRTFFile();
    // Exports the notes as <downloads>/<fileName>.pdf.
    void savePDF(const QString& fileName);
    // Lets the user pick a PDF file for the PDF window.
    void openPDF();
    // The "別スレッド" wait: eight seconds on the main thread without blocking it, then "Done".
    void startBackgroundWait();

    // The fields of the state record, each with its accessors. Some have no caller in the windows
    // today (the line counts, which the windows take from the store, uString90/uString0/uString,
    // sp0 to sp2, the status text): they are kept because the record is the contract between the
    // windows, and a field is read or set through its accessor, never through the store's key.
    qint64 logicalLineCount0() const { return m_store.lineCount(Keys::ReadingText); }
    qint64 logicalLineCount() const { return m_store.lineCount(Keys::NotesText); }

    const StyledText& rtfContent() const { return m_rtfContent; }
    void setRtfContent(const StyledText& content);

    // Status of the background wait; no window shows it.
    QString text() const { return m_text; }
    void setText(const QString& text);

    QString uString90() const { return m_store.text(Keys::ActivityLog); }
    void appendToLog(QStringView piece) { m_store.appendText(Keys::ActivityLog, piece); }
    QString uString0() const { return m_store.text(Keys::ReadingText); }
    void setUString0(const QString& value) { m_store.setText(Keys::ReadingText, value); }
    QString uString() const { return m_store.text(Keys::NotesText); }
    void setUString(const QString& value) { m_store.setText(Keys::NotesText, value); }

    qint64 sp0() const { return m_sp0; }
    qint64 sp1() const { return m_sp1; }
    qint64 sp2() const { return m_sp2; }

    qint64 costs() const { return m_costs; }
    void addCosts(qint64 amount);
    bool showCosts() const { return m_showCosts; }
    void setShowCosts(bool show);

    double fontSize() const { return m_fontSize; }
    void setFontSize(double points);

    std::optional<QUrl> pdfURL() const { return m_pdfURL; }
    void setPdfURL(const std::optional<QUrl>& url);

    QString siorifield() const { return m_store.text({Keys::Bookmark.name, m_sioriDefault}); }
    void setSiorifield(const QString& value) { m_store.setText(Keys::Bookmark, value); }

    static constexpr double InitialFontSize = 14;

Q_SIGNALS:
    void textChanged(const QString& text);
    void costsChanged(qint64 costs);
    void showCostsChanged(bool show);
    void fontSizeChanged(double points);
    void pdfURLChanged();
    void rtfContentChanged();
    void lastTextEncodingChanged(const QString& encoding);

private:
    // Reads the loading switches anew, as every text load does first.
    void refreshLoadSwitches();

    PrefStore& m_store;
    Dialogs& m_dialogs;
    std::function<void(const QString&, const QString&)> m_exporter;
    FileLoaders m_loaders;
    QString m_text;
    qint64 m_sp1 = 0;
    qint64 m_sp2 = 0;
    qint64 m_costs = 0;
    bool m_showCosts = false;
    double m_fontSize = InitialFontSize;
    std::optional<QUrl> m_pdfURL;
    qint64 m_sp0 = 0;
    StyledText m_rtfContent;
    QString m_sioriDefault;
    QString m_lastTextEncoding;
};
