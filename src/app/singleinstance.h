#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

// Only one Ostrelin runs per user, so that two processes never write the same store.
// The first holds a lock and listens; a later one asks it to come to the front and exits.
//
// The request is one line: "activate", then, after a space, the later launch's activation token
// when it has one (XDG_ACTIVATION_TOKEN, which a Wayland compositor hands the program it
// launches: with it the running one may take the focus from another program). A running program
// of an earlier release reads any line that starts with "activate" as a bare request, and a bare
// "activate" from an earlier release is a request without a token.
//
// The socket is a plain Unix socket rather than Qt Network's QLocalServer: Qt Network links
// Kerberos and libproxy, which cost every start about 2.5 ms of loading for one socket.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // A request line, newline included, is never longer: a token of Wayland's compositors is a few
    // dozen characters, and anything longer is not a request of ours.
    static constexpr qsizetype MaxRequestBytes = 1024;

    // `runtimeDir` holds the lock and the socket: private to the user.
    explicit SingleInstance(const QString& runtimeDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Whether claim() listens for later launches at once, or leaves it to listen(): a later
    // launch that finds the lock taken tries to reach the running one for a few seconds, so the
    // program's start may come first.
    enum class Listening { Now, Later };

    // True when this process is the one that runs; false when another already does (which has
    // then been asked to raise its window, with `activationToken` when it is not empty).
    bool claim(const QByteArray& activationToken = {}, Listening listening = Listening::Now);
    // Listens for later launches, once this process has claimed the lock.
    void listen();

    // The line that asks the running program to come to the front.
    static QByteArray requestLine(const QByteArray& activationToken);
    // The token a request line carries (empty for none, or for one that is not a token: a token
    // is printable ASCII without spaces); nothing when the line is no request at all.
    static std::optional<QString> parseRequest(QByteArrayView line);

Q_SIGNALS:
    // `activationToken` is empty when the later launch had none.
    void activationRequested(const QString& activationToken);

private:
    bool notifyRunning(const QByteArray& activationToken) const;
    void serve(int connection);

    QString m_lockPath;
    QString m_socketName;
    std::unique_ptr<QLockFile> m_lock;
    // The listening socket, -1 before listen(), and the connections being read.
    int m_listener = -1;
    int m_openConnections = 0;
};
