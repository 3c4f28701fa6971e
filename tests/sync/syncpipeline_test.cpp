// Computers that each write their journal into a folder of their own view of the synced folder,
// and a courier that carries files between the views as sync engines do: partly, twice, late,
// out of order, an older copy after a newer, always by a temporary file and a rename. Each
// computer reads its view now and then; once the courier has carried everything, all show one
// text. QT_SYNC_SEED replays a run.
#include "sync/journalformat.h"
#include "sync/journalreader.h"
#include "sync/journalwriter.h"
#include "sync/syncops.h"

#include "support/synccomputer.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
QDateTime at(int minute)
{
    return QDateTime(QDate(2024, 3, 5), QTime(8, 0), Qt::UTC).addSecs(60 * minute);
}

struct Node
{
    Node(ComputerId id, quint64 epoch, const QString& view, JournalLimits limits)
        : computer(id, epoch, at(0))
        , view(view)
        , writer(view, id, epoch, 0, computer.clock, limits)
    {
    }
    SyncComputer computer;
    QString view;
    JournalWriter writer;
    JournalProgress progress;
    size_t written = 0; // batches of computer.journal in the journal

    bool flush()
    {
        // What was changed since the last write goes as one record, its versions folded, as the
        // store's batches will write it.
        std::vector<SyncOp> batch;
        for (; written < computer.journal.size(); ++written)
            batch.insert(batch.end(), computer.journal[written].begin(), computer.journal[written].end());
        if (batch.empty())
            return true;
        foldVersions(batch);
        return writer.append(SyncOpCodec::encode(batch, computer.id(), computer.maker.epoch())).ok();
    }
    bool read()
    {
        const JournalScan scan = JournalReader::scan(view, computer.id(), progress);
        if (!scan.skipped.empty()) {
            qWarning() << "skipped" << scan.skipped.front().file << scan.skipped.front().offset;
            return false;
        }
        for (const JournalRecord& r : scan.records) {
            const auto ops = SyncOpCodec::decode(r.payload, r.computer, r.epoch);
            if (!ops || !computer.receive(*ops))
                return false;
        }
        return true;
    }
};

// Puts `bytes` at `path` as engines do: a temporary file beside it, then a rename.
bool put(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    QDir().mkpath(info.absolutePath());
    const QString temporary = info.absolutePath() + u"/.syncthing."_s + info.fileName() + u".tmp"_s;
    QFile f(temporary);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return false;
    f.close();
    QFile::remove(path);
    return QFile::rename(temporary, path);
}
} // namespace

class SyncPipelineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void courierRuns()
    {
        const QByteArray seedText = qgetenv("QT_SYNC_SEED");
        const quint32 first = seedText.isEmpty() ? QRandomGenerator::global()->generate() : seedText.toUInt();
        const int runs = seedText.isEmpty() ? 12 : 1;
        for (int run = 0; run < runs; ++run) {
            if (!courierRun(first + quint32(run)))
                QFAIL(qPrintable(u"failed with QT_SYNC_SEED=%1"_s.arg(first + quint32(run))));
        }
    }

private:
    bool courierRun(quint32 seed)
    {
        QRandomGenerator random(seed);
        QTemporaryDir root;
        JournalLimits limits;
        limits.segmentBytes = 300 + random.bounded(2000); // many segments, closed along the way
        const int count = 2 + int(random.bounded(2));
        std::vector<std::unique_ptr<Node>> nodes;
        for (int i = 0; i < count; ++i) {
            const QString view = root.filePath(u"view%1"_s.arg(i));
            QDir().mkpath(view);
            nodes.push_back(std::make_unique<Node>(ComputerId(i + 1), 0x500 + quint64(i), view, limits));
        }
        QStringList entries;
        for (int step = 0; step < 150; ++step) {
            Node& n = *nodes[random.bounded(count)];
            n.computer.clock.set(at(step).addSecs(random.bounded(50)));
            const int action = int(random.bounded(10));
            bool ok = true;
            if (action < 4 || n.computer.store.isEmpty()) {
                const QString e = u"記録%1-%2 "_s.arg(n.computer.id()).arg(step);
                entries << e;
                ok = n.computer.append(e + n.computer.clock.now().toString(u"HH時mm分ss秒"_s) + u'\n');
            } else if (action < 5 && !n.computer.store.isEmpty()) {
                // A few keys typed into a hand line, one edit each.
                const QString& s = n.computer.store;
                const qsizetype memo = s.indexOf(u"メモ"_s, random.bounded(s.size()));
                for (int k = 0; memo >= 0 && k < 3 && ok; ++k)
                    ok = n.computer.edit(memo + 2 + k, 0, QString(QChar(u'あ' + k)));
            } else if (action < 6) {
                // A hand line typed above a random line.
                const QString& s = n.computer.store;
                qsizetype at = random.bounded(s.size() + 1);
                at = at == 0 ? 0 : s.lastIndexOf(u'\n', at - 1) + 1;
                ok = n.computer.edit(at, 0, u"メモ%1\n"_s.arg(step));
            } else if (action < 7) {
                ok = n.flush();
            } else if (action < 9) {
                // The courier carries one file from one view to another, perhaps in part.
                Node& from = *nodes[random.bounded(count)];
                Node& to = *nodes[random.bounded(count)];
                if (&from == &to)
                    continue;
                const QString folder =
                    from.view + u'/' + JournalFormat::computerFolderName(from.computer.id());
                const QStringList files = QDir(folder).entryList({u"*.ojl"_s}, QDir::Files);
                if (files.isEmpty())
                    continue;
                const QString& file = files[random.bounded(files.size())];
                QFile f(folder + u'/' + file);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                QByteArray bytes = f.readAll();
                if (random.bounded(3) == 0)
                    bytes.truncate(random.bounded(bytes.size() + 1));
                ok = put(to.view + u'/' + JournalFormat::computerFolderName(from.computer.id()) + u'/' + file,
                         bytes);
            } else {
                ok = n.read();
            }
            if (!ok)
                return false;
        }
        // Everything written, everything carried whole, everything read.
        for (auto& n : nodes) {
            if (!n->flush())
                return false;
        }
        for (auto& from : nodes) {
            const QString name = JournalFormat::computerFolderName(from->computer.id());
            const QDir folder(from->view + u'/' + name);
            for (const QString& file : folder.entryList({u"*.ojl"_s}, QDir::Files)) {
                QFile f(folder.filePath(file));
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const QByteArray bytes = f.readAll();
                for (auto& to : nodes) {
                    if (to != from && !put(to->view + u'/' + name + u'/' + file, bytes))
                        return false;
                }
            }
        }
        for (auto& n : nodes) {
            if (!n->read())
                return false;
        }
        const QString text = nodes[0]->computer.store;
        for (auto& n : nodes) {
            if (n->computer.store != text) {
                qWarning().noquote() << "views differ:\n" << text << "\n---\n" << n->computer.store;
                return false;
            }
        }
        for (const QString& e : std::as_const(entries)) {
            if (text.count(e) != 1) {
                qWarning().noquote() << e << "appears" << text.count(e) << "times";
                return false;
            }
        }
        return true;
    }
};

QTEST_GUILESS_MAIN(SyncPipelineTest)
#include "syncpipeline_test.moc"
