#pragma once

// Two computers that share one folder through Syncthing, on one machine: two real instances of
// Debian's `syncthing`, each with a private home (its HOME, keys, configuration and index), that
// know each other by device id at a fixed loopback address and share one folder, a path of the
// test's own on each side. Nothing leaves the machine: discovery, relays, NAT traversal, upgrades,
// usage and crash reports and the browser are off; the REST API listens on loopback with a key.
// Stopping one instance is its computer going offline; starting it again brings it back with
// everything it knew.
//
// Whether the two agree is asked of Syncthing itself (waitUntilInSync), never assumed after a
// pause: a test writes on either side, then waits until both report the folder idle and complete.

#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QJsonObject;

class SyncthingPair
{
public:
    enum Side { A = 0, B = 1 };

    // `workDir` holds both instances' homes and logs (a temporary folder the test owns);
    // `folderA` and `folderB` are the shared folder on each computer, made when missing.
    SyncthingPair(const QString& workDir, const QString& folderA, const QString& folderB);
    // Stops whatever still runs.
    ~SyncthingPair();
    SyncthingPair(const SyncthingPair&) = delete;
    SyncthingPair& operator=(const SyncthingPair&) = delete;

    // Makes both homes (keys, device ids, a configuration that introduces each to the other) and
    // starts both instances. False, with error() saying why, when any step fails.
    bool start();

    // Starts one instance (again) and waits until its REST API answers.
    bool start(Side side);
    // Stops one instance and waits until it has ended: its computer is offline.
    bool stop(Side side);
    bool isRunning(Side side) const;

    // Scans the folder on both instances now (what was written is known to Syncthing, not left to
    // its watcher's delay), then waits until each sees the other connected, each reports the folder
    // "idle" with nothing to fetch, both agree on the folder's content, and each reports the other
    // device complete (100 %). Both must be running. `whileWaiting`, when given, is called after
    // every look, so a test can watch the files while they travel. False when `timeout` passes
    // first (a hang, not a measure), with error() holding both instances' last reports.
    bool waitUntilInSync(std::chrono::milliseconds timeout = std::chrono::minutes(3),
                         const std::function<void()>& whileWaiting = {});

    QString folder(Side side) const;
    QString deviceId(Side side) const;
    static QString folderId();
    // What went wrong last, with the end of each instance's log.
    QString error() const { return m_error; }
    // Everything the instance wrote to its log.
    QString log(Side side) const;

private:
    struct Instance
    {
        QString name;
        QString home;
        QString configDir;
        QString folder;
        QString logFile;
        QString deviceId;
        QString apiKey;
        quint16 listenPort = 0;
        quint16 guiPort = 0;
        std::unique_ptr<QProcess> process;
    };

    bool generate(Instance& instance);
    bool writeConfig(const Instance& self, const Instance& other, const QString& version);
    // One REST call; nothing when it did not answer 200 with JSON (an object) in time.
    std::optional<QJsonObject> rest(const Instance& instance, const QByteArray& verb, const QString& path,
                                    QString* failure = nullptr);
    // Every condition of waitUntilInSync for one instance; `why` says what is not yet so.
    bool reportsInSync(const Instance& self, const Instance& other, QString& why, QJsonObject& status);
    void fail(const QString& what);
    static QString tail(const QString& file, int lines);

    QString m_workDir;
    std::array<Instance, 2> m_instances;
    QNetworkAccessManager m_network;
    QString m_error;
};
