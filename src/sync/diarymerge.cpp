/*
 * Sends each change to the structure that merges its kind: line inserts and line changes to the
 * LineSequence of their key, value writes to the registers, names to a table by computer. Given a
 * Changed, apply also collects what the store must do to show the result. snapshotTo goes the
 * other way and turns the merged state back into changes, while seed makes changes from plain
 * texts and leaves the merge as it is.
 */
#include "sync/diarymerge.h"

#include "base/prefkeys.h"

DiaryKeys DiaryKeys::ofTable()
{
    DiaryKeys keys;
    for (const StoredKey& key : Keys::all) {
        if (key.scope != KeyScope::Diary)
            continue;
        if (key.type == KeyType::Text && key.name != Keys::Bookmark.name)
            keys.texts << key.name.toString();
        else
            keys.values << key.name.toString();
    }
    keys.log = Keys::ActivityLog.name.toString();
    return keys;
}

DiaryMerge::DiaryMerge(DiaryKeys keys, HybridClock* clock)
    : m_keys(std::move(keys))
    , m_clock(clock)
{
    // Sequences are made only here, one per text key, so a null from text() means a key that is
    // not merged line by line.
    for (const QString& key : std::as_const(m_keys.texts))
        m_texts.push_back(std::make_unique<LineSequence>(key));
}

LineSequence* DiaryMerge::text(const QString& key)
{
    for (const auto& sequence : m_texts) {
        if (sequence->key() == key)
            return sequence.get();
    }
    return nullptr;
}

const LineSequence* DiaryMerge::text(const QString& key) const
{
    return const_cast<DiaryMerge*>(this)->text(key);
}

void DiaryMerge::apply(const std::vector<SyncOp>& ops, Changed* changed)
{
    for (const SyncOp& op : ops)
        apply(op, changed);
}

void DiaryMerge::apply(const SyncOp& op, Changed* changed)
{
    // Comes first, so that the clock also sees the stamp of a change passed over below.
    if (m_clock)
        std::visit([this](const auto& o) { m_clock->observe(o.stamp); }, op);
    std::vector<TextEdit> edits;
    std::vector<TextEdit>* wanted = changed ? &edits : nullptr;
    QString key;
    if (const auto* insert = std::get_if<LineInsert>(&op)) {
        key = insert->key;
        if (LineSequence* sequence = text(key))
            sequence->apply(*insert, wanted);
    } else if (const auto* change = std::get_if<LineChange>(&op)) {
        key = change->key;
        if (LineSequence* sequence = text(key))
            sequence->apply(*change, wanted);
    } else if (const auto* value = std::get_if<ValueWrite>(&op)) {
        // The order matters: a key outside the list never reaches the registers, and the write is
        // applied even when nobody collects changes.
        if (m_keys.values.contains(value->key) && m_values.apply(*value) && changed)
            changed->values.emplace_back(value->key, m_values.find(value->key)->value);
    } else {
        const auto& name = std::get<NameWrite>(op);
        const auto it = m_names.constFind(name.computer);
        // The greater stamp wins, and at equal stamps the greater id. A name read a second time
        // compares equal and is dropped here.
        if (it != m_names.cend() && std::tie(it->stamp, it->id) >= std::tie(name.stamp, name.id))
            return;
        m_names.insert(name.computer, {name.name, name.stamp, name.id});
        for (const auto& sequence : m_texts) {
            // The vector is shared by all the texts, so without this one text's edits would be
            // reported again under the next key.
            edits.clear();
            sequence->setName(name.computer, name.name, wanted);
            if (changed) {
                for (TextEdit& edit : edits)
                    changed->texts.emplace_back(sequence->key(), std::move(edit));
            }
        }
        // A name can touch every text, and those edits are already handed over. Going on would add
        // the last ones again, moved from and under an empty key.
        return;
    }
    if (changed) {
        for (TextEdit& edit : edits)
            changed->texts.emplace_back(key, std::move(edit));
    }
}

std::vector<SyncOp> DiaryMerge::snapshot() const
{
    std::vector<SyncOp> ops;
    snapshotTo([&ops](SyncOp&& op) { ops.push_back(std::move(op)); });
    return ops;
}

void DiaryMerge::snapshotTo(
    const std::function<void(SyncOp&&)>& take,
    const std::function<void(const QString&, const LineSequence::SeededLine&)>& seeded) const
{
    for (const auto& sequence : m_texts) {
        const QString& key = sequence->key();
        if (seeded)
            sequence->snapshotTo(take, [&](const LineSequence::SeededLine& line) { seeded(key, line); });
        else
            sequence->snapshotTo(take);
    }
    for (const QString& key : m_keys.values) {
        // A key never written has no entry and gives no change.
        if (const ValueRegisters::Entry* entry = m_values.find(key))
            take(ValueWrite{key, entry->value, entry->id, entry->stamp, entry->computer});
    }
    for (auto it = m_names.cbegin(); it != m_names.cend(); ++it)
        take(NameWrite{it->name, it->id, it->stamp, it.key()});
}

std::vector<SyncOp> DiaryMerge::seed(const QHash<QString, QString>& texts) const
{
    std::vector<SyncOp> ops;
    for (const QString& key : m_keys.texts) {
        const auto it = texts.constFind(key);
        if (it == texts.cend() || it->isEmpty())
            continue;
        std::vector<SyncOp> lines =
            LineSequence::seed(key, *it, key == m_keys.log ? SeedOrder::ByEntryTime : SeedOrder::AsOneBlock);
        std::move(lines.begin(), lines.end(), std::back_inserter(ops));
    }
    return ops;
}
