// The store under hard kills: a writer killed at each step of its way to the disk, inside a huge
// batch too, and a power loss that leaves the part of the log after the last commit half-written.
// Every time the file must open as a store and hold exactly the state of the last batch that
// reached the log whole, never older than what was saved.
//
// The writer (storecrashchild.cpp) announces each step the store takes, down to every write and
// sync of SQLite's files, and stops where the test asks: the kill lands at a point it announced.
#include "base/storedatabase.h"
#include "crashscript.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cmath>
#include <optional>

using namespace Qt::Literals::StringLiterals;

namespace {

struct Disk
{
    StoreDatabase::OpenStatus status = StoreDatabase::OpenStatus::Failed;
    StoredValues values;
    qint64 steps = 0;
};

// What the next run of the program finds.
Disk readStore(const QString& path)
{
    StoreDatabase db;
    StoreDatabase::OpenResult opened = db.open(path);
    Disk disk{opened.status, std::move(opened.values), 0};
    disk.steps = disk.values.integers.value(CrashScript::StepsDone.name.toString(), 0);
    return disk;
}

QString joined(const QList<StoredChunk>& chunks)
{
    QString out;
    for (const StoredChunk& c : chunks)
        out += c.body;
    return out;
}

// Empty when the disk holds exactly what the model holds, else where they part.
QString difference(const Disk& disk, const CrashScript::Model& model)
{
    for (const TextKey& key : Keys::diaryTexts) {
        const QString name = key.name.toString();
        if (disk.values.texts.contains(name) != model.holds(key))
            return name + u": stored on one side only"_s;
        const QString onDisk = joined(disk.values.texts.value(name));
        const QString expected = model.text(key);
        if (onDisk != expected) {
            qsizetype at = 0;
            while (at < onDisk.size() && at < expected.size() && onDisk[at] == expected[at])
                ++at;
            return u"%1: differs at %2 (lengths %3 and %4)"_s.arg(name)
                .arg(at)
                .arg(onDisk.size())
                .arg(expected.size());
        }
    }
    for (const IntKey& key : {Keys::Toggle4, Keys::Toggle5}) {
        const qint64 expected = model.integer(key);
        if (disk.values.integers.value(key.name.toString(), 0) != expected)
            return key.name.toString() + u": differs"_s;
    }
    return {};
}

// Where the writer is to stop: the nth event of `kind` in `phase` of its `batch`th batch (see
// storecrashchild.cpp). With a `share`, nth is that part of how many such events the same phase
// had when it last ran whole: a point in the middle of a long run of writes.
struct Stop
{
    const char* phase;
    int batch;
    const char* kind;
    int nth;
    double share = 0;
};

// How many events of each kind each phase had, as the writers reported them.
using Counts = QHash<QByteArray, int>;

QByteArray countKey(const char* phase, int batch, const char* kind)
{
    return QByteArray(phase) + ' ' + QByteArray::number(batch) + ' ' + kind;
}

// The writer child, stopped where the test says.
class Child
{
public:
    Child(const QString& dir, const char* mode, const Stop& stop, int nth, Counts& counts)
        : m_counts(counts)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start(QStringLiteral(STORECRASHCHILD_PATH),
                        {dir, QString::fromLatin1(mode), QString::fromLatin1(stop.phase),
                         QString::number(stop.batch), QString::fromLatin1(stop.kind), QString::number(nth)});
    }
    ~Child()
    {
        if (m_process.state() != QProcess::NotRunning)
            kill();
    }

    // Waits for the announcement that it stopped; false when it ended without (a stop it missed).
    // The timeout only guards against a hang.
    bool reachedStop()
    {
        const bool ended = QTest::qWaitFor(
            [this] { return m_stopped || m_process.state() == QProcess::NotRunning; }, 300000);
        readLines();
        return ended && m_stopped;
    }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
        readLines();
    }

    // What it found on disk at its start; -1 when it was killed before.
    qint64 resumed() const { return m_resumed; }
    // The steps of the last batch that it saw whole in the log, else those it resumed from: what a
    // kill leaves, since the files keep every write that returned.
    qint64 inLog() const { return m_inLog; }
    // Steps it announced saved.
    qint64 promised() const { return m_promised; }
    QString transcript() const
    {
        return QString::fromLatin1(m_lines.mid(std::max<qsizetype>(0, m_lines.size() - 12)).join('\n'));
    }

private:
    void readLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine().trimmed();
            m_lines.append(line);
            const QList<QByteArray> words = line.split(' ');
            const QByteArray& what = words.first();
            if (what == "stopped")
                m_stopped = true;
            else if (what == "resumed" && words.size() == 2)
                m_resumed = m_inLog = words[1].toLongLong();
            else if (what == "in-log" && words.size() == 2)
                m_inLog = words[1].toLongLong();
            else if (what == "saved" && words.size() == 2)
                m_promised = words[1].toLongLong();
            else if (what == "counts" && words.size() > 3)
                for (const QByteArray& count : words.mid(3)) {
                    const qsizetype eq = count.indexOf('=');
                    m_counts.insert(
                        countKey(words[1].constData(), words[2].toInt(), count.left(eq).constData()),
                        count.mid(eq + 1).toInt());
                }
        }
    }

    QProcess m_process;
    Counts& m_counts;
    QList<QByteArray> m_lines;
    bool m_stopped = false;
    qint64 m_resumed = -1;
    qint64 m_inLog = 0;
    qint64 m_promised = 0;
};

// The nth a stop names; nothing when it names a share of a phase not seen whole yet.
std::optional<int> nthOf(const Stop& stop, const Counts& counts)
{
    if (stop.share == 0)
        return stop.nth;
    const auto it = counts.constFind(countKey(stop.phase, stop.batch, stop.kind));
    if (it == counts.constEnd() || *it < 2)
        return std::nullopt;
    return std::clamp(int(std::lround(*it * stop.share)), 1, *it - 1);
}

QString describe(const Stop& stop, int nth)
{
    return u"%1 %2 in %3 of batch %4"_s.arg(QLatin1StringView(stop.kind))
        .arg(nth)
        .arg(QLatin1StringView(stop.phase))
        .arg(stop.batch);
}

quint32 be32(const QByteArray& data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
}

// SQLite's checksum of its write-ahead log: 32-bit words taken in pairs, in the byte order the
// log's magic number names; each frame's checksum goes on from the one before it.
void addToChecksum(const QByteArray& data, qsizetype from, qsizetype size, bool bigEndian, quint32 sum[2])
{
    for (qsizetype at = from; at + 8 <= from + size; at += 8) {
        const char* words = data.constData() + at;
        sum[0] += (bigEndian ? qFromBigEndian<quint32>(words) : qFromLittleEndian<quint32>(words)) + sum[1];
        sum[1] +=
            (bigEndian ? qFromBigEndian<quint32>(words + 4) : qFromLittleEndian<quint32>(words + 4)) + sum[0];
    }
}

// What the write-ahead log holds, as SQLite reads it back: whole batches up to the end of its last
// commit frame before the first frame that is not of the log's present round or whose checksum
// fails; after that, frames of the present round are a batch that did not reach the log whole,
// and anything else is left over from an earlier round.
struct LogExtent
{
    qsizetype committedEnd = 0;
    qsizetype unfinishedEnd = 0; // the end of the last frame of the present round, whole or not
    qsizetype size = 0;
    bool holdsAnUnfinishedBatch() const { return unfinishedEnd > committedEnd; }
};

LogExtent logExtent(const QByteArray& data)
{
    if (data.size() < 32)
        return {0, 0, data.size()};
    const bool bigEndian = (be32(data, 0) & 1) != 0;
    quint32 sum[2] = {0, 0};
    addToChecksum(data, 0, 24, bigEndian, sum);
    if (sum[0] != be32(data, 24) || sum[1] != be32(data, 28))
        return {0, 0, data.size()}; // a log whose header is not whole is no log
    const qsizetype page = qsizetype(be32(data, 8));
    const qsizetype frame = 24 + page;
    LogExtent extent{32, 32, data.size()};
    bool valid = true;
    for (qsizetype at = 32; at + 24 <= data.size(); at += frame) {
        if (be32(data, at + 8) != be32(data, 16) || be32(data, at + 12) != be32(data, 20))
            break; // a frame of an earlier round of the log
        extent.unfinishedEnd = std::min(at + frame, data.size());
        if (!valid || at + frame > data.size())
            continue;
        addToChecksum(data, at, 8, bigEndian, sum);
        addToChecksum(data, at + 24, page, bigEndian, sum);
        valid = sum[0] == be32(data, at + 16) && sum[1] == be32(data, at + 20);
        if (valid && be32(data, at + 4) != 0)
            extent.committedEnd = at + frame; // a commit frame: the database size after it is set
    }
    return extent;
}

LogExtent logExtent(const QString& walPath)
{
    QFile wal(walPath);
    return wal.open(QIODevice::ReadOnly) ? logExtent(wal.readAll()) : LogExtent{};
}

// A power loss keeps what SQLite synced, at every commit, and may leave anything written after
// the last commit half on disk: here that tail of the write-ahead log is cut short or filled
// with noise. Returns false when the log holds nothing after its last commit.
bool damageUncommittedTail(const QString& walPath, QRandomGenerator& rng)
{
    QFile wal(walPath);
    if (!wal.open(QIODevice::ReadWrite))
        return false;
    const QByteArray data = wal.readAll();
    const LogExtent extent = logExtent(data);
    if (extent.committedEnd >= extent.size)
        return false;
    const qsizetype tail = data.size() - extent.committedEnd;
    if (rng.bounded(2) == 0) {
        wal.resize(extent.committedEnd + rng.bounded(tail));
    } else {
        const qsizetype from = extent.committedEnd + rng.bounded(tail);
        QByteArray noise(std::min<qsizetype>(data.size() - from, 64 * 1024), Qt::Uninitialized);
        for (char& c : noise)
            c = char(rng.bounded(256));
        wal.seek(from);
        wal.write(noise);
    }
    return true;
}

// The steps of a batch's way to the disk at which the writer is killed, in order.
struct Step
{
    const char* name;
    const char* phase;
    const char* kind;
    int nth;
};
const Step handed{"handed to the writer, nothing written", "insert", "begin", 1};
const Step allRowsPut{"all its rows in the transaction, before the commit", "commit", "commit", 1};
const Step commitHeader{"the commit frame's header written without its page", "commit", "commit-header", 1};
const Step commitFrame{"the commit frame written, not synced", "commit", "commit-frame", 1};
const Step logSynced{"the log synced", "commit", "wal-sync", 1};
const Step committed{"committed", "idle", "committed", 1};

} // namespace

class StoreCrashTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A new store, killed after each write that makes it: it opens, empty, every time.
    void killedWhileTheStoreIsMadeLeavesAnEmptyStore()
    {
        Counts counts;
        {
            QTemporaryDir dir;
            Child child(dir.path(), "steps", {"idle", 0, "resumed", 1}, 1, counts);
            QVERIFY2(child.reachedStop(), qPrintable(child.transcript()));
        }
        int kills = 0;
        for (const char* kind : {"wal-write", "db-write"}) {
            const int writes = counts.value(countKey("open", 0, kind), 0);
            for (int nth = 1; nth <= writes; ++nth) {
                QTemporaryDir dir;
                const Stop stop{"open", 0, kind, nth};
                Child child(dir.path(), "steps", stop, nth, counts);
                QVERIFY2(child.reachedStop(), qPrintable(describe(stop, nth) + u'\n' + child.transcript()));
                child.kill();
                const Disk disk = readStore(dir.path() + u"/ostrelin.db"_s);
                QVERIFY2(disk.status == StoreDatabase::OpenStatus::Opened ||
                             disk.status == StoreDatabase::OpenStatus::Created,
                         qPrintable(describe(stop, nth)));
                QCOMPARE(disk.steps, 0);
                const QString diff = difference(disk, CrashScript::Model());
                QVERIFY2(diff.isEmpty(), qPrintable(describe(stop, nth) + u": "_s + diff));
                ++kills;
            }
        }
        // Otherwise no kill fell inside the making of the store.
        QVERIFY(kills > 0);
    }

    // A writer that appends to and edits a large log and changes every other key, saving by itself
    // as while the user types, killed at each step of its first batches' way to the disk, then
    // after many batches. Each time the store opens with exactly the values of the last batch that
    // reached the log whole, and they include every step the writer had reported saved.
    void killedAtEachStepOfASaveLeavesTheLastWholeBatch()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        CrashScript::Model model;
        Counts counts;
        struct Round
        {
            QString name;
            Stop stop;
        };
        QList<Round> rounds;
        // A batch's commit writes a frame header and a page for each page it changed, after the
        // log's own header when the log starts anew: its first writes are each a different state
        // of the log, the tenth a few frames into it.
        rounds.append({u"the first batch of a new store, saved"_s, {"idle", 1, "saved", 1}});
        rounds.append({u"started on the store, nothing changed yet"_s, {"idle", 0, "resumed", 1}});
        const Step fewFramesIn{"a few frames into the commit", "commit", "wal-write", 10};
        for (const Step& step :
             {handed, allRowsPut, Step{"after the first write of the commit", "commit", "wal-write", 1},
              Step{"after the second", "commit", "wal-write", 2},
              Step{"after the third", "commit", "wal-write", 3}, fewFramesIn, commitHeader, commitFrame,
              logSynced, committed, Step{"saved", "idle", "saved", 1}})
            rounds.append(
                {u"first batch: "_s + QLatin1StringView(step.name), {step.phase, 1, step.kind, step.nth}});
        // Later batches are taken while steps go on and the batch before them is being written.
        for (const Step& step : {handed, commitHeader, commitFrame, committed})
            rounds.append(
                {u"second batch: "_s + QLatin1StringView(step.name), {step.phase, 2, step.kind, step.nth}});
        for (const Step& step : {fewFramesIn, commitFrame})
            rounds.append(
                {u"third batch: "_s + QLatin1StringView(step.name), {step.phase, 3, step.kind, step.nth}});
        rounds.append({u"ten batches saved"_s, {"idle", 10, "saved", 1}});

        for (const Round& round : std::as_const(rounds)) {
            const std::optional<int> nth = nthOf(round.stop, counts);
            QVERIFY2(nth, qPrintable(round.name + u": no whole run of that phase seen yet"_s));
            Child child(dir.path(), "steps", round.stop, *nth, counts);
            QVERIFY2(child.reachedStop(), qPrintable(round.name + u'\n' + child.transcript()));
            child.kill();
            QCOMPARE(child.resumed(), model.steps());

            const Disk disk = readStore(path);
            QVERIFY2(disk.status == StoreDatabase::OpenStatus::Opened ||
                         (disk.status == StoreDatabase::OpenStatus::Created && model.steps() == 0),
                     qPrintable(round.name + u": the store did not open as a store"_s));
            QVERIFY2(disk.steps == child.inLog(),
                     qPrintable(u"%1: %2 steps on disk, the log held %3\n"_s.arg(round.name)
                                    .arg(disk.steps)
                                    .arg(child.inLog()) +
                                child.transcript()));
            QVERIFY2(disk.steps >= child.promised(),
                     qPrintable(u"%1: lost what was saved: on disk %2, saved %3"_s.arg(round.name)
                                    .arg(disk.steps)
                                    .arg(child.promised())));
            model.advanceTo(disk.steps);
            const QString diff = difference(disk, model);
            QVERIFY2(diff.isEmpty(),
                     qPrintable(u"%1, %2 steps: %3"_s.arg(round.name).arg(disk.steps).arg(diff)));
            // The program saved by itself, without a flush: the batches it announced hold new steps.
            if (QByteArrayView(round.stop.kind) == "saved")
                QVERIFY2(disk.steps > child.resumed(), qPrintable(round.name + u": nothing new saved"_s));
        }
        QVERIFY(model.steps() > 0);
    }

    // The child writes 60 MB in one batch and is killed at each step of its way to the disk: inside
    // the rows SQLite spills to the log before the commit, inside the commit, inside the
    // checkpoint that follows it, and in a new round of the log. After some kills the log is
    // damaged past its last commit, as a power loss may leave it. Either way the store opens with
    // the notes of the last whole batch, never a mixture.
    void killedInsideAHugeBatchOrPowerLost()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        const QString wal = path + u"-wal"_s;
        QRandomGenerator rng(42);
        Counts counts;
        struct Round
        {
            const char* name;
            Stop stop;
            bool insideABatch; // the log holds part of a batch, not yet whole in it
            bool powerLoss;
        };
        const Round rounds[] = {
            {"one batch written whole", {"idle", 1, "committed", 1}, false, false},
            // Replacing the text stored already frees its pages for the new one: the batches from
            // here on write the log as this one does.
            {"a batch over the first written whole", {"idle", 1, "committed", 1}, false, false},
            {"handed to the writer", {"insert", 1, "begin", 1}, false, false},
            {"halfway through the rows spilled to the log", {"insert", 1, "wal-append", 0, 0.5}, true, false},
            {"a spilled page written over its frame", {"insert", 1, "page-overwrite", 1}, true, false},
            {"all rows in the transaction", {"commit", 1, "commit", 1}, true, false},
            {"halfway through the pages the commit writes over their frames, then a power loss",
             {"commit", 1, "page-overwrite", 0, 0.5},
             true,
             true},
            {"the commit frame's header appended, then a power loss",
             {"commit", 1, "commit-header", 1},
             true,
             true},
            {"the commit frame written, its checksums not yet rewritten",
             {"commit", 1, "commit-frame", 1},
             true,
             false},
            {"halfway through the checksums' rewrite, then a power loss",
             {"commit", 1, "header-rewrite", 0, 0.5},
             true,
             true},
            {"the batch whole in the log", {"commit", 1, "in-log", 1}, false, false},
            {"halfway through the checkpoint", {"commit", 1, "db-write", 0, 0.5}, false, false},
            {"the checkpoint synced", {"commit", 1, "db-sync", 1}, false, false},
            {"a second batch written whole", {"idle", 2, "committed", 1}, false, false},
            {"a new round of the log begun, then a power loss", {"insert", 2, "wal-header", 1}, false, true},
            {"halfway through the new round's rows, then a power loss",
             {"insert", 2, "wal-append", 0, 0.5},
             true,
             true},
        };
        qint64 previous = 0;
        int damaged = 0;
        for (const Round& round : rounds) {
            const std::optional<int> nth = nthOf(round.stop, counts);
            QVERIFY2(nth,
                     qPrintable(QLatin1StringView(round.name) + u": no whole run of that phase seen yet"_s));
            Child child(dir.path(), "huge", round.stop, *nth, counts);
            QVERIFY2(child.reachedStop(),
                     qPrintable(QLatin1StringView(round.name) + u'\n' + child.transcript()));
            child.kill();
            QCOMPARE(child.resumed(), previous);
            // The kill landed where it was announced: inside a batch, the log holds part of it.
            QVERIFY2(logExtent(wal).holdsAnUnfinishedBatch() == round.insideABatch, round.name);
            if (round.powerLoss) {
                QVERIFY2(damageUncommittedTail(wal, rng), round.name);
                QFile::remove(path + u"-shm"_s);
                ++damaged;
            }

            const Disk disk = readStore(path);
            QCOMPARE(disk.status, StoreDatabase::OpenStatus::Opened);
            QVERIFY2(disk.steps == child.inLog(),
                     qPrintable(u"%1: %2 on disk, the log held %3\n"_s.arg(QLatin1StringView(round.name))
                                    .arg(disk.steps)
                                    .arg(child.inLog()) +
                                child.transcript()));
            const QString notes = joined(disk.values.texts.value(u"StringKeyST7"_s));
            if (disk.steps == 0)
                QVERIFY(notes.isEmpty());
            else
                QVERIFY2(
                    notes == CrashScript::hugeNotes(disk.steps),
                    qPrintable(u"%1: notes are not those of batch %2"_s.arg(QLatin1StringView(round.name))
                                   .arg(disk.steps)));
            previous = disk.steps;
        }
        qInfo("%d logs damaged after their last commit", damaged);
    }
};

QTEST_GUILESS_MAIN(StoreCrashTest)
#include "storecrash_test.moc"
