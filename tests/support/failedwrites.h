#pragma once

// Counts the store's writes that fail from now on, as each one's answer comes back. A batch that
// did not reach the disk puts every value back among the unsaved, to be written afresh at the next
// try, and the store, clean since the batch was taken, says so with PrefStore::unsavedChanges.
// So, with nothing changed in the store while counting, every failed write is one signal.

#include "base/prefstore.h"

#include <QSignalSpy>

class FailedWrites
{
public:
    explicit FailedWrites(PrefStore& store)
        : m_backInTheStore(&store, &PrefStore::unsavedChanges)
    {
    }

    qsizetype count() const { return m_backInTheStore.size(); }

private:
    QSignalSpy m_backInTheStore;
};
