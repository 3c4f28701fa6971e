#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QProcess;

// What trying a PDF in the checker process (tools/pdfcheck.cpp) found.
enum class PdfCheckVerdict {
    Displayable,   // it loads, its pages are counted and measured and its first page draws
    NeedsPassword, // protected, and no password or a wrong one was given
    NotPdf,        // missing, unreadable, or not a PDF at all
    Damaged,       // a PDF, but without a page that can be drawn
    TooSlow,       // the checker was still at work when its time ran out, or found it would be
    PageTreeLoop,  // a node of the page tree lists one of its own ancestors: the engine would loop
    PageTreeDeep,  // the page tree is deeper than any document's
    Crashed,       // the checker died while reading it
    NoChecker,     // the checker could not be started
};

// The checker's exit codes; a crash or a time-out shows in how it ended instead.
namespace PdfCheckExit {
constexpr int Displayable = 0;
constexpr int Usage = 2;
constexpr int NeedsPassword = 3;
constexpr int NotPdf = 4;
constexpr int Damaged = 5;
constexpr int TooSlow = 6; // the checker finished, but the view would take too long to lay it out
constexpr int PageTreeLoop = 7;
constexpr int PageTreeDeep = 8;
} // namespace PdfCheckExit

struct PdfCheckOptions
{
    // The checker program; empty: `ostrelin-pdfcheck` where the program finds it (defaultProgram).
    QString program;
    // How long the checker may take. Opening an ordinary PDF costs it a fraction of a second; a
    // file that takes longer than this would hold the viewer as long.
    std::chrono::milliseconds timeLimit{10000};

    // Beside the running program, in libexec/ostrelin of its installation, or in the build
    // tree's tools folder; empty when none has it.
    static QString defaultProgram();
};

// One run of the checker on one file: loading a PDF cannot be interrupted inside this process,
// so a file that could hang or crash the program is first tried in a process of its own, which is
// killed when its time is up. `finished` comes once, on this object's thread, and never within
// `start`; destroying the check kills a checker still at work.
class PdfCheck : public QObject
{
    Q_OBJECT

public:
    PdfCheck(QString path, std::optional<QString> password, PdfCheckOptions options,
             QObject* parent = nullptr);
    ~PdfCheck() override;

    void start();

Q_SIGNALS:
    void finished(PdfCheckVerdict verdict);

private:
    void conclude(PdfCheckVerdict verdict);

    QString m_path;
    std::optional<QString> m_password;
    PdfCheckOptions m_options;
    QProcess* m_process = nullptr;
    bool m_timedOut = false;
    bool m_done = false;
};
