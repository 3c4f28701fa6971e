#include "app/singleinstance.h"

#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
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

namespace {
sockaddr_un socketAddress(const QString& path, bool* fits)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    *fits = name.size() < qsizetype(sizeof address.sun_path);
    if (*fits)
        std::memcpy(address.sun_path, name.constData(), name.size());
    return address;
}
} // namespace

bool SingleInstance::notifyRunning(const QByteArray& activationToken) const
{
    bool fits = false;
    const sockaddr_un address = socketAddress(m_socketName, &fits);
    if (!fits)
        return false;
    const QByteArray line = requestLine(activationToken);
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        // A running program whose queue of connections is full is waited for no longer than this,
        // in the connection and in the write.
        const timeval limit{0, 500 * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            const bool sent = ::send(fd, line.constData(), line.size(), MSG_NOSIGNAL) == line.size();
            ::close(fd);
            return sent;
        }
        ::close(fd);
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
    if (m_listener >= 0 || !m_lock || !m_lock->isLocked())
        return;
    bool fits = false;
    const sockaddr_un address = socketAddress(m_socketName, &fits);
    if (!fits)
        return;
    // The lock is ours: a socket there is an earlier run's, left by a crash.
    ::unlink(address.sun_path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    // Only the user reaches it: the folder is theirs alone (0700), and the socket too.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(address.sun_path, 0600) != 0 || ::listen(fd, MaxOpenConnections) != 0) {
        ::close(fd);
        return;
    }
    m_listener = fd;
    auto* incoming = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, [this] {
        for (;;) {
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (connection >= 0)
                serve(connection);
            else if (errno != EINTR)
                break;
        }
    });
}

SingleInstance::~SingleInstance()
{
    // Those disabled are connections already closed, waiting to be deleted.
    for (QSocketNotifier* notifier : findChildren<QSocketNotifier*>(Qt::FindDirectChildrenOnly)) {
        if (notifier->isEnabled())
            ::close(int(notifier->socket()));
    }
    if (m_listener >= 0)
        ::unlink(QFile::encodeName(m_socketName).constData());
}

// Reads one line from a connection, without ever blocking the event loop: a request is answered
// at its newline (or when the client closes after it), and a connection that sends too much, or
// too little for too long, or fails, is dropped unanswered.
void SingleInstance::serve(int connection)
{
    if (m_openConnections >= MaxOpenConnections) {
        ::close(connection);
        return;
    }
    ++m_openConnections;
    auto* notifier = new QSocketNotifier(connection, QSocketNotifier::Read, this);
    auto received = std::make_shared<QByteArray>();
    // Closes the connection once, and asks for the window when it held a request.
    const auto end = [this, notifier, connection](const std::optional<QString>& token) {
        if (!notifier->isEnabled())
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        ::close(connection);
        --m_openConnections;
        if (token)
            Q_EMIT activationRequested(*token);
    };
    const auto take = [connection, received, end] {
        bool atEnd = false;
        while (!received->contains('\n') && received->size() < MaxRequestBytes) {
            char buffer[MaxRequestBytes];
            const ssize_t got = ::read(connection, buffer, size_t(MaxRequestBytes - received->size()));
            if (got > 0) {
                received->append(buffer, got);
            } else if (got == 0) {
                atEnd = true; // the client has closed, so what came is all there is
                break;
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            } else if (errno != EINTR) {
                end(std::nullopt);
                return;
            }
        }
        const qsizetype newline = received->indexOf('\n');
        if (newline < 0 && !atEnd && received->size() < MaxRequestBytes)
            return; // the rest of the line is still to come
        const QByteArrayView line =
            newline < 0 ? QByteArrayView(*received) : QByteArrayView(*received).first(newline);
        end(line.size() < MaxRequestBytes ? parseRequest(line) : std::nullopt);
    };
    auto* idle = new QTimer(notifier);
    idle->setSingleShot(true);
    connect(idle, &QTimer::timeout, notifier, [end] { end(std::nullopt); });
    idle->start(IdleConnectionMs);
    connect(notifier, &QSocketNotifier::activated, this, take);
    // What came with the connection itself.
    take();
}
