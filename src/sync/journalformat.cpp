/*
 * Turns segment headers, records and the values in their payloads into bytes and back. frameRecord
 * puts marker, length and checksum before a payload built with ByteWriter; decodeFrame checks them
 * and returns the payload for a ByteReader. The decoders report a problem as a value, and keep
 * bytes that merely stop early, and may still grow, apart from bytes that cannot be right. The
 * views that decodeFrame and ByteReader::bytes return point into the caller's buffer, which must
 * outlive them.
 */
#include "sync/journalformat.h"

#include <array>
#include <cstring>

namespace JournalFormat {

namespace {
// CRC-32C (Castagnoli), the checksum of iSCSI and ext4's metadata. Qt offers only a CRC-16 and the
// project links no zlib; a table of 256 words is all it takes.
constexpr std::array<quint32, 256> makeTable()
{
    std::array<quint32, 256> table{};
    for (quint32 i = 0; i < 256; ++i) {
        quint32 c = i;
        // Eight one-bit steps for each byte value, done ahead so that crc32c can take a whole byte
        // at a time. The constant is the polynomial with its bits reversed, to suit the shift to
        // the right.
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr std::array<quint32, 256> CrcTable = makeTable();

quint32 readU32(const char* p)
{
    // Each char goes through quint8 first, since a signed one would spread its top bit over the
    // higher bytes. Bytes 01 02 00 00 give 513.
    return quint32(quint8(p[0])) | quint32(quint8(p[1])) << 8 | quint32(quint8(p[2])) << 16 |
           quint32(quint8(p[3])) << 24;
}
} // namespace

quint32 crc32c(QByteArrayView bytes, quint32 crc)
{
    // Inverting on the way in undoes the inversion on the way out, so a checksum can be continued:
    // crc32c(b, crc32c(a)) equals that of a followed by b.
    crc = ~crc;
    for (const char b : bytes)
        crc = CrcTable[(crc ^ quint8(b)) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

QByteArray encodeHeader(const SegmentHeader& header)
{
    QByteArray out(Magic, sizeof Magic);
    ByteWriter rest;
    rest.u16(header.version);
    rest.u16(quint16(HeaderSize));
    rest.u64(header.computer);
    rest.u64(header.epoch);
    rest.u64(header.previousEpoch);
    rest.u32(header.index);
    rest.u64(quint64(header.createdMs));
    out += rest.result();
    ByteWriter crc;
    crc.u32(crc32c(out));
    out += crc.result();
    // 8 bytes of magic, 40 of fields and 4 of CRC make the 52.
    Q_ASSERT(out.size() == HeaderSize);
    return out;
}

HeaderRead decodeHeader(QByteArrayView bytes)
{
    HeaderRead read;
    // Magic, version and size take 12 bytes, the least that can be judged.
    if (bytes.size() < 12) {
        // An empty file may come as a null view, which memcmp must not be given.
        const bool magicSoFar =
            bytes.empty() ||
            std::memcmp(bytes.data(), Magic, std::min<size_t>(bytes.size(), sizeof Magic)) == 0;
        read.problem = magicSoFar ? HeaderProblem::Incomplete : HeaderProblem::NotAJournal;
        return read;
    }
    if (std::memcmp(bytes.data(), Magic, sizeof Magic) != 0) {
        read.problem = HeaderProblem::NotAJournal;
        return read;
    }
    ByteReader r(bytes.sliced(sizeof Magic));
    read.header.version = r.u16();
    const quint16 size = r.u16();
    // Decided before the size and the CRC are looked at, as a newer layout may place them
    // differently.
    if (read.header.version > Version) {
        read.problem = HeaderProblem::NewerVersion;
        return read;
    }
    // A smaller size could not hold the fields read below. A larger one is accepted, and its extra
    // bytes are checksummed and then skipped through read.size.
    if (read.header.version == 0 || size < HeaderSize) {
        read.problem = HeaderProblem::Damaged;
        return read;
    }
    if (bytes.size() < size) {
        read.problem = HeaderProblem::Incomplete;
        return read;
    }
    // The CRC is found from the size the header states: with 60, it covers 56 bytes and stands in
    // the last 4.
    if (crc32c(bytes.first(size - 4)) != readU32(bytes.data() + size - 4)) {
        read.problem = HeaderProblem::Damaged;
        return read;
    }
    read.header.computer = r.u64();
    read.header.epoch = r.u64();
    read.header.previousEpoch = r.u64();
    read.header.index = r.u32();
    read.header.createdMs = qint64(r.u64());
    read.size = size;
    return read;
}

QByteArray frameRecord(QByteArrayView payload)
{
    Q_ASSERT(payload.size() <= MaxRecordLength);
    ByteWriter w;
    w.u16(RecordMarker);
    w.u32(quint32(payload.size()));
    QByteArray& out = w.result();
    // Covers the six bytes of marker and length, then the payload, so a changed length is noticed
    // too. It must be computed before the next line appends to the same buffer.
    const quint32 crc = crc32c(payload, crc32c(QByteArrayView(out).first(6)));
    w.u32(crc);
    out += payload;
    return out;
}

FrameRead decodeFrame(QByteArrayView bytes)
{
    FrameRead read;
    if (bytes.size() < 2) {
        // The marker is stored low byte first, as FF 4F, so a lone FF may be a record still
        // arriving; any other lone byte is damage.
        read.problem = bytes.isEmpty() || quint8(bytes[0]) == (RecordMarker & 0xFF) ? FrameProblem::Incomplete
                                                                                    : FrameProblem::Damaged;
        return read;
    }
    ByteReader r(bytes);
    if (r.u16() != RecordMarker) {
        read.problem = FrameProblem::Damaged;
        return read;
    }
    if (bytes.size() < FrameSize) {
        read.problem = FrameProblem::Incomplete;
        return read;
    }
    const quint32 length = r.u32();
    const quint32 crc = r.u32();
    // Must come before the check for missing bytes, or a damaged length would pass for a record
    // still being delivered.
    if (length > MaxRecordLength) {
        read.problem = FrameProblem::Damaged;
        return read;
    }
    if (bytes.size() < FrameSize + qsizetype(length)) {
        read.problem = FrameProblem::Incomplete;
        return read;
    }
    read.payload = bytes.sliced(FrameSize, length);
    if (crc32c(read.payload, crc32c(bytes.first(6))) != crc) {
        read.problem = FrameProblem::Damaged;
        // Bytes that failed the checksum are not handed out, and size stays 0 as with every other
        // problem.
        read.payload = {};
        return read;
    }
    read.size = FrameSize + length;
    return read;
}

QString segmentName(quint64 epoch, quint32 index)
{
    // Epoch 26 and index 7 give 000000000000001a-00000007 before the suffix.
    return QStringLiteral("%1-%2").arg(epoch, 16, 16, QChar(u'0')).arg(index, 8, 10, QChar(u'0')) + Suffix;
}

QString computerFolderName(ComputerId computer)
{
    return QStringLiteral("%1").arg(computer, 16, 16, QChar(u'0'));
}

std::optional<ComputerId> computerOfFolderName(QStringView name)
{
    if (name.size() != 16)
        return std::nullopt;
    // Takes only the spelling computerFolderName writes; toULongLong alone would accept capitals
    // too, giving one computer several folder names.
    for (const QChar c : name) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return std::nullopt;
    }
    bool ok = false;
    const quint64 id = name.toULongLong(&ok, 16);
    return ok && id != 0 ? std::optional<ComputerId>(id) : std::nullopt;
}

} // namespace JournalFormat

void ByteWriter::u16(quint16 v)
{
    u8(quint8(v));
    u8(quint8(v >> 8));
}

void ByteWriter::u32(quint32 v)
{
    u16(quint16(v));
    u16(quint16(v >> 16));
}

void ByteWriter::u64(quint64 v)
{
    u32(quint32(v));
    u32(quint32(v >> 32));
}

void ByteWriter::varint(quint64 v)
{
    // Seven bits a byte, lowest first, with the top bit set while more follow: 300 becomes AC 02.
    while (v >= 0x80) {
        u8(quint8(v) | 0x80);
        v >>= 7;
    }
    u8(quint8(v));
}

void ByteWriter::bytes(QByteArrayView b)
{
    varint(quint64(b.size()));
    m_bytes.append(b);
}

bool ByteReader::take(qsizetype n)
{
    // A failure sticks, so later reads fail as well. Comparing n with what is left avoids a sum
    // that could overflow.
    if (m_failed || n < 0 || m_bytes.size() - m_at < n) {
        m_failed = true;
        return false;
    }
    return true;
}

quint8 ByteReader::u8()
{
    if (!take(1))
        return 0;
    return quint8(m_bytes[m_at++]);
}

quint16 ByteReader::u16()
{
    // Read in a statement of its own, because C++ does not fix which operand of | is evaluated
    // first.
    const quint16 lo = u8();
    return quint16(lo | quint16(u8()) << 8);
}

quint32 ByteReader::u32()
{
    const quint32 lo = u16();
    return lo | quint32(u16()) << 16;
}

quint64 ByteReader::u64()
{
    const quint64 lo = u32();
    return lo | quint64(u32()) << 32;
}

quint64 ByteReader::varint()
{
    quint64 v = 0;
    // Ten bytes at most; a tenth that still announces another is malformed.
    for (int shift = 0; shift < 64; shift += 7) {
        const quint8 b = u8();
        // The 0 that u8 returns at the end would otherwise pass for a last byte.
        if (m_failed)
            return 0;
        v |= quint64(b & 0x7F) << shift;
        if (!(b & 0x80))
            return v;
    }
    m_failed = true;
    return 0;
}

QByteArrayView ByteReader::bytes()
{
    const quint64 n = varint();
    if (n > quint64(m_bytes.size()) || !take(qsizetype(n)))
        return {};
    const QByteArrayView out = m_bytes.sliced(m_at, qsizetype(n));
    m_at += qsizetype(n);
    return out;
}

namespace JournalFormat {

QByteArray pack(QByteArrayView changes)
{
    QByteArray out(1, char(RecordType::PackedChanges));
    // The old kind's byte is left out, so `changes` must hold at least that byte, and unpack
    // expects its input without the new one.
    out += qCompress(changes.sliced(1).toByteArray());
    return out;
}

std::optional<QByteArray> unpack(QByteArrayView packed)
{
    // qCompress's own header: the size it unpacks to, big-endian. Checked before anything is
    // made that large: a hostile record must not ask for gigabytes.
    if (packed.size() < 5)
        return std::nullopt;
    const quint32 size = (quint32(quint8(packed[0])) << 24) | (quint32(quint8(packed[1])) << 16) |
                         (quint32(quint8(packed[2])) << 8) | quint32(quint8(packed[3]));
    // The limit is 64 MiB unpacked, four times that of a framed record. A size of 0 would look the
    // same as the empty result of a failed qUncompress.
    if (size == 0 || size > 4 * MaxRecordLength)
        return std::nullopt;
    QByteArray out = qUncompress(reinterpret_cast<const uchar*>(packed.data()), packed.size());
    if (out.size() != qsizetype(size))
        return std::nullopt;
    return out;
}

} // namespace JournalFormat
