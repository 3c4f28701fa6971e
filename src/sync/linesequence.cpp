#include "sync/linesequence.h"

#include "sync/hlc.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <limits>
#include <optional>
#include <span>

using namespace Qt::Literals::StringLiterals;

namespace {
// The room a new part leaves around it: lines typed one after another between two others take
// parts this far apart, so thousands fit before a path grows longer.
constexpr qint64 Step = qint64(1) << 20;

bool endsLine(QStringView s)
{
    return s.endsWith(u'\n');
}

// The lines of a text, each with its "\n" (the last one without, unless the text ends in one).
std::vector<QString> splitLines(QStringView text)
{
    std::vector<QString> lines;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype at = text.indexOf(u'\n', from);
        const qsizetype end = at < 0 ? text.size() : at + 1;
        lines.push_back(text.mid(from, end - from).toString());
        from = end;
    }
    return lines;
}

// FNV-1a, 64 bits: identities of seeded lines that every computer computes alike (qHash is
// seeded per process, and a cryptographic hash costs more than a year of lines is worth here).
quint64 fnv(quint64 h, QStringView s)
{
    for (const QChar c : s) {
        h ^= c.unicode();
        h *= 0x100000001B3ull;
    }
    return h;
}
quint64 fnv(quint64 h, quint64 v)
{
    for (int i = 0; i < 8; ++i) {
        h ^= (v >> (8 * i)) & 0xFF;
        h *= 0x100000001B3ull;
    }
    return h;
}
constexpr quint64 FnvBasis = 0xCBF29CE484222325ull;

// The stamp an entry line ends with, "2024年03月05日 19時08分09秒" (ActivityEntries), in this
// computer's zone, as the panel wrote it: the line's place is then its real time, below the stamps
// of the lines appended after the join. (Read as UTC, the entries of a day in Tokyo would lie hours
// ahead of every stamp made that day, and lines appended meanwhile would follow them by count
// instead of by time.) The last 秒 of the line is looked at first, by hand: a regular expression
// over two million lines is most of a join's time; one is used only where that is no stamp.
std::optional<std::pair<QDate, QTime>> entryTime(QStringView line, const QRegularExpression& stamp)
{
    const qsizetype end = line.lastIndexOf(u'秒');
    if (end < 0)
        return std::nullopt;
    const auto number = [&](qsizetype from, qsizetype digits) {
        int n = 0;
        for (qsizetype i = from; i < from + digits; ++i) {
            const char16_t c = line[i].unicode();
            if (c < u'0' || c > u'9')
                return -1;
            n = n * 10 + (c - u'0');
        }
        return n;
    };
    if (end >= 20) {
        const qsizetype at = end - 20;
        const QStringView s = line.sliced(at, 21);
        if (s[4] == u'年' && s[7] == u'月' && s[10] == u'日' && s[11] == u' ' && s[14] == u'時' &&
            s[17] == u'分') {
            const int parts[] = {number(at, 4),      number(at + 5, 2),  number(at + 8, 2),
                                 number(at + 12, 2), number(at + 15, 2), number(at + 18, 2)};
            if (std::all_of(std::begin(parts), std::end(parts), [](int n) { return n >= 0; }))
                return std::pair{QDate(parts[0], parts[1], parts[2]), QTime(parts[3], parts[4], parts[5])};
        }
    }
    QRegularExpressionMatchIterator matches = stamp.globalMatch(line);
    QRegularExpressionMatch found;
    while (matches.hasNext())
        found = matches.next();
    if (!found.hasMatch())
        return std::nullopt;
    return std::pair{QDate(found.captured(1).toInt(), found.captured(2).toInt(), found.captured(3).toInt()),
                     QTime(found.captured(4).toInt(), found.captured(5).toInt(), found.captured(6).toInt())};
}

template <typename P>
bool before(const P& a, const OpId& ida, const P& b, const OpId& idb)
{
    const auto order = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return order < 0 || (order == 0 && ida < idb);
}
} // namespace

Hlc OpMaker::stamp()
{
    return m_clock.now();
}

// --- sums

void LineSequence::Sums::insert(qsizetype index, qsizetype value)
{
    const qsizetype n = qsizetype(m_tree.size()) - 1;
    if (index >= n) {
        push(value);
        return;
    }
    // Back to each line's length (the tree's making undone, last node first), the new one put
    // in, and the tree made again.
    for (qsizetype i = n; i >= 1; --i) {
        if (const qsizetype parent = i + (i & -i); parent <= n)
            m_tree[size_t(parent)] -= m_tree[size_t(i)];
    }
    m_tree.insert(m_tree.begin() + (index + 1), quint32(value));
    for (qsizetype i = 1; i <= n + 1; ++i) {
        if (const qsizetype parent = i + (i & -i); parent <= n + 1)
            m_tree[size_t(parent)] += m_tree[size_t(i)];
    }
    m_total += value;
}

void LineSequence::Sums::push(qsizetype value)
{
    // The new node covers (n - lowbit(n), n]: its value and the sums of the nodes that range holds.
    const qsizetype n = qsizetype(m_tree.size());
    if (n == 0)
        m_tree.push_back(0);
    const qsizetype index = qsizetype(m_tree.size());
    const qsizetype low = index & -index;
    m_tree.push_back(quint32(value + before(index - 1) - before(index - low)));
    m_total += value;
}

void LineSequence::Sums::add(qsizetype index, qsizetype delta)
{
    for (qsizetype i = index + 1; i < qsizetype(m_tree.size()); i += i & -i)
        m_tree[size_t(i)] += quint32(delta); // modulo 2^32: the node's true sum fits
    m_total += delta;
}

qsizetype LineSequence::Sums::before(qsizetype index) const
{
    qsizetype sum = 0;
    for (qsizetype i = index; i > 0; i -= i & -i)
        sum += m_tree[i];
    return sum;
}

qsizetype LineSequence::Sums::find(qsizetype pos) const
{
    qsizetype at = 0;
    qsizetype step = 1;
    while (step * 2 < qsizetype(m_tree.size()))
        step *= 2;
    for (; step > 0; step /= 2) {
        if (at + step < qsizetype(m_tree.size()) && qsizetype(m_tree[size_t(at + step)]) <= pos) {
            at += step;
            pos -= m_tree[at];
        }
    }
    return at; // lines [0, at) end at or before pos
}

// --- the sequence

LineSequence::LineSequence(QString key)
    : m_key(std::move(key))
{
}

LineSequence::~LineSequence() = default;

QString LineSequence::conflictMark(const QString& name)
{
    return u"【競合："_s + name + u"の版】"_s;
}

QString LineSequence::nameBeforeSync()
{
    return u"同期前"_s;
}

bool LineSequence::Line::isReplaced(const OpId& version) const
{
    return replaced && std::find(replaced->begin(), replaced->end(), version) != replaced->end();
}

bool LineSequence::Line::addReplaced(const OpId& version)
{
    if (isReplaced(version))
        return false;
    if (!replaced)
        replaced = std::make_unique<std::vector<OpId>>();
    replaced->push_back(version);
    return true;
}

namespace {
size_t slotOf(const OpId& key, size_t mask)
{
    quint64 h = key.epoch ^ (quint64(key.counter) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    return size_t(h) & mask;
}
constexpr qint64 DeadMajor = std::numeric_limits<qint64>::min();
} // namespace

void LineSequence::rebuildIndex()
{
    // At most half full: a probe then looks at two slots or so.
    const size_t lines = m_lineStore.size() - m_spare.size();
    size_t size = 64;
    while ((lines + 1) * 2 > size)
        size *= 2;
    std::vector<quint32> index(size, 0);
    const size_t mask = size - 1;
    for (size_t i = 0; i < m_lineStore.size(); ++i) {
        if (m_lineStore[i].spare)
            continue;
        size_t at = slotOf(m_lineStore[i].id, mask);
        while (index[at] != 0)
            at = (at + 1) & mask;
        index[at] = quint32(i + 1);
    }
    m_index = std::move(index);
}

LineSequence::Line* LineSequence::findLine(const OpId& id) const
{
    if (m_index.empty())
        return nullptr;
    const size_t mask = m_index.size() - 1;
    for (size_t at = slotOf(id, mask); m_index[at] != 0; at = (at + 1) & mask) {
        Line& line = const_cast<Line&>(m_lineStore[m_index[at] - 1]);
        if (line.id == id)
            return &line;
    }
    return nullptr;
}

qsizetype LineSequence::findCompact(const OpId& id) const
{
    if (id.counter != 0 || m_compact.empty())
        return -1;
    // The ties are hashes, spread evenly: the line stands near tie / 2^64 of the table. From
    // there the search widens until it holds the tie, then halves; a plain binary search over two
    // million lines costs a cache miss at most of its 21 steps, which taking a seed again (this
    // computer's journal read back, a checkpoint) pays two million times.
    const quint64 tie = id.epoch;
    const size_t n = m_compact.size();
    const auto below = [&](size_t i) { return m_compact[i].tie < tie; };
    const size_t guess = size_t((static_cast<unsigned __int128>(tie) * n) >> 64);
    size_t lo = 0, hi = n; // the first tie not below `tie` lies in [lo, hi]
    size_t step = 8;
    if (below(guess)) {
        lo = guess + 1;
        for (size_t at = lo + step; at < n && below(at); step *= 2, at = lo + step)
            lo = at + 1;
        hi = std::min(n, lo + step);
    } else {
        hi = guess;
        for (size_t at = hi > step ? hi - step : 0; at > 0 && !below(at);
             step *= 2, at = hi > step ? hi - step : 0)
            hi = at;
        lo = hi > step ? hi - step : 0;
    }
    const auto it = std::lower_bound(m_compact.begin() + qsizetype(lo), m_compact.begin() + qsizetype(hi),
                                     tie, [](const PositionPart& p, quint64 t) { return p.tie < t; });
    if (it == m_compact.end() || it->tie != id.epoch || it->major == DeadMajor)
        return -1;
    return it - m_compact.begin();
}

LineSequence::Place LineSequence::placeAt(Ref ref) const
{
    if (isCompact(ref)) {
        const PositionPart& part = m_compact[ref & ~CompactRef];
        return {&part, &part + 1, {part.tie, 0}};
    }
    const Line& line = m_lineStore[ref];
    return {line.position.begin(), line.position.end(), line.id};
}

Position LineSequence::positionAt(qsizetype index) const
{
    const Place place = placeAt(m_order[size_t(index)]);
    return {place.begin, place.end};
}

LineSequence::Line* LineSequence::lineAt(qsizetype index) const
{
    const Ref ref = m_order[size_t(index)];
    return isCompact(ref) ? nullptr : const_cast<Line*>(&m_lineStore[ref]);
}

QString LineSequence::shownAt(qsizetype index) const
{
    if (const Line* line = lineAt(index))
        return shownOf(*line);
    return sourceMid(m_sums.before(index), m_sums.value(index));
}

LineSequence::Line& LineSequence::full(qsizetype index)
{
    const Ref ref = m_order[size_t(index)];
    if (!isCompact(ref))
        return m_lineStore[ref];
    PositionPart& part = m_compact[ref & ~CompactRef];
    const quint32 slot = newLine({part.tie, 0});
    Line& line = m_lineStore[slot];
    line.position = LinePosition{part};
    line.placed = true;
    line.sourced = true;
    line.index = qint32(index);
    line.live.push_back({line.id, Hlc{quint64(part.major)}, 0, QString()});
    line.length = m_sums.value(index);
    m_order[size_t(index)] = slot;
    part.major = DeadMajor;
    ++m_deadCompact;
    return line;
}

LineSequence::Line& LineSequence::lineFor(const OpId& id)
{
    if (Line* line = findLine(id))
        return *line;
    if (const qsizetype compact = findCompact(id); compact >= 0) {
        // A compact line named by a change: it becomes a Line in its place of the order.
        const PositionPart& part = m_compact[size_t(compact)];
        const Place place{&part, &part + 1, id};
        auto at = std::lower_bound(m_order.begin(), m_order.end(), place, [this](Ref ref, const Place& p) {
            const Place q = placeAt(ref);
            return before(std::span(q.begin, q.end), q.id, std::span(p.begin, p.end), p.id);
        });
        const Ref ref = CompactRef | Ref(compact);
        Q_ASSERT(at != m_order.end() && *at == ref);
        if (at == m_order.end() || *at != ref)
            at = std::find(m_order.begin(), m_order.end(), ref); // never while the order is sorted
        return full(at - m_order.begin());
    }
    return m_lineStore[newLine(id)];
}

quint32 LineSequence::newLine(const OpId& id)
{
    if (m_index.empty() || (m_lineStore.size() - m_spare.size() + 1) * 2 > m_index.size())
        rebuildIndex();
    quint32 slot;
    if (!m_spare.empty()) {
        slot = m_spare.back();
        m_spare.pop_back();
        m_lineStore[slot] = Line{};
    } else {
        slot = quint32(m_lineStore.size());
        m_lineStore.emplace_back();
    }
    Line& line = m_lineStore[slot];
    line.id = id;
    line.slot = slot;
    const size_t mask = m_index.size() - 1;
    size_t at = slotOf(id, mask);
    while (m_index[at] != 0)
        at = (at + 1) & mask;
    m_index[at] = slot + 1;
    return slot;
}

QString LineSequence::pieceOf(const Line& line, size_t version) const
{
    const Version& v = line.live[version];
    if (line.sourced)
        return contentOf(line, version);
    QString piece = version > 0 ? markOf(v) : QString();
    piece += v.content;
    if (!endsLine(piece))
        piece += u'\n';
    return piece;
}

QString LineSequence::contentOf(const Line& line, size_t version) const
{
    if (!line.sourced)
        return line.live[version].content;
    return sourceMid(m_sums.before(line.index), line.length);
}

QString LineSequence::sourceMid(qsizetype pos, qsizetype length) const
{
    if (!m_shift)
        return m_source(pos, length);
    // Before the edit the source shows now: its characters up to the edit, the removed ones, and
    // those after what it added, as far as each lies in [pos, pos + length).
    const Shift& s = *m_shift;
    const qsizetype removed = s.removed.size();
    const qsizetype end = pos + length;
    QString out;
    if (pos < s.pos)
        out += m_source(pos, std::min(end, s.pos) - pos);
    const qsizetype from = std::max(pos, s.pos), to = std::min(end, s.pos + removed);
    if (from < to)
        out += QStringView(s.removed).mid(from - s.pos, to - from);
    const qsizetype after = std::max(pos, s.pos + removed);
    if (after < end)
        out += m_source(after - removed + s.added, end - after);
    return out;
}

void LineSequence::own(Line& line)
{
    if (!line.sourced)
        return;
    QString content = contentOf(line, 0);
    line.sourced = false;
    line.live[0].content = std::move(content);
    if (m_source)
        m_unsettled.push_back(&line);
}

void LineSequence::setTextSource(TextSource source)
{
    const bool compact = m_compact.size() > size_t(m_deadCompact);
    if (m_source && !source && compact) {
        // Compact lines have no content but the source's. Without one (a restore: the store shows
        // a backup meanwhile) the sequence keeps the text itself, brought along with every change,
        // rather than a Line of each of them.
        m_mirror = text();
        m_source = [this](qsizetype pos, qsizetype length) { return m_mirror->mid(pos, length); };
        m_unsettled.clear();
        return;
    }
    if (m_mirror && source && source(0, m_mirror->size() + 1) == *m_mirror) {
        // Back to a source that shows the text kept: every line reads on from it.
        m_source = std::move(source);
        m_mirror.reset();
        m_unsettled.clear();
        for (qsizetype i = 0; i < qsizetype(m_order.size()); ++i) {
            if (Line* line = lineAt(i))
                m_unsettled.push_back(line);
        }
        return;
    }
    if (m_source) {
        // Runs of lines read at once: one read per line would cost a long log a second.
        qsizetype index = 0;
        while (index < qsizetype(m_order.size())) {
            if (const Line* line = lineAt(index); !line || !line->sourced) {
                ++index;
                continue;
            }
            const qsizetype first = index;
            qsizetype length = 0;
            for (const Line* line; index < qsizetype(m_order.size()) && (line = lineAt(index)) &&
                                   line->sourced && length < 65536;
                 ++index)
                length += line->length;
            const QString run = sourceMid(m_sums.before(first), length);
            qsizetype at = 0;
            for (qsizetype i = first; i < index; ++i) {
                Line& line = *lineAt(i);
                line.live[0].content = run.mid(at, line.length);
                line.sourced = false;
                at += line.length;
            }
        }
        // A new source that shows otherwise: each compact line takes its own copy, as a Line.
        for (qsizetype i = 0; compact && i < qsizetype(m_order.size()); ++i) {
            if (!lineAt(i))
                own(full(i));
        }
    }
    m_mirror.reset();
    m_source = std::move(source);
    m_unsettled.clear();
    if (m_source) {
        for (qsizetype i = 0; i < qsizetype(m_order.size()); ++i) {
            if (Line* line = lineAt(i))
                m_unsettled.push_back(line);
        }
    }
}

void LineSequence::rebindTextSource(TextSource source)
{
    m_mirror.reset();
    m_source = std::move(source);
}

bool LineSequence::seedShaped(const Line& line)
{
    return line.placed && line.sourced && !line.spare && line.id.counter == 0 && line.position.size() == 1 &&
           line.position[0].tie == line.id.epoch && line.position[0].major != DeadMajor &&
           line.live.size() == 1 && line.live[0].id == line.id && line.live[0].computer == 0 &&
           line.live[0].stamp.packed == quint64(line.position[0].major) &&
           !(line.replaced && !line.replaced->empty());
}

void LineSequence::settle()
{
    if (!m_source) {
        m_unsettled.clear();
        return;
    }
    const auto qualifies = [](const Line* line) {
        return line->placed && !line->sourced && line->live.size() == 1 && endsLine(line->live[0].content) &&
               line->length == line->live[0].content.size();
    };
    std::vector<Line*> lines;
    for (Line* line : m_unsettled) {
        if (qualifies(line))
            lines.push_back(line);
    }
    std::vector<Line*>().swap(m_unsettled); // after a join it held every line
    std::sort(lines.begin(), lines.end(), [](const Line* a, const Line* b) { return a->index < b->index; });
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    // Consecutive lines checked against one read of the source.
    for (size_t i = 0; i < lines.size();) {
        size_t end = i + 1;
        qsizetype length = lines[i]->length;
        while (end < lines.size() && lines[end]->index == lines[end - 1]->index + 1 && length < 65536)
            length += lines[end++]->length;
        const QString run = m_source(m_sums.before(lines[i]->index), length);
        qsizetype at = 0;
        for (; i < end; ++i) {
            Line& line = *lines[i];
            if (QStringView(run).mid(at, line.length) == line.live[0].content) {
                line.live[0].content = QString();
                line.sourced = true;
                if (seedShaped(line))
                    m_compactable.push_back(&line);
            }
            at += line.length;
        }
    }
    // In batches of a sixteenth of the compact lines, or 65536: each batch passes over the whole
    // order once, so a seed taken a record at a time costs a few passes per line, not one per
    // record, and no more than 65536 lines (about 13 MB) wait as Lines.
    const size_t live = m_compact.size() - size_t(m_deadCompact);
    if (!m_compactable.empty() && m_compactable.size() >= std::min<size_t>(live / 16, 65536))
        compactLines();
}

void LineSequence::settleAll()
{
    for (qsizetype i = 0; m_source && i < qsizetype(m_order.size()); ++i) {
        if (Line* line = lineAt(i); line && !line->sourced)
            m_unsettled.push_back(line);
    }
    compact();
}

void LineSequence::compact()
{
    settle();
    if (!m_compactable.empty())
        compactLines();
    // Grown a line at a time, the order and the sums may hold room for twice their lines.
    m_order.shrink_to_fit();
    m_sums.shrink();
    m_spare.shrink_to_fit();
}

void LineSequence::compactLines()
{
    std::vector<std::pair<PositionPart, qint32>> fresh; // (place, index in the order)
    for (Line* line : m_compactable) {
        if (seedShaped(*line))
            fresh.push_back({line->position[0], line->index});
    }
    m_compactable.clear();
    std::sort(fresh.begin(), fresh.end(),
              [](const auto& a, const auto& b) { return a.first.tie < b.first.tie; });
    fresh.erase(std::unique(fresh.begin(), fresh.end(),
                            [](const auto& a, const auto& b) { return a.first.tie == b.first.tie; }),
                fresh.end());
    if (fresh.empty())
        return;
    // Both sorted by identity, merged; the compact lines that became Lines dropped.
    std::vector<PositionPart> merged;
    merged.reserve(m_compact.size() - size_t(m_deadCompact) + fresh.size());
    std::vector<quint32> moved(m_compact.size(), 0);
    std::vector<std::pair<qint32, quint32>> made; // (index in the order, place in `merged`)
    made.reserve(fresh.size());
    size_t a = 0, b = 0;
    while (a < m_compact.size() || b < fresh.size()) {
        if (a < m_compact.size() && m_compact[a].major == DeadMajor) {
            ++a;
        } else if (b == fresh.size() || (a < m_compact.size() && m_compact[a].tie < fresh[b].first.tie)) {
            moved[a] = quint32(merged.size());
            merged.push_back(m_compact[a++]);
        } else {
            made.emplace_back(fresh[b].second, quint32(merged.size()));
            merged.push_back(fresh[b++].first);
        }
    }
    for (Ref& ref : m_order) {
        if (isCompact(ref))
            ref = CompactRef | moved[ref & ~CompactRef];
    }
    for (const auto& [index, place] : made) {
        const Ref slot = m_order[size_t(index)];
        Line& line = m_lineStore[slot];
        line = Line{};
        line.spare = true;
        m_spare.push_back(slot);
        m_order[size_t(index)] = CompactRef | place;
    }
    m_compact = std::move(merged);
    m_deadCompact = 0;
    // The store's spare slots at its end given back (after a seed, every one): the lines before
    // them keep their addresses.
    while (!m_lineStore.empty() && m_lineStore.back().spare)
        m_lineStore.pop_back();
    std::erase_if(m_spare, [this](quint32 slot) { return slot >= m_lineStore.size(); });
    rebuildIndex();
}

QString LineSequence::markOf(const Version& v) const
{
    const auto name = m_names.constFind(v.computer);
    return conflictMark(v.computer == 0          ? nameBeforeSync()
                        : name != m_names.cend() ? *name
                                                 : QString::number(v.computer, 16));
}

QString LineSequence::shownOf(const Line& line) const
{
    QString shown;
    for (size_t k = 0; k < line.live.size(); ++k)
        shown += pieceOf(line, k);
    return shown;
}

qsizetype LineSequence::lengthOf(const Line& line) const
{
    qsizetype n = 0;
    for (size_t k = 0; k < line.live.size(); ++k)
        n += pieceOf(line, k).size();
    return n;
}

bool LineSequence::openEnd() const
{
    for (qsizetype i = qsizetype(m_order.size()) - 1; i >= 0; --i) {
        const Line* line = lineAt(i);
        if (!line)
            return false; // a compact line ends in "\n"
        if (!line->live.empty())
            return !line->sourced && !endsLine(line->live.back().content);
    }
    return false;
}

void LineSequence::sortVersions(Line& line)
{
    std::sort(line.live.begin(), line.live.end(), [](const Version& a, const Version& b) {
        return std::tie(a.stamp, a.id) > std::tie(b.stamp, b.id);
    });
}

void LineSequence::place(Line& line)
{
    line.placed = true;
    const Place place{line.position.begin(), line.position.end(), line.id};
    const auto sortsBefore = [this](const Place& p, Ref ref) {
        const Place q = placeAt(ref);
        return before(std::span(p.begin, p.end), p.id, std::span(q.begin, q.end), q.id);
    };
    // Most lines come after every other (appended, or a seed taken in its order).
    const auto at = m_order.empty() || !sortsBefore(place, m_order.back())
                        ? m_order.end()
                        : std::upper_bound(m_order.begin(), m_order.end(), place, sortsBefore);
    const qsizetype index = at - m_order.begin();
    m_order.insert(at, line.slot);
    line.index = qint32(index);
    if (index + 1 == qsizetype(m_order.size())) {
        m_sums.push(0);
        return;
    }
    // A line between others: renumber those after it (a pass over the order, rare next to appends).
    for (size_t i = size_t(index) + 1; i < m_order.size(); ++i) {
        if (Line* after = lineAt(qsizetype(i)))
            after->index = qint32(i);
    }
    m_sums.insert(index, 0);
}

void LineSequence::changed(Line& line, bool wasPlaced, const QString& beforeShown, qsizetype start,
                           qsizetype virtualBefore, bool openBefore, std::vector<TextEdit>* edits)
{
    if (line.live.size() > 1)
        m_conflicts.insert(&line);
    else
        m_conflicts.erase(&line);
    if (m_source)
        m_unsettled.push_back(&line);
    if (!line.placed)
        return;
    if (!wasPlaced) {
        place(line);
        start = m_sums.before(line.index);
    }
    const QString shown = shownOf(line);
    const qsizetype delta = shown.size() - line.length;
    line.length = shown.size();
    m_sums.add(line.index, delta);
    std::vector<TextEdit> mirrored; // the text kept without a source follows every change
    if (!edits && m_mirror)
        edits = &mirrored;
    if (!edits)
        return;
    // The text is every line's pieces, each ending in "\n", less the last "\n" when the last
    // line shown has none of its own: translate the edit of the former into the latter.
    const bool openAfter = openEnd();
    const qsizetype removed = beforeShown.size();
    const qsizetype textBefore = virtualBefore - (openBefore ? 1 : 0);
    const qsizetype virtualAfter = virtualBefore - removed + shown.size();
    const qsizetype textAfter = virtualAfter - (openAfter ? 1 : 0);
    const qsizetype suffix = virtualBefore - start - removed;
    const qsizetype pre = std::min({start, textBefore, textAfter});
    qsizetype tail = openBefore == openAfter ? std::max<qsizetype>(0, suffix - (openBefore ? 1 : 0)) : 0;
    tail = std::min({tail, textBefore - pre, textAfter - pre});
    QString added = QString(start - pre, u'\n') + shown;
    added.truncate(textAfter - tail - pre);
    const qsizetype cut = textBefore - pre - tail;
    if (cut == 0 && added.isEmpty())
        return;
    if (m_mirror)
        m_mirror->replace(pre, cut, added);
    edits->push_back({pre, cut, std::move(added)});
}

void LineSequence::apply(const LineInsert& insert, std::vector<TextEdit>* edits)
{
    Line* found = findLine(insert.line);
    if (!found) {
        if (findCompact(insert.line) >= 0)
            return; // a compact line: taken before, and its insertion is its only version
        found = &m_lineStore[newLine(insert.line)];
    }
    Line& line = *found;
    const bool wasPlaced = line.placed;
    const bool known = std::any_of(line.live.begin(), line.live.end(),
                                   [&](const Version& v) { return v.id == insert.line; }) ||
                       line.isReplaced(insert.line);
    if (wasPlaced && known)
        return; // taken before
    if (!known)
        own(line); // a second version: the first one's content is needed beside it
    const QString beforeShown = wasPlaced && (edits || m_mirror) ? shownOf(line) : QString();
    const qsizetype start = wasPlaced ? m_sums.before(line.index) : 0;
    const qsizetype virtualBefore = m_sums.total();
    const bool openBefore = openEnd();
    if (!wasPlaced) {
        line.position = LinePosition(insert.position.begin(), insert.position.end());
        line.placed = true; // changed() puts it in its place
    }
    if (!known) {
        line.live.push_back({insert.line, insert.stamp, insert.computer, insert.content});
        sortVersions(line);
    }
    changed(line, wasPlaced, beforeShown, start, virtualBefore, openBefore, edits);
}

void LineSequence::apply(const LineChange& change, std::vector<TextEdit>* edits)
{
    Line& line = lineFor(change.line);
    const QString beforeShown = line.placed && (edits || m_mirror) ? shownOf(line) : QString();
    const qsizetype start = line.placed ? m_sums.before(line.index) : 0;
    const qsizetype virtualBefore = m_sums.total();
    const bool openBefore = line.placed && openEnd();
    if (line.sourced) {
        // A version replaced needs no content; one that stays beside another does.
        if (std::find(change.replaces.begin(), change.replaces.end(), line.live[0].id) !=
            change.replaces.end())
            line.sourced = false;
        else
            own(line);
    }
    bool any = false;
    for (const OpId& gone : change.replaces) {
        if (line.addReplaced(gone))
            any = true;
        const auto it =
            std::find_if(line.live.begin(), line.live.end(), [&](const Version& v) { return v.id == gone; });
        if (it != line.live.end())
            line.live.erase(it);
    }
    if (change.content) {
        const bool known = std::any_of(line.live.begin(), line.live.end(),
                                       [&](const Version& v) { return v.id == change.version; }) ||
                           line.isReplaced(change.version);
        if (!known) {
            line.live.push_back({change.version, change.stamp, change.computer, *change.content});
            sortVersions(line);
            any = true;
        }
    }
    if (!any)
        return;
    changed(line, line.placed, beforeShown, start, virtualBefore, openBefore, edits);
}

void LineSequence::apply(const SyncOp& op, std::vector<TextEdit>* edits)
{
    if (const auto* insert = std::get_if<LineInsert>(&op))
        apply(*insert, edits);
    else if (const auto* change = std::get_if<LineChange>(&op))
        apply(*change, edits);
}

void LineSequence::setName(ComputerId computer, const QString& name, std::vector<TextEdit>* edits)
{
    if (m_names.value(computer) == name && m_names.contains(computer))
        return;
    std::vector<Line*> touched;
    for (Line* line : m_conflicts) {
        for (size_t k = 1; k < line->live.size(); ++k) {
            if (line->live[k].computer == computer) {
                touched.push_back(line);
                break;
            }
        }
    }
    std::sort(touched.begin(), touched.end(),
              [](const Line* a, const Line* b) { return a->index < b->index; });
    std::vector<std::pair<Line*, QString>> befores;
    befores.reserve(touched.size());
    for (Line* line : touched)
        befores.emplace_back(line, shownOf(*line));
    m_names.insert(computer, name);
    for (auto& [line, beforeShown] : befores) {
        const qsizetype start = m_sums.before(line->index);
        changed(*line, true, beforeShown, start, m_sums.total(), openEnd(), edits);
    }
}

qsizetype LineSequence::length() const
{
    return m_sums.total() - (openEnd() ? 1 : 0);
}

qsizetype LineSequence::lineCount() const
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < qsizetype(m_order.size()); ++i) {
        const Line* line = lineAt(i);
        n += line && line->live.empty() ? 0 : 1;
    }
    return n;
}

QString LineSequence::text() const
{
    QString text;
    text.reserve(m_sums.total());
    // Lines read from the source in runs, not one by one.
    qsizetype at = 0, runFrom = 0, runLength = 0;
    const auto flush = [&] {
        if (runLength > 0)
            text += sourceMid(runFrom, runLength);
        runLength = 0;
    };
    for (qsizetype i = 0; i < qsizetype(m_order.size()); ++i) {
        const Line* line = lineAt(i);
        if (!line || line->sourced) {
            if (runLength == 0)
                runFrom = at;
            const qsizetype length = line ? line->length : m_sums.value(i);
            runLength += length;
            at += length;
            continue;
        } else {
            flush();
            for (size_t k = 0; k < line->live.size(); ++k)
                text += pieceOf(*line, k);
        }
        at += line->length;
    }
    flush();
    if (openEnd())
        text.chop(1);
    return text;
}

bool LineSequence::shows(QStringView text) const
{
    const qsizetype total = m_sums.total();
    const bool open = openEnd();
    if (text.size() != total - (open ? 1 : 0))
        return false;
    // `piece` shown at `at`; the newline an open end holds is the one text() takes off.
    const auto matches = [&](qsizetype at, QStringView piece) {
        if (open && at + piece.size() == total)
            return piece.endsWith(u'\n') && text.mid(at) == piece.chopped(1);
        return text.mid(at, piece.size()) == piece;
    };
    constexpr qsizetype Run = 1 << 20; // characters read from the source at once
    qsizetype at = 0, runFrom = 0, runLength = 0;
    const auto flush = [&] {
        const bool same = runLength == 0 || matches(runFrom, sourceMid(runFrom, runLength));
        runLength = 0;
        return same;
    };
    for (qsizetype i = 0; i < qsizetype(m_order.size()); ++i) {
        const Line* line = lineAt(i);
        if (!line || line->sourced) {
            if (runLength == 0)
                runFrom = at;
            const qsizetype length = line ? line->length : m_sums.value(i);
            runLength += length;
            at += length;
            if (runLength >= Run && !flush())
                return false;
            continue;
        }
        if (!flush())
            return false;
        qsizetype from = at;
        for (size_t k = 0; k < line->live.size(); ++k) {
            const QString piece = pieceOf(*line, k);
            if (!matches(from, piece))
                return false;
            from += piece.size();
        }
        at += line->length;
    }
    return flush();
}

QString LineSequence::mid(qsizetype pos, qsizetype length) const
{
    const qsizetype total = this->length();
    pos = std::clamp<qsizetype>(pos, 0, total);
    length = std::clamp<qsizetype>(length, 0, total - pos);
    QString out;
    if (length == 0)
        return out;
    qsizetype index = m_sums.find(pos);
    qsizetype at = m_sums.before(index);
    while (out.size() < length && index < qsizetype(m_order.size())) {
        const QString shown = shownAt(index);
        const qsizetype from = std::max<qsizetype>(0, pos - at);
        out += QStringView(shown).mid(from, length - out.size());
        at += shown.size();
        ++index;
    }
    return out;
}

std::vector<LineSequence::Piece> LineSequence::piecesFrom(qsizetype first, qsizetype last)
{
    std::vector<Piece> pieces;
    for (qsizetype i = first; i <= last && i < qsizetype(m_order.size()); ++i) {
        Line* line = &full(i);
        for (size_t k = 0; k < line->live.size(); ++k)
            pieces.push_back({line, k, pieceOf(*line, k)});
    }
    return pieces;
}

Position LineSequence::between(const Position* left, const Position* right, quint64 tie, qint64 endMajor)
{
    if (!right) {
        qint64 major = endMajor;
        if (left && !left->empty())
            major = std::max(major, (*left)[0].major + 1);
        return {{major, tie}};
    }
    Position out;
    bool bounded = true; // `right` still shares every part of `out`
    for (size_t i = 0;; ++i) {
        const bool hasLeft = left && i < left->size();
        const bool hasRight = bounded && i < right->size();
        if (!hasLeft) {
            out.push_back({hasRight ? (*right)[i].major - Step : Step, tie});
            return out;
        }
        const PositionPart p = (*left)[i];
        if (!hasRight) {
            out.push_back({p.major + Step, tie});
            return out;
        }
        const PositionPart q = (*right)[i];
        if (q.major - p.major >= 2) {
            out.push_back({p.major + std::min(Step, (q.major - p.major) / 2), tie});
            return out;
        }
        out.push_back(p);
        if (p != q)
            bounded = false;
    }
}

LineSequence::Local LineSequence::finish(std::vector<SyncOp>&& ops, qsizetype regionStart,
                                         const QString& expected, qsizetype suffix)
{
    Local local;
    local.ops = std::move(ops);
    for (const SyncOp& op : local.ops)
        apply(op, nullptr);
    const qsizetype shownLength = length() - suffix - regionStart;
    const QString shown = mid(regionStart, shownLength);
    if (shown != expected)
        local.corrections.push_back({regionStart, expected.size(), shown});
    return local;
}

LineSequence::Local LineSequence::edited(qsizetype pos, const QString& removedText, QStringView added,
                                         OpMaker& maker)
{
    if (m_source) {
        // The lines edit() reads (those the edit touches, and the next one, which an edit taking
        // away their last "\n" joins to them) keep their content as it was before the edit.
        const qsizetype total = length();
        const qsizetype at = std::clamp<qsizetype>(pos, 0, total);
        const qsizetype removed = std::clamp<qsizetype>(removedText.size(), 0, total - at);
        if (at < total) {
            const qsizetype first = m_sums.find(at);
            const qsizetype last = removed > 0 ? m_sums.find(at + removed - 1) : first;
            m_shift = Shift{at, removedText.left(removed), added.size()};
            for (qsizetype i = first; i <= last; ++i)
                own(full(i));
            // The next line that shows anything (removed lines show nothing), as edit() finds it.
            if (const qsizetype end = m_sums.before(last + 1); end < m_sums.total())
                own(full(m_sums.find(end)));
            m_shift.reset();
        }
    }
    return edit(pos, removedText.size(), added, maker);
}

LineSequence::Local LineSequence::edit(qsizetype pos, qsizetype removed, QStringView added, OpMaker& maker)
{
    const qsizetype total = length();
    pos = std::clamp<qsizetype>(pos, 0, total);
    removed = std::clamp<qsizetype>(removed, 0, total - pos);
    if (removed == 0 && added.isEmpty())
        return {};

    // The lines the edit touches, whole: from the one holding `pos` to the one holding the last
    // removed character (a line at whose very start nothing is removed is not touched).
    qsizetype first = -1, last = -1;
    if (pos < total) {
        first = m_sums.find(pos);
        last = removed > 0 ? m_sums.find(pos + removed - 1) : first;
    } else if (openEnd()) {
        first = last = m_sums.find(m_sums.total() - 1);
    }
    std::vector<Piece> pieces;
    qsizetype regionStart = total, regionEnd = total;
    QString oldRegion, newRegion;
    for (;;) {
        pieces = first >= 0 ? piecesFrom(first, last) : std::vector<Piece>{};
        regionStart = first >= 0 ? m_sums.before(first) : total;
        regionEnd = first >= 0 ? m_sums.before(last + 1) : total;
        if (regionEnd > total) {
            regionEnd = total; // the last line's "\n" is not in the text
            if (!pieces.empty())
                pieces.back().shown.chop(1);
        }
        oldRegion.clear();
        for (const Piece& p : pieces)
            oldRegion += p.shown;
        newRegion = oldRegion;
        newRegion.replace(pos - regionStart, removed, added.toString());
        // An edit that takes away the touched lines' last "\n" joins the next line to them.
        if (newRegion.endsWith(u'\n') || regionEnd >= total)
            break;
        last = m_sums.find(m_sums.before(last + 1));
        if (first < 0)
            first = last;
    }
    const qsizetype suffix = total - regionEnd;

    const std::vector<QString> lines = splitLines(newRegion);
    // The lines both share at the start and at the end stay as they are.
    size_t head = 0;
    while (head < pieces.size() && head < lines.size() && pieces[head].shown == lines[head])
        ++head;
    size_t tail = 0;
    while (tail < pieces.size() - head && tail < lines.size() - head &&
           pieces[pieces.size() - 1 - tail].shown == lines[lines.size() - 1 - tail])
        ++tail;
    const size_t oldCount = pieces.size() - head - tail;
    const size_t newCount = lines.size() - head - tail;
    const size_t paired = std::min(oldCount, newCount);

    std::vector<SyncOp> ops;
    for (size_t i = 0; i < paired; ++i) {
        const Piece& p = pieces[head + i];
        QString content = lines[head + i];
        if (p.version > 0) {
            const QString mark = markOf(p.line->live[p.version]);
            if (content.startsWith(mark))
                content.remove(0, mark.size());
        }
        LineChange change;
        change.key = m_key;
        change.line = p.line->id;
        change.version = maker.nextId();
        change.stamp = maker.stamp();
        change.computer = maker.computer();
        change.content = content;
        change.replaces = {p.line->live[p.version].id};
        ops.emplace_back(std::move(change));
    }
    for (size_t i = paired; i < oldCount; ++i) {
        const Piece& p = pieces[head + i];
        LineChange change;
        change.key = m_key;
        change.line = p.line->id;
        change.version = maker.nextId();
        change.stamp = maker.stamp();
        change.computer = maker.computer();
        change.replaces = {p.line->live[p.version].id};
        ops.emplace_back(std::move(change));
    }
    if (newCount > paired) {
        // New lines go after the line of the last piece kept or edited before them, or after the
        // line before the touched ones, and before whatever line follows it in the order.
        qsizetype leftIndex = -1;
        if (head + paired > 0)
            leftIndex = pieces[head + paired - 1].line->index;
        else if (regionStart > 0)
            leftIndex = m_sums.find(regionStart - 1);
        // With no line shown after them they are appended: placed by their stamp, after every
        // line there is, so that lines appended on several computers keep the order of their times.
        bool appended = true;
        for (qsizetype i = leftIndex + 1; appended && i < qsizetype(m_order.size()); ++i) {
            const Line* line = lineAt(i);
            appended = line && line->live.empty();
        }
        const Position rightPlace = appended ? Position{} : positionAt(leftIndex + 1);
        const Position* rightPosition = appended ? nullptr : &rightPlace;
        const qsizetype afterIndex = appended ? qsizetype(m_order.size()) - 1 : leftIndex;
        Position previous = afterIndex >= 0 ? positionAt(afterIndex) : Position{};
        const bool hasPrevious = afterIndex >= 0;
        const Hlc stamp = maker.stamp();
        Position block; // new lines at the end: the first at its stamp, the others inside it
        for (size_t i = paired; i < newCount; ++i) {
            LineInsert insert;
            insert.key = m_key;
            insert.line = maker.nextId();
            insert.stamp = stamp;
            insert.computer = maker.computer();
            insert.content = lines[head + i];
            if (!rightPosition && i > paired) {
                insert.position = block;
                insert.position.push_back({qint64(i - paired) * Step, maker.epoch()});
            } else {
                insert.position = between(hasPrevious || i > paired ? &previous : nullptr, rightPosition,
                                          maker.epoch(), qint64(stamp.packed));
                block = insert.position;
            }
            previous = insert.position;
            ops.emplace_back(std::move(insert));
        }
    }
    if (suffix == 0 && newRegion.isEmpty() && regionStart > 0) {
        // Every line to the end removed: the line before becomes the last. One shown with a "\n"
        // it does not hold (a line typed without one, another computer's line put after it) would
        // lose that "\n", which the store keeps: it takes it as its own.
        Line& left = full(m_sums.find(regionStart - 1));
        const size_t k = left.live.size() - 1;
        if (const QString content = contentOf(left, k); !endsLine(content)) {
            LineChange change;
            change.key = m_key;
            change.line = left.id;
            change.version = maker.nextId();
            change.stamp = maker.stamp();
            change.computer = maker.computer();
            change.content = content + u'\n';
            change.replaces = {left.live[k].id};
            ops.emplace_back(std::move(change));
        }
    }
    return finish(std::move(ops), regionStart, newRegion, suffix);
}

std::vector<SyncOp> LineSequence::snapshot() const
{
    std::vector<SyncOp> ops;
    snapshotTo([&ops](SyncOp&& op) { ops.push_back(std::move(op)); });
    return ops;
}

OpId LineSequence::seededId(const QString& key, qint64 major, QStringView content)
{
    return {fnv(fnv(fnv(fnv(FnvBasis, key), quint64(major)), quint64(0)), content) | 1, 0};
}

void LineSequence::snapshotTo(const std::function<void(SyncOp&&)>& take,
                              const std::function<void(const SeededLine&)>& seeded) const
{
    struct Ops // each change handed on as it is made
    {
        const std::function<void(SyncOp&&)>& take;
        void emplace_back(LineInsert&& op) { take(SyncOp(std::move(op))); }
        void emplace_back(LineChange&& op) { take(SyncOp(std::move(op))); }
    } ops{take};
    const auto add = [&](const Line& line) {
        if (seeded && seedShaped(line)) {
            seeded({line.id.epoch, line.position[0].major, m_sums.before(line.index), line.length});
            return;
        }
        if (line.placed) {
            LineInsert insert;
            insert.key = m_key;
            insert.line = line.id;
            insert.position = toPosition(line.position);
            const auto first = std::find_if(line.live.begin(), line.live.end(),
                                            [&](const Version& v) { return v.id == line.id; });
            if (first != line.live.end()) {
                insert.stamp = first->stamp;
                insert.computer = first->computer;
                // A line read from the source keeps no content of its own: the snapshot must.
                insert.content = contentOf(line, size_t(first - line.live.begin()));
            }
            ops.emplace_back(std::move(insert));
        }
        for (size_t i = 0; i < line.live.size(); ++i) {
            const Version& v = line.live[i];
            if (v.id == line.id)
                continue;
            ops.emplace_back(LineChange{m_key, line.id, v.id, v.stamp, v.computer, contentOf(line, i), {}});
        }
        if (line.replaced && !line.replaced->empty()) {
            // The versions known replaced, by a change of no content: one arriving again stays gone.
            ops.emplace_back(LineChange{m_key, line.id, {}, {}, 0, std::nullopt, *line.replaced});
        }
    };
    // Compact lines read in runs, as text() does.
    for (qsizetype i = 0; i < qsizetype(m_order.size());) {
        if (const Line* line = lineAt(i)) {
            add(*line);
            ++i;
            continue;
        }
        if (seeded) {
            const PositionPart& part = m_compact[m_order[size_t(i)] & ~CompactRef];
            seeded({part.tie, part.major, m_sums.before(i), m_sums.value(i)});
            ++i;
            continue;
        }
        const qsizetype first = i;
        while (i < qsizetype(m_order.size()) && !lineAt(i) && i - first < 4096)
            ++i;
        const qsizetype from = m_sums.before(first);
        const QString run = sourceMid(from, m_sums.before(i) - from);
        qsizetype at = 0;
        for (qsizetype k = first; k < i; ++k) {
            const PositionPart& part = m_compact[m_order[size_t(k)] & ~CompactRef];
            const qsizetype length = m_sums.value(k);
            ops.emplace_back(
                LineInsert{m_key, {part.tie, 0}, {part}, Hlc{quint64(part.major)}, 0, run.mid(at, length)});
            at += length;
        }
    }
    for (const Line& line : m_lineStore) {
        if (!line.placed && !line.spare)
            add(line);
    }
}

namespace {

// The lines of `text`, each with its "\n" (the last one perhaps without).
std::vector<QStringView> linesOf(QStringView text)
{
    std::vector<QStringView> lines;
    qsizetype from = 0;
    while (from < text.size()) {
        const qsizetype nl = text.indexOf(u'\n', from);
        const qsizetype end = nl < 0 ? text.size() : nl + 1;
        lines.push_back(text.sliced(from, end - from));
        from = end;
    }
    return lines;
}

// A run of lines of `a`, [aFrom, aTo), that became the lines [bFrom, bTo) of `b`.
struct Hunk
{
    size_t aFrom, aTo, bFrom, bTo;
};

// The fewest lines removed and added that make `a` into `b` (Myers' O(ND) difference), as hunks in
// order; nothing when more than `limit` lines differ.
std::optional<std::vector<Hunk>> lineDifference(const std::vector<QStringView>& a,
                                                const std::vector<QStringView>& b, qsizetype limit)
{
    const qsizetype n = qsizetype(a.size()), m = qsizetype(b.size());
    const qsizetype most = std::min(n + m, limit);
    // v[k + most]: the furthest x on diagonal k; one copy of its part in use per step, for the
    // way back.
    std::vector<qsizetype> v(size_t(2 * most + 2), 0);
    std::vector<std::vector<qsizetype>> trace;
    qsizetype found = -1;
    for (qsizetype d = 0; d <= most && found < 0; ++d) {
        trace.emplace_back(v.begin() + (most - d), v.begin() + (most + d + 1) + (d < most ? 1 : 0));
        for (qsizetype k = -d; k <= d; k += 2) {
            const qsizetype at = k + most;
            qsizetype x = (k == -d || (k != d && v[size_t(at - 1)] < v[size_t(at + 1)]))
                              ? v[size_t(at + 1)]
                              : v[size_t(at - 1)] + 1;
            qsizetype y = x - k;
            while (x < n && y < m && a[size_t(x)] == b[size_t(y)]) {
                ++x;
                ++y;
            }
            v[size_t(at)] = x;
            if (x >= n && y >= m) {
                found = d;
                break;
            }
        }
    }
    if (found < 0)
        return std::nullopt;
    // Back from the end: each step one line removed or added, after a run of equal lines.
    std::vector<Hunk> hunks;
    qsizetype x = n, y = m;
    const auto add = [&hunks](size_t aFrom, size_t aTo, size_t bFrom, size_t bTo) {
        if (!hunks.empty() && hunks.back().aFrom == aTo && hunks.back().bFrom == bTo) {
            hunks.back().aFrom = aFrom;
            hunks.back().bFrom = bFrom;
        } else {
            hunks.push_back({aFrom, aTo, bFrom, bTo});
        }
    };
    for (qsizetype d = found; d > 0; --d) {
        const std::vector<qsizetype>& before = trace[size_t(d)]; // v before step d, diagonals -d..d
        const auto vAt = [&before, d](qsizetype k) { return before[size_t(k + d)]; };
        const qsizetype k = x - y;
        const bool down = k == -d || (k != d && vAt(k - 1) < vAt(k + 1));
        const qsizetype prevK = down ? k + 1 : k - 1;
        const qsizetype prevX = vAt(prevK);
        const qsizetype prevY = prevX - prevK;
        if (down)
            add(size_t(prevX), size_t(prevX), size_t(prevY), size_t(prevY + 1));
        else
            add(size_t(prevX), size_t(prevX + 1), size_t(prevY), size_t(prevY));
        x = prevX;
        y = prevY;
    }
    std::reverse(hunks.begin(), hunks.end());
    return hunks;
}

} // namespace

LineSequence::Local LineSequence::diffTo(const QString& value, OpMaker& maker)
{
    const QString now = text();
    qsizetype head = 0;
    const qsizetype shortest = std::min(now.size(), value.size());
    while (head < shortest && now[head] == value[head])
        ++head;
    qsizetype tail = 0;
    while (tail < shortest - head && now[now.size() - 1 - tail] == value[value.size() - 1 - tail])
        ++tail;
    // Whole lines: from the start of the line the first difference is in, to the end of the line
    // the last one is in (both in the parts the two share).
    const qsizetype from = head > 0 ? now.lastIndexOf(u'\n', head - 1) + 1 : 0;
    const qsizetype nl = now.indexOf(u'\n', now.size() - tail);
    const qsizetype more = nl < 0 ? tail : nl + 1 - (now.size() - tail);
    const qsizetype nowEnd = now.size() - tail + more;
    const qsizetype valueEnd = value.size() - tail + more;
    const std::vector<QStringView> oldLines = linesOf(QStringView(now).sliced(from, nowEnd - from));
    const std::vector<QStringView> newLines = linesOf(QStringView(value).sliced(from, valueEnd - from));
    // Lines that only moved along (a line added above them, and one further down) stay the lines
    // they are: each run of lines that really differ is edited apart, in order. A value that differs
    // in more than a few hundred lines is edited as one run (the difference's cost grows with the
    // number of lines that differ times the lines between the first and the last).
    const std::optional<std::vector<Hunk>> hunks = lineDifference(oldLines, newLines, 256);
    if (!hunks)
        return edit(head, now.size() - head - tail, QStringView(value).mid(head, value.size() - head - tail),
                    maker);
    Local out;
    qsizetype oldAt = from; // where oldLines[oldIndex] starts in `now`
    size_t oldIndex = 0;
    for (const Hunk& h : *hunks) {
        for (; oldIndex < h.aFrom; ++oldIndex)
            oldAt += oldLines[oldIndex].size();
        qsizetype removed = 0;
        for (size_t i = h.aFrom; i < h.aTo; ++i)
            removed += oldLines[i].size();
        QString added;
        for (size_t i = h.bFrom; i < h.bTo; ++i)
            added += newLines[i];
        // What was edited before this run (and any correction) moved it by the text's growth.
        const qsizetype at = oldAt + (length() - now.size());
        Local local = edit(at, removed, added, maker);
        std::move(local.ops.begin(), local.ops.end(), std::back_inserter(out.ops));
        std::move(local.corrections.begin(), local.corrections.end(), std::back_inserter(out.corrections));
    }
    return out;
}

LineSequence::Local LineSequence::replace(const QString& value, OpMaker& maker)
{
    std::vector<SyncOp> ops;
    const auto remove = [&](const OpId& line, const OpId& version) {
        LineChange change;
        change.key = m_key;
        change.line = line;
        change.version = maker.nextId();
        change.stamp = maker.stamp();
        change.computer = maker.computer();
        change.replaces = {version};
        ops.emplace_back(std::move(change));
    };
    for (qsizetype i = 0; i < qsizetype(m_order.size()); ++i) {
        if (const Line* line = lineAt(i)) {
            for (const Version& v : line->live)
                remove(line->id, v.id);
        } else {
            const OpId id{m_compact[m_order[size_t(i)] & ~CompactRef].tie, 0};
            remove(id, id);
        }
    }
    const std::vector<QString> lines = splitLines(value);
    const Position lastPlace = m_order.empty() ? Position{} : positionAt(qsizetype(m_order.size()) - 1);
    const Position* last = m_order.empty() ? nullptr : &lastPlace;
    const Hlc stamp = maker.stamp();
    Position block;
    for (size_t i = 0; i < lines.size(); ++i) {
        LineInsert insert;
        insert.key = m_key;
        insert.line = maker.nextId();
        insert.stamp = stamp;
        insert.computer = maker.computer();
        insert.content = lines[i];
        if (i == 0) {
            insert.position = between(last, nullptr, maker.epoch(), qint64(stamp.packed));
            block = insert.position;
        } else {
            insert.position = block;
            insert.position.push_back({qint64(i) * Step, maker.epoch()});
        }
        ops.emplace_back(std::move(insert));
    }
    return finish(std::move(ops), 0, value, 0);
}

std::vector<SyncOp> LineSequence::unite(const QString& value, OpMaker& maker)
{
    // Each shown line's content without its line break, and where lines of each content stand.
    const auto bare = [](QStringView line) { return line.endsWith(u'\n') ? line.chopped(1) : line; };
    QHash<QString, std::vector<qsizetype>> where;
    for (qsizetype i = 0; i < qsizetype(m_order.size()); ++i) {
        if (const Line* line = lineAt(i)) {
            for (size_t k = 0; k < line->live.size(); ++k)
                where[bare(contentOf(*line, k)).toString()].push_back(i);
        } else {
            where[bare(shownAt(i)).toString()].push_back(i);
        }
    }
    std::vector<SyncOp> ops;
    qsizetype after = -1; // the index of the line the last matched line of `value` is
    std::vector<std::pair<qsizetype, QString>> missing; // (index of the line it follows, content)
    for (const QString& line : splitLines(value)) {
        const auto it = where.constFind(bare(line).toString());
        if (it != where.cend()) {
            const auto next = std::upper_bound(it->begin(), it->end(), after);
            if (next != it->end()) {
                after = *next;
                continue;
            }
        }
        missing.emplace_back(after, line.endsWith(u'\n') ? line : line + u'\n');
    }
    // Inserted from the last place backwards, so that each index still names its line.
    for (auto it = missing.rbegin(); it != missing.rend();) {
        const qsizetype at = it->first;
        std::vector<QString> lines;
        for (; it != missing.rend() && it->first == at; ++it)
            lines.insert(lines.begin(), it->second);
        const bool left = at >= 0;
        const bool right = at + 1 < qsizetype(m_order.size());
        Position previous = left ? positionAt(at) : Position{};
        const Position rightPlace = right ? positionAt(at + 1) : Position{};
        const Hlc stamp = maker.stamp();
        for (const QString& content : lines) {
            LineInsert insert;
            insert.key = m_key;
            insert.line = maker.nextId();
            insert.stamp = stamp;
            insert.computer = maker.computer();
            insert.content = content;
            insert.position = between(left || !previous.empty() ? &previous : nullptr,
                                      right ? &rightPlace : nullptr, maker.epoch(), qint64(stamp.packed));
            previous = insert.position;
            ops.emplace_back(std::move(insert));
        }
    }
    for (const SyncOp& op : ops)
        apply(op, nullptr);
    return ops;
}

std::vector<SyncOp> LineSequence::seed(const QString& key, const QString& text, SeedOrder order)
{
    std::vector<SyncOp> ops;
    Seeder seeder(key, text, order);
    while (seeder.next(ops, std::numeric_limits<size_t>::max())) {
    }
    return ops;
}

LineSequence::Seeder::Seeder(QString key, QString text, SeedOrder order)
    : m_key(std::move(key))
    , m_text(std::move(text))
    , m_order(order)
{
    if (m_order == SeedOrder::AsOneBlock)
        m_group = fnv(fnv(FnvBasis, m_key), m_text);
}

bool LineSequence::Seeder::next(std::vector<SyncOp>& out, size_t most, qsizetype characters)
{
    // "2024年03月05日 19時08分09秒": the stamp an entry line ends with (ActivityEntries).
    static const QRegularExpression stamp(u"(\\d{4})年(\\d{2})月(\\d{2})日 (\\d{2})時(\\d{2})分(\\d{2})秒"_s);
    const quint64 keyHash = fnv(FnvBasis, m_key);
    for (size_t n = 0; n < most && characters > 0; ++n) {
        if (m_from >= m_text.size())
            return false;
        const qsizetype at = m_text.indexOf(u'\n', m_from);
        const qsizetype end = at < 0 ? m_text.size() : at + 1;
        const QString line = m_text.mid(m_from, end - m_from);
        m_from = end;
        characters -= line.size();
        const size_t i = m_line++;
        LineInsert insert;
        insert.key = m_key;
        if (m_order == SeedOrder::AsOneBlock) {
            insert.line = {fnv(fnv(m_group, quint64(i)), line) | 1, 0};
            insert.position = {{1, m_group}, {qint64(i + 1) * Step, insert.line.epoch}};
            insert.stamp = Hlc::of(1);
            insert.content = line;
            out.emplace_back(std::move(insert));
            continue;
        }
        qint64 major = m_previous + 1; // a line without a stamp: just after the one before it
        if (const auto time = entryTime(line, stamp);
            time && time->first.isValid() && time->second.isValid()) {
            // The zone's offset looked up once per hour of the log: asking the C library for each
            // line's local time (a stat of /etc/localtime each) is most of a long log's join. Zones
            // change their offset on the hour.
            const qint64 hour = time->first.toJulianDay() * 24 + time->second.hour();
            auto offset = m_offsets.constFind(hour);
            if (offset == m_offsets.cend()) {
                offset = m_offsets.insert(
                    hour,
                    qint64(QDateTime(time->first, QTime(time->second.hour(), 0)).offsetFromUtc()) * 1000);
            }
            const qint64 ms = QDateTime(time->first, time->second, Qt::UTC).toMSecsSinceEpoch() - *offset;
            major = std::max(major, qint64(Hlc::of(ms).packed));
        }
        m_previous = major;
        // Each line's major is above the one before it, so no two lines share (major, content):
        // the count of equal lines before it at its place, part of the identity, is always 0.
        constexpr quint64 occurrence = 0;
        insert.line = {fnv(fnv(fnv(keyHash, quint64(major)), occurrence), line) | 1, 0};
        insert.position = {{major, insert.line.epoch}};
        insert.stamp = Hlc{quint64(major)};
        insert.content = line;
        out.emplace_back(std::move(insert));
    }
    return m_from < m_text.size();
}
