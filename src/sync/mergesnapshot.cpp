#include "sync/mergesnapshot.h"

#include "sync/journalformat.h"
#include "sync/linesequence.h"

#include <QHash>

#include <algorithm>

namespace {
enum class Part : quint8 { End = 0, Changes = 1, Seeded = 2 };
constexpr size_t ChangesPerPart = 4096;
constexpr size_t SeededPerPart = 65536;
// How far from where it stood a seeded line is looked for, in characters, when edits saved after
// the snapshot moved it.
constexpr qsizetype Reach = 1 << 20;

// Where `text` shows `line`: at `expected`, or at the start of a line near it.
std::optional<qsizetype> find(const QString& text, const QString& key, const LineSequence::SeededLine& line,
                              qsizetype expected)
{
    const auto shows = [&](qsizetype at) {
        return at >= 0 && at + line.length <= text.size() && (at == 0 || text[at - 1] == u'\n') &&
               text[at + line.length - 1] == u'\n' &&
               LineSequence::seededId(key, line.major, QStringView(text).mid(at, line.length)).epoch ==
                   line.tie;
    };
    if (shows(expected))
        return expected;
    const qsizetype from = std::clamp<qsizetype>(expected - Reach, 0, text.size());
    const qsizetype to = std::clamp<qsizetype>(expected + Reach, 0, text.size());
    qsizetype at = from; // the first line that starts at or after `from`
    if (at > 0) {
        const qsizetype lineEnd = text.indexOf(u'\n', at - 1);
        if (lineEnd < 0)
            return std::nullopt;
        at = lineEnd + 1;
    }
    while (at < to) {
        const qsizetype end = text.indexOf(u'\n', at);
        if (end < 0)
            break;
        if (end + 1 - at == line.length && shows(at))
            return at;
        at = end + 1;
    }
    return std::nullopt;
}
// How many changes the snapshot's bytes make: its parts' counts, read without decoding them.
size_t count(QByteArrayView bytes)
{
    ByteReader r(bytes);
    size_t n = 0;
    for (;;) {
        const auto part = Part(r.u8());
        if (r.failed() || part == Part::End)
            return n;
        if (part == Part::Changes) {
            ByteReader payload(r.bytes());
            payload.u8(); // the record's kind
            n += size_t(payload.varint());
        } else if (part == Part::Seeded) {
            r.text();
            const quint64 lines = r.varint();
            n += size_t(lines);
            for (quint64 i = 0; i < lines && !r.failed(); ++i) {
                r.u64();
                r.svarint();
                r.svarint();
                r.varint();
            }
        } else {
            return n;
        }
        if (r.failed() || n > size_t(bytes.size())) // no change takes less than a byte
            return 0;
    }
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
            flushRun();
            batch.push_back(std::move(op));
            if (batch.size() >= ChangesPerPart)
                flushChanges();
        },
        [&](const QString& key, const LineSequence::SeededLine& line) {
            flushChanges();
            if (key != runKey)
                flushRun();
            runKey = key;
            run.push_back(line);
            if (run.size() >= SeededPerPart)
                flushRun();
        });
    flushChanges();
    flushRun();
    w.u8(quint8(Part::End));
    return std::move(w.result());
}

std::optional<std::vector<SyncOp>>
MergeSnapshot::decode(QByteArrayView bytes, ComputerId computer, quint64 epoch,
                      const std::function<QString(const QString& key)>& storedText)
{
    ByteReader r(bytes);
    std::vector<SyncOp> ops;
    // Room for every change at once (a long log's two million): grown step by step, the vector
    // would hold half as much again while it moves.
    ops.reserve(count(bytes));
    QHash<QString, QString> texts;
    QHash<QString, qsizetype> shifts; // where the store shows a text's lines, against the snapshot
    for (;;) {
        const auto part = Part(r.u8());
        if (r.failed())
            return std::nullopt;
        if (part == Part::End)
            return ops;
        if (part == Part::Changes) {
            const QByteArrayView payload = r.bytes();
            if (r.failed() || payload.isEmpty())
                return std::nullopt;
            auto changes = SyncOpCodec::decode(QByteArrayView(payload).sliced(1), computer, epoch);
            if (!changes)
                return std::nullopt;
            std::move(changes->begin(), changes->end(), std::back_inserter(ops));
            continue;
        }
        if (part != Part::Seeded)
            return std::nullopt;
        const QString key = r.text();
        const quint64 count = r.varint();
        if (r.failed())
            return std::nullopt;
        auto text = texts.find(key);
        if (text == texts.end())
            text = texts.insert(key, storedText(key));
        qsizetype& shift = shifts[key];
        qint64 major = 0;
        qsizetype end = 0;
        for (quint64 i = 0; i < count; ++i) {
            LineSequence::SeededLine line;
            line.tie = r.u64();
            major += r.svarint();
            line.major = major;
            line.pos = end + r.svarint();
            line.length = qsizetype(r.varint());
            if (r.failed() || line.length <= 0)
                return std::nullopt;
            end = line.pos + line.length;
            const std::optional<qsizetype> at = find(*text, key, line, line.pos + shift);
            if (!at)
                return std::nullopt;
            shift = *at - line.pos;
            ops.emplace_back(LineInsert{key,
                                        {line.tie, 0},
                                        {{line.major, line.tie}},
                                        Hlc{quint64(line.major)},
                                        0,
                                        text->mid(*at, line.length)});
        }
    }
}
