/*
 * Holds the values in a hash by key and turns edits into the changes that have to be stored. A
 * setter updates the value, its counts of breaks and pairs and its list of chunks, marks it
 * unsaved and then emits the signals, so listeners see a finished state. The chunks map ranges of
 * the text to numbered stored pieces, and takeBatch() walks them to hand out the pieces that
 * changed. A text may carry a gap of spare characters, so positions and lengths go through
 * lengthOf(), midOf() and replaceIn() rather than straight to the string. While a preview is
 * loaded, whole reads and edits first bring in the whole texts.
 */
#include "base/prefstore.h"

#include "base/linebreaks.h"

#include <QMetaMethod>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace {
// Distance between the numbers of neighbouring chunks in a fresh layout. The wide spacing lets
// splitChunk() number new pieces between two neighbours without renumbering the rest of the text.
constexpr qint64 SeqStep = qint64(1) << 32;
// Texts whose edits leave a gap: an edit with at least this much text after it.
constexpr qsizetype GapFrom = qsizetype(1) << 16;
// Spare characters a gap starts with; typing fills it, and a full gap is opened again.
constexpr qsizetype GapLength = 4096;
} // namespace

PrefStore::PrefStore(QObject* parent)
    : QObject(parent)
{
}

void PrefStore::load(const StoredValues& values)
{
    StoredValues copy = values;
    load(std::move(copy));
}

// Emits no signal, so windows already showing values need replaceAll() instead. Integers, chunked
// texts and joined texts go in in that order; a key found in more than one of them keeps the last
// one inserted.
void PrefStore::load(StoredValues&& values)
{
    m_values.clear();
    for (auto it = values.integers.begin(); it != values.integers.end(); ++it)
        m_values.insert(it.key(), IntValue{it.value(), false});
    for (auto it = values.texts.begin(); it != values.texts.end(); ++it) {
        TextValue v;
        qsizetype total = 0;
        for (const StoredChunk& c : it.value())
            total += c.body.size();
        // Reserving the summed length first keeps the appends below from reallocating a long text
        // again and again.
        v.text.reserve(total);
        for (const StoredChunk& c : it.value()) {
            if (c.body.isEmpty())
                continue;
            v.text += c.body;
            // Chunk lengths must add up to the text's length, because a chunk's position is found
            // by summing the lengths before it.
            v.chunks.push_back({c.seq, c.body.size(), false});
        }
        v.breaks = countBreaks(v.text);
        v.crlfPairs = countCrlfPairs(v.text);
        m_values.insert(it.key(), std::move(v));
    }
    for (auto it = values.joinedTexts.begin(); it != values.joinedTexts.end(); ++it)
        m_values.insert(it.key(), valueOf(std::move(*it)));
    m_dirty = false;
    m_partial.clear();
    m_completeNow = nullptr;
    m_prepended.clear();
}

// Trusts the counts and chunk lengths that come with the text instead of scanning it again; the
// lengths have to add up to the text's length.
PrefStore::TextValue PrefStore::valueOf(JoinedText&& joined)
{
    TextValue v;
    v.text = std::move(joined.text); // taken, not shared: an edit must not copy the whole diary
    for (const auto& [seq, length] : joined.chunks) {
        if (length > 0)
            v.chunks.push_back({seq, length, false});
    }
    v.breaks = joined.breaks;
    v.crlfPairs = joined.crlfPairs;
    return v;
}

void PrefStore::loadPreview(StoredValues&& values, const QStringList& partial,
                            std::function<void()> completeNow)
{
    // load() clears the partial list and the callback, so both are set after it.
    load(std::move(values));
    m_partial = partial;
    m_completeNow = std::move(completeNow);
}

void PrefStore::completeTexts(StoredValues&& values)
{
    // The list is emptied before anything is read: storedText() below would otherwise find the key
    // still partial and ask for completion again from inside the completion.
    const QStringList partial = std::exchange(m_partial, {});
    m_completeNow = nullptr;
    // Nothing edits a partial text (an edit completes it first), so each must still be the end of
    // its whole text; when one is not, the file read whole is not the one the preview came from.
    for (const QString& key : partial) {
        // All parts are checked before one is changed, so a mismatch leaves the preview untouched
        // for replaceAll() to compare with. A part that is empty fits any whole text.
        const auto it = values.joinedTexts.constFind(key);
        if (it == values.joinedTexts.cend() || !it->text.endsWith(storedText(key).value_or(QString()))) {
            replaceAll(std::move(values));
            return;
        }
    }
    for (const QString& key : partial) {
        JoinedText& whole = values.joinedTexts[key];
        // Measured before the part is overwritten. With 1000 characters held of a text of 5000,
        // added is 4000, and what a field shows now starts at position 4000.
        const qsizetype added = whole.text.size() - lengthOf(std::get<TextValue>(m_values[key]));
        m_values[key] = valueOf(std::move(whole));
        // Noted before the signals go out; completeBeforeEditing() reads it to shift a position
        // that was counted in the part.
        m_prepended.insert(key, added);
        Q_EMIT textEdited(key, 0, 0, added, nullptr);
        Q_EMIT textReplaced(key, 0, QString(), added, nullptr);
    }
}

bool PrefStore::isPartial(QStringView key) const
{
    return m_partial.contains(key);
}

void PrefStore::completePartialTexts() const
{
    if (m_completeNow) {
        // completeTexts() sets m_completeNow to null, which would destroy the function while it is
        // still running; the local copy keeps it alive until it returns.
        const std::function<void()> complete = m_completeNow; // cleared while it runs
        complete();
        Q_ASSERT(m_partial.isEmpty());
    }
}

// The returned shift is 0 when the text was already whole, and also when completion ended in
// replaceAll(), since load() clears m_prepended.
qsizetype PrefStore::completeBeforeEditing(QStringView key)
{
    if (!m_completeNow || !m_partial.contains(key))
        return 0;
    // Drops the amounts of an earlier completion so that the lookup below sees this one's alone.
    m_prepended.clear();
    completePartialTexts();
    return m_prepended.value(key.toString(), 0);
}

void PrefStore::replaceAll(StoredValues values)
{
    // Every value is replaced: a preview ends here, and nothing waits for its whole texts.
    m_partial.clear();
    // Both are cleared before the old values are read below; storedText() would otherwise start a
    // completion in the middle of the replacement.
    m_completeNow = nullptr;
    // A key changes for its fields when it comes, goes or holds another value. Every value is
    // replaced before any field is told, so that a field that reads another key while it is told
    // sees only new values.
    QSet<QString> keys(m_values.keyBegin(), m_values.keyEnd());
    for (auto it = values.integers.keyBegin(); it != values.integers.keyEnd(); ++it)
        keys.insert(*it);
    for (auto it = values.texts.keyBegin(); it != values.texts.keyEnd(); ++it)
        keys.insert(*it);
    for (auto it = values.joinedTexts.keyBegin(); it != values.joinedTexts.keyEnd(); ++it)
        keys.insert(*it);
    // What fields showed before the change. It has to be taken before load(), which discards the
    // old values.
    struct Before
    {
        QString key;
        std::optional<QString> text;
        qsizetype shownLength;
        qint64 shownInteger;
        QString shown; // only for textReplaced
    };
    const bool replacedTold = tellsReplaced();
    std::vector<Before> before;
    for (const QString& key : std::as_const(keys)) {
        const QString shown = shownText(key);
        // Stored text is kept apart from shown text: a key that held nothing and now holds exactly
        // its fallback still counts as changed, while the lengths sent to fields are those of what
        // they showed.
        before.push_back(
            {key, storedText(key), shown.size(), shownInteger(key), replacedTold ? shown : QString()});
    }

    load(std::move(values));

    for (const Before& was : before) {
        const std::optional<QString> text = storedText(was.key);
        if (text != was.text) {
            const qsizetype added = shownText(was.key).size();
            Q_EMIT textEdited(was.key, 0, was.shownLength, added, nullptr);
            Q_EMIT textReplaced(was.key, 0, was.shown, added, nullptr);
        }
        // Integers are compared by what is shown, so a key that comes or goes while holding its
        // fallback value sends nothing.
        if (shownInteger(was.key) != was.shownInteger)
            Q_EMIT integerChanged(was.key, shownInteger(was.key));
    }
}

// A key that is not a text row of the table has no fallback to show, so it reads as empty when it
// holds no text.
QString PrefStore::shownText(const QString& key) const
{
    if (const StoredKey* known = Keys::find(key); known && known->type == KeyType::Text)
        return text(known->text());
    return storedText(key).value_or(QString());
}

qint64 PrefStore::shownInteger(const QString& key) const
{
    if (const StoredKey* known = Keys::find(key); known && known->type == KeyType::Integer)
        return integer(known->integer());
    return storedInteger(key).value_or(0);
}

QString PrefStore::text(const TextKey& key) const
{
    return storedText(key.name).value_or(key.fallback.toString());
}

std::optional<QString> PrefStore::storedText(QStringView key) const
{
    if (m_completeNow && m_partial.contains(key))
        completePartialTexts();
    return textAsHeld(key);
}

// Closes the gap although it is const; the gap fields are mutable for this. The next edit far from
// the end has to open a gap again, so frequent reads belong in textMid() and textLength().
std::optional<QString> PrefStore::textAsHeld(QStringView key) const
{
    const auto it = m_values.constFind(key.toString());
    if (it == m_values.cend())
        return std::nullopt;
    if (const auto* v = std::get_if<TextValue>(&*it)) {
        closeGap(*v);
        return v->text;
    }
    return std::nullopt;
}

qsizetype PrefStore::textLength(const TextKey& key) const
{
    const auto it = m_values.constFind(key.name.toString());
    if (it != m_values.cend()) {
        if (const auto* v = std::get_if<TextValue>(&*it))
            return lengthOf(*v);
    }
    return key.fallback.size();
}

QString PrefStore::textMid(const TextKey& key, qsizetype pos, qsizetype length) const
{
    const auto it = m_values.constFind(key.name.toString());
    if (it != m_values.cend()) {
        if (const auto* v = std::get_if<TextValue>(&*it))
            return midOf(*v, pos, length);
    }
    return key.fallback.toString().mid(pos, length);
}

// Moves the text behind the gap down over it and cuts the tail. With the gap at 3, 4 long, in a
// string of 10, the 3 characters from index 7 move to index 3 and the size becomes 6.
void PrefStore::closeGap(const TextValue& v)
{
    if (v.gapLength == 0)
        return;
    QChar* data = v.text.data();
    const qsizetype after = v.gapAt + v.gapLength;
    std::memmove(data + v.gapAt, data + after, size_t(v.text.size() - after) * sizeof(QChar));
    v.text.truncate(v.text.size() - v.gapLength);
    v.gapAt = 0;
    v.gapLength = 0;
}

// Positions count the text without its gap. Out-of-range arguments are clamped, which editText()
// relies on when it asks for a character beyond either end.
QString PrefStore::midOf(const TextValue& v, qsizetype pos, qsizetype length)
{
    const qsizetype total = lengthOf(v);
    pos = std::clamp<qsizetype>(pos, 0, total);
    length = std::clamp<qsizetype>(length, 0, total - pos);
    const QStringView all(v.text);
    if (v.gapLength == 0 || pos + length <= v.gapAt)
        return all.mid(pos, length).toString();
    if (pos >= v.gapAt)
        return all.mid(pos + v.gapLength, length).toString();
    // The range spans the gap, so it is joined from both sides. With the gap at 3, 4 long, a read
    // of 4 characters from 1 takes indexes 1 and 2, then 7 and 8.
    const qsizetype before = v.gapAt - pos;
    return all.mid(pos, before) + all.mid(v.gapAt + v.gapLength, length - before);
}

void PrefStore::replaceIn(TextValue& v, qsizetype pos, qsizetype removed, QStringView added)
{
    // An edit that touches the gap takes its removed characters into the gap and its added ones
    // out of it.
    if (v.gapLength > 0 && pos <= v.gapAt && v.gapAt <= pos + removed) {
        // Characters removed on either side of the gap become part of it without moving memory. A
        // backspace at 9 with the gap at 10, 4096 long, leaves it at 9, 4097 long; typing one
        // character then brings back 10 and 4096.
        v.gapLength += removed;
        v.gapAt = pos;
        if (added.size() <= v.gapLength) {
            std::copy(added.begin(), added.end(), v.text.data() + v.gapAt);
            v.gapAt += added.size();
            v.gapLength -= added.size();
            return;
        }
        // The added text does not fit. The removed characters already belong to the gap and vanish
        // when it is closed, so what remains is a plain insertion at pos.
        removed = 0;
    }
    closeGap(v);
    const qsizetype length = v.text.size();
    if (removed == 0 && pos == length) { // appending grows the string in place
        v.text.append(added);
    } else if (length - (pos + removed) < GapFrom) {
        // Little text follows the change, so moving it costs less than keeping a gap.
        v.text.replace(pos, removed, added.data(), added.size());
    } else {
        QString withGap;
        withGap.reserve(added.size() + GapLength);
        withGap.append(added);
        // The spare characters have no defined content; midOf() and closeGap() skip them, so
        // nothing may read v.text directly while gapLength is above 0.
        withGap.resize(added.size() + GapLength);
        v.text.replace(pos, removed, withGap);
        v.gapAt = pos + added.size();
        v.gapLength = GapLength;
    }
}

qint64 PrefStore::integer(const IntKey& key) const
{
    return storedInteger(key.name).value_or(key.fallback);
}

// A key that holds a text gives nothing here, just as storedText() gives nothing for an integer.
std::optional<qint64> PrefStore::storedInteger(QStringView key) const
{
    const auto it = m_values.constFind(key.toString());
    if (it == m_values.cend())
        return std::nullopt;
    if (const auto* v = std::get_if<IntValue>(&*it))
        return v->value;
    return std::nullopt;
}

qint64 PrefStore::lineCount(const TextKey& key) const
{
    const auto it = m_values.constFind(key.name.toString());
    if (it != m_values.cend()) {
        if (const auto* v = std::get_if<TextValue>(&*it))
            return v->breaks + 1;
    }
    return countLines(key.fallback);
}

qint64 PrefStore::crlfPairs(const TextKey& key) const
{
    const auto it = m_values.constFind(key.name.toString());
    if (it != m_values.cend()) {
        if (const auto* v = std::get_if<TextValue>(&*it))
            return v->crlfPairs;
    }
    return countCrlfPairs(key.fallback);
}

bool PrefStore::holdsValue(QStringView key) const
{
    return m_values.contains(key.toString());
}

// Creates an empty text when the key holds none. The reference points into m_values, so it must
// not be used after another key is inserted.
PrefStore::TextValue& PrefStore::textSlot(QStringView key)
{
    const QString name = key.toString();
    auto it = m_values.find(name);
    if (it == m_values.end() || !std::holds_alternative<TextValue>(*it)) {
        // A key changing type drops whatever the database held under it.
        TextValue fresh;
        // With both flags set, takeBatch() hands the key out even while it has no chunks.
        fresh.rewrite = true;
        fresh.unsaved = true;
        it = m_values.insert(name, std::move(fresh));
    }
    return std::get<TextValue>(*it);
}

// Lets callers skip copying removed text when nobody listens; textReplaced is then emitted with an
// empty string that no one receives.
bool PrefStore::tellsReplaced() const
{
    static const QMetaMethod signal = QMetaMethod::fromSignal(&PrefStore::textReplaced);
    return isSignalConnected(signal);
}

void PrefStore::setText(const TextKey& key, const QString& value, const void* origin)
{
    completeBeforeEditing(key.name);
    const std::optional<QString> before = storedText(key.name);
    // A key that holds nothing is not equal to an empty value: setting "" on it stores an empty
    // text, and its fallback is no longer shown.
    if (before && *before == value)
        return;
    TextValue& v = textSlot(key.name);
    const qsizetype oldLength = lengthOf(v);
    // Without a gap the old value is shared, not copied.
    const QString removedText = !tellsReplaced()   ? QString()
                                : v.gapLength == 0 ? v.text
                                                   : midOf(v, 0, oldLength);
    v.text = value;
    v.gapAt = 0;
    v.gapLength = 0;
    v.breaks = countBreaks(value);
    v.crlfPairs = countCrlfPairs(value);
    layOutChunks(v);
    touch();
    Q_EMIT textEdited(key.name.toString(), 0, oldLength, value.size(), origin);
    Q_EMIT textReplaced(key.name.toString(), 0, removedText, value.size(), origin);
}

void PrefStore::appendText(const TextKey& key, QStringView piece, const void* origin)
{
    // Must come before the length is taken, or the position would be counted in the part.
    // editText() then finds the text whole and shifts by 0.
    completeBeforeEditing(key.name);
    TextValue& v = textSlot(key.name);
    editText(key, lengthOf(v), 0, piece, origin);
}

void PrefStore::editText(const TextKey& key, qsizetype pos, qsizetype removed, QStringView added,
                         const void* origin)
{
    // A position in a partial text moves with the beginning that comes in before it.
    pos += completeBeforeEditing(key.name);
    const auto found = m_values.constFind(key.name.toString());
    const bool existed = found != m_values.cend() && std::holds_alternative<TextValue>(*found);
    TextValue& v = textSlot(key.name);
    pos = std::clamp<qsizetype>(pos, 0, lengthOf(v));
    removed = std::clamp<qsizetype>(removed, 0, lengthOf(v) - pos);
    // An empty edit changes nothing in a stored text, but on a key that held none it goes on and
    // stores an empty text.
    if (existed && removed == 0 && added.isEmpty())
        return;
    v.breaks += countBreaks(added) - countBreaks(midOf(v, pos, removed));
    // A pair may be cut or made at either end of the change: count with a character on each side.
    const qsizetype around = std::max<qsizetype>(pos - 1, 0);
    // Pairs near the change are taken off before it and counted again after it. Inserting "x" at 2
    // in "a\r\nb" looks at "\r\n" first, one pair, then at "\rx\n", none, so the total drops by
    // one.
    v.crlfPairs -= countCrlfPairs(midOf(v, around, pos + removed + 1 - around));
    const QString removedText = tellsReplaced() ? midOf(v, pos, removed) : QString();
    replaceIn(v, pos, removed, added);
    v.crlfPairs += countCrlfPairs(midOf(v, around, pos + added.size() + 1 - around));
    // Runs after replaceIn(), because a fresh layout measures the text as it is after the edit.
    updateChunks(v, pos, removed, added.size());
    v.unsaved = true;
    touch();
    Q_EMIT textEdited(key.name.toString(), pos, removed, added.size(), origin);
    Q_EMIT textReplaced(key.name.toString(), pos, removedText, added.size(), origin);
}

void PrefStore::setInteger(const IntKey& key, qint64 value)
{
    const QString name = key.name.toString();
    auto it = m_values.find(name);
    if (it != m_values.end()) {
        if (auto* v = std::get_if<IntValue>(&*it); v && v->value == value)
            return;
    }
    // Reached also when the key holds nothing, so a value equal to the fallback is still stored.
    m_values.insert(name, IntValue{value, true});
    touch();
    Q_EMIT integerChanged(name, value);
}

// Emits on the change from clean to dirty alone; further edits stay quiet until takeBatch() has
// cleared the flag. Callers finish their change to the value first, so a listener that takes a
// batch at once gets all of it.
void PrefStore::touch()
{
    const bool wasDirty = m_dirty;
    m_dirty = true;
    if (!wasDirty)
        Q_EMIT unsavedChanges();
}

// Numbers the whole text from scratch. A text of 40000 characters becomes chunks of 16384, 16384
// and 7232, numbered 1, 2 and 3 times SeqStep; an empty text gets none.
void PrefStore::layOutChunks(TextValue& v)
{
    // A rewrite drops every stored chunk of the key, so nothing needs listing as deleted.
    v.chunks.clear();
    v.rewrite = true;
    v.deleted.clear();
    qint64 seq = SeqStep;
    for (qsizetype at = 0; at < lengthOf(v); at += TargetChunk, seq += SeqStep)
        v.chunks.push_back({seq, std::min(TargetChunk, lengthOf(v) - at), true});
    v.unsaved = true;
}

// Takes pos and removed as they were before the edit, since the chunk lengths still describe the
// old text, and brings the lengths back in line with the new one.
void PrefStore::updateChunks(TextValue& v, qsizetype pos, qsizetype removed, qsizetype added)
{
    if (v.chunks.empty()) {
        layOutChunks(v);
        return;
    }
    // Find the chunk holding `pos` (an append at the very end goes to the last chunk).
    size_t first = 0;
    qsizetype start = 0;
    // A position on a border belongs to the chunk after it: with two chunks of 100, position 100
    // falls in the second.
    while (first + 1 < v.chunks.size() && start + v.chunks[first].length <= pos) {
        start += v.chunks[first].length;
        ++first;
    }
    // Fold every chunk that the removed range reaches into the first one.
    const qsizetype end = pos + removed;
    size_t last = first;
    qsizetype lastEnd = start + v.chunks[first].length;
    while (last + 1 < v.chunks.size() && lastEnd < end) {
        ++last;
        lastEnd += v.chunks[last].length;
    }
    // With three chunks of 100, removing 200 at 50 and adding 10 reaches all three: 300 - 0 - 200
    // + 10 leaves one chunk of 110, and the numbers of the other two are listed as deleted.
    qsizetype length = lastEnd - start - removed + added;
    for (size_t i = first + 1; i <= last; ++i)
        v.deleted.push_back(v.chunks[i].seq);
    v.chunks.erase(v.chunks.begin() + std::ptrdiff_t(first + 1), v.chunks.begin() + std::ptrdiff_t(last + 1));
    v.chunks[first].length = length;
    v.chunks[first].unsaved = true;
    if (length == 0) {
        // A chunk left without characters is dropped, and its number is listed so that the stored
        // piece goes too.
        v.deleted.push_back(v.chunks[first].seq);
        v.chunks.erase(v.chunks.begin() + std::ptrdiff_t(first));
    } else if (length > MaxChunk) {
        splitChunk(v, first);
    }
}

// Cuts a chunk into pieces of at most TargetChunk. The first piece keeps the old number and the
// others get numbers below the next chunk's, so the order by number stays the order of the text.
void PrefStore::splitChunk(TextValue& v, size_t index)
{
    const Chunk whole = v.chunks[index];
    const qsizetype pieces = (whole.length + TargetChunk - 1) / TargetChunk;
    // The last chunk has no neighbour to stay below, so it gets a full SeqStep of room.
    const qint64 next = index + 1 < v.chunks.size() ? v.chunks[index + 1].seq : whole.seq + SeqStep;
    const qint64 gap = next - whole.seq;
    if (gap <= pieces) {
        // No room between the neighbours: number the whole text afresh (rare).
        layOutChunks(v);
        return;
    }
    // At 40000 characters there are 3 pieces, so in a gap of one SeqStep the new numbers lie a
    // third of it apart.
    const qint64 step = gap / pieces;
    std::vector<Chunk> parts;
    qsizetype left = whole.length;
    for (qsizetype i = 0; i < pieces; ++i) {
        const qsizetype len = std::min(TargetChunk, left);
        parts.push_back({whole.seq + i * step, len, true});
        left -= len;
    }
    v.chunks.erase(v.chunks.begin() + std::ptrdiff_t(index));
    v.chunks.insert(v.chunks.begin() + std::ptrdiff_t(index), parts.begin(), parts.end());
}

// Hands out the changes and counts them as saved at once. If the batch cannot be stored,
// markAllUnsaved() is what brings its contents back.
StoreBatch PrefStore::takeBatch()
{
    StoreBatch batch;
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (auto* iv = std::get_if<IntValue>(&*it)) {
            if (iv->unsaved)
                batch.integers.insert(it.key(), iv->value);
            iv->unsaved = false;
            continue;
        }
        auto& tv = std::get<TextValue>(*it);
        if (!tv.unsaved)
            continue;
        StoreBatch::TextWrite w;
        w.key = it.key();
        w.rewrite = tv.rewrite;
        w.deleted = QList<qint64>(tv.deleted.begin(), tv.deleted.end());
        qsizetype at = 0;
        for (Chunk& c : tv.chunks) {
            // midOf() copies just this piece and leaves the gap open, so saving does not disturb
            // typing in a long text.
            if (c.unsaved || tv.rewrite)
                w.chunks.push_back({c.seq, midOf(tv, at, c.length)});
            c.unsaved = false;
            // Advances over unchanged chunks too, as the position of the next one depends on them.
            at += c.length;
        }
        tv.deleted.clear();
        tv.rewrite = false;
        tv.unsaved = false;
        batch.texts.push_back(std::move(w));
    }
    m_dirty = false;
    return batch;
}

// Each text is marked for rewriting, which makes takeBatch() include all its chunks and leaves
// single deletions with nothing to do. An empty store stays clean.
void PrefStore::markAllUnsaved()
{
    for (auto it = m_values.begin(); it != m_values.end(); ++it) {
        if (auto* iv = std::get_if<IntValue>(&*it)) {
            iv->unsaved = true;
        } else {
            auto& tv = std::get<TextValue>(*it);
            tv.rewrite = true;
            tv.unsaved = true;
            tv.deleted.clear();
        }
    }
    if (!m_values.isEmpty())
        touch();
}
