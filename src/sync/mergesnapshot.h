#pragma once

#include "sync/diarymerge.h"
#include "sync/syncops.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The merge kept between runs beside the store (the session's sync-merge.bin): the changes of
// DiaryMerge::snapshot, except that a seeded line as seeded that the store shows is kept as its
// identity, its place and where the store shows it, not its text. Its identity is a hash of that
// text at that place (LineSequence::seededId), so the text is read back from the store and checked
// line by line. A long log's file then holds about 14 bytes a line instead of the log once more.
// Written right after the store saved everything, so that the store shows what it names.
namespace MergeSnapshot {
QByteArray encode(const DiaryMerge& merge, ComputerId computer, quint64 epoch);
// The snapshot's changes, each seeded line's text read from `storedText(key)`: where edits saved
// after the snapshot moved a line, it is looked for near where it stood. Nothing when the bytes do
// not read whole, or when a line they name is not in the store (edited or removed since): the
// merge is then made again from the journals.
std::optional<std::vector<SyncOp>> decode(QByteArrayView bytes, ComputerId computer, quint64 epoch,
                                          const std::function<QString(const QString& key)>& storedText);

// The same a slice at a time, so that a long log's two million changes with their texts (about
// half a gigabyte) are never all held: check() reads the whole snapshot once, finding every seeded
// line in the store without keeping it; next() then makes the changes slice by slice, in the
// order decode() gives them, from where check() found each line. The store's texts are read once
// (shared, not copied) and must not change between check() and the last next().
class Reader
{
public:
    Reader(QByteArray bytes, ComputerId computer, quint64 epoch,
           std::function<QString(const QString& key)> storedText);
    // False when decode() would give nothing: the bytes do not read whole, or a line they name is
    // not in the store.
    bool check();
    // After check(): appends the next changes, at most about `most` of them; false when none is
    // left after them.
    bool next(std::vector<SyncOp>& out, size_t most);
    // How many changes the snapshot makes (after check()).
    size_t size() const { return m_size; }

private:
    bool readPart(std::vector<SyncOp>* out, size_t most);
    const QString& textOf(const QString& key);

    QByteArray m_bytes;
    ComputerId m_computer;
    quint64 m_epoch;
    std::function<QString(const QString& key)> m_storedText;
    QHash<QString, QString> m_texts;
    // Where the store shows the seeded lines against where the snapshot says: from the line of
    // that number on (counted over the snapshot's seeded lines), as check() found them.
    std::vector<std::pair<size_t, qsizetype>> m_shifts;
    size_t m_size = 0;
    bool m_checked = false;
    // next()'s place: in the bytes, within a part of seeded lines, and in the shifts.
    qsizetype m_at = 0;
    QString m_runKey;
    quint64 m_runLeft = 0;
    qint64 m_major = 0;
    qsizetype m_end = 0;
    size_t m_seededLine = 0;
    size_t m_shift = 0;
    std::vector<SyncOp> m_part; // a part of changes decoded, not yet handed out
    size_t m_partAt = 0;
};
} // namespace MergeSnapshot
