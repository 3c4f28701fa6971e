#pragma once

// One whole Ostrelin program with sync on, as the two-computer tests run it: test_app_syncchild
// (tests/app/syncchild.cpp) in a process of its own, with a HOME, XDG folders and a data folder of
// its own under `root`, offscreen, its synced folder given, driven by commands on its standard input
// and answering each on its standard output once what it did is in the store and the journal.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>

#include <memory>

class SyncProgram
{
public:
    SyncProgram(const QString& childPath, const QString& root, const QString& name, const QString& synced)
        : m_childPath(childPath)
        , m_root(root)
        , m_name(name)
        , m_synced(synced)
    {
        for (const char* sub : {"home", "data", "config", "cache", "runtime", "rescue"})
            QDir().mkpath(m_root + u'/' + QLatin1String(sub));
        QFile::setPermissions(m_root + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~SyncProgram()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    SyncProgram(const SyncProgram&) = delete;
    SyncProgram& operator=(const SyncProgram&) = delete;

    // Starts the program (again) and waits until it says it is ready: sync on, its journal written.
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_root + QStringLiteral("/data"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), m_root + QStringLiteral("/cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_root + QStringLiteral("/runtime"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(m_childPath, {m_root + QStringLiteral("/data/ostrelin"),
                                       m_root + QStringLiteral("/rescue"), m_synced, m_name});
        return m_process->waitForStarted() && answer() == QStringLiteral("ready");
    }
    // The next line the program says; empty when it ended first. The wait is a guard against a
    // hang, not a measure.
    QString answer()
    {
        while (!m_process->canReadLine()) {
            if (m_process->state() != QProcess::Running || !m_process->waitForReadyRead(120000)) {
                if (!m_process->canReadLine())
                    return {};
            }
        }
        return QString::fromUtf8(m_process->readLine()).chopped(1);
    }
    void send(const QString& command) { m_process->write((command + u'\n').toUtf8()); }

    // The entry button "出席🐱🐦" pressed at `time` (hh:mm:ss): the entry's line once saved, else empty.
    QString entry(const QString& time) { return saved(QStringLiteral("entry ") + time); }
    // `line` typed at the end of the log in its editor, at `time`, as a note of the user's own.
    bool type(const QString& time, const QString& line)
    {
        return !saved(QStringLiteral("type ") + time + u' ' + line).isEmpty();
    }
    // `added` typed at the end of the first line of the log that is `line`, in its editor, at `time`.
    bool edit(const QString& time, const QString& line, const QString& added)
    {
        return !saved(QStringLiteral("edit ") + time + u' ' + line + u'\t' + added).isEmpty();
    }
    // The folder read now and this computer's changes written: the log as the store holds it.
    QString log()
    {
        send(QStringLiteral("read"));
        const QString said = answer();
        return said.startsWith(QStringLiteral("log "))
                   ? QString::fromUtf8(QByteArray::fromBase64(said.mid(4).toLatin1()))
                   : QStringLiteral("(no answer)");
    }
    // kill -9.
    void kill()
    {
        m_process->kill();
        m_process->waitForFinished();
        m_process.reset();
    }

private:
    QString saved(const QString& command)
    {
        send(command);
        const QString said = answer();
        return said.startsWith(QStringLiteral("saved ")) ? said.mid(6) : QString();
    }

    QString m_childPath;
    QString m_root;
    QString m_name;
    QString m_synced;
    std::unique_ptr<QProcess> m_process;
};
