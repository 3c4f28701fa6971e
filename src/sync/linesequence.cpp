#include "sync/linesequence.h"

#include "sync/hlc.h"

#include <QDateTime>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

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

void LineSequence::Sums::rebuild(const std::vector<Line*>& order)
{
    m_tree.assign(order.size() + 1, 0);
    m_total = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        m_tree[i + 1] += order[i]->length;
        m_total += order[i]->length;
        const size_t parent = (i + 1) + ((i + 1) & -(i + 1));
        if (parent < m_tree.size())
            m_tree[parent] += m_tree[i + 1];
    }
}

// A node covers a range of lines ending at its own, so the nodes of the lines before `first` hold
// nothing after it: they stay, and the lines from `first` on are pushed again.
void LineSequence::Sums::rebuildFrom(size_t first, const std::vector<Line*>& order)
{
    if (m_tree.empty() || first + 1 > m_tree.size()) {
        rebuild(order);
        return;
    }
    m_tree.resize(first + 1);
    m_total = before(qsizetype(first));
    for (size_t i = first; i < order.size(); ++i)
        push(order[i]->length);
}

void LineSequence::Sums::push(qsizetype value)
{
    // The new node covers (n - lowbit(n), n]: its value and the sums of the nodes that range holds.
    const qsizetype n = qsizetype(m_tree.size());
    if (n == 0)
        m_tree.push_back(0);
    const qsizetype index = qsizetype(m_tree.size());
    const qsizetype low = index & -index;
    m_tree.push_back(value + before(index - 1) - before(index - low));
    m_total += value;
}

void LineSequence::Sums::add(qsizetype index, qsizetype delta)
{
    for (qsizetype i = index + 1; i < qsizetype(m_tree.size()); i += i & -i)
        m_tree[i] += delta;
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
        if (at + step < qsizetype(m_tree.size()) && m_tree[at + step] <= pos) {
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

LineSequence::Line& LineSequence::lineFor(const OpId& id)
{
    const auto slotOf = [](const OpId& key, size_t mask) {
        quint64 h = key.epoch ^ (quint64(key.counter) * 0x9E3779B97F4A7C15ull);
        h ^= h >> 33;
        h *= 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return size_t(h) & mask;
    };
    if (m_index.empty() || (m_lineStore.size() + 1) * 2 > m_index.size()) {
        // At most half full: a probe then looks at two slots or so.
        std::vector<quint32> grown(std::max<size_t>(64, m_index.size() * 2), 0);
        const size_t mask = grown.size() - 1;
        for (size_t i = 0; i < m_lineStore.size(); ++i) {
            size_t at = slotOf(m_lineStore[i].id, mask);
            while (grown[at] != 0)
                at = (at + 1) & mask;
            grown[at] = quint32(i + 1);
        }
        m_index = std::move(grown);
    }
    const size_t mask = m_index.size() - 1;
    size_t at = slotOf(id, mask);
    while (m_index[at] != 0) {
        Line& line = m_lineStore[m_index[at] - 1];
        if (line.id == id)
            return line;
        at = (at + 1) & mask;
    }
    Line& line = m_lineStore.emplace_back();
    line.id = id;
    m_index[at] = quint32(m_lineStore.size());
    return line;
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
    if (m_source) {
        // Runs of lines read at once: one read per line would cost a long log a second.
        qsizetype index = 0;
        while (index < qsizetype(m_order.size())) {
            if (!m_order[size_t(index)]->sourced) {
                ++index;
                continue;
            }
            const qsizetype first = index;
            qsizetype length = 0;
            while (index < qsizetype(m_order.size()) && m_order[size_t(index)]->sourced && length < 65536)
                length += m_order[size_t(index++)]->length;
            const QString run = sourceMid(m_sums.before(first), length);
            qsizetype at = 0;
            for (qsizetype i = first; i < index; ++i) {
                Line& line = *m_order[size_t(i)];
                line.live[0].content = run.mid(at, line.length);
                line.sourced = false;
                at += line.length;
            }
        }
    }
    m_source = std::move(source);
    m_unsettled.clear();
    if (m_source)
        m_unsettled.assign(m_order.begin(), m_order.end());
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
            }
            at += line.length;
        }
    }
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
    for (auto it = m_order.rbegin(); it != m_order.rend(); ++it) {
        if (!(*it)->live.empty())
            return !(*it)->sourced && !endsLine((*it)->live.back().content);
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
    const auto at = std::upper_bound(m_order.begin(), m_order.end(), &line, [](const Line* a, const Line* b) {
        return before(a->position, a->id, b->position, b->id);
    });
    const qsizetype index = at - m_order.begin();
    m_order.insert(at, &line);
    line.index = qint32(index);
    if (index + 1 == qsizetype(m_order.size())) {
        m_sums.push(0);
        return;
    }
    // A line between others: renumber those after it (a pass over pointers, rare next to appends).
    for (size_t i = size_t(index) + 1; i < m_order.size(); ++i)
        m_order[i]->index = qint32(i);
    // Near the end (another computer's entries arriving before the few lines typed here since),
    // only the sums from the new line on are made again: a long log's all cost milliseconds.
    if ((m_order.size() - size_t(index)) * 32 < m_order.size())
        m_sums.rebuildFrom(size_t(index), m_order);
    else
        m_sums.rebuild(m_order);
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
    edits->push_back({pre, cut, added});
}

void LineSequence::apply(const LineInsert& insert, std::vector<TextEdit>* edits)
{
    Line& line = lineFor(insert.line);
    const bool wasPlaced = line.placed;
    const bool known = std::any_of(line.live.begin(), line.live.end(),
                                   [&](const Version& v) { return v.id == insert.line; }) ||
                       line.isReplaced(insert.line);
    if (wasPlaced && known)
        return; // taken before
    if (!known)
        own(line); // a second version: the first one's content is needed beside it
    const QString beforeShown = wasPlaced && edits ? shownOf(line) : QString();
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
    const QString beforeShown = line.placed && edits ? shownOf(line) : QString();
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
    for (const Line* line : m_order)
        n += line->live.empty() ? 0 : 1;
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
    for (const Line* line : m_order) {
        if (line->sourced) {
            if (runLength == 0)
                runFrom = at;
            runLength += line->length;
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
        const QString shown = shownOf(*m_order[size_t(index)]);
        const qsizetype from = std::max<qsizetype>(0, pos - at);
        out += QStringView(shown).mid(from, length - out.size());
        at += shown.size();
        ++index;
    }
    return out;
}

std::vector<LineSequence::Piece> LineSequence::piecesFrom(qsizetype first, qsizetype last) const
{
    std::vector<Piece> pieces;
    for (qsizetype i = first; i <= last && i < qsizetype(m_order.size()); ++i) {
        Line* line = m_order[size_t(i)];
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
                own(*m_order[size_t(i)]);
            // The next line that shows anything (removed lines show nothing), as edit() finds it.
            if (const qsizetype end = m_sums.before(last + 1); end < m_sums.total())
                own(*m_order[size_t(m_sums.find(end))]);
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
        const Line* left = nullptr;
        if (head + paired > 0)
            left = pieces[head + paired - 1].line;
        else if (regionStart > 0)
            left = m_order[size_t(m_sums.find(regionStart - 1))];
        // With no line shown after them they are appended: placed by their stamp, after every
        // line there is, so that lines appended on several computers keep the order of their times.
        const qsizetype leftIndex = left ? left->index : -1;
        const bool appended = std::none_of(m_order.begin() + (leftIndex + 1), m_order.end(),
                                           [](const Line* line) { return !line->live.empty(); });
        const Line* right = appended ? nullptr : m_order[size_t(leftIndex + 1)];
        const Position rightPlace = right ? toPosition(right->position) : Position{};
        const Position* rightPosition = right ? &rightPlace : nullptr;
        const Line* after = appended ? (m_order.empty() ? nullptr : m_order.back()) : left;
        Position previous = after ? toPosition(after->position) : Position{};
        const bool hasPrevious = after != nullptr;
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
    return finish(std::move(ops), regionStart, newRegion, suffix);
}

std::vector<SyncOp> LineSequence::snapshot() const
{
    std::vector<SyncOp> ops;
    const auto add = [&](const Line& line) {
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
    for (const Line* line : m_order)
        add(*line);
    for (const Line& line : m_lineStore) {
        if (!line.placed)
            add(line);
    }
    return ops;
}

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
    return edit(head, now.size() - head - tail, QStringView(value).mid(head, value.size() - head - tail),
                maker);
}

LineSequence::Local LineSequence::replace(const QString& value, OpMaker& maker)
{
    std::vector<SyncOp> ops;
    for (const Line* line : m_order) {
        for (const Version& v : line->live) {
            LineChange change;
            change.key = m_key;
            change.line = line->id;
            change.version = maker.nextId();
            change.stamp = maker.stamp();
            change.computer = maker.computer();
            change.replaces = {v.id};
            ops.emplace_back(std::move(change));
        }
    }
    const std::vector<QString> lines = splitLines(value);
    const Position lastPlace = m_order.empty() ? Position{} : toPosition(m_order.back()->position);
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
    for (size_t i = 0; i < m_order.size(); ++i) {
        for (const Version& v : m_order[i]->live)
            where[bare(v.content).toString()].push_back(qsizetype(i));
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
        const Line* left = at >= 0 ? m_order[size_t(at)] : nullptr;
        const Line* right = at + 1 < qsizetype(m_order.size()) ? m_order[size_t(at + 1)] : nullptr;
        Position previous = left ? toPosition(left->position) : Position{};
        const Position rightPlace = right ? toPosition(right->position) : Position{};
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
    const std::vector<QString> lines = splitLines(text);
    if (order == SeedOrder::AsOneBlock) {
        const quint64 group = fnv(fnv(FnvBasis, key), text);
        for (size_t i = 0; i < lines.size(); ++i) {
            LineInsert insert;
            insert.key = key;
            insert.line = {fnv(fnv(group, quint64(i)), lines[i]) | 1, 0};
            insert.position = {{1, group}, {qint64(i + 1) * Step, insert.line.epoch}};
            insert.stamp = Hlc::of(1);
            insert.content = lines[i];
            ops.emplace_back(std::move(insert));
        }
        return ops;
    }
    // "2024年03月05日 19時08分09秒": the stamp an entry line ends with (ActivityEntries).
    static const QRegularExpression stamp(u"(\\d{4})年(\\d{2})月(\\d{2})日 (\\d{2})時(\\d{2})分(\\d{2})秒"_s);
    qint64 previous = 0;
    std::pair<QDate, int> offsetHour;
    qint64 offsetMs = 0;
    QHash<QPair<qint64, QString>, int> seen;
    for (const QString& line : lines) {
        qint64 major = previous + 1; // a line without a stamp: just after the one before it
        if (const auto time = entryTime(line, stamp);
            time && time->first.isValid() && time->second.isValid()) {
            // The zone's offset looked up once an hour of the log: asking the C library for each
            // line's local time is most of a long log's join. Zones change their offset on the hour.
            const auto hour = std::pair{time->first, time->second.hour()};
            if (hour != offsetHour) {
                offsetHour = hour;
                offsetMs = qint64(QDateTime(time->first, QTime(hour.second, 0)).offsetFromUtc()) * 1000;
            }
            const qint64 ms = QDateTime(time->first, time->second, Qt::UTC).toMSecsSinceEpoch() - offsetMs;
            major = std::max(major, qint64(Hlc::of(ms).packed));
        }
        previous = major;
        const int occurrence = seen[{major, line}]++;
        LineInsert insert;
        insert.key = key;
        insert.line = {fnv(fnv(fnv(fnv(FnvBasis, key), quint64(major)), quint64(occurrence)), line) | 1, 0};
        insert.position = {{major, insert.line.epoch}};
        insert.stamp = Hlc{quint64(major)};
        insert.content = line;
        ops.emplace_back(std::move(insert));
    }
    return ops;
}
