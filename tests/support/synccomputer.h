#pragma once

// A computer taking part in sync, for the merge's tests: its clock, its stamps, one text as the
// store holds it and as the merge shows it, and the batches of changes it has written (what its
// journal would hold). Every edit goes to the store first, as the editors do, then to the merge;
// every change taken from another computer comes back as edits of the store. After each step the
// store's text must be the merge's.

#include "sync/hlc.h"
#include "sync/linesequence.h"

#include "support/fixedclock.h"

#include <QTest>

#include <vector>

class SyncComputer
{
public:
    SyncComputer(ComputerId id, quint64 epoch, const QDateTime& start,
                 const QString& key = QStringLiteral("StringKeyST90"))
        : clock(start)
        , hlc(clock)
        , maker(id, epoch, hlc)
        , text(key)
        , m_id(id)
    {
    }

    ComputerId id() const { return m_id; }

    // The merge reads its lines from `store`, as StoreSync's reads the store's: lines that show as
    // the store does keep no copy, and seeded lines as seeded are kept compact. Edits then reach
    // the merge after the store, with the removed characters (LineSequence::edited).
    void readFromStore()
    {
        m_sourced = true;
        text.setTextSource([this](qsizetype pos, qsizetype length) { return store.mid(pos, length); });
        text.settle();
    }
    bool readsFromStore() const { return m_sourced; }

    // An edit as an editor makes it; false (and a failed QVERIFY) when store and merge part.
    bool edit(qsizetype pos, qsizetype removed, const QString& added)
    {
        const QString removedText = store.mid(pos, removed);
        store.replace(pos, removed, added);
        const bool conflicts = text.conflictCount() > 0;
        LineSequence::Local local =
            m_sourced ? text.edited(pos, removedText, added, maker) : text.edit(pos, removed, added, maker);
        // Only a line in conflict shows otherwise than typed (a version typed into a marked line
        // becomes the latest): any other correction is the merge misreading the edit.
        if (!local.corrections.empty() && !conflicts) {
            qWarning().noquote() << "an edit not taken as made:" << pos << removed << added;
            return false;
        }
        for (const TextEdit& e : local.corrections)
            store.replace(e.pos, e.removed, e.added);
        text.settle();
        if (!local.ops.empty())
            journal.push_back(std::move(local.ops));
        return agrees();
    }
    bool append(const QString& piece) { return edit(store.size(), 0, piece); }
    // A whole new value, as the store holds it after a change it tells as a whole text.
    bool setWhole(const QString& value)
    {
        // The merge reads the text it changes from before the change.
        const bool conflicts = text.conflictCount() > 0;
        LineSequence::Local local = text.diffTo(value, maker);
        store = value;
        // As for an edit: only a line in conflict shows otherwise than the value.
        if (!local.corrections.empty() && !conflicts)
            return false;
        for (const TextEdit& e : local.corrections)
            store.replace(e.pos, e.removed, e.added);
        text.settle();
        if (!local.ops.empty())
            journal.push_back(std::move(local.ops));
        return agrees();
    }
    bool replaceAll(const QString& value)
    {
        store = value;
        LineSequence::Local local = text.replace(value, maker);
        for (const TextEdit& e : local.corrections)
            store.replace(e.pos, e.removed, e.added);
        text.settle();
        if (!local.ops.empty())
            journal.push_back(std::move(local.ops));
        return agrees();
    }
    bool receive(const std::vector<SyncOp>& batch)
    {
        for (const SyncOp& op : batch) {
            std::visit([this](const auto& o) { hlc.observe(o.stamp); }, op);
            std::vector<TextEdit> edits;
            text.apply(op, &edits);
            for (const TextEdit& e : edits) {
                if (e.pos < 0 || e.removed < 0 || e.pos + e.removed > store.size()) {
                    qWarning("an edit outside the text: %lld %lld of %lld", qlonglong(e.pos),
                             qlonglong(e.removed), qlonglong(store.size()));
                    return false;
                }
                store.replace(e.pos, e.removed, e.added);
            }
        }
        text.settle();
        return agrees();
    }
    bool agrees() const
    {
        if (store == text.text() && store.size() == text.length())
            return true;
        qWarning().noquote() << "store:" << store.right(400) << "\nmerge:" << text.text().right(400);
        return false;
    }
    void name(ComputerId computer, const QString& name) { text.setName(computer, name); }

    FixedClock clock;
    HybridClock hlc;
    OpMaker maker;
    LineSequence text;
    QString store;
    std::vector<std::vector<SyncOp>> journal;

private:
    ComputerId m_id;
    bool m_sourced = false;
};
