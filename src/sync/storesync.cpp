#include "sync/storesync.h"

#include "base/prefstore.h"

#include <QScopedValueRollback>

#include <algorithm>
#include <limits>

namespace {
// Changes taken, or made for the journal, at once when a whole text is seeded or resumed.
constexpr size_t SeedSlice = 16384;

TextKey textKeyOf(const QString& name)
{
    return {name, u""};
}
IntKey intKeyOf(const QString& name)
{
    return {name, 0};
}

// A diary value as the store holds it: a number, else a text; nothing when it holds neither.
std::optional<ValueRegisters::Value> storedValue(const PrefStore& store, const QString& key)
{
    if (const std::optional<qint64> number = store.storedInteger(key))
        return *number;
    if (const std::optional<QString> text = store.storedText(key))
        return *text;
    return std::nullopt;
}
} // namespace

StoreSync::StoreSync(PrefStore& store, DiaryKeys keys, OpMaker& maker, HybridClock& clock, QObject* parent)
    : QObject(parent)
    , m_store(store)
    , m_merge(std::move(keys), &clock)
    , m_maker(maker)
    , m_clock(clock)
{
    // The merge reads its lines' texts from the store where both show the same (a long log is
    // not held twice); the edit signal that tells the removed characters lets it take an edit the
    // store has made already.
    for (const QString& key : m_merge.keys().texts)
        m_merge.text(key)->setTextSource(sourceOf(key));
    connect(&m_store, &PrefStore::textReplaced, this, &StoreSync::textEdited);
    connect(&m_store, &PrefStore::integerChanged, this, &StoreSync::integerChanged);
}

void StoreSync::join()
{
    // Each text seeded a slice at a time, each slice taken and settled before the next is made: the
    // merge then holds a seeded line in its compact form, and a long log's changes are never all
    // held at once. The store shows the seeded texts already: the merge takes them without
    // telling it. The journal gets the same changes, made again from the same texts.
    for (const QString& key : m_merge.keys().texts) {
        const QString text = m_store.storedText(key).value_or(QString());
        if (text.isEmpty())
            continue;
        const SeedOrder order = key == m_merge.keys().log ? SeedOrder::ByEntryTime : SeedOrder::AsOneBlock;
        LineSequence::Seeder seeder(key, text, order);
        std::vector<SyncOp> slice;
        for (bool more = true; more;) {
            slice.clear();
            more = seeder.next(slice, SeedSlice);
            m_merge.apply(slice, nullptr);
            m_merge.text(key)->settle();
        }
        m_merge.text(key)->compact();
        const bool was = hasChanges();
        m_seeding.emplace_back(key, text, order);
        if (!was)
            Q_EMIT changesReady();
    }
    std::vector<SyncOp> ops;
    for (const QString& key : m_merge.keys().values) {
        if (const std::optional<ValueRegisters::Value> stored = storedValue(m_store, key))
            ops.push_back(m_merge.values().write(key, *stored, m_maker));
    }
    add(std::move(ops));
}

void StoreSync::resume(const std::vector<SyncOp>& snapshot)
{
    size_t from = 0;
    resume([&](std::vector<SyncOp>& out, size_t most) {
        const size_t to = std::min(snapshot.size(), from + most);
        out.insert(out.end(), snapshot.begin() + qsizetype(from), snapshot.begin() + qsizetype(to));
        from = to;
        return from < snapshot.size();
    });
}

void StoreSync::resume(const Slices& next)
{
    // Taken a slice at a time, settled after each: where the store shows what the snapshot does
    // (as after a run that ended well), its seeded lines become compact as they come, never all
    // Lines at once. A line the store shows otherwise keeps its own copy.
    std::vector<SyncOp> slice;
    for (bool more = true; more;) {
        slice.clear();
        more = next(slice, SeedSlice);
        for (const SyncOp& op : slice)
            m_merge.apply(op, nullptr);
        settle();
    }
    for (const QString& key : m_merge.keys().texts)
        m_merge.text(key)->compact();
    std::vector<SyncOp> ops;
    for (const QString& key : m_merge.keys().texts) {
        LineSequence* text = m_merge.text(key);
        const QString stored = m_store.storedText(key).value_or(QString());
        if (text->shows(stored))
            continue;
        LineSequence::Local local = text->diffTo(stored, m_maker);
        std::move(local.ops.begin(), local.ops.end(), std::back_inserter(ops));
        const QScopedValueRollback<bool> applying(m_applying, true);
        for (const TextEdit& e : local.corrections)
            m_store.editText(textKeyOf(key), e.pos, e.removed, e.added, this);
        // Lines after where the store differed could not be found in it before: they can now.
        text->settleAll();
    }
    for (const QString& key : m_merge.keys().values) {
        const ValueRegisters::Entry* merged = m_merge.values().find(key);
        const std::optional<ValueRegisters::Value> stored = storedValue(m_store, key);
        if (stored && (!merged || merged->value != *stored))
            ops.push_back(m_merge.values().write(key, *stored, m_maker));
    }
    add(std::move(ops));
}

namespace {
Hlc latestOf(const std::vector<SyncOp>& ops, Hlc latest = {})
{
    for (const SyncOp& op : ops)
        latest = std::max(latest, std::visit([](const auto& o) { return o.stamp; }, op));
    return latest;
}

// The sequence reads its lines from `text` until the store that showed it takes over (adopt),
// as the merge reads the store's text: a long log is not held twice, and every line is checked on
// the preparing thread, not the window's.
std::shared_ptr<QString> readFrom(LineSequence& sequence, const QString& text)
{
    auto shown = std::make_shared<QString>(text);
    sequence.setTextSource([shown](qsizetype pos, qsizetype length) { return shown->mid(pos, length); });
    return shown;
}
} // namespace

StoreSync::Prepared StoreSync::prepareJoin(const DiaryKeys& keys, const QHash<QString, QString>& texts)
{
    // As join(): each text seeded a slice at a time, each slice taken and settled before the next.
    Prepared prepared;
    prepared.merge = std::make_unique<DiaryMerge>(keys);
    prepared.joined = true;
    for (const QString& key : keys.texts) {
        LineSequence* sequence = prepared.merge->text(key);
        const QString text = texts.value(key);
        prepared.settledOn.insert(key, readFrom(*sequence, text));
        if (text.isEmpty())
            continue;
        LineSequence::Seeder seeder(key, text,
                                    key == keys.log ? SeedOrder::ByEntryTime : SeedOrder::AsOneBlock);
        std::vector<SyncOp> slice;
        for (bool more = true; more;) {
            slice.clear();
            more = seeder.next(slice, SeedSlice);
            prepared.latest = latestOf(slice, prepared.latest);
            prepared.merge->apply(slice, nullptr);
            sequence->settle();
        }
        sequence->compact();
    }
    return prepared;
}

StoreSync::Prepared StoreSync::prepareResume(const DiaryKeys& keys, const QHash<QString, QString>& texts,
                                             const std::vector<SyncOp>& snapshot)
{
    size_t from = 0;
    return prepareResume(keys, texts, [&](std::vector<SyncOp>& out, size_t most) {
        const size_t to = std::min(snapshot.size(), from + most);
        out.insert(out.end(), snapshot.begin() + qsizetype(from), snapshot.begin() + qsizetype(to));
        from = to;
        return from < snapshot.size();
    });
}

StoreSync::Prepared StoreSync::prepareResume(const DiaryKeys& keys, const QHash<QString, QString>& texts,
                                             const Slices& next)
{
    // As resume(): the snapshot taken a slice at a time, settled after each.
    Prepared prepared;
    prepared.merge = std::make_unique<DiaryMerge>(keys);
    for (const QString& key : keys.texts)
        prepared.settledOn.insert(key, readFrom(*prepared.merge->text(key), texts.value(key)));
    std::vector<SyncOp> slice;
    for (bool more = true; more;) {
        slice.clear();
        more = next(slice, SeedSlice);
        prepared.latest = latestOf(slice, prepared.latest);
        for (const SyncOp& op : slice)
            prepared.merge->apply(op, nullptr);
        for (const QString& key : keys.texts)
            prepared.merge->text(key)->settle();
    }
    // Where the store holds otherwise (an edit the last run saved but did not journal): the
    // difference, made into this computer's changes once the merge is taken over (they need this
    // run's identities, which only the taking thread makes).
    for (const QString& key : keys.texts) {
        LineSequence* sequence = prepared.merge->text(key);
        sequence->compact();
        const QString value = texts.value(key);
        if (sequence->shows(value))
            continue; // (its whole text not made: a long log's would be held twice meanwhile)
        const QString now = sequence->text();
        qsizetype head = 0;
        const qsizetype shortest = std::min(now.size(), value.size());
        while (head < shortest && now[head] == value[head])
            ++head;
        qsizetype tail = 0;
        while (tail < shortest - head && now[now.size() - 1 - tail] == value[value.size() - 1 - tail])
            ++tail;
        prepared.toStored.insert(
            key, TextEdit{head, now.size() - head - tail, value.mid(head, value.size() - head - tail)});
        // The lines keep their own copies: the text they read from is not the merge's.
        sequence->setTextSource({});
        prepared.settledOn.remove(key);
    }
    return prepared;
}

QHash<QString, QString> StoreSync::hold()
{
    m_held = true;
    m_heldEdits.clear();
    QHash<QString, QString> texts;
    for (const QString& key : m_merge.keys().texts)
        texts.insert(key, m_store.storedText(key).value_or(QString()));
    return texts;
}

void StoreSync::adopt(Prepared prepared)
{
    m_held = false;
    const std::vector<HeldEdit> held = std::exchange(m_heldEdits, {});
    m_merge = std::move(*prepared.merge);
    m_merge.setClock(&m_clock);
    m_clock.observe(prepared.latest);
    std::vector<SyncOp> ops;
    for (const QString& key : m_merge.keys().texts) {
        LineSequence* text = m_merge.text(key);
        // The text the lines were settled on (none where the merge differed from the store): it
        // follows the merge through the edits below, as the store does when it is edited.
        const std::shared_ptr<QString> shown = prepared.settledOn.value(key);
        bool typed = false;
        for (const HeldEdit& e : held)
            typed = typed || e.key == key;
        if (shown && !typed) {
            // The store shows what hold() found, as the merge does.
            text->rebindTextSource(sourceOf(key));
            continue;
        }
        bool exact = true;
        const auto delta = prepared.toStored.constFind(key);
        if (delta != prepared.toStored.cend()) {
            LineSequence::Local local = text->edit(delta->pos, delta->removed, delta->added, m_maker);
            std::move(local.ops.begin(), local.ops.end(), std::back_inserter(ops));
            if (!local.corrections.empty() && typed)
                exact = false;
            else
                correct(key, local.corrections); // the store shows what it did at hold()
        }
        for (const HeldEdit& e : held) {
            if (!exact)
                break;
            if (e.key != key)
                continue;
            if (shown)
                shown->replace(e.pos, e.removed.size(), e.added);
            m_clock.stampAsOf(e.wallMs);
            LineSequence::Local local = takeLocal(*text, e.pos, e.removed, e.added, bool(shown));
            m_clock.stampAsOf(std::nullopt);
            std::move(local.ops.begin(), local.ops.end(), std::back_inserter(ops));
            if (!local.corrections.empty()) {
                exact = false;
                if (shown) {
                    for (const TextEdit& c : local.corrections)
                        shown->replace(c.pos, c.removed, c.added);
                }
            }
        }
        if (exact && shown) {
            // The store shows what the merge does again: every edit it took is in both.
            text->rebindTextSource(sourceOf(key));
            continue;
        }
        // Every line its own copy again (read from the text that still fits it).
        text->setTextSource({});
        if (!exact) {
            // A version typed into a conflict's marked line shows elsewhere than typed: the
            // store's edits that followed no longer fit the merge's text, and the rest is taken
            // as the difference from the store's text as it is now.
            LineSequence::Local local = text->diffTo(m_store.storedText(key).value_or(QString()), m_maker);
            std::move(local.ops.begin(), local.ops.end(), std::back_inserter(ops));
            correct(key, local.corrections);
        }
        text->setTextSource(sourceOf(key));
        text->settleAll();
    }
    settle();
    // The values as the store holds them now: a join writes each; a resume each that differs
    // from the merge's (set while the last run did not journal it, or while this one prepared).
    for (const QString& key : m_merge.keys().values) {
        const ValueRegisters::Entry* merged = m_merge.values().find(key);
        const std::optional<ValueRegisters::Value> stored = storedValue(m_store, key);
        if (stored && (prepared.joined || !merged || merged->value != *stored))
            ops.push_back(m_merge.values().write(key, *stored, m_maker));
    }
    add(std::move(ops));
}

void StoreSync::correct(const QString& key, const std::vector<TextEdit>& corrections)
{
    if (corrections.empty())
        return;
    const QScopedValueRollback<bool> applying(m_applying, true);
    for (const TextEdit& e : corrections)
        m_store.editText(textKeyOf(key), e.pos, e.removed, e.added, this);
}

void StoreSync::beginRestore()
{
    m_applying = true;
    // The store is about to show the backup: the merge takes its lines' texts back meanwhile.
    for (const QString& key : m_merge.keys().texts)
        m_merge.text(key)->setTextSource({});
}

LineSequence::TextSource StoreSync::sourceOf(const QString& key) const
{
    return
        [this, key](qsizetype pos, qsizetype length) { return m_store.textMid(textKeyOf(key), pos, length); };
}

void StoreSync::settle()
{
    for (const QString& key : m_merge.keys().texts)
        m_merge.text(key)->settle();
}

void StoreSync::endRestore()
{
    std::vector<SyncOp> ops;
    for (const QString& key : m_merge.keys().texts) {
        LineSequence* text = m_merge.text(key);
        std::vector<SyncOp> added = text->unite(m_store.storedText(key).value_or(QString()), m_maker);
        std::move(added.begin(), added.end(), std::back_inserter(ops));
        m_store.setText(textKeyOf(key), text->text(), this);
        text->setTextSource(sourceOf(key));
    }
    settle();
    for (const QString& key : m_merge.keys().values) {
        const ValueRegisters::Entry* merged = m_merge.values().find(key);
        const std::optional<ValueRegisters::Value> restored = storedValue(m_store, key);
        if (restored && (!merged || merged->value != *restored))
            ops.push_back(m_merge.values().write(key, *restored, m_maker));
    }
    m_applying = false;
    add(std::move(ops));
}

void StoreSync::take(const std::vector<SyncOp>& changes)
{
    // Each change's edits reach the store before the next change is taken: the merge reads the
    // lines it keeps no copy of from the store, which must show what the merge does meanwhile.
    for (const SyncOp& op : changes) {
        DiaryMerge::Changed changed;
        m_merge.apply(op, &changed);
        apply(changed);
    }
    settle();
}

void StoreSync::apply(const DiaryMerge::Changed& changed)
{
    const QScopedValueRollback<bool> applying(m_applying, true);
    for (const auto& [key, edit] : changed.texts)
        m_store.editText(textKeyOf(key), edit.pos, edit.removed, edit.added, this);
    for (const auto& [key, value] : changed.values) {
        if (const auto* number = std::get_if<qint64>(&value))
            m_store.setInteger(intKeyOf(key), *number);
        else
            m_store.setText(textKeyOf(key), std::get<QString>(value), this);
    }
}

void StoreSync::textEdited(const QString& key, qsizetype pos, const QString& removedText, qsizetype added,
                           const void* origin)
{
    if (origin == this || m_applying)
        return;
    if (m_held) {
        // The values are read as they stand when the merge is taken over; the texts' edits are
        // taken then, in their order.
        if (m_merge.keys().texts.contains(key))
            m_heldEdits.push_back(
                {key, pos, removedText, m_store.textMid(textKeyOf(key), pos, added), m_clock.wallNow()});
        return;
    }
    if (m_merge.keys().values.contains(key)) {
        add({m_merge.values().write(key, m_store.storedText(key).value_or(QString()), m_maker)});
        return;
    }
    LineSequence* text = m_merge.text(key);
    if (!text)
        return; // not the diary's
    const QString addedText = m_store.textMid(textKeyOf(key), pos, added);
    LineSequence::Local local = takeLocal(*text, pos, removedText, addedText, true);
    correct(key, local.corrections);
    text->settle();
    add(std::move(local.ops));
}

LineSequence::Local StoreSync::takeLocal(LineSequence& text, qsizetype pos, const QString& removedText,
                                         const QString& addedText, bool shown)
{
    // A change of the whole text (a load that replaces it) is a replacement of its lines.
    const qsizetype removed = removedText.size();
    const bool whole = pos == 0 && removed == text.length() && removed > 0;
    if (whole)
        return text.replace(addedText, m_maker);
    return shown ? text.edited(pos, removedText, addedText, m_maker)
                 : text.edit(pos, removed, addedText, m_maker);
}

void StoreSync::integerChanged(const QString& key, qint64 value)
{
    if (m_applying || m_held || !m_merge.keys().values.contains(key))
        return;
    add({m_merge.values().write(key, value, m_maker)});
}

void StoreSync::add(std::vector<SyncOp>&& ops)
{
    if (ops.empty())
        return;
    const bool was = hasChanges();
    std::move(ops.begin(), ops.end(), std::back_inserter(m_pending));
    if (!was)
        Q_EMIT changesReady();
}

std::vector<SyncOp> StoreSync::takeChanges()
{
    return takeChanges(std::numeric_limits<size_t>::max());
}

std::vector<SyncOp> StoreSync::takeChanges(size_t most)
{
    std::vector<SyncOp> out;
    const bool parts = most != std::numeric_limits<size_t>::max();
    while (!m_seeding.empty()) {
        // A part's lines hold at most a Mi characters: its record stays far below the journal's
        // limit of one record, whatever the lines' length.
        const qsizetype characters = parts ? 1024 * 1024 : std::numeric_limits<qsizetype>::max();
        const bool more = m_seeding.front().next(out, most - out.size(), characters);
        if (!more)
            m_seeding.pop_front();
        if (parts && (more || out.size() >= most))
            return out;
    }
    if (parts && !out.empty())
        return out; // what waited behind the seed comes in the next part
    std::move(m_pending.begin(), m_pending.end(), std::back_inserter(out));
    std::vector<SyncOp>().swap(m_pending);
    foldVersions(out);
    return out;
}
