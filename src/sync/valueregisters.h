#pragma once

#include "sync/syncops.h"

#include <QHash>
#include <QString>

#include <optional>
#include <variant>

class OpMaker;

// The values the last writer wins: each key holds the write of the greatest (stamp, identity),
// whatever order the writes arrive in. A write that loses stays in its journal (nothing there is
// ever rewritten); here only their number is kept, for the status.
class ValueRegisters
{
public:
    using Value = std::variant<qint64, QString>;
    struct Entry
    {
        Value value;
        Hlc stamp;
        OpId id;
        ComputerId computer = 0;
        quint32 outvoted = 0; // writes of this key that lost to another
    };

    // True when the key's value changed.
    bool apply(const ValueWrite& write);
    const Entry* find(const QString& key) const;
    // This computer's write: a stamp above every one seen, so it wins over every write it saw.
    ValueWrite write(const QString& key, Value value, OpMaker& maker);

private:
    QHash<QString, Entry> m_entries;
};
