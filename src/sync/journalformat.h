#pragma once

#include "sync/syncids.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The bytes of a journal segment (docs/sync.md, "The journal"): a header naming the computer and
// its epoch, then records, each framed by a marker, its length and a CRC-32C over both, so that a
// reader can tell a record still being delivered from a damaged one and find the next record
// after damage.
namespace JournalFormat {

inline constexpr char Magic[8] = {'O', 'S', 'T', 'R', 'J', 'N', 'L', '\n'};
// The layout of the header and of the framing. A reader skips a segment of a newer version whole;
// new kinds of record within this version are skipped one by one (RecordType).
inline constexpr quint16 Version = 1;
inline constexpr qsizetype HeaderSize = 52; // version 1's; a later version may say more
// Its first byte, 0xFF, never occurs in UTF-8, so no line of text can pass for the start of a record.
inline constexpr quint16 RecordMarker = 0x4FFF;
inline constexpr qsizetype FrameSize = 10; // marker, length, CRC
// A record larger than this is damage, not data: a loaded text goes in records of its lines.
inline constexpr quint32 MaxRecordLength = 16 * 1024 * 1024;
inline constexpr QStringView Suffix = u".ojl";

enum class RecordType : quint8 {
    Changes = 1,    // sync ops (sync/syncops.h)
    Checkpoint = 2, // what the changes after it in its segment hold everything of (sync/checkpoint.h)
    Read = 3,       // how far its computer has read every journal, alone in a segment (sync/compaction.h)
    // Changes, their bytes compressed (zlib, as qCompress makes them): a checkpoint's, whose
    // lines repeat the same words and dates, take about a fifth.
    PackedChanges = 4,
    Close = 0xFF, // the segment's last record: nothing is ever appended after it
};

struct SegmentHeader
{
    quint16 version = Version;
    ComputerId computer = 0;
    quint64 epoch = 0;
    quint64 previousEpoch = 0; // the epoch this computer wrote before, 0 for its first
    quint32 index = 0;         // the segment's number within its epoch, from 0
    qint64 createdMs = 0;
};

QByteArray encodeHeader(const SegmentHeader& header);

enum class HeaderProblem { None, Incomplete, NotAJournal, NewerVersion, Damaged };
struct HeaderRead
{
    HeaderProblem problem = HeaderProblem::None;
    SegmentHeader header;
    qsizetype size = 0; // bytes the header takes
};
HeaderRead decodeHeader(QByteArrayView bytes);

// A record framed for appending: the payload's first byte is its RecordType.
QByteArray frameRecord(QByteArrayView payload);

enum class FrameProblem { None, Incomplete, Damaged };
struct FrameRead
{
    FrameProblem problem = FrameProblem::None;
    QByteArrayView payload;
    qsizetype size = 0; // the whole frame's bytes when problem is None
};
FrameRead decodeFrame(QByteArrayView bytes);

// The name of segment `index` of `epoch`: the epoch in hex and the index, so that a listing sorts
// them in the order written.
QString segmentName(quint64 epoch, quint32 index);

// A Changes payload (its kind first) as a PackedChanges one, and back (without the kind's byte;
// nothing when it does not unpack whole, or would unpack to more than a record may hold).
QByteArray pack(QByteArrayView changes);
std::optional<QByteArray> unpack(QByteArrayView packed);
QString computerFolderName(ComputerId computer);
std::optional<ComputerId> computerOfFolderName(QStringView name);

quint32 crc32c(QByteArrayView bytes, quint32 crc = 0);

} // namespace JournalFormat

// Little-endian numbers and LEB128 variable-length integers, for the records' payloads.
class ByteWriter
{
public:
    void u8(quint8 v) { m_bytes.append(char(v)); }
    void u16(quint16 v);
    void u32(quint32 v);
    void u64(quint64 v);
    void varint(quint64 v);
    void svarint(qint64 v) { varint((quint64(v) << 1) ^ quint64(v >> 63)); }
    void bytes(QByteArrayView b);
    void text(const QString& s) { bytes(s.toUtf8()); }
    QByteArray& result() { return m_bytes; }

private:
    QByteArray m_bytes;
};

// Reads what ByteWriter wrote; any read past the end or malformed number sets failed() and
// returns zeros, so a decoder checks once at the end.
class ByteReader
{
public:
    explicit ByteReader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    quint8 u8();
    quint16 u16();
    quint32 u32();
    quint64 u64();
    quint64 varint();
    qint64 svarint()
    {
        const quint64 v = varint();
        return qint64(v >> 1) ^ -qint64(v & 1);
    }
    QByteArrayView bytes();
    QString text() { return QString::fromUtf8(bytes()); }
    bool failed() const { return m_failed; }
    bool atEnd() const { return m_at >= m_bytes.size(); }
    qsizetype position() const { return m_at; }

private:
    bool take(qsizetype n);
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_failed = false;
};
