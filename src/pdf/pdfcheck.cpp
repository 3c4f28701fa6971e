#include "pdf/pdfcheck.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

QString PdfCheckOptions::defaultProgram()
{
    const QString name = u"ostrelin-pdfcheck"_s;
    const QDir here(QCoreApplication::applicationDirPath());
    QStringList places = {here.filePath(name),
                          here.filePath(QStringLiteral(OSTRELIN_INSTALLED_CHECKER_DIR "/") + name)};
#ifdef OSTRELIN_TOOLS_BUILD_DIR
    // Programs run from the build tree (the benchmarks, say) sit in folders of their own.
    places << QStringLiteral(OSTRELIN_TOOLS_BUILD_DIR "/") + name;
#endif
    for (const QString& place : places) {
        const QFileInfo file(place);
        if (file.isFile() && file.isExecutable())
            return file.absoluteFilePath();
    }
    return {};
}

PdfCheck::PdfCheck(QString path, std::optional<QString> password, PdfCheckOptions options, QObject* parent)
    : QObject(parent)
    , m_path(std::move(path))
    , m_password(std::move(password))
    , m_options(std::move(options))
{
}

PdfCheck::~PdfCheck()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->disconnect(this);
        m_process->kill();
        // Killed, it ends at once: reap it here rather than leave a zombie behind.
        m_process->waitForFinished(2000);
    }
}

void PdfCheck::start()
{
    const QString program =
        m_options.program.isEmpty() ? PdfCheckOptions::defaultProgram() : m_options.program;
    if (program.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this] { conclude(PdfCheckVerdict::NoChecker); }, Qt::QueuedConnection);
        return;
    }
    m_process = new QProcess(this);
    // A program killed outright (SIGKILL, a crash) cannot stop its checker, so the kernel does:
    // the checker is set to die with the program before it runs a line of its own. The checker's
    // own request would come too late when the program is killed while the checker is starting,
    // and it would then loop on a hostile file for its whole minute.
    const pid_t self = ::getpid();
    m_process->setChildProcessModifier([self] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != self)
            ::_exit(127);
    });
    m_process->setStandardOutputFile(QProcess::nullDevice());
    m_process->setStandardErrorFile(QProcess::nullDevice());
    QStringList arguments;
    // The password goes through a pipe: a command line is visible to every user of the machine.
    if (m_password)
        arguments << u"--password-stdin"_s;
    else
        m_process->setStandardInputFile(QProcess::nullDevice());
    arguments << u"--"_s << m_path;

    auto* limit = new QTimer(this);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, this, [this] {
        m_timedOut = true;
        m_process->kill();
    });
    connect(m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            conclude(PdfCheckVerdict::NoChecker);
    });
    connect(m_process, &QProcess::finished, this, [this, limit](int code, QProcess::ExitStatus status) {
        limit->stop();
        if (m_timedOut)
            return conclude(PdfCheckVerdict::TooSlow);
        if (status == QProcess::CrashExit)
            return conclude(PdfCheckVerdict::Crashed);
        switch (code) {
        case PdfCheckExit::Displayable:
            return conclude(PdfCheckVerdict::Displayable);
        case PdfCheckExit::NeedsPassword:
            return conclude(PdfCheckVerdict::NeedsPassword);
        case PdfCheckExit::NotPdf:
            return conclude(PdfCheckVerdict::NotPdf);
        case PdfCheckExit::Damaged:
            return conclude(PdfCheckVerdict::Damaged);
        case PdfCheckExit::TooSlow:
            return conclude(PdfCheckVerdict::TooSlow);
        case PdfCheckExit::PageTreeLoop:
            return conclude(PdfCheckVerdict::PageTreeLoop);
        case PdfCheckExit::PageTreeDeep:
            return conclude(PdfCheckVerdict::PageTreeDeep);
        case PdfCheckExit::Usage:
            return conclude(PdfCheckVerdict::NoChecker);
        default: // an abort that the checker's runtime turned into an exit code
            return conclude(PdfCheckVerdict::Crashed);
        }
    });
    m_process->start(program, arguments);
    if (m_password) {
        m_process->write(m_password->toUtf8());
        m_process->closeWriteChannel();
    }
    limit->start(m_options.timeLimit);
}

void PdfCheck::conclude(PdfCheckVerdict verdict)
{
    if (m_done)
        return;
    m_done = true;
    Q_EMIT finished(verdict);
}
