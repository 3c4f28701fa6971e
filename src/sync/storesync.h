#pragma once

#include "sync/diarymerge.h"
#include "sync/linesequence.h"

#include <QHash>
#include <QObject>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class HybridClock;
class PrefStore;

// The store and the merge kept as one: what is typed, appended, loaded or switched here becomes
// changes for the journal, and other computers' changes become edits of the store, made as by an
// editor of its own, so that every window takes them like any other editor's change. Only the
// diary's keys (DiaryKeys) take part; nothing about this computer does.
//
// The store must hold its whole texts (not a start-up preview) when join() is called.
class StoreSync : public QObject
{
    Q_OBJECT

public:
    StoreSync(PrefStore& store, DiaryKeys keys, OpMaker& maker, HybridClock& clock,
              QObject* parent = nullptr);

    // Joins what the store holds with whatever other computers' changes come: its texts seeded
    // (LineSequence::seed), its values written. The changes go out as the next takeChanges().
    // Called first, before any take().
    void join();
    // Instead of join(), in a later run: the merge as the last run left it (DiaryMerge::snapshot),
    // taken without telling the store, which shows it already. Where the store holds otherwise
    // (an edit the last run saved but did not journal), the difference is an edit of this computer.
    void resume(const std::vector<SyncOp>& snapshot);
    // The same with the snapshot handed in a slice at a time (MergeSnapshot::Reader::next, then
    // the journal's records read since), so that a long log's two million changes are never all
    // held: `next` appends at most about `most` changes and says whether any are left after them.
    using Slices = std::function<bool(std::vector<SyncOp>& out, size_t most)>;
    void resume(const Slices& next);

    // resume() in two halves, and a join's merge, so that a long diary's merge is made on another
    // thread while the window goes on. The heavy half (prepareJoin, prepareResume) touches neither
    // the store nor this object: it takes the store's texts as they were when hold() was called.
    // From hold() until adopt() the store's edits are kept as they come; adopt() takes the merge
    // made, then those edits as this computer's, in their order, so that nothing typed meanwhile
    // is lost. A join's changes for the journal are the caller's to make (LineSequence::Seeder).
    struct Prepared
    {
        std::unique_ptr<DiaryMerge> merge;
        QHash<QString, TextEdit> toStored; // a resume's: from the merge's text to the store's
        // Where the merge showed the store's text: that text, which its lines read until adopt()
        QHash<QString, std::shared_ptr<QString>> settledOn;
        Hlc latest; // the latest stamp the merge took
        bool joined = false;
    };
    static Prepared prepareJoin(const DiaryKeys& keys, const QHash<QString, QString>& texts);
    static Prepared prepareResume(const DiaryKeys& keys, const QHash<QString, QString>& texts,
                                  const std::vector<SyncOp>& snapshot);
    // The same with the snapshot handed in a slice at a time (as resume(const Slices&)).
    static Prepared prepareResume(const DiaryKeys& keys, const QHash<QString, QString>& texts,
                                  const Slices& next);
    // The texts the merge is prepared from, and from now on the store's edits kept for adopt().
    QHash<QString, QString> hold();
    void adopt(Prepared prepared);
    bool isHeld() const { return m_held; }

    // Other computers' changes, into the merge and from it into the store.
    void take(const std::vector<SyncOp>& changes);
    // Around a restore of the store (PrefStore::replaceAll with a backup's values): what the store
    // tells meanwhile is no edit. Afterwards each restored text is united with the merge (the lines
    // the backup holds that the diary lacks come back; nothing is removed, so no computer loses an
    // entry no user removed) and the store shows the result; a restored value is a new write.
    void beginRestore();
    void endRestore();
    // This computer's changes since the last call, their versions folded, for the journal.
    std::vector<SyncOp> takeChanges();
    // The same a part at a time, each of at most about `most` changes (a seed's two million lines
    // are then never all held as changes, and each part fits a record), in order.
    std::vector<SyncOp> takeChanges(size_t most);
    bool hasChanges() const { return !m_seeding.empty() || !m_pending.empty(); }

    const DiaryMerge& merge() const { return m_merge; }

Q_SIGNALS:
    // Changes of this computer await the journal (once, until takeChanges()).
    void changesReady();

private:
    void textEdited(const QString& key, qsizetype pos, const QString& removedText, qsizetype added,
                    const void* origin);
    // This computer's edit of a diary text into the merge (the store shows it already when
    // `shown`); the changes it makes, its corrections for the store.
    LineSequence::Local takeLocal(LineSequence& text, qsizetype pos, const QString& removedText,
                                  const QString& addedText, bool shown);
    void correct(const QString& key, const std::vector<TextEdit>& corrections);
    void settle();
    LineSequence::TextSource sourceOf(const QString& key) const;
    void integerChanged(const QString& key, qint64 value);
    void add(std::vector<SyncOp>&& ops);
    void apply(const DiaryMerge::Changed& changed);

    PrefStore& m_store;
    DiaryMerge m_merge;
    OpMaker& m_maker;
    std::vector<SyncOp> m_pending;
    // The seed's changes for the journal, made again from the texts as join() seeded them, a part
    // at a time: they come before everything in m_pending.
    std::deque<LineSequence::Seeder> m_seeding;
    bool m_applying = false; // while the store takes other computers' changes, or a restore
    HybridClock& m_clock;
    struct HeldEdit
    {
        QString key;
        qsizetype pos = 0;
        QString removed;
        QString added;
        qint64 wallMs = 0; // when it was made: its changes are stamped so, in their order by time
    };
    bool m_held = false;
    std::vector<HeldEdit> m_heldEdits; // the store's edits since hold(), in order
};
