#pragma once

#include "sync/hlc.h"
#include "sync/linesequence.h"
#include "sync/syncops.h"
#include "sync/valueregisters.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

// The keys whose values are the diary's, handed in from the store's table of keys: only these are
// written to the journal or taken from it. Everything about one computer (its windows' places,
// its sync settings and identity) is in neither list, so it is never synced.
struct DiaryKeys
{
    QStringList texts;  // merged line by line (the log, the reading text, the notes)
    QStringList values; // the last writer wins (the integer switches, the bookmark)
    QString log;        // the one of `texts` whose lines are placed by their entries' times when joined

    // The diary's keys of the store's table (base/prefkeys.h): its integers and the bookmark, a
    // one-line note that is set rather than edited, by the last writer; its other texts line by line.
    static DiaryKeys ofTable();
};

// The diary as every computer's changes make it: one LineSequence per text, the registers, and
// each computer's name. Changes of keys not in DiaryKeys are passed over.
class DiaryMerge
{
public:
    // `clock`, when given, sees the stamp of every change taken, so that this computer's next
    // changes come after them.
    explicit DiaryMerge(DiaryKeys keys, HybridClock* clock = nullptr);
    // A merge made on another thread without one is handed the clock of the thread that takes it
    // over (which has seen its stamps by then).
    void setClock(HybridClock* clock) { m_clock = clock; }

    struct Changed
    {
        std::vector<std::pair<QString, TextEdit>> texts; // in order, as the store takes them
        std::vector<std::pair<QString, ValueRegisters::Value>> values;
    };
    // Another computer's change (or this one's, read back): what the store must do to show it.
    void apply(const SyncOp& op, Changed* changed = nullptr);
    void apply(const std::vector<SyncOp>& ops, Changed* changed = nullptr);

    LineSequence* text(const QString& key);
    const LineSequence* text(const QString& key) const;
    const ValueRegisters& values() const { return m_values; }
    ValueRegisters& values() { return m_values; }
    QString nameOf(ComputerId computer) const { return m_names.value(computer).name; }
    const DiaryKeys& keys() const { return m_keys; }

    // Changes that make a merge that has taken none hold what this one holds (LineSequence::snapshot,
    // each register's winning write, each computer's name).
    std::vector<SyncOp> snapshot() const;
    // The same a change at a time; given `seeded`, each text's seeded lines as seeded that its
    // source shows go there (LineSequence::snapshotTo).
    void snapshotTo(
        const std::function<void(SyncOp&&)>& take,
        const std::function<void(const QString& key, const LineSequence::SeededLine&)>& seeded = {}) const;

    // The changes that join a diary held before sync with the others (LineSequence::seed).
    std::vector<SyncOp> seed(const QHash<QString, QString>& texts) const;

private:
    struct Name
    {
        QString name;
        Hlc stamp;
        OpId id;
    };
    DiaryKeys m_keys;
    HybridClock* m_clock;
    std::vector<std::unique_ptr<LineSequence>> m_texts;
    ValueRegisters m_values;
    QHash<ComputerId, Name> m_names;
};
