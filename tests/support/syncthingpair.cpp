/*
 * Runs two Syncthing processes on one machine that share a folder over loopback, and tells when
 * both hold the same content. Starting the pair generates an identity for each instance, picks the
 * ports, writes both configurations and only then launches the two, because each configuration
 * names the other's device id and port. Once an instance runs, it is questioned through its REST
 * API, and the wait for agreement compares the answers of both. Steps that fail leave one error
 * text, which carries the end of both logs.
 */
#include "support/syncthingpair.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>

#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Qt aborts a request when no bytes move for this long. A scan answers only when it is done, so it
// too has to end within this time.
constexpr auto restTimeout = std::chrono::seconds(30);
// How long an instance may take to answer on its REST API after it was started, and to end after
// it was told to stop: generous against a loaded machine, only ever a guard against a hang.
constexpr auto startTimeout = std::chrono::seconds(120);
constexpr auto stopTimeout = std::chrono::seconds(60);
// Between two looks at the instances' reports while waiting for them to agree.
constexpr auto pollPause = std::chrono::milliseconds(100);

// Waits in an event loop instead of sleeping, so that sockets, timers and process notices of this
// thread are still served. Other queued work of the thread can therefore run during a pause.
void pause(std::chrono::milliseconds span)
{
    QEventLoop loop;
    QTimer::singleShot(span, &loop, &QEventLoop::quit);
    loop.exec();
}

// Free loopback ports, all held until every one is chosen so that no two are the same. Another
// program could take one before Syncthing binds it; the instance's log then says so.
std::vector<quint16> freePorts(int count)
{
    // The servers close when this list goes out of scope at the return, which frees the ports for
    // Syncthing to bind.
    std::vector<std::unique_ptr<QTcpServer>> held;
    std::vector<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_unique<QTcpServer>();
        // Port 0 lets the system choose. One failure gives up the whole list, and the caller
        // notices by its size.
        if (!server->listen(QHostAddress::LocalHost, 0))
            return {};
        ports.push_back(server->serverPort());
        held.push_back(std::move(server));
    }
    return ports;
}

// Letters and digits only, so the key can go into the XML and into an HTTP header without
// escaping.
QString randomKey()
{
    static const QString letters = u"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"_s;
    QString key;
    for (int i = 0; i < 32; ++i)
        key += letters.at(QRandomGenerator::global()->bounded(int(letters.size())));
    return key;
}

// Makes a value fit to stand between double quotes in config.xml: a folder named a&b, put in as it
// is, would make the file malformed.
QString attribute(const QString& value)
{
    return value.toHtmlEscaped();
}

// The environment of an instance: its own HOME, no default folder, no upgrades, no restarts by a
// monitor process (the process the test started is Syncthing itself, so stopping it stops it), and
// no proxy between the two on loopback.
QProcessEnvironment environmentFor(const QString& home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home);
    env.insert(u"STNODEFAULTFOLDER"_s, u"1"_s);
    env.insert(u"STNOUPGRADE"_s, u"1"_s);
    env.insert(u"STNORESTART"_s, u"1"_s);
    for (const QString& proxy : {u"http_proxy"_s, u"https_proxy"_s, u"all_proxy"_s, u"HTTP_PROXY"_s,
                                 u"HTTPS_PROXY"_s, u"ALL_PROXY"_s})
        env.remove(proxy);
    // keys() returns a list of its own, so removing from the environment inside the loop does not
    // disturb the iteration.
    for (const QString& name : env.keys()) {
        if (name.startsWith(u"STGUI"_s))
            env.remove(name); // an address or key given to the whole suite is not this instance's
    }
    return env;
}

// Searches PATH at each call; empty when there is no such executable, which the start of the pair
// checks before anything else.
QString syncthingProgram()
{
    return QStandardPaths::findExecutable(u"syncthing"_s);
}

} // namespace

// Only works out names, paths and keys: no folder is made and no process run before start().
// Device ids and ports are not known until then.
SyncthingPair::SyncthingPair(const QString& workDir, const QString& folderA, const QString& folderB)
    : m_workDir(workDir)
{
    m_network.setProxy(QNetworkProxy::NoProxy);
    const QString folders[2] = {folderA, folderB};
    for (int i = 0; i < 2; ++i) {
        Instance& instance = m_instances[i];
        instance.name = i == A ? u"A"_s : u"B"_s;
        instance.home = workDir + u"/syncthing-"_s + instance.name.toLower();
        instance.configDir = instance.home + u"/config"_s;
        instance.logFile = instance.home + u"/syncthing.log"_s;
        // A relative folder is taken inside workDir, an absolute one stays where it is: with
        // workDir /tmp/t, "x/../b" becomes /tmp/t/b, while "/srv/b" is kept.
        instance.folder = QDir::cleanPath(QDir(workDir).absoluteFilePath(folders[i]));
        instance.apiKey = randomKey();
    }
}

// Ends both processes, so that none outlives the test; each may take up to stopTimeout before it
// is killed.
SyncthingPair::~SyncthingPair()
{
    for (int i = 0; i < 2; ++i)
        stop(Side(i));
}

// Syncthing matches a shared folder between devices by this id, not by its path, so both
// configurations and the REST questions must use the same one.
QString SyncthingPair::folderId()
{
    return u"ostrelin-journals"_s;
}

QString SyncthingPair::folder(Side side) const
{
    return m_instances[side].folder;
}

// Set by generate(), so there is nothing to return before the pair was started.
QString SyncthingPair::deviceId(Side side) const
{
    return m_instances[side].deviceId;
}

// The log is appended to at each start, so it covers earlier runs of this instance too. A log that
// cannot be opened reads as empty.
QString SyncthingPair::log(Side side) const
{
    QFile file(m_instances[side].logFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// A closing newline makes an empty last piece that counts as a line: a log of 100 ended lines
// splits into 101 pieces, and asking for 30 gives 29 lines of text and the empty one.
QString SyncthingPair::tail(const QString& path, int lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return u"(no log)"_s;
    QStringList all = QString::fromUtf8(file.readAll()).split(u'\n');
    if (all.size() > lines)
        all = all.mid(all.size() - lines);
    return all.join(u'\n');
}

// Replaces an earlier error instead of adding to it. Both logs are quoted, whichever instance
// failed, since the cause may show on the other side; they are read now, as they stand at the
// failure.
void SyncthingPair::fail(const QString& what)
{
    m_error = what;
    for (const Instance& instance : m_instances)
        m_error +=
            u"\n--- syncthing "_s + instance.name + u" (end of its log) ---\n"_s + tail(instance.logFile, 30);
}

// Lets Syncthing make its own keys and reads the device id back, because the id follows from the
// certificate and cannot be chosen. The keys stay in use; the configuration made here is later
// overwritten by writeConfig().
bool SyncthingPair::generate(Instance& instance)
{
    // This also makes the instance's home, the parent folder, which later serves as working
    // directory and holds the log.
    if (!QDir().mkpath(instance.configDir)) {
        fail(u"cannot make "_s + instance.configDir);
        return false;
    }
    QProcess generate;
    generate.setProcessEnvironment(environmentFor(instance.home));
    generate.setProcessChannelMode(QProcess::MergedChannels);
    generate.start(syncthingProgram(), {u"generate"_s, u"--home="_s + instance.configDir,
                                        u"--no-default-folder"_s, u"--skip-port-probing"_s});
    // waitForFinished() is also false when the program could not start or ran out of time, so the
    // exit status is looked at only for a process that ended. The kill matters for the one that
    // timed out.
    if (!generate.waitForFinished(int(std::chrono::milliseconds(startTimeout).count())) ||
        generate.exitStatus() != QProcess::NormalExit || generate.exitCode() != 0) {
        generate.kill();
        generate.waitForFinished();
        fail(u"syncthing generate failed for "_s + instance.name + u": "_s +
             QString::fromUtf8(generate.readAll()));
        return false;
    }
    // The generated configuration names this device first.
    QFile config(instance.configDir + u"/config.xml"_s);
    if (!config.open(QIODevice::ReadOnly)) {
        fail(u"syncthing generate wrote no config.xml for "_s + instance.name);
        return false;
    }
    const QString xml = QString::fromUtf8(config.readAll());
    // Only the first match counts, so this relies on the order of the generated file.
    const QRegularExpressionMatch id = QRegularExpression(u"<device id=\"([A-Z0-9-]+)\""_s).match(xml);
    if (!id.hasMatch()) {
        fail(u"no device id in the generated config.xml of "_s + instance.name);
        return false;
    }
    instance.deviceId = id.captured(1);
    return true;
}

// The whole configuration, written over the generated one (Syncthing fills in the defaults of
// every element left out). `version` is the generated file's, so that this Syncthing reads it as
// its own.
bool SyncthingPair::writeConfig(const Instance& self, const Instance& other, const QString& version)
{
    // Filled twice below: the folder's entry lists both devices that share it, the instance itself
    // included.
    const QString device = u"        <device id=\"%1\"></device>\n"_s;
    // Each arg() belongs to the joined literal right before it, so the placeholders start again at
    // %1 in each section. The folder's id and path go in with one call, so a "%1" within a path is
    // not replaced in turn. A percent sign with no digit after it stays as it is. Discovery and
    // relays are off, which is why the other device gets a fixed loopback address.
    const QString xml =
        u"<configuration version=\"%1\">\n"_s.arg(attribute(version)) +
        // Rescans every few seconds on top of the watcher (whose delay is the shortest there is):
        // sync engines that miss a change must still carry it soon. Disk space checks are off:
        // a nearly full temporary folder must not stop the folder.
        u"    <folder id=\"%1\" label=\"%1\" path=\"%2\" type=\"sendreceive\" rescanIntervalS=\"5\""
        u" fsWatcherEnabled=\"true\" fsWatcherDelayS=\"1\" ignorePerms=\"false\" autoNormalize=\"true\">\n"_s
            .arg(attribute(folderId()), attribute(self.folder)) +
        device.arg(self.deviceId) + device.arg(other.deviceId) +
        u"        <minDiskFree unit=\"%\">0</minDiskFree>\n"
        u"    </folder>\n"_s +
        u"    <device id=\"%1\" name=\"%2\" compression=\"metadata\">\n"
        u"        <address>dynamic</address>\n"
        u"    </device>\n"_s.arg(self.deviceId, self.name) +
        u"    <device id=\"%1\" name=\"%2\" compression=\"metadata\">\n"
        u"        <address>tcp://127.0.0.1:%3</address>\n"
        u"    </device>\n"_s.arg(other.deviceId, other.name)
            .arg(other.listenPort) +
        u"    <gui enabled=\"true\" tls=\"false\">\n"
        u"        <address>127.0.0.1:%1</address>\n"
        u"        <apikey>%2</apikey>\n"
        u"    </gui>\n"_s.arg(self.guiPort)
            .arg(self.apiKey) +
        u"    <options>\n"
        u"        <listenAddress>tcp://127.0.0.1:%1</listenAddress>\n"
        u"        <globalAnnounceEnabled>false</globalAnnounceEnabled>\n"
        u"        <localAnnounceEnabled>false</localAnnounceEnabled>\n"
        u"        <relaysEnabled>false</relaysEnabled>\n"
        u"        <natEnabled>false</natEnabled>\n"
        u"        <startBrowser>false</startBrowser>\n"
        u"        <urAccepted>-1</urAccepted>\n"
        u"        <autoUpgradeIntervalH>0</autoUpgradeIntervalH>\n"
        u"        <crashReportingEnabled>false</crashReportingEnabled>\n"
        u"        <announceLANAddresses>false</announceLANAddresses>\n"
        // A computer that comes back is dialled again within seconds, not the default minute.
        u"        <reconnectionIntervalS>2</reconnectionIntervalS>\n"
        u"        <minHomeDiskFree unit=\"%\">0</minHomeDiskFree>\n"
        u"        <setLowPriority>false</setLowPriority>\n"
        u"    </options>\n"
        u"</configuration>\n"_s.arg(self.listenPort);
    QFile config(self.configDir + u"/config.xml"_s);
    // Truncating drops what is left of the generated file. The count compared is of UTF-8 bytes,
    // which exceeds the number of characters when a path is not plain ASCII.
    if (!config.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        config.write(xml.toUtf8()) != xml.toUtf8().size()) {
        fail(u"cannot write the config.xml of "_s + self.name);
        return false;
    }
    return true;
}

// Sets the pair up and launches it. To bring one instance back later, start(Side) is enough: it
// reuses the identity, ports and configuration made here. If B fails to start, A keeps running
// until it is stopped or the pair is destroyed.
bool SyncthingPair::start()
{
    if (syncthingProgram().isEmpty()) {
        fail(u"syncthing is not installed (scripts/install-deps.sh installs Debian's package)"_s);
        return false;
    }
    for (Instance& instance : m_instances) {
        if (!generate(instance))
            return false;
        if (!QDir().mkpath(instance.folder)) {
            fail(u"cannot make the shared folder "_s + instance.folder);
            return false;
        }
    }
    QFile generated(m_instances[A].configDir + u"/config.xml"_s);
    // Used when the generated file cannot be read or names no version. A's file speaks for both,
    // as the same program generated them.
    QString version = u"36"_s;
    if (generated.open(QIODevice::ReadOnly)) {
        const QRegularExpressionMatch found = QRegularExpression(u"<configuration version=\"(\\d+)\""_s)
                                                  .match(QString::fromUtf8(generated.readAll()));
        if (found.hasMatch())
            version = found.captured(1);
    }
    const std::vector<quint16> ports = freePorts(4);
    if (ports.size() != 4) {
        fail(u"no free loopback ports"_s);
        return false;
    }
    // A gets ports 0 and 1 of the list, B gets 2 and 3: first the one for sync, then the one for
    // the REST API.
    for (int i = 0; i < 2; ++i) {
        m_instances[i].listenPort = ports[2 * i];
        m_instances[i].guiPort = ports[2 * i + 1];
    }
    // Each file is written from its own side and needs the other's device id and sync port, so
    // both loops above must be done.
    if (!writeConfig(m_instances[A], m_instances[B], version) ||
        !writeConfig(m_instances[B], m_instances[A], version))
        return false;
    return start(A) && start(B);
}

// False before the first start and after the process ended by itself; a process still being
// launched counts as running.
bool SyncthingPair::isRunning(Side side) const
{
    const auto& process = m_instances[side].process;
    return process && process->state() != QProcess::NotRunning;
}

// Returns true only once the REST API answers, so that a caller can question the instance at once.
// One that is already running is not asked again.
bool SyncthingPair::start(Side side)
{
    Instance& instance = m_instances[side];
    if (isRunning(side))
        return true;
    instance.process = std::make_unique<QProcess>();
    QProcess& process = *instance.process;
    process.setProcessEnvironment(environmentFor(instance.home));
    process.setWorkingDirectory(instance.home);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // Appending keeps the log of earlier runs across a restart. With the channels merged, error
    // output lands in the same file.
    process.setStandardOutputFile(instance.logFile, QIODevice::Append);
    process.start(syncthingProgram(), {u"serve"_s, u"--home="_s + instance.configDir, u"--no-browser"_s,
                                       u"--no-restart"_s, u"--no-upgrade"_s});
    if (!process.waitForStarted()) {
        fail(u"syncthing "_s + instance.name + u" did not start: "_s + process.errorString());
        return false;
    }
    const QDeadlineTimer deadline(startTimeout);
    QString why;
    while (!deadline.hasExpired()) {
        // A process that ended will not answer any more: this reports its exit code at once
        // instead of waiting out the deadline.
        if (process.state() == QProcess::NotRunning) {
            fail(u"syncthing "_s + instance.name +
                 u" ended at start (exit code %1)"_s.arg(process.exitCode()));
            return false;
        }
        // A refused connection is normal while the instance is still opening its port, so a
        // failure here only means another round; the last reason is kept for the final message.
        const std::optional<QJsonObject> ping = rest(instance, "GET", u"/rest/system/ping"_s, &why);
        if (ping && ping->value(u"ping"_s).toString() == u"pong"_s)
            return true;
        pause(pollPause);
    }
    fail(u"syncthing "_s + instance.name + u" did not answer on its REST API: "_s + why);
    return false;
}

// Whatever it returns, the process has ended: false means that it had to be killed. Stopping an
// instance that does not run succeeds.
bool SyncthingPair::stop(Side side)
{
    Instance& instance = m_instances[side];
    if (!isRunning(side))
        return true;
    // SIGTERM: Syncthing closes its index database and connections and ends, as at a shutdown.
    instance.process->terminate();
    if (!instance.process->waitForFinished(int(std::chrono::milliseconds(stopTimeout).count()))) {
        instance.process->kill();
        instance.process->waitForFinished();
        fail(u"syncthing "_s + instance.name + u" did not end on SIGTERM"_s);
        return false;
    }
    return true;
}

// Sends one request and waits for its answer in a nested event loop, so other events of this
// thread may run meanwhile. Nothing is returned for a network error, a status other than 200 or a
// body that is no JSON object; `failure` may be null and is written only in those cases.
std::optional<QJsonObject> SyncthingPair::rest(const Instance& instance, const QByteArray& verb,
                                               const QString& path, QString* failure)
{
    QNetworkRequest request(QUrl(u"http://127.0.0.1:%1%2"_s.arg(instance.guiPort).arg(path)));
    request.setRawHeader("X-API-Key", instance.apiKey.toUtf8());
    request.setTransferTimeout(int(std::chrono::milliseconds(restTimeout).count()));
    QNetworkReply* reply = m_network.sendCustomRequest(request, verb);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A reply that is already finished would not emit the signal again, and the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec();
    const QByteArray body = reply->readAll();
    // Becomes 0 when no HTTP answer came at all, which the check below treats as a failure too.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString error = reply->errorString();
    const bool failed = reply->error() != QNetworkReply::NoError;
    reply->deleteLater();
    if (failed || status != 200) {
        if (failure)
            *failure = u"%1 %2: %3 %4"_s.arg(QString::fromLatin1(verb), path, error, QString::fromUtf8(body));
        return std::nullopt;
    }
    if (body.trimmed().isEmpty())
        return QJsonObject(); // a POST that answers nothing
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        if (failure)
            *failure = path + u" answered no JSON object: "_s + QString::fromUtf8(body);
        return std::nullopt;
    }
    return document.object();
}

// One instance's view: it is connected to the other, its own folder is idle with nothing to fetch,
// and it believes the other complete. `why` gets the first condition not met; `status` is filled
// as soon as the folder's report arrives, for the caller to compare.
bool SyncthingPair::reportsInSync(const Instance& self, const Instance& other, QString& why,
                                  QJsonObject& status)
{
    const QString folder = QString::fromUtf8(QUrl::toPercentEncoding(folderId()));
    const QString prefix = u"syncthing "_s + self.name + u": "_s;
    const std::optional<QJsonObject> connections = rest(self, "GET", u"/rest/system/connections"_s, &why);
    if (!connections)
        return false;
    // A missing key reads as an empty object and then as false, so a device the report does not
    // list counts as not connected.
    if (!connections->value(u"connections"_s)
             .toObject()
             .value(other.deviceId)
             .toObject()
             .value(u"connected"_s)
             .toBool()) {
        why = prefix + u"not connected to "_s + other.name;
        return false;
    }
    const std::optional<QJsonObject> folderStatus =
        rest(self, "GET", u"/rest/db/status?folder="_s + folder, &why);
    if (!folderStatus)
        return false;
    status = *folderStatus;
    const QString state = status.value(u"state"_s).toString();
    // Zero is the answer hoped for, so a missing field must not read as zero: -1 keeps the folder
    // out of sync.
    const qint64 needItems = status.value(u"needTotalItems"_s).toInteger(-1);
    const qint64 needBytes = status.value(u"needBytes"_s).toInteger(-1);
    if (state != u"idle"_s || needItems != 0 || needBytes != 0) {
        why = prefix + u"folder %1, needs %2 items, %3 bytes, %4 pull errors"_s.arg(state)
                           .arg(needItems)
                           .arg(needBytes)
                           .arg(status.value(u"pullErrors"_s).toInteger());
        return false;
    }
    const std::optional<QJsonObject> completion =
        rest(self, "GET", u"/rest/db/completion?folder="_s + folder + u"&device="_s + other.deviceId, &why);
    if (!completion)
        return false;
    const double percent = completion->value(u"completion"_s).toDouble(-1);
    // The counts are checked beside the percentage because a deletion or an empty file has no
    // bytes to fetch and must still hold the result back.
    if (percent < 100 || completion->value(u"needItems"_s).toInteger(-1) != 0 ||
        completion->value(u"needDeletes"_s).toInteger(-1) != 0 ||
        completion->value(u"needBytes"_s).toInteger(-1) != 0) {
        why = prefix + u"%1 is %2 % complete"_s.arg(other.name).arg(percent);
        return false;
    }
    return true;
}

// Scans both folders, then polls until the two views agree. The timeout starts after the scans,
// and at least one look is taken even with a timeout of zero. `whileWaiting` runs after each round
// without agreement, the last one included.
bool SyncthingPair::waitUntilInSync(std::chrono::milliseconds timeout,
                                    const std::function<void()>& whileWaiting)
{
    for (int i = 0; i < 2; ++i) {
        if (!isRunning(Side(i))) {
            fail(u"syncthing "_s + m_instances[i].name + u" is not running"_s);
            return false;
        }
    }
    // A file just written may not be known to its own instance yet: until it is scanned, both
    // would report a folder in sync without it. The scan returns once it is done.
    const QString folder = QString::fromUtf8(QUrl::toPercentEncoding(folderId()));
    QString why;
    // Both are scanned, since the new file may lie in either folder.
    for (const Instance& instance : m_instances) {
        if (!rest(instance, "POST", u"/rest/db/scan?folder="_s + folder, &why)) {
            fail(u"syncthing "_s + instance.name + u" did not scan: "_s + why);
            return false;
        }
    }
    // Each instance's own report is not enough: one that has not yet heard of the other's new
    // file reports itself idle with nothing to fetch. The instance that has the file reports the
    // other incomplete until the other has fetched it, so both sides' views are asked.
    const QDeadlineTimer deadline(timeout);
    for (;;) {
        QJsonObject statusA, statusB;
        // B is asked only when A's view is in order, so `why` names the first obstacle found.
        const bool agreed = reportsInSync(m_instances[A], m_instances[B], why, statusA) &&
                            reportsInSync(m_instances[B], m_instances[A], why, statusB);
        if (agreed) {
            // Both can look complete while one has not heard of a change: if A counts 1500 bytes
            // in the whole folder and B still 1000, the totals differ and another round follows.
            const auto same = [&](const QString& key) { return statusA.value(key) == statusB.value(key); };
            if (same(u"globalBytes"_s) && same(u"globalTotalItems"_s) && same(u"globalDeleted"_s))
                return true;
            // Only the bytes are printed, so two equal numbers here mean that the items or the
            // deletions differ.
            why = u"the two see different folders: %1 and %2 bytes"_s
                      .arg(statusA.value(u"globalBytes"_s).toInteger())
                      .arg(statusB.value(u"globalBytes"_s).toInteger());
        }
        if (whileWaiting)
            whileWaiting();
        if (deadline.hasExpired()) {
            // Whole seconds, rounded down: a timeout of 1500 ms is reported as 1 s.
            fail(u"not in sync after %1 s: "_s.arg(timeout.count() / 1000) + why);
            return false;
        }
        pause(pollPause);
    }
}
