#pragma once

#include "sync/hlc.h"
#include "sync/syncops.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QVarLengthArray>

#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class HybridClock;

// One edit of a text as the store takes it (PrefStore::editText): `removed` characters at `pos`
// became `added`. A list of them applies in order, each to the text the one before left.
struct TextEdit
{
    qsizetype pos = 0;
    qsizetype removed = 0;
    QString added;
    friend bool operator==(const TextEdit&, const TextEdit&) = default;
};

// The identities and stamps of this computer's changes in this run.
class OpMaker
{
public:
    OpMaker(ComputerId computer, quint64 epoch, HybridClock& clock, quint32 nextCounter = 1)
        : m_computer(computer)
        , m_epoch(epoch)
        , m_clock(clock)
        , m_next(nextCounter)
    {
    }
    ComputerId computer() const { return m_computer; }
    quint64 epoch() const { return m_epoch; }
    OpId nextId() { return {m_epoch, m_next++}; }
    Hlc stamp();

private:
    ComputerId m_computer;
    quint64 m_epoch;
    HybridClock& m_clock;
    quint32 m_next;
};

// How the lines of a diary kept before sync was turned on are placed among another computer's.
enum class SeedOrder {
    ByEntryTime, // the activity log: each line at the time of its entry, so two logs interleave
    AsOneBlock,  // the reading text and the notes: each computer's text whole, one after the other
};

// One text (the activity log, the reading text or the notes) as every computer's changes make it:
// a sequence of lines, each with an identity no other computer can make, a position in a dense
// order, and its versions. What it shows depends only on the set of changes it has taken, never on
// their order or on how often each came (docs/sync.md, "The merge").
//
// A line shown in more than one version (edited on two computers that had not seen each other's
// edit) shows the version of the latest stamp as the line, and each other version on a line of
// its own after it, starting with the conflict mark naming the computer that wrote it
// (conflictMark). Deleting such a line keeps the other versions; that is how a conflict is settled.
class LineSequence
{
public:
    explicit LineSequence(QString key);
    ~LineSequence();
    LineSequence(const LineSequence&) = delete;
    LineSequence& operator=(const LineSequence&) = delete;

    const QString& key() const { return m_key; }

    // Takes a change from any computer. The edits that bring the shown text along go to `edits`.
    void apply(const LineInsert& insert, std::vector<TextEdit>* edits = nullptr);
    void apply(const LineChange& change, std::vector<TextEdit>* edits = nullptr);
    void apply(const SyncOp& op, std::vector<TextEdit>* edits = nullptr);
    // The name shown in the conflict mark of the versions `computer` wrote.
    void setName(ComputerId computer, const QString& name, std::vector<TextEdit>* edits = nullptr);

    QString text() const;
    // Whether text() would be `text`, compared a run of lines at a time: a long log's whole text
    // is not made for it (text() of a 100 MB log holds it twice meanwhile).
    bool shows(QStringView text) const;
    QString mid(qsizetype pos, qsizetype length) const;
    qsizetype length() const;
    qsizetype lineCount() const; // lines that hold a version
    qsizetype conflictCount() const { return qsizetype(m_conflicts.size()); }
    // Lines held in the compact form (seeded lines as seeded, read from the source).
    qsizetype compactCount() const { return qsizetype(m_compact.size()) - m_deadCompact; }

    // This computer's change of the text from text() by the store's own edit: the changes that
    // make it, already taken here. What the sequence shows afterwards can differ from what was
    // typed (a version typed into a conflict's marked line becomes the latest, shown first):
    // `corrections` then bring the store's text to text().
    struct Local
    {
        std::vector<SyncOp> ops;
        std::vector<TextEdit> corrections;
    };
    Local edit(qsizetype pos, qsizetype removed, QStringView added, OpMaker& maker);
    // The text changed from text() to `value` by other means than an edit (a store's whole
    // value): the lines both share are kept (the fewest lines removed and added between them), each
    // run of lines that differ edited.
    Local diffTo(const QString& value, OpMaker& maker);
    // A load that replaces the text: every shown line removed, every line of `value` new.
    Local replace(const QString& value, OpMaker& maker);
    // A text that must take nothing away (a restored backup): the lines of `value` that this
    // sequence does not show (by their content, in order) are added after the line they followed
    // in `value`; no line is removed or changed.
    std::vector<SyncOp> unite(const QString& value, OpMaker& maker);

    // Where a store shows this text: `length` characters at `pos` of what it shows. Given one,
    // each line whose only version is a whole plain line keeps no copy of its own once settle()
    // found the source showing it, and reads it from there: a long log is then not held twice.
    // Without a source (as made) every line keeps its own. Setting one settles every line anew;
    // an empty one takes every line's copy back from the old source first.
    using TextSource = std::function<QString(qsizetype pos, qsizetype length)>;
    void setTextSource(TextSource source);
    // Another source that shows the same text as the one set (the store a merge made on another
    // thread is handed to): every line read from the old one is read from it, none takes its copy
    // back, nothing is checked again.
    void rebindTextSource(TextSource source);
    // The source shows text() now: the lines taken or changed since keep no copy where it holds
    // theirs (each checked against it; a line it does not show as the sequence does keeps its own).
    void settle();
    // This computer's edit that the source shows already, given the characters it removed: as
    // edit(), whose own reads of the touched lines would find the source changed.
    Local edited(qsizetype pos, const QString& removedText, QStringView added, OpMaker& maker);
    // The seeded lines that settle() found in the source and keeps waiting as Lines (it makes them
    // compact in batches) become compact now: after a whole seed or snapshot was taken.
    void compact();
    // Every line checked against the source anew, then compact(): the source and the sequence
    // came to show the same by other means than the changes settle() follows (a resume that found
    // the store edited since its snapshot).
    void settleAll();

    // Changes that make a sequence that has taken none show what this one shows, and go on as it
    // would: every line with its place, its live versions and the versions it knows replaced. What
    // the merge keeps between runs, and what a checkpoint holds.
    std::vector<SyncOp> snapshot() const;
    // A seeded line as seeded that the source shows: its identity (the tie) is a hash of its
    // text at its place (seededId), so it can be named by where the source shows it.
    struct SeededLine
    {
        quint64 tie;
        qint64 major;
        qsizetype pos;
        qsizetype length;
    };
    // snapshot() a change at a time; given `seeded`, those lines go there instead of as changes.
    void snapshotTo(const std::function<void(SyncOp&&)>& take,
                    const std::function<void(const SeededLine&)>& seeded = {}) const;
    // The identity a seeded line of the log has: that of the insertion of `content` at `major`.
    static OpId seededId(const QString& key, qint64 major, QStringView content);

    // The lines of a text that a computer held before it took part in sync, as changes that join
    // it with the texts of the others. The same text seeded on two computers makes the same
    // changes, so a diary copied to the second computer before sync joins as one.
    static std::vector<SyncOp> seed(const QString& key, const QString& text, SeedOrder order);
    // The same changes a slice at a time: a long log's two million changes need not all be held
    // at once (seed() is this to the end).
    class Seeder
    {
    public:
        Seeder(QString key, QString text, SeedOrder order);
        // Appends the next changes, at most `most` of them and no more once their lines hold
        // `characters`; false when no line is left after them.
        bool next(std::vector<SyncOp>& out, size_t most,
                  qsizetype characters = std::numeric_limits<qsizetype>::max());

    private:
        QString m_key;
        QString m_text;
        SeedOrder m_order;
        qsizetype m_from = 0;
        size_t m_line = 0;
        quint64 m_group = 0;
        qint64 m_previous = 0;
        QHash<qint64, qint64> m_offsets; // the zone's offset by the hour of the log (Julian day * 24 + hour)
    };
    // Computer 0 stands for the diary as it was before sync.
    static QString conflictMark(const QString& name);
    static QString nameBeforeSync();

    // A path strictly between `left` and `right` (nullptr: the start, the end), made by `tie`.
    // At the end: one part of `endMajor` or more.
    static Position between(const Position* left, const Position* right, quint64 tie, qint64 endMajor);

private:
    struct Version
    {
        OpId id;
        Hlc stamp;
        ComputerId computer = 0;
        QString content;
    };
    // A line's place: one part inline (every line appended to the log, and every seeded line of
    // it, has one), a longer path on the heap.
    using LinePosition = QVarLengthArray<PositionPart, 1>;
    static Position toPosition(const LinePosition& position) { return {position.begin(), position.end()}; }
    struct Line
    {
        OpId id;
        LinePosition position;
        bool placed = false;
        bool sourced = false; // its one version's content is read from the source
        bool spare = false;   // a slot of the store free for the next line
        qint32 index = -1;
        quint32 slot = 0;          // its place in m_lineStore
        std::vector<Version> live; // the latest first
        // The versions known replaced; none for most lines, which then pay one pointer for it.
        std::unique_ptr<std::vector<OpId>> replaced;
        qsizetype length = 0; // its pieces' characters, each with a "\n"

        bool isReplaced(const OpId& version) const;
        bool addReplaced(const OpId& version); // false when known already
    };
    struct Piece
    {
        Line* line = nullptr;
        size_t version = 0;
        QString shown; // as the text shows it
    };
    // Sums of the lines' lengths in their order, for the character position of a line.
    class Sums
    {
    public:
        void push(qsizetype value);
        void insert(qsizetype index, qsizetype value); // a line between others: O(lines)
        void add(qsizetype index, qsizetype delta);
        qsizetype before(qsizetype index) const; // the sum of lengths [0, index)
        qsizetype value(qsizetype index) const { return before(index + 1) - before(index); }
        qsizetype total() const { return m_total; }
        // The line whose characters hold `pos` (0 <= pos < total()).
        qsizetype find(qsizetype pos) const;
        void shrink() { m_tree.shrink_to_fit(); }

    private:
        // 1-based Fenwick tree. Four bytes a node: a node holds the characters of a range of
        // lines, and a text of 2^32 characters (8 GB) is no diary; the total is kept whole.
        std::vector<quint32> m_tree;
        qsizetype m_total = 0;
    };

    // A line in the order: a Line of m_lineStore (its place there), or with the high bit a compact
    // one (its place in m_compact). A compact line is a seeded line as seeded, read from the
    // source: its identity {tie, 0}, its place {{major, tie}}, its one version's stamp the major,
    // of computer 0; its length is in the sums. 24 bytes a line instead of about 200.
    using Ref = quint32;
    static constexpr Ref CompactRef = 0x80000000u;
    static bool isCompact(Ref ref) { return (ref & CompactRef) != 0; }
    // A line's place and identity, for ordering, without making a Line of a compact one.
    struct Place
    {
        const PositionPart* begin;
        const PositionPart* end;
        OpId id;
    };
    Place placeAt(Ref ref) const;
    Position positionAt(qsizetype index) const;
    Line* lineAt(qsizetype index) const; // nullptr for a compact line
    // The full Line of the line at `index`, made from the compact one where it is compact.
    Line& full(qsizetype index);
    QString shownAt(qsizetype index) const;
    Line* findLine(const OpId& id) const;
    qsizetype findCompact(const OpId& id) const; // -1: none
    void rebuildIndex();
    static bool seedShaped(const Line& line);
    // The seeded lines read from the source that wait in full form become compact.
    void compactLines();

    Line& lineFor(const OpId& id);
    quint32 newLine(const OpId& id); // its slot in m_lineStore
    QString markOf(const Version& version) const;
    QString contentOf(const Line& line, size_t version) const;
    // The source's characters as they were before the edit that edited() is taking.
    QString sourceMid(qsizetype pos, qsizetype length) const;
    // The line keeps its content itself again (read from the source).
    void own(Line& line);
    QString shownOf(const Line& line) const;
    QString pieceOf(const Line& line, size_t version) const;
    qsizetype lengthOf(const Line& line) const;
    bool openEnd() const;
    // Brings the line's length and its place in the sums up to date and tells the edit.
    void changed(Line& line, bool wasPlaced, const QString& before, qsizetype start, qsizetype virtualBefore,
                 bool openBefore, std::vector<TextEdit>* edits);
    void place(Line& line);
    static void sortVersions(Line& line);
    std::vector<Piece> piecesFrom(qsizetype first, qsizetype last);
    Local finish(std::vector<SyncOp>&& ops, qsizetype regionStart, const QString& expected, qsizetype suffix);

    QString m_key;
    // Every full line in one deque (stable addresses, no allocation of its own) and an index over
    // them: open addressing by linear probing, each slot the line's place in the deque plus one
    // (0: empty). A node-based map cost a seeded 100 MB log about 100 bytes a line more, QHash
    // about 25. Lines that become compact leave their slot spare for the next line; the index is
    // then made again (it holds only the full lines, few beside a seeded log).
    std::deque<Line> m_lineStore;
    std::vector<quint32> m_index;
    std::vector<quint32> m_spare; // slots of m_lineStore whose lines became compact
    std::vector<Ref> m_order;
    // The compact lines by their identity (the tie), for finding one by it without an index; a
    // major of DeadMajor marks one that became a Line.
    std::vector<PositionPart> m_compact;
    qsizetype m_deadCompact = 0;
    std::vector<Line*> m_compactable; // seeded lines read from the source, still Lines
    // The text itself, kept while compact lines have no source to read from (setTextSource).
    std::optional<QString> m_mirror;
    std::unordered_set<Line*> m_conflicts;
    QHash<ComputerId, QString> m_names;
    Sums m_sums;
    TextSource m_source;
    std::vector<Line*> m_unsettled; // taken or changed since the last settle()
    struct Shift                    // the edit the source shows and the sequence not yet
    {
        qsizetype pos = 0;
        QString removed;
        qsizetype added = 0;
    };
    std::optional<Shift> m_shift;
};
