/*
 * Writes a diary merge as a row of tagged parts and reads it back as changes. encode() mixes parts
 * of whole changes with parts of seeded lines, which hold an identity, a place and a length but no
 * text. Reader::check() walks the parts once, finds each seeded line in the store's text by its
 * hash and notes only where the places shift; Reader::next() walks them again and cuts the texts
 * out at those places. So next() relies on a check() that returned true over the same texts.
 * decode() runs both in one go.
 */
#include "sync/mergesnapshot.h"

#include "sync/journalformat.h"
#include "sync/linesequence.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace {
// The tag byte before each part. Saved snapshots hold these numbers, so a value must keep its
// meaning; check() refuses a tag it does not know.
enum class Part : quint8 { End = 0, Changes = 1, Seeded = 2 };
// Also bounds how many decoded changes next() holds in m_part at one time.
constexpr size_t ChangesPerPart = 4096;
constexpr size_t SeededPerPart = 65536;
// How far from where it stood a seeded line is looked for, in characters, when edits saved after
// the snapshot moved it.
constexpr qsizetype Reach = 1 << 20;

// Where `text` shows `line`: at `expected`, or at the start of a line near it.
std::optional<qsizetype> find(const QString& text, const QString& key, const LineSequence::SeededLine& line,
                              qsizetype expected)
{
    // The bounds come first because the lookups after them index the text; they also need a length
    // of at least 1, which check() makes sure of. The hash comes last, as it reads the whole line.
    const auto shows = [&](qsizetype at) {
        return at >= 0 && at + line.length <= text.size() && (at == 0 || text[at - 1] == u'\n') &&
               text[at + line.length - 1] == u'\n' &&
               LineSequence::seededId(key, line.major, QStringView(text).mid(at, line.length)).epoch ==
                   line.tie;
    };
    if (shows(expected))
        return expected;
    // Clamped to the text: with `expected` at 500 the search starts at 0, not at -1048076.
    const qsizetype from = std::clamp<qsizetype>(expected - Reach, 0, text.size());
    const qsizetype to = std::clamp<qsizetype>(expected + Reach, 0, text.size());
    qsizetype at = from; // the first line that starts at or after `from`
    if (at > 0) {
        // Searching from the character before keeps a line that starts right at the window's edge:
        // with a line break at 9 and `at` 10, lineEnd is 9 and `at` stays 10.
        const qsizetype lineEnd = text.indexOf(u'\n', at - 1);
        if (lineEnd < 0)
            return std::nullopt;
        at = lineEnd + 1;
    }
    while (at < to) {
        const qsizetype end = text.indexOf(u'\n', at);
        if (end < 0)
            break;
        // The length is compared first, so that only lines that could match are hashed. The first
        // match from the window's top wins, not the nearest.
        if (end + 1 - at == line.length && shows(at))
            return at;
        at = end + 1;
    }
    return std::nullopt;
}
} // namespace

QByteArray MergeSnapshot::encode(const DiaryMerge& merge, ComputerId computer, quint64 epoch)
{
    ByteWriter w;
    std::vector<SyncOp> batch;
    QString runKey;
    std::vector<LineSequence::SeededLine> run;
    const auto flushChanges = [&] {
        if (batch.empty())
            return;
        w.u8(quint8(Part::Changes));
        w.bytes(SyncOpCodec::encode(batch, computer, epoch));
        batch.clear();
    };
    const auto flushRun = [&] {
        if (run.empty())
            return;
        w.u8(quint8(Part::Seeded));
        w.text(runKey);
        w.varint(run.size());
        // Each line's major and place from the line before it: a few bytes each.
        qint64 major = 0;
        // Both start at 0 in each part, and the reading side resets them likewise. Lines at 100
        // (length 20) and 120 are written with the places 100 and 0.
        qsizetype end = 0;
        for (const LineSequence::SeededLine& line : run) {
            w.u64(line.tie);
            w.svarint(line.major - major);
            w.svarint(line.pos - end);
            w.varint(quint64(line.length));
            major = line.major;
            end = line.pos + line.length;
        }
        run.clear();
    };
    merge.snapshotTo(
        [&](SyncOp&& op) {
            // What was gathered of the other kind goes out first, so the parts keep the order
            // snapshotTo() gives.
            flushRun();
            batch.push_back(std::move(op));
            if (batch.size() >= ChangesPerPart)
                flushChanges();
        },
        [&](const QString& key, const LineSequence::SeededLine& line) {
            flushChanges();
            // A part names one key, and flushRun() writes runKey, so the old run must go out
            // before runKey changes.
            if (key != runKey)
                flushRun();
            runKey = key;
            run.push_back(line);
            if (run.size() >= SeededPerPart)
                flushRun();
        });
    flushChanges();
    flushRun();
    // check() fails when the bytes end before this tag, so a file cut short is refused.
    w.u8(quint8(Part::End));
    return std::move(w.result());
}

std::optional<std::vector<SyncOp>>
MergeSnapshot::decode(QByteArrayView bytes, ComputerId computer, quint64 epoch,
                      const std::function<QString(const QString& key)>& storedText)
{
    Reader reader(bytes.toByteArray(), computer, epoch, storedText);
    if (!reader.check())
        return std::nullopt;
    std::vector<SyncOp> ops;
    // Room for every change at once (a long log's two million): grown step by step, the vector
    // would hold half as much again while it moves.
    ops.reserve(reader.size());
    // With no limit, one call reads up to the End part and returns false, so the body stays empty.
    while (reader.next(ops, std::numeric_limits<size_t>::max())) {
    }
    return ops;
}

MergeSnapshot::Reader::Reader(QByteArray bytes, ComputerId computer, quint64 epoch,
                              std::function<QString(const QString& key)> storedText)
    : m_bytes(std::move(bytes))
    , m_computer(computer)
    , m_epoch(epoch)
    , m_storedText(std::move(storedText))
{
}

const QString& MergeSnapshot::Reader::textOf(const QString& key)
{
    // The reference holds only until another key is inserted into m_texts, so callers fetch it
    // afresh for each part.
    auto text = m_texts.find(key);
    if (text == m_texts.end())
        text = m_texts.insert(key, m_storedText(key));
    return *text;
}

bool MergeSnapshot::Reader::check()
{
    // Cleared first, so that a check failing halfway leaves next() refusing.
    m_checked = false;
    m_shifts.clear();
    m_size = 0;
    ByteReader r(m_bytes);
    QHash<QString, qsizetype> shifts; // where the store shows a text's lines, against the snapshot
    size_t seeded = 0;
    qsizetype shown = 0; // the shift of the seeded line before
    for (;;) {
        const auto part = Part(r.u8());
        if (r.failed())
            return false;
        if (part == Part::End)
            break;
        if (part == Part::Changes) {
            const QByteArrayView payload = r.bytes();
            // Dropping the payload's first byte needs one to be there; next() relies on this test
            // and does not repeat it.
            if (r.failed() || payload.isEmpty())
                return false;
            // Decoded to be sure it reads, then let go: next() decodes it again, a part at a time.
            const auto changes = SyncOpCodec::decode(payload.sliced(1), m_computer, m_epoch);
            if (!changes)
                return false;
            m_size += changes->size();
            continue;
        }
        if (part != Part::Seeded)
            return false;
        const QString key = r.text();
        const quint64 count = r.varint();
        if (r.failed() || count > quint64(m_bytes.size())) // no line takes less than a byte
            return false;
        const QString& text = textOf(key);
        // Carried from line to line and over the key's parts: once a line is found 5 characters
        // further on, the next is tried 5 further on first.
        qsizetype& shift = shifts[key];
        qint64 major = 0;
        qsizetype end = 0;
        for (quint64 i = 0; i < count; ++i, ++seeded) {
            LineSequence::SeededLine line;
            line.tie = r.u64();
            major += r.svarint();
            line.major = major;
            line.pos = end + r.svarint();
            line.length = qsizetype(r.varint());
            if (r.failed() || line.length <= 0)
                return false;
            end = line.pos + line.length;
            const std::optional<qsizetype> at = find(text, key, line, line.pos + shift);
            if (!at)
                return false;
            shift = *at - line.pos;
            if (shift != shown)
                m_shifts.emplace_back(seeded, shift);
            shown = shift;
        }
        m_size += size_t(count);
    }
    m_checked = true;
    // next() starts from the top again. m_runKey, m_major and m_end need no reset, as a seeded
    // part sets them before its lines are read.
    m_at = 0;
    m_runLeft = 0;
    m_seededLine = 0;
    m_shift = 0;
    m_part.clear();
    m_partAt = 0;
    return true;
}

bool MergeSnapshot::Reader::next(std::vector<SyncOp>& out, size_t most)
{
    Q_ASSERT(m_checked);
    if (!m_checked)
        return false;
    ByteReader r(QByteArrayView(m_bytes).sliced(m_at));
    const qsizetype start = m_at;
    size_t taken = 0;
    bool more = true;
    while (taken < most) {
        // Leftovers of a decoded part go out before more bytes are read. With 4096 changes and a
        // `most` of 1000, four calls take 1000 each and the fifth takes 96, then reads on.
        if (m_partAt < m_part.size()) {
            const size_t n = std::min(most - taken, m_part.size() - m_partAt);
            const auto from = m_part.begin() + qsizetype(m_partAt);
            std::move(from, from + qsizetype(n), std::back_inserter(out));
            m_partAt += n;
            taken += n;
            if (m_partAt == m_part.size()) {
                m_part.clear();
                m_partAt = 0;
            }
            continue;
        }
        // A run may stop at `most` and go on in the next call, so its count, major and end live in
        // members.
        if (m_runLeft > 0) {
            const QString& text = textOf(m_runKey);
            for (; m_runLeft > 0 && taken < most; --m_runLeft, ++m_seededLine, ++taken) {
                const quint64 tie = r.u64();
                m_major += r.svarint();
                const qsizetype pos = m_end + r.svarint();
                const qsizetype length = qsizetype(r.varint());
                m_end = pos + length;
                // m_shift counts the entries reached so far, so the one before it applies; at 0
                // the line stands where the snapshot says.
                while (m_shift < m_shifts.size() && m_shifts[m_shift].first <= m_seededLine)
                    ++m_shift;
                const qsizetype at = pos + (m_shift > 0 ? m_shifts[m_shift - 1].second : 0);
                out.emplace_back(LineInsert{
                    m_runKey, {tie, 0}, {{m_major, tie}}, Hlc{quint64(m_major)}, 0, text.mid(at, length)});
            }
            continue;
        }
        const auto part = Part(r.u8());
        if (r.failed() || part == Part::End) {
            more = false;
            break;
        }
        if (part == Part::Changes) {
            const QByteArrayView payload = r.bytes();
            if (auto changes = SyncOpCodec::decode(payload.sliced(1), m_computer, m_epoch))
                m_part = std::move(*changes);
            m_partAt = 0;
        } else {
            m_runKey = r.text();
            m_runLeft = r.varint();
            m_major = 0;
            m_end = 0;
        }
    }
    // The reader began at the old m_at, so its position counts from there.
    m_at = start + r.position();
    if (!more) {
        m_texts.clear(); // the store's texts are shared no longer
        m_runKey.clear();
    }
    // When `most` is reached just before the End tag this is still true, and the next call appends
    // nothing and returns false.
    return more;
}
