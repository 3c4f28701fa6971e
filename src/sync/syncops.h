#pragma once

#include "sync/hlc.h"
#include "sync/syncids.h"

#include <QByteArray>
#include <QString>

#include <compare>
#include <optional>
#include <variant>
#include <vector>

// Where a line stands in its text: a path in a dense order (docs/sync.md, "Where a line goes").
// A line appended at the end takes one part whose major is its stamp, so lines appended on
// several computers come out in the order of their times; a line put between two others takes a
// path strictly between theirs, so it stays between them whatever else arrives. The tie is the
// epoch of the computer that made the part, so that no two computers make the same path.
struct PositionPart
{
    qint64 major = 0;
    quint64 tie = 0;
    friend auto operator<=>(const PositionPart&, const PositionPart&) = default;
};
using Position = std::vector<PositionPart>;

// A new line of a text. Its identity is also the identity of its first content.
struct LineInsert
{
    QString key;
    OpId line;
    Position position;
    Hlc stamp;
    ComputerId computer = 0;
    QString content; // the line with its "\n", or without one at the very end of a text
};

// A line's content changed, or the line removed (no content): either way the versions in
// `replaces` (the ones the writer saw) are gone. A version nobody replaced stays, so an edit made
// concurrently with another edit or with a removal is kept.
struct LineChange
{
    QString key;
    OpId line;
    OpId version;
    Hlc stamp;
    ComputerId computer = 0;
    std::optional<QString> content;
    std::vector<OpId> replaces;
};

// A value the last writer wins: an integer switch or the bookmark.
struct ValueWrite
{
    QString key;
    std::variant<qint64, QString> value;
    OpId id;
    Hlc stamp;
    ComputerId computer = 0;
};

// A computer's own name, written by that computer only.
struct NameWrite
{
    QString name;
    OpId id;
    Hlc stamp;
    ComputerId computer = 0;
};

using SyncOp = std::variant<LineInsert, LineChange, ValueWrite, NameWrite>;

// The changes of one batch with each line's successive versions made in it folded into its last
// one: typing a line makes a version per keystroke, of which only the last need travel. Only
// versions that nothing else in the batch names are folded, so whoever takes the folded batch shows
// what the whole batch shows.
void foldVersions(std::vector<SyncOp>& batch);

// The payload of a Changes record (without its type byte), and back. The computer and epoch of
// the segment are not repeated in each change: identities of that epoch take a bit, not eight bytes.
namespace SyncOpCodec {
QByteArray encode(const std::vector<SyncOp>& ops, ComputerId computer, quint64 epoch);
// Nothing when the payload does not read whole (a record that checks out but makes no sense:
// written by something else, or a newer layout of a known kind).
std::optional<std::vector<SyncOp>> decode(QByteArrayView payload, ComputerId computer, quint64 epoch);
} // namespace SyncOpCodec
