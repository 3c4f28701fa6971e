/*
 * Tells whether another installation writes under this computer's id by comparing the epochs in
 * the synced folder's segment headers with the list of epochs drawn here. startRun() adds to that
 * list and save() and restore() carry it between runs, so an epoch lost before it is stored makes
 * this installation's own segments look foreign later.
 */
#include "sync/syncidentity.h"

#include "sync/journalformat.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace {
quint64 randomNonZero()
{
    quint64 n = 0;
    // Zero is kept free: restore() refuses a computer of 0, and previousEpoch() returns 0 when no
    // run came before.
    while (n == 0)
        n = QRandomGenerator::system()->generate64();
    return n;
}
} // namespace

SyncIdentity SyncIdentity::create(const QString& name)
{
    SyncIdentity identity;
    identity.computer = randomNonZero();
    identity.name = name;
    return identity;
}

quint64 SyncIdentity::startRun()
{
    const quint64 epoch = randomNonZero();
    epochs.push_back(epoch);
    return epoch;
}

bool SyncIdentity::writtenElsewhere(const QString& syncFolder) const
{
    const QDir own(syncFolder + u'/' + JournalFormat::computerFolderName(computer));
    const QStringList files =
        own.entryList({QStringLiteral("*") + JournalFormat::Suffix}, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        if (file.startsWith(u'.'))
            continue;
        QFile f(own.filePath(file));
        // A file that cannot be opened or whose header does not decode proves nothing and is
        // passed over, so false means only that no foreign epoch was found.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const JournalFormat::HeaderRead read = JournalFormat::decodeHeader(f.read(256));
        if (read.problem != JournalFormat::HeaderProblem::None || read.header.computer != computer)
            continue;
        if (std::find(epochs.begin(), epochs.end(), read.header.epoch) == epochs.end())
            return true;
    }
    return false;
}

QByteArray SyncIdentity::save() const
{
    ByteWriter w;
    w.u8(1); // this layout's version
    w.u64(computer);
    w.text(name);
    w.varint(epochs.size());
    for (const quint64 epoch : epochs)
        w.u64(epoch);
    return w.result();
}

std::optional<SyncIdentity> SyncIdentity::restore(QByteArrayView bytes)
{
    ByteReader r(bytes);
    if (r.u8() != 1)
        return std::nullopt;
    SyncIdentity identity;
    identity.computer = r.u64();
    identity.name = r.text();
    const quint64 count = r.varint();
    // An epoch takes eight bytes, so a count above the whole size is damage.
    if (count > quint64(bytes.size()))
        return std::nullopt;
    for (quint64 i = 0; i < count && !r.failed(); ++i)
        identity.epochs.push_back(r.u64());
    if (r.failed() || !r.atEnd() || identity.computer == 0)
        return std::nullopt;
    return identity;
}
