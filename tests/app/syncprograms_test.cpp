// Two Ostrelin programs (test_app_syncchild: the program on fixed seams, each with a HOME and XDG
// folders of its own, offscreen) sharing one plain folder. Both write entries; one is killed with
// kill -9, once after its entries were announced saved and once in the middle of writing one, and
// started again. After both have read everything, their stores hold the same log, with every
// entry announced saved exactly once.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {

class Program
{
public:
    Program(const QString& root, const QString& name, const QString& shared)
        : m_root(root)
        , m_name(name)
        , m_shared(shared)
    {
        for (const char* sub : {"home", "data", "config", "cache", "runtime", "rescue"})
            QDir().mkpath(m_root + u'/' + QLatin1String(sub));
        QFile::setPermissions(m_root + u"/runtime"_s,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    ~Program()
    {
        if (m_process) {
            m_process->kill();
            m_process->waitForFinished();
        }
    }
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HOME"_s, m_root + u"/home"_s);
        env.insert(u"XDG_DATA_HOME"_s, m_root + u"/data"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, m_root + u"/config"_s);
        env.insert(u"XDG_CACHE_HOME"_s, m_root + u"/cache"_s);
        env.insert(u"XDG_RUNTIME_DIR"_s, m_root + u"/runtime"_s);
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        env.insert(u"LC_ALL"_s, u"C.UTF-8"_s);
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(SYNCCHILD_PATH),
                         {m_root + u"/data/ostrelin"_s, m_root + u"/rescue"_s, m_shared, m_name});
        return m_process->waitForStarted() && answer() == u"ready"_s;
    }
    // The next line the program says; empty when it ended first.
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
    QString entry(const QString& time)
    {
        send(u"entry "_s + time);
        const QString said = answer();
        return said.startsWith(u"saved "_s) ? said.mid(6) : QString();
    }
    QString log()
    {
        send(u"read"_s);
        const QString said = answer();
        return said.startsWith(u"log "_s) ? QString::fromUtf8(QByteArray::fromBase64(said.mid(4).toLatin1()))
                                          : u"(no answer)"_s;
    }
    void kill()
    {
        m_process->kill(); // SIGKILL
        m_process->waitForFinished();
        m_process.reset();
    }

private:
    QString m_root;
    QString m_name;
    QString m_shared;
    std::unique_ptr<QProcess> m_process;
};

} // namespace

class SyncProgramsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twoProgramsOneKilled()
    {
        QTemporaryDir work;
        const QString shared = work.filePath(u"shared"_s);
        QVERIFY(QDir().mkpath(shared));
        Program desk(work.filePath(u"desk"_s), u"机のPC"_s, shared);
        Program laptop(work.filePath(u"laptop"_s), u"ノートPC"_s, shared);
        QVERIFY(desk.start());
        QVERIFY(laptop.start());

        QStringList saved;
        const auto write = [&](Program& program, const QString& time) {
            const QString line = program.entry(time);
            QVERIFY2(!line.isEmpty(), qPrintable(time));
            saved << line;
        };
        for (int i = 0; i < 3; ++i) {
            write(desk, u"10:0%1:00"_s.arg(i));
            write(laptop, u"10:0%1:30"_s.arg(i));
        }
        // Killed after its entries were announced saved, and started again.
        desk.kill();
        QVERIFY(desk.start());
        write(desk, u"10:05:00"_s);
        write(laptop, u"10:05:30"_s);
        // Killed while an entry is on its way to the store and the journal.
        laptop.send(u"entry 10:06:30"_s);
        laptop.kill();
        QVERIFY(laptop.start());
        write(laptop, u"10:07:30"_s);
        write(desk, u"10:08:00"_s);

        // Both read until each has read what the other wrote last.
        QString deskLog, laptopLog;
        for (int round = 0; round < 4; ++round) {
            deskLog = desk.log();
            laptopLog = laptop.log();
        }
        if (deskLog != laptopLog)
            qWarning().noquote() << "desk:\n" << deskLog << "laptop:\n" << laptopLog;
        QCOMPARE(deskLog, laptopLog);
        for (const QString& line : std::as_const(saved)) {
            QVERIFY2(deskLog.count(line) == 1, qPrintable(line + u"\n"_s + deskLog));
        }
        // The entry under way when the laptop was killed is there once or not at all.
        QVERIFY(deskLog.count(u"10時06分30秒"_s) <= 1);
    }
};

QTEST_GUILESS_MAIN(SyncProgramsTest)
#include "syncprograms_test.moc"
