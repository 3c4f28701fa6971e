#pragma once

#include "sync/diarymerge.h"
#include "sync/syncops.h"

#include <QByteArray>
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
} // namespace MergeSnapshot
