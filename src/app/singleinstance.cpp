/*
 * Decides by a lock file which process runs, and passes later starts on to it over a local socket.
 * claim() takes the lock and then listens; if the lock is held, notifyRunning() sends "activate"
 * instead, which the holder turns into activationRequested(). m_lock keeps the lock held for as
 * long as this object lives.
 */
#include "app/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

SingleInstance::SingleInstance(const QString& runtimeDir, QObject* parent)
    : QObject(parent)
    , m_lockPath(runtimeDir + u"/ostrelin.lock"_s)
    , m_socketName(runtimeDir + u"/ostrelin.socket"_s)
{
    QDir().mkpath(runtimeDir);
    ::chmod(QFile::encodeName(runtimeDir).constData(), 0700);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::notifyRunning() const
{
    // Without a listener, the 20 pauses of 100 ms alone take about 2 seconds before this gives up.
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        if (socket.waitForConnected(500)) {
            socket.write("activate\n");
            socket.waitForBytesWritten(500);
            socket.disconnectFromServer();
            return true;
        }
        // The running one may still be starting its server.
        usleep(100 * 1000);
    }
    return false;
}

bool SingleInstance::claim()
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock left by a process that died is taken over by QLockFile.
    m_lock->setStaleLockTime(0);
    // Zero above turns off expiry by age, so a holder that runs for days keeps its lock.
    if (!m_lock->tryLock(100)) {
        notifyRunning();
        return false;
    }
    // Only the lock's holder gets here, so a socket file still present is a leftover that would
    // make listen() fail.
    QLocalServer::removeServer(m_socketName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(m_socketName)) {
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection()) {
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                    if (socket->readAll().startsWith("activate"))
                        Q_EMIT activationRequested();
                    socket->deleteLater();
                });
            }
        });
    }
    return true;
}
