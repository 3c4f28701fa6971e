#pragma once

#include "base/storedvalues.h"

#include <QHash>
#include <QStringList>

struct sqlite3;

// What could still be read from a damaged store. A damaged page costs the rows on it: every key is
// looked up on its own and every text is read chunk by chunk, stepping over what fails.
struct StoreSalvage
{
    StoredValues values;
    QStringList lostKeys;     // keys whose value could not be read at all, in the order of Keys
    QHash<QString, int> gaps; // texts read in part: how many unreadable stretches of chunks each has

    bool recoveredAnything() const { return !values.integers.isEmpty() || !values.texts.isEmpty(); }
    bool lostAnything() const { return !lostKeys.isEmpty() || !gaps.isEmpty(); }
};

// Reads what it can from the store open on `db`. Reads only: the file stays as it is.
StoreSalvage salvageStore(sqlite3* db);

// How the user is told what could not be carried over, one line each, in Japanese.
QStringList describeLosses(const StoreSalvage& salvage);
