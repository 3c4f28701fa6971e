#pragma once

#include "base/storerescue.h"

#include <QObject>
#include <QStringList>

class Clock;
class Dialogs;
class PrefStore;
class StorePersistence;

// What the store could not take (a full disk, a read-only one), at the end of a run and at the
// next start. While the store cannot be written, the user's quit asks first, as an editor asks
// before it closes a document that is not saved: keep running (the store goes on retrying), save
// the values elsewhere, or quit and lose them. An end that asks nothing (a signal, a logout that
// allows no question) keeps them in a rescue file (StoreRescue), and the next start brings them
// back into the store (RescueMerge) and says so. A rescue file is removed only once the store
// holds what it held on disk, or a newer rescue file holds it.
class UnsavedGuard : public QObject
{
    Q_OBJECT

public:
    struct Services
    {
        PrefStore& store;
        StorePersistence& persistence;
        Dialogs& dialogs;
        Clock& clock;
        QString storePath;
        // Where rescue files go and are looked for: the store's folder first, then the fallbacks.
        // Only the store's folder is read whatever store a file names; a file elsewhere must name
        // this store (another data folder's rescue may lie in /var/tmp too).
        QStringList places;
    };
    explicit UnsavedGuard(Services services, QObject* parent = nullptr);

    // At start, once the store has been read: brings back what earlier runs kept and tells the user
    // in one message. Nothing while the store could not be read: its files wait for a start that
    // can compare them with what it holds.
    void bringBack();
    // The user's quit (or a session's end that allows a question): true when the run may end. Asks
    // first while the store cannot take every value; false when the user keeps the program running.
    bool mayEnd();
    // The run ends without a question: what the store cannot take goes to a rescue file, unless the
    // user answered the question for it. Also at a logout that allows no question, after which
    // the run may go on (the logout was cancelled elsewhere): a later end writes a newer file.
    void keepForNextStart();
    bool isAsking() const { return m_asking; }

private:
    enum class Decision { None, Discarded, SavedElsewhere };
    bool saveElsewhere(const QList<RescuedValue>& unsaved);
    void forgetCarried();
    void valuesChanged();

    Services m_s;
    Decision m_decision = Decision::None;
    bool m_asking = false;
    bool m_keptCurrent = false; // the last rescue file written holds every value as it is now
    // Rescue files whose values this run holds in memory: removed once the store has them on
    // disk, once a newer rescue file holds them, or when the user chose to lose them.
    QStringList m_carried;
};
