/*
 * Turns diary values into a text file guarded by a SHA-1 sum, and reads such files back. On the
 * way out, write() encodes the values once and offers the bytes to the given places in turn until
 * one takes them; on the way in, find() picks files by name and passes their bytes through
 * decode(). encode() and decode() are two halves of one format, so a change to a tag, an order or
 * the form of a number concerns both. Files are opened, created and renamed relative to an open
 * folder descriptor, so the checks made on a folder hold for the work done in it.
 */
#include "base/storerescue.h"

#include "base/prefkeys.h"
#include "base/storefailure.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QSysInfo>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr QByteArrayView Magic = "Ostrelin rescue ";
constexpr QByteArrayView SumTag = "sha1: ";
// The fixed size, 47 bytes, lets decode() find the sum by counting back from the end, without
// parsing what comes before it.
constexpr qsizetype SumLine = 6 + 40 + 1; // "sha1: " + hex + "\n"

// For input that does not begin as a rescue file does, or that is no regular file of this user.
// Once the first line is accepted, faults are reported as damaged().
QString notARescue()
{
    return u"Ostrelin の保管ファイルではありません。"_s;
}
QString damaged()
{
    return u"ファイルが途中で切れているか、壊れています。"_s;
}

// One line of a header: no line break may end it early.
QByteArray oneLine(const QString& text)
{
    QString line = text;
    line.replace(u'\n', u' ').replace(u'\r', u' ');
    return line.toUtf8();
}

// Without spaces and line breaks a key fits on its header line, and as plain ASCII it survives
// QString::fromLatin1() exactly. A byte from 0x80 up is refused whether char is signed (then it is
// below ' ') or unsigned (then it is above 126).
bool isKeyName(QByteArrayView key)
{
    if (key.isEmpty() || key.size() > 200)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) { return c > ' ' && c < 127; });
}

// Reads the header lines and counted values of a rescue file, front to back.
class Reader
{
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }

    // The next line without its line break; nothing at the end of the bytes or without one.
    std::optional<QByteArrayView> line()
    {
        const qsizetype end = m_bytes.indexOf('\n', m_at);
        if (end < 0)
            return std::nullopt;
        const QByteArrayView line = m_bytes.sliced(m_at, end - m_at);
        m_at = end + 1;
        return line;
    }
    // The value of the next line when it is "<name>: <value>".
    std::optional<QByteArrayView> field(QByteArrayView name)
    {
        // The line is used up even when the name does not match, so a second name cannot be tried
        // on it. Where two tags are possible, decode() takes the line with line() and looks at it
        // itself.
        const std::optional<QByteArrayView> l = line();
        if (!l || !l->startsWith(name) || !l->sliced(name.size()).startsWith(": "))
            return std::nullopt;
        return l->sliced(name.size() + 2);
    }
    std::optional<QByteArrayView> bytes(qsizetype count)
    {
        // The count comes from the file. It is compared with what is left instead of being added
        // to m_at, which a huge count could overflow: with 10 bytes left, 11 and -1 are both
        // refused.
        if (count < 0 || count > m_bytes.size() - m_at)
            return std::nullopt;
        const QByteArrayView out = m_bytes.sliced(m_at, count);
        m_at += count;
        return out;
    }
    bool atEnd() const { return m_at == m_bytes.size(); }

private:
    // A view, not a copy: the caller's bytes must outlive the reader and the views it hands out.
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

// Takes an optional so that a missing field simply stays missing. "007" parses as 7, which is
// written "7", and is therefore refused. "-5" passes, since a stored integer may be negative;
// where a count is read, the negative case is refused afterwards.
std::optional<qint64> number(std::optional<QByteArrayView> text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    bool ok = false;
    const qint64 n = text->toLongLong(&ok);
    // Only the form encode() writes: no sign for a count, no spaces, no leading zeros.
    if (!ok || QByteArray::number(n) != *text)
        return std::nullopt;
    return n;
}

std::optional<QString> utf8(QByteArrayView bytes)
{
    // Stateless makes a character cut off at the end an error; a decoder with state would hold its
    // bytes back for a next call and report nothing.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        return std::nullopt;
    return text;
}

// Reads what baseText() writes. "unknown" (the store could not be read back) and "none" (it holds
// nothing under the key) are different answers and must stay apart. Text in no known form gives
// nothing, which decode() treats as damage.
std::optional<RescuedValue::Base> baseOf(QByteArrayView text)
{
    if (text == "unknown")
        return RescuedValue::Unknown{};
    if (text == "none")
        return RescuedValue::None{};
    if (text.startsWith("integer ")) {
        if (const std::optional<qint64> n = number(text.sliced(8)))
            return *n;
        return std::nullopt;
    }
    if (text.startsWith("text ")) {
        const QByteArrayView rest = text.sliced(5);
        const qsizetype space = rest.indexOf(' ');
        // For "text 5 " and 40 digits, rest has 42 bytes and the space is at 1: 42 - 1 - 1 = 40.
        if (space < 0 || rest.size() - space - 1 != 40)
            return std::nullopt;
        const QByteArrayView hex = rest.sliced(space + 1);
        const std::optional<qint64> length = number(rest.first(space));
        // fromHex() skips characters that are not hex digits and accepts capitals, so the result
        // is turned back with toHex() and compared: only 40 lowercase digits pass.
        const QByteArray sha1 = QByteArray::fromHex(hex.toByteArray());
        if (!length || *length < 0 || sha1.size() != 20 || sha1.toHex() != hex)
            return std::nullopt;
        return TextFingerprint{qsizetype(*length), sha1};
    }
    return std::nullopt;
}

// The exact reverse of baseOf(). A new alternative in Base needs a branch in both; without one
// here it would reach the std::get below and throw.
QByteArray baseText(const RescuedValue::Base& base)
{
    if (std::holds_alternative<RescuedValue::Unknown>(base))
        return "unknown";
    if (std::holds_alternative<RescuedValue::None>(base))
        return "none";
    if (const auto* n = std::get_if<qint64>(&base))
        return "integer " + QByteArray::number(*n);
    const auto& f = std::get<TextFingerprint>(base);
    return "text " + QByteArray::number(f.length) + ' ' + f.sha1.toHex();
}

// A folder that only this user may read and write, opened; -1 and `error` when it is none.
// `make`: made (0700) when it is missing, its parent must exist; one that is ours but open to
// others is closed to them.
int openOwnFolder(const QString& path, bool make, QString* error)
{
    const QByteArray name = QFile::encodeName(path);
    // EEXIST is let through: what is there already is judged by the open and the checks below,
    // which refuse a plain file, a symbolic link and another user's folder.
    if (make && ::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = systemFailureReason(errno);
        return -1;
    }
    const int fd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = systemFailureReason(errno);
        return -1;
    }
    // The open descriptor is examined, not the path, so the folder cannot be exchanged between the
    // check and its use. On success the caller owns the descriptor and closes it.
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        *error = u"ほかのユーザーのフォルダです"_s;
        ::close(fd);
        return -1;
    }
    // The mask covers every right of the group and of others: 0755 leaves 055 and is narrowed to
    // 0700 when `make` is set. Otherwise the folder is refused and left as it is, so a mere search
    // changes nothing.
    if ((st.st_mode & 077) != 0) {
        if (!make || ::fchmod(fd, 0700) != 0) {
            *error = u"ほかのユーザーにも開かれたフォルダです"_s;
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

bool exists(int dirFd, const QByteArray& name)
{
    // The entry itself is looked at, not what it points to, so a dangling link also counts as
    // taken.
    struct stat st = {};
    return ::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// `stem` + `suffix`, with "-2", "-3" … before the suffix while that name is taken.
QByteArray freeName(int dirFd, const QString& stem, const QString& suffix)
{
    // The renameat() in writeWhole() replaces an entry of the same name, so the name has to be a
    // free one. The number goes where rescueName() allows it.
    QByteArray name = QFile::encodeName(stem + suffix);
    for (int n = 2; exists(dirFd, name); ++n)
        name = QFile::encodeName(stem + u'-' + QString::number(n) + suffix);
    return name;
}

bool writeAll(int fd, QByteArrayView bytes)
{
    const char* at = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may take fewer bytes than it was offered, so the loop goes on from where it
        // stopped. One call gets at most 1 GiB, as the system caps a single write; a result of 0
        // counts as failure, or the loop might never end.
        const ssize_t n = ::write(fd, at, size_t(std::min<qsizetype>(left, qsizetype(1) << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        at += n;
        left -= n;
    }
    return true;
}

// Writes `bytes` as `name` in the folder `dirFd`: a temporary file, synced, renamed, the folder
// synced. Either the whole file is there under its name afterwards or nothing of it is.
bool writeWhole(int dirFd, const QByteArray& name, QByteArrayView bytes, QString* error)
{
    // The process id keeps two running programs off each other's temporary file. The leading dot
    // and the ending keep a leftover from matching rescueName(), so find() does not take up a
    // half-written file.
    const QByteArray temporary = '.' + name + ".partial-" + QByteArray::number(::getpid());
    ::unlinkat(dirFd, temporary.constData(), 0); // left by a run that ended while writing
    const int fd =
        ::openat(dirFd, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error = systemFailureReason(errno);
        return false;
    }
    // The contents are synced before the rename; otherwise a power cut could leave the final name
    // on a file whose bytes never reached the disk.
    bool ok = writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Kept now because close() may overwrite errno. The value counts only when ok is false, and a
    // later step that fails stores its own.
    int failure = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        failure = errno;
    }
    if (ok && ::renameat(dirFd, temporary.constData(), dirFd, name.constData()) != 0) {
        ok = false;
        failure = errno;
    }
    if (!ok) {
        ::unlinkat(dirFd, temporary.constData(), 0);
        *error = systemFailureReason(failure);
        return false;
    }
    // The new name is in the folder for good only once the folder is synced.
    if (::fsync(dirFd) != 0) {
        *error = systemFailureReason(errno);
        ::unlinkat(dirFd, name.constData(), 0);
        return false;
    }
    return true;
}

// Fits the names of fileName(), with or without the number from freeName(). A name made by
// keptName() does not match, so find() passes over a file renamed that way.
const QRegularExpression& rescueName()
{
    static const QRegularExpression name(u"^ostrelin-rescue-\\d{8}-\\d{6}(-\\d+)?\\.txt$"_s);
    return name;
}

std::optional<QByteArray> readOwnFile(int dirFd, const QByteArray& name, QString* problem)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *problem = u"ファイルを読めません（%1）。"_s.arg(readFailureReason(errno));
        return std::nullopt;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        *problem = notARescue();
        return std::nullopt;
    }
    QFile file;
    // Once this open succeeds, QFile closes the descriptor; when it fails, closing is still up to
    // this function.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *problem = u"ファイルを読めません（%1）。"_s.arg(systemTextReason(file.errorString()));
        return std::nullopt;
    }
    QByteArray bytes = file.readAll();
    // readAll() cannot report an error itself: the part read before a failure would pass for the
    // whole file.
    if (file.error() != QFileDevice::NoError) {
        *problem = u"ファイルを読めません（%1）。"_s.arg(systemTextReason(file.errorString()));
        return std::nullopt;
    }
    return bytes;
}

} // namespace

// Hashes the UTF-16 code units in little-endian order on every machine, so fingerprints can be
// compared across machines. The length counts code units, not bytes: 日本 gives length 2 and 4
// hashed bytes.
TextFingerprint TextFingerprint::of(QStringView text)
{
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    if constexpr (QSysInfo::ByteOrder == QSysInfo::LittleEndian) {
        sha1.addData(QByteArrayView(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    } else {
        QByteArray le(text.size() * 2, Qt::Uninitialized);
        qToLittleEndian<char16_t>(text.utf16(), text.size(), le.data());
        sha1.addData(le);
    }
    return {text.size(), sha1.result()};
}

// A text is preceded by its size in UTF-8 bytes ("text: 3" for あ), so it may hold line breaks or
// lines that look like tags. The path and the reason have no size and go through oneLine()
// instead.
QByteArray StoreRescue::encode(const RescueFile& file)
{
    QByteArray out;
    qsizetype size = 256;
    for (const RescuedValue& v : file.values) {
        if (const auto* text = std::get_if<QString>(&v.value))
            size += text->size() * 3 + 128; // at most three bytes of UTF-8 per UTF-16 code unit
    }
    out.reserve(size);
    out += Magic + QByteArray::number(RescueFile::Version) + '\n';
    out += "written: " + file.written.toString(Qt::ISODateWithMs).toUtf8() + '\n';
    out += "store: " + oneLine(file.storePath) + '\n';
    out += "reason: " + oneLine(file.reason) + '\n';
    out += "values: " + QByteArray::number(file.values.size()) + '\n';
    for (const RescuedValue& v : file.values) {
        out += "\nkey: " + v.key.toUtf8() + '\n';
        out += "base: " + baseText(v.base) + '\n';
        if (const auto* text = std::get_if<QString>(&v.value)) {
            const QByteArray bytes = text->toUtf8();
            out += "text: " + QByteArray::number(bytes.size()) + '\n';
            out += bytes;
            out += '\n';
        } else {
            out += "integer: " + QByteArray::number(std::get<qint64>(v.value)) + '\n';
        }
    }
    out += '\n';
    // The sum covers everything before its own line, including the blank line just added.
    out += SumTag + QCryptographicHash::hash(out, QCryptographicHash::Sha1).toHex() + '\n';
    return out;
}

// Checks the first line, then the version, then the sum, then the contents. The version comes
// before the sum so that a file of a later version gets its own message even if it is laid out
// differently. The result has either a file or a problem, and one bad value refuses the whole
// file.
StoreRescue::Decoded StoreRescue::decode(QByteArrayView bytes)
{
    Decoded out;
    Reader r(bytes);
    const std::optional<QByteArrayView> first = r.line();
    if (!first || !first->startsWith(Magic)) {
        out.problem = notARescue();
        return out;
    }
    const std::optional<qint64> version = number(first->sliced(Magic.size()));
    if (!version || *version < 1) {
        out.problem = notARescue();
        return out;
    }
    if (*version > RescueFile::Version) {
        out.problem = u"新しい版の Ostrelin で作られたファイルのため、この版では読めません。"_s;
        return out;
    }
    // Checked whole before anything in it counts: a file cut short or changed is not used.
    const qsizetype body = bytes.size() - SumLine;
    // The size is tested first because the slices depend on it. In a file of 300 bytes, body is
    // 253: the tag starts there, the digits fill 259 to 298 and the line break is at 299.
    if (body < 0 || bytes.sliced(body, SumTag.size()) != SumTag || !bytes.endsWith('\n') ||
        QCryptographicHash::hash(bytes.first(body), QCryptographicHash::Sha1).toHex() !=
            bytes.sliced(body + SumTag.size(), 40)) {
        out.problem = damaged();
        return out;
    }
    // This reader ends before the sum line, so no value can reach into it. The first line has been
    // judged already and is skipped.
    Reader in(bytes.first(body));
    in.line();
    RescueFile file;
    const std::optional<QByteArrayView> written = in.field("written");
    const std::optional<QByteArrayView> store = in.field("store");
    const std::optional<QByteArrayView> reason = in.field("reason");
    const std::optional<qint64> count = number(in.field("values"));
    if (!written || !store || !reason || !count || *count < 0) {
        out.problem = damaged();
        return out;
    }
    file.written = QDateTime::fromString(QString::fromUtf8(*written), Qt::ISODateWithMs);
    // The values can be used without the path and the reason, so bytes that are not UTF-8 leave
    // these two empty instead of refusing the file.
    file.storePath = utf8(*store).value_or(QString());
    file.reason = utf8(*reason).value_or(QString());
    QSet<QString> keys;
    for (qint64 i = 0; i < *count; ++i) {
        // Each call moves the reader on, so these reads must keep the order in which encode()
        // writes the lines.
        const std::optional<QByteArrayView> blank = in.line();
        const std::optional<QByteArrayView> key = in.field("key");
        const std::optional<QByteArrayView> baseField = in.field("base");
        const std::optional<RescuedValue::Base> base = baseField ? baseOf(*baseField) : std::nullopt;
        if (!blank || !blank->isEmpty() || !key || !isKeyName(*key) || !base) {
            out.problem = damaged();
            return out;
        }
        RescuedValue v;
        v.key = QString::fromLatin1(*key);
        v.base = *base;
        const std::optional<QByteArrayView> line = in.line();
        if (line && line->startsWith("text: ")) {
            const std::optional<qint64> length = number(line->sliced(6));
            const std::optional<QByteArrayView> value = length ? in.bytes(*length) : std::nullopt;
            // The rest of the line after the counted bytes must be empty, which catches a length
            // that ends inside the text.
            const std::optional<QByteArrayView> end = in.line();
            const std::optional<QString> text = value ? utf8(*value) : std::nullopt;
            if (!text || !end || !end->isEmpty()) {
                out.problem = damaged();
                return out;
            }
            v.value = *text;
        } else if (line && line->startsWith("integer: ")) {
            const std::optional<qint64> n = number(line->sliced(9));
            if (!n) {
                out.problem = damaged();
                return out;
            }
            v.value = *n;
        } else {
            out.problem = damaged();
            return out;
        }
        // With two values under one key it would be open which of them counts.
        if (keys.contains(v.key)) {
            out.problem = damaged();
            return out;
        }
        keys.insert(v.key);
        file.values.append(std::move(v));
    }
    const std::optional<QByteArrayView> last = in.line();
    // Catches a count that is too small: with "values: 1" and two values, the blank line before
    // the second is read here, but the reader is not at the end.
    if (!last || !last->isEmpty() || !in.atEnd() || !file.written.isValid()) {
        out.problem = damaged();
        return out;
    }
    out.file = std::move(file);
    return out;
}

// The order of `places` is the order of preference. `failures` gets a line for each place that did
// not take the file, so it may be filled even on success; `path` is set only when a file was
// written.
StoreRescue::Written StoreRescue::write(const RescueFile& file, const QStringList& places)
{
    Written out;
    const QByteArray bytes = encode(file);
    // Takes off ".txt", so that freeName() can put a number before it.
    const QString stem = fileName(file.written).chopped(4);
    for (const QString& place : places) {
        QString error;
        const int dirFd = openOwnFolder(place, true, &error);
        if (dirFd >= 0) {
            const QByteArray name = freeName(dirFd, stem, u".txt"_s);
            const bool written = writeWhole(dirFd, name, bytes, &error);
            ::close(dirFd);
            if (written) {
                out.path = place + u'/' + QFile::decodeName(name);
                return out;
            }
        }
        out.failures.append(place + u": "_s + error);
    }
    return out;
}

QList<StoreRescue::Found> StoreRescue::find(const QStringList& places)
{
    QList<Found> found;
    // Two paths may lead to one folder. Device and inode identify it, so its files are listed
    // once, under the first path.
    QSet<QPair<dev_t, ino_t>> seen;
    for (int at = 0; at < places.size(); ++at) {
        const QString& place = places[at];
        QString error;
        // Without `make`, nothing is created or changed here; a folder that is missing or refused
        // is skipped silently.
        const int dirFd = openOwnFolder(place, false, &error);
        if (dirFd < 0)
            continue;
        struct stat st = {};
        if (::fstat(dirFd, &st) != 0 || seen.contains({st.st_dev, st.st_ino})) {
            ::close(dirFd);
            continue;
        }
        seen.insert({st.st_dev, st.st_ino});
        const QStringList names =
            QDir(place).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
        for (const QString& name : names) {
            if (!rescueName().match(name).hasMatch())
                continue;
            Found f;
            f.place = at;
            f.path = place + u'/' + name;
            if (const std::optional<QByteArray> bytes =
                    readOwnFile(dirFd, QFile::encodeName(name), &f.problem)) {
                Decoded decoded = decode(*bytes);
                f.file = std::move(decoded.file);
                // A file that cannot be read or decoded stays in the list, with the reason in
                // `problem` and no `file`.
                f.problem = decoded.problem;
            }
            found.append(std::move(f));
        }
        ::close(dirFd);
    }
    // Oldest first, so that a later file's values come in after an earlier one's.
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        // Entries without a file have no time to compare and go last. Two of them count as equal,
        // so the stable sort keeps them in the order they were found.
        if (a.file.has_value() != b.file.has_value())
            return a.file.has_value();
        return a.file && a.file->written < b.file->written;
    });
    return found;
}

// The folder must exist; unlike in openOwnFolder(), it may be reached through a link, and its
// owner and rights are not looked at. Writing stops at the first failure, but files already
// written stay and are returned, so a filled list together with an error means that only part was
// saved.
QStringList StoreRescue::saveInto(const QString& folder, const RescueFile& file, const QDateTime& at,
                                  QString* error)
{
    QStringList written;
    error->clear();
    const QByteArray name = QFile::encodeName(folder);
    const int dirFd = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        *error = systemFailureReason(errno);
        return written;
    }
    const QString when = at.toString(u"yyyyMMdd-HHmmss"_s);
    auto put = [&](const QString& stem, QByteArrayView bytes) {
        const QByteArray file = freeName(dirFd, stem, u".txt"_s);
        if (!writeWhole(dirFd, file, bytes, error))
            return false;
        written.append(folder + u'/' + QFile::decodeName(file));
        return true;
    };
    bool ok = true;
    for (const RescuedValue& v : file.values) {
        if (const auto* text = std::get_if<QString>(&v.value); text && ok)
            ok = put(nameOf(v.key) + u'-' + when, text->toUtf8());
    }
    // Integers and bases get no file of their own and are found only in this one, which is written
    // after all the texts.
    if (ok)
        put(fileName(file.written).chopped(4), encode(file));
    ::close(dirFd);
    return written;
}

QString StoreRescue::nameOf(QStringView key)
{
    if (key == Keys::ActivityLog.name)
        return u"活動記録"_s;
    if (key == Keys::ReadingText.name)
        return u"読書の本文"_s;
    if (key == Keys::NotesText.name)
        return u"メモ"_s;
    if (key == Keys::Bookmark.name)
        return u"しおり"_s;
    // All integer keys share one label. The keys above are tested first, so each keeps its own
    // label even if it is also in this list.
    for (const IntKey& k : Keys::diaryIntegers) {
        if (key == k.name)
            return u"設定"_s;
    }
    return key.toString();
}

QStringList StoreRescue::namesIn(const QList<RescuedValue>& values)
{
    QStringList keys;
    for (const TextKey& k : Keys::diaryTexts)
        keys.append(k.name.toString());
    for (const IntKey& k : Keys::diaryIntegers)
        keys.append(k.name.toString());
    QList<RescuedValue> sorted = values;
    std::stable_sort(sorted.begin(), sorted.end(), [&keys](const RescuedValue& a, const RescuedValue& b) {
        // The rank is the place in the joined list, texts before integers. A key that is not in it
        // gets the list's size and so goes last, in the order given.
        const auto rank = [&keys](const QString& key) {
            const qsizetype at = keys.indexOf(key);
            return at < 0 ? keys.size() : at;
        };
        return rank(a.key) < rank(b.key);
    });
    QStringList names;
    for (const RescuedValue& v : sorted) {
        const QString name = nameOf(v.key);
        // Several keys may share a label: two changed integers give 設定 once.
        if (!names.contains(name))
            names.append(name);
    }
    return names;
}

// rescueName() and the callers that chop off four characters rely on this form. Two files of the
// same second get the same name here; freeName() tells them apart.
QString StoreRescue::fileName(const QDateTime& written)
{
    return u"ostrelin-rescue-"_s + written.toString(u"yyyyMMdd-HHmmss"_s) + u".txt"_s;
}

QString StoreRescue::keptName(const QString& path)
{
    QString kept = path;
    // The last match is taken, so a folder with the same prefix earlier in the path keeps its
    // name. The 16 is the length of the prefix replaced; the time and any number after it stay.
    // The path must contain the prefix.
    const qsizetype at = kept.lastIndexOf(u"ostrelin-rescue-"_s);
    return kept.replace(at, 16, u"ostrelin-kept-"_s);
}
