#pragma once

#include "sync/syncids.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// This computer in sync: its id, its name, and the epochs this installation has written under the
// id. Kept in this computer's own store (never synced), so that a cloned home or a restored backup
// carries it along: which is what writtenElsewhere() finds out.
struct SyncIdentity
{
    ComputerId computer = 0;
    QString name;                // the host name at first, editable
    std::vector<quint64> epochs; // drawn by this installation, oldest first

    // A new identity when sync is first turned on (or the old one was found in two places).
    static SyncIdentity create(const QString& name);
    // The epoch of a new run of the journal: drawn, remembered, returned. previousEpoch() before
    // the call is the one the new run's segments name.
    quint64 startRun();
    quint64 previousEpoch() const { return epochs.empty() ? 0 : epochs.back(); }

    // Whether the synced folder holds segments of this computer's id that this installation did
    // not write: another installation writes as this computer (a cloned home writing too, or this
    // store restored from a backup older than its last run). It then needs a new identity.
    bool writtenElsewhere(const QString& syncFolder) const;

    QByteArray save() const;
    static std::optional<SyncIdentity> restore(QByteArrayView bytes);
};
