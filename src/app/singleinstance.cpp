#include "app/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {
constexpr QByteArrayView RequestWord = "activate";
// A connection that has not said a whole line by then is dropped: a later launch says it at once,
// so only a stuck or hostile client waits that long, and it holds nothing but its own socket.
constexpr int IdleConnectionMs = 10000;
// Connections served at once; more are closed as they come, so no client can pile up sockets.
constexpr int MaxOpenConnections = 16;
} // namespace

SingleInstance::SingleInstance(const QString& runtimeDir, QObject* parent)
    : QObject(parent)
    , m_lockPath(runtimeDir + u"/ostrelin.lock"_s)
    , m_socketName(runtimeDir + u"/ostrelin.socket"_s)
{
    QDir().mkpath(runtimeDir);
    ::chmod(QFile::encodeName(runtimeDir).constData(), 0700);
}

SingleInstance::~SingleInstance() = default;

QByteArray SingleInstance::requestLine(const QByteArray& activationToken)
{
    const QByteArray bare = RequestWord.toByteArray();
    const QByteArray withToken = bare + ' ' + activationToken;
    // A token that could not be read back is left out rather than sent garbled.
    if (!activationToken.isEmpty() && parseRequest(withToken) == QString::fromLatin1(activationToken))
        return withToken + '\n';
    return bare + '\n';
}

std::optional<QString> SingleInstance::parseRequest(QByteArrayView line)
{
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    if (!line.startsWith(RequestWord))
        return std::nullopt;
    QByteArrayView rest = line.sliced(RequestWord.size());
    if (rest.isEmpty())
        return QString();
    if (rest.front() != ' ')
        return std::nullopt; // "activated", "activatex": not our word
    rest = rest.sliced(1);
    const bool isToken =
        !rest.isEmpty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c > ' ' && c < 0x7f; });
    return isToken ? QString::fromLatin1(rest) : QString();
}

bool SingleInstance::notifyRunning(const QByteArray& activationToken) const
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(m_socketName);
        if (socket.waitForConnected(500)) {
            socket.write(requestLine(activationToken));
            socket.waitForBytesWritten(500);
            socket.disconnectFromServer();
            return true;
        }
        // The running one may still be starting its server.
        usleep(100 * 1000);
    }
    return false;
}

bool SingleInstance::claim(const QByteArray& activationToken, Listening listening)
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // A lock left by a process that died is taken over by QLockFile.
    m_lock->setStaleLockTime(0);
    if (!m_lock->tryLock(100)) {
        notifyRunning(activationToken);
        return false;
    }
    if (listening == Listening::Now)
        listen();
    return true;
}

void SingleInstance::listen()
{
    if (m_server || !m_lock || !m_lock->isLocked())
        return;
    QLocalServer::removeServer(m_socketName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server->listen(m_socketName)) {
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
    }
}

// Reads one line from a connection, without ever blocking the event loop: a request is answered
// at its newline (or when the client closes after it), and a connection that sends too much, or
// too little for too long, or fails, is dropped unanswered.
void SingleInstance::serve(QLocalSocket* socket)
{
    socket->setParent(this);
    if (findChildren<QLocalSocket*>(Qt::FindDirectChildrenOnly).size() > MaxOpenConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    socket->setReadBufferSize(MaxRequestBytes);
    struct Pending
    {
        QByteArray received;
        bool done = false;
    };
    auto pending = std::make_shared<Pending>();
    const auto drop = [socket, pending] {
        if (pending->done)
            return;
        pending->done = true;
        socket->abort();
        socket->deleteLater();
    };
    // `atEnd`: the client has closed, so what came is all there is.
    const auto take = [this, socket, pending](bool atEnd) {
        if (pending->done)
            return;
        pending->received.append(socket->read(MaxRequestBytes - pending->received.size()));
        const qsizetype newline = pending->received.indexOf('\n');
        if (newline < 0 && !atEnd && pending->received.size() < MaxRequestBytes)
            return; // the rest of the line is still to come
        pending->done = true;
        const QByteArrayView line = newline < 0 ? QByteArrayView(pending->received)
                                                : QByteArrayView(pending->received).first(newline);
        const std::optional<QString> token =
            line.size() < MaxRequestBytes ? parseRequest(line) : std::optional<QString>();
        socket->disconnectFromServer();
        socket->deleteLater();
        if (token)
            Q_EMIT activationRequested(*token);
    };
    auto* idle = new QTimer(socket);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, socket, drop);
    idle->start(IdleConnectionMs);
    connect(socket, &QLocalSocket::readyRead, this, [take] { take(false); });
    connect(socket, &QLocalSocket::disconnected, this, [take] { take(true); });
    connect(socket, &QLocalSocket::errorOccurred, this, [take, drop](QLocalSocket::LocalSocketError error) {
        if (error == QLocalSocket::PeerClosedError)
            take(true);
        else
            drop();
    });
    // What came with the connection itself.
    take(socket->state() != QLocalSocket::ConnectedState);
}
