// The store under hard kills: a writer killed at any moment, even inside a huge batch, and a
// power loss that leaves the part of the log after the last commit half-written. Every time the
// file must open as a store and hold one whole earlier state, never older than what was saved.
#include "base/storedatabase.h"
#include "crashscript.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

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
    for (const TextKey& key : Keys::allText) {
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

// The writer child with its announcements.
class Child
{
public:
    Child(const QString& dir, const char* mode)
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
        m_process.start(QStringLiteral(STORECRASHCHILD_PATH), {dir, QString::fromLatin1(mode)});
    }
    bool started() { return m_process.waitForStarted(); }
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished();
        readLines();
    }
    const QList<QByteArray>& lines() const { return m_lines; }
    bool saw(const QByteArray& line) const { return m_lines.contains(line); }

private:
    void readLines()
    {
        while (m_process.canReadLine())
            m_lines.append(m_process.readLine().trimmed());
    }

    QProcess m_process;
    QList<QByteArray> m_lines;
};

quint32 be32(const QByteArray& data, qsizetype at)
{
    return qFromBigEndian<quint32>(data.constData() + at);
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
    if (data.size() < 32)
        return false;
    const qsizetype frame = 24 + qsizetype(be32(data, 8));
    const quint32 salt1 = be32(data, 16);
    const quint32 salt2 = be32(data, 20);
    qsizetype committedEnd = 32;
    for (qsizetype at = 32; at + frame <= data.size(); at += frame) {
        if (be32(data, at + 8) != salt1 || be32(data, at + 12) != salt2)
            break; // a frame of an earlier round of the log
        if (be32(data, at + 4) != 0)
            committedEnd = at + frame; // a commit frame: the database size after it is set
    }
    if (committedEnd >= data.size())
        return false;
    const qsizetype tail = data.size() - committedEnd;
    if (rng.bounded(2) == 0) {
        wal.resize(committedEnd + rng.bounded(tail));
    } else {
        const qsizetype from = committedEnd + rng.bounded(tail);
        QByteArray noise(std::min<qsizetype>(data.size() - from, 64 * 1024), Qt::Uninitialized);
        for (char& c : noise)
            c = char(rng.bounded(256));
        wal.seek(from);
        wal.write(noise);
    }
    return true;
}

} // namespace

class StoreCrashTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A few hundred SIGKILLs at random moments of a writer that appends to and edits a large
    // log and changes every other key. Each time the store opens, its values are all those of
    // one step count, and they include every step that the writer had reported saved.
    void killedAtRandomMomentsLeavesAWholeRecentState()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        QRandomGenerator rng(20240305);
        CrashScript::Model model;
        int roundsWithSaves = 0;
        for (int round = 0; round < 200; ++round) {
            // Most kills come early, during start-up or the first writes; some let it run
            // long enough to save several times.
            const bool longRound = round % 12 == 11;
            const int wait = longRound ? 2000 + rng.bounded(800) : rng.bounded(600);
            Child child(dir.path(), "steps");
            QVERIFY(child.started());
            QTest::qWait(wait);
            child.kill();

            const Disk disk = readStore(path);
            QVERIFY2(disk.status == StoreDatabase::OpenStatus::Opened ||
                         (disk.status == StoreDatabase::OpenStatus::Created && model.steps() == 0),
                     qPrintable(u"round %1: the store did not open as a store"_s.arg(round)));
            QVERIFY2(disk.steps >= model.steps(), qPrintable(u"round %1: went back in time"_s.arg(round)));
            model.advanceTo(disk.steps);
            const QString diff = difference(disk, model);
            QVERIFY2(diff.isEmpty(),
                     qPrintable(u"round %1, %2 steps: %3"_s.arg(round).arg(disk.steps).arg(diff)));

            qint64 promised = 0;
            for (const QByteArray& line : child.lines())
                if (line.startsWith("saved "))
                    promised = line.mid(6).toLongLong();
            if (promised > 0)
                ++roundsWithSaves;
            QVERIFY2(disk.steps >= promised,
                     qPrintable(u"round %1: lost what was saved: on disk %2, saved %3"_s.arg(round)
                                    .arg(disk.steps)
                                    .arg(promised)));
        }
        QVERIFY(model.steps() > 0);
        QVERIFY(roundsWithSaves > 0);
    }

    // The child writes 60 MB in one batch and is killed while it does, sometimes right after a
    // batch committed. In half the rounds the write-ahead log is then damaged past its last
    // commit, as a power loss may leave it.
    // Either way the store opens with the notes of the last whole batch, never a mixture.
    void killedInsideAHugeBatchOrPowerLost()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + u"/ostrelin.db"_s;
        QRandomGenerator rng(42);
        qint64 previous = 0;
        int insideBatch = 0;
        int damaged = 0;
        for (int round = 0; round < 8; ++round) {
            Child child(dir.path(), "huge");
            QVERIFY(child.started());
            // Every other round lets one batch commit, then kills the writer inside the next.
            const qint64 committed = round % 2 == 0 ? previous + 1 : previous;
            const qint64 last = committed + 1;
            if (committed > previous)
                QTRY_VERIFY_WITH_TIMEOUT(child.saw("end " + QByteArray::number(committed)), 60000);
            QTRY_VERIFY_WITH_TIMEOUT(child.saw("begin " + QByteArray::number(last)), 60000);
            QTest::qWait(rng.bounded(400));
            child.kill();
            const bool ended = child.saw("end " + QByteArray::number(last));
            if (round % 4 >= 2 && damageUncommittedTail(path + u"-wal"_s, rng)) {
                QFile::remove(path + u"-shm"_s);
                ++damaged;
            }

            const Disk disk = readStore(path);
            QCOMPARE(disk.status, StoreDatabase::OpenStatus::Opened);
            QVERIFY2(
                disk.steps >= committed && (disk.steps >= last || !ended),
                qPrintable(u"round %1: %2 on disk after batch %3"_s.arg(round).arg(disk.steps).arg(last)));
            if (!ended && disk.steps == committed)
                ++insideBatch;
            const QString notes = joined(disk.values.texts.value(u"StringKeyST7"_s));
            if (disk.steps == 0)
                QVERIFY(notes.isEmpty());
            else
                QVERIFY2(
                    notes == CrashScript::hugeNotes(disk.steps),
                    qPrintable(u"round %1: notes are not those of batch %2"_s.arg(round).arg(disk.steps)));
            previous = disk.steps;
        }
        // Otherwise the test proved nothing about a write cut in the middle.
        QVERIFY(insideBatch > 0);
        qInfo("%d of 8 kills inside a batch, %d logs damaged after their last commit", insideBatch, damaged);
    }
};

QTEST_GUILESS_MAIN(StoreCrashTest)
#include "storecrash_test.moc"
