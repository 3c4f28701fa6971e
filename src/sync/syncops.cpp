/*
 * Turns batches of changes into the bytes of a journal record and back, and shortens a batch
 * beforehand by dropping versions that a later change in it supersedes. encode() and decode() walk
 * the same fields in the same order, with no field names or lengths of changes between them, so a
 * field altered in one must be altered in the other. Both must be given the same computer and
 * epoch, because whatever equals these is left out of the bytes and filled in again on reading.
 */
#include "sync/syncops.h"

#include "sync/journalformat.h"

#include <QHash>

namespace {
// These numbers are stored in journals, so a kind keeps its number, and a new one must stay below
// 0x80, where the flag bit begins.
enum class Kind : quint8 { Insert = 1, Change = 2, Value = 3, Name = 4 };
// Set in the kind's byte when the change is another computer's than the segment's (a snapshot's).
constexpr quint8 OtherComputer = 0x80;

void putKind(ByteWriter& w, Kind kind, ComputerId of, ComputerId computer)
{
    w.u8(quint8(kind) | (of != computer ? OtherComputer : 0));
    if (of != computer)
        w.u64(of);
}

// The lowest bit says whether the epoch is the segment's own. Counter 5 is written as 11 in that
// epoch, and as 10 followed by the eight bytes of its epoch in any other.
void putId(ByteWriter& w, const OpId& id, quint64 epoch)
{
    const bool own = id.epoch == epoch;
    w.varint(quint64(id.counter) << 1 | (own ? 1 : 0));
    if (!own)
        w.u64(id.epoch);
}

OpId getId(ByteReader& r, quint64 epoch)
{
    const quint64 v = r.varint();
    OpId id;
    id.counter = quint32(v >> 1);
    id.epoch = (v & 1) ? epoch : r.u64();
    if (v >> 33)
        r.u64(), r.u64(), r.u64(); // a counter beyond 32 bits: run the reader off its end
    return id;
}
} // namespace

// Works in two passes: the first counts the names, the second folds from front to back. If a, b
// and c are successive versions of a line where a replaces x, then b takes over x and a goes, then
// c takes over x from b and b goes, which leaves c replacing x.
void foldVersions(std::vector<SyncOp>& batch)
{
    // Where each version made in this batch by a change was made, and how often changes name it.
    QHash<OpId, size_t> madeAt;
    QHash<OpId, int> named;
    for (size_t i = 0; i < batch.size(); ++i) {
        if (const auto* change = std::get_if<LineChange>(&batch[i])) {
            // A removal's version is not entered, so a change that replaces it never folds it
            // away.
            if (change->content)
                madeAt.insert(change->version, i);
            for (const OpId& id : change->replaces)
                ++named[id];
        }
    }
    // A change that replaces only a version made earlier in the batch, which nothing else names,
    // takes over what that one replaced, and that one need not travel. The versions that stay
    // keep their identities, so later changes made here replace the same versions everywhere. (A
    // line's first content is its insertion's, whose identity is the line's: it stays as it is.)
    std::vector<bool> gone(batch.size(), false);
    for (size_t j = 0; j < batch.size(); ++j) {
        auto* later = std::get_if<LineChange>(&batch[j]);
        if (!later || later->replaces.size() != 1)
            continue;
        const auto at = madeAt.constFind(later->replaces.front());
        // The version must come from an earlier change of this batch that is still kept, and this
        // change must be the only one naming it. Were it named twice, dropping it would leave the
        // other change replacing a version that never travels.
        if (at == madeAt.cend() || *at >= j || gone[*at] || named.value(later->replaces.front()) != 1)
            continue;
        const auto& earlier = std::get<LineChange>(batch[*at]);
        // Folding across computers would credit one computer's replacement to another, so such a
        // pair stays as it is.
        if (earlier.line != later->line || earlier.computer != later->computer)
            continue;
        // The earlier change has had its own turn already, so its list is fully folded. The counts
        // stay right without an update, since the names move from a dropped change to a kept one.
        later->replaces = earlier.replaces;
        gone[*at] = true;
    }
    size_t kept = 0;
    // Closes the gaps in place, so the remaining changes keep their order.
    for (size_t i = 0; i < batch.size(); ++i) {
        if (gone[i])
            continue;
        if (kept != i) // a change moved onto itself would be left empty
            batch[kept] = std::move(batch[i]);
        ++kept;
    }
    batch.resize(kept);
}

namespace SyncOpCodec {

QByteArray encode(const std::vector<SyncOp>& ops, ComputerId computer, quint64 epoch)
{
    ByteWriter w;
    // The record's type comes first here, while decode() expects a payload from which it has been
    // taken off.
    w.u8(quint8(JournalFormat::RecordType::Changes));
    w.varint(ops.size());
    for (const SyncOp& op : ops) {
        if (const auto* insert = std::get_if<LineInsert>(&op)) {
            putKind(w, Kind::Insert, insert->computer, computer);
            w.text(insert->key);
            putId(w, insert->line, epoch);
            w.varint(insert->stamp.packed);
            w.varint(insert->position.size());
            for (const PositionPart& part : insert->position) {
                w.svarint(part.major);
                w.u64(part.tie);
            }
            w.text(insert->content);
        } else if (const auto* change = std::get_if<LineChange>(&op)) {
            putKind(w, Kind::Change, change->computer, computer);
            w.text(change->key);
            putId(w, change->line, epoch);
            putId(w, change->version, epoch);
            w.varint(change->stamp.packed);
            w.varint(change->replaces.size());
            for (const OpId& id : change->replaces)
                putId(w, id, epoch);
            w.u8(change->content ? 1 : 0);
            if (change->content)
                w.text(*change->content);
        } else if (const auto* value = std::get_if<ValueWrite>(&op)) {
            putKind(w, Kind::Value, value->computer, computer);
            w.text(value->key);
            putId(w, value->id, epoch);
            w.varint(value->stamp.packed);
            if (const auto* number = std::get_if<qint64>(&value->value)) {
                w.u8(0);
                w.svarint(*number);
            } else {
                w.u8(1);
                w.text(std::get<QString>(value->value));
            }
        } else {
            // Whatever is none of the three kinds above is taken for a name, so a further
            // alternative in SyncOp would make std::get throw here until it gets a branch of its
            // own.
            const auto& name = std::get<NameWrite>(op);
            putKind(w, Kind::Name, name.computer, computer);
            putId(w, name.id, epoch);
            w.varint(name.stamp.packed);
            w.text(name.name);
        }
    }
    return w.result();
}

std::optional<std::vector<SyncOp>> decode(QByteArrayView payload, ComputerId computer, quint64 epoch)
{
    ByteReader r(payload);
    const quint64 count = r.varint();
    // Each change takes at least three bytes: a count beyond that is damage, not a reason to
    // reserve gigabytes.
    if (count > quint64(payload.size()))
        return std::nullopt;
    std::vector<SyncOp> ops;
    ops.reserve(count);
    for (quint64 i = 0; i < count && !r.failed(); ++i) {
        const quint8 kind = r.u8();
        const ComputerId of = (kind & OtherComputer) ? r.u64() : computer;
        // With the flag masked off, only the kind is left. An unknown kind ends the whole
        // decoding, because without a stored length there is no telling where the next change
        // begins.
        switch (Kind(kind & ~OtherComputer)) {
        case Kind::Insert: {
            LineInsert insert;
            insert.key = r.text();
            insert.line = getId(r, epoch);
            insert.stamp = Hlc{r.varint()};
            const quint64 parts = r.varint();
            // An insertion needs at least one part to have a place in its text. The upper bound
            // stops a damaged count early, as each part takes more than one byte.
            if (parts == 0 || parts > quint64(payload.size()))
                return std::nullopt;
            for (quint64 k = 0; k < parts && !r.failed(); ++k) {
                PositionPart part;
                part.major = r.svarint();
                part.tie = r.u64();
                insert.position.push_back(part);
            }
            insert.content = r.text();
            insert.computer = of;
            ops.emplace_back(std::move(insert));
            break;
        }
        case Kind::Change: {
            LineChange change;
            change.key = r.text();
            change.line = getId(r, epoch);
            change.version = getId(r, epoch);
            change.stamp = Hlc{r.varint()};
            const quint64 replaced = r.varint();
            // Zero is allowed here, unlike for the parts of a position: a change may replace
            // nothing.
            if (replaced > quint64(payload.size()))
                return std::nullopt;
            for (quint64 k = 0; k < replaced && !r.failed(); ++k)
                change.replaces.push_back(getId(r, epoch));
            const quint8 has = r.u8();
            if (has > 1)
                return std::nullopt;
            if (has)
                change.content = r.text();
            change.computer = of;
            ops.emplace_back(std::move(change));
            break;
        }
        case Kind::Value: {
            ValueWrite value;
            value.key = r.text();
            value.id = getId(r, epoch);
            value.stamp = Hlc{r.varint()};
            const quint8 type = r.u8();
            if (type == 0)
                value.value = r.svarint();
            else if (type == 1)
                value.value = r.text();
            else
                return std::nullopt;
            value.computer = of;
            ops.emplace_back(std::move(value));
            break;
        }
        case Kind::Name: {
            NameWrite name;
            name.id = getId(r, epoch);
            name.stamp = Hlc{r.varint()};
            name.name = r.text();
            name.computer = of;
            ops.emplace_back(std::move(name));
            break;
        }
        default:
            return std::nullopt;
        }
    }
    // Bytes left over are refused just like missing ones, and no partial batch is returned: the
    // caller gets every change of the record or none.
    if (r.failed() || !r.atEnd())
        return std::nullopt;
    return ops;
}

} // namespace SyncOpCodec
