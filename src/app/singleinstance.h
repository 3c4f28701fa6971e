#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;

// Only one Ostrelin runs per user, so that two processes never write the same store.
// The first holds a lock and listens; a later one asks it to come to the front and exits.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    // `runtimeDir` holds the lock and the socket: private to the user.
    explicit SingleInstance(const QString& runtimeDir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when this process is the one that runs; false when another already does
    // (which has then been asked to raise its window).
    bool claim();

Q_SIGNALS:
    void activationRequested();

private:
    bool notifyRunning() const;

    QString m_lockPath;
    QString m_socketName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer* m_server = nullptr;
};
