/*
 * Joins complete PDFs into one by copying their objects under new numbers and writing a new
 * cross-reference table. Each part is first parsed and held against the exact layout the copying
 * relies on, then its objects go out in file order with their references shifted and their new
 * offsets noted. Objects 1 to 3 of the result are its information, catalog and root page tree. The
 * root names the page tree of each part, so it is written in finish(), which must come after the
 * last add().
 */
#include "pdf/pdfjoin.h"

#include <QIODevice>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace PdfJoin {
namespace {

constexpr qsizetype kEntry = 20; // one cross-reference entry: "0000000015 00000 n \n"

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The number at `at`, with the position after it.
std::optional<std::pair<qint64, qsizetype>> numberAt(QByteArrayView bytes, qsizetype at)
{
    qsizetype end = at;
    qint64 value = 0;
    // Stops after 18 digits, as any number of that length fits in a qint64.
    while (end < bytes.size() && isDigit(bytes[end]) && end - at < 18)
        value = value * 10 + (bytes[end++] - '0');
    if (end == at)
        return std::nullopt;
    return std::pair{value, end};
}

// Holds a view and not a copy, so the QByteArray given to parse() must outlive it.
struct Part
{
    QByteArrayView bytes;
    qsizetype firstObject = 0;      // the header ends here
    qsizetype xref = 0;             // the last object ends here
    std::vector<qsizetype> offsets; // per object number; [0] unused
    std::vector<int> byOffset;      // object numbers in the order they lie in the file
    int pages = 0;                  // the /Count of its page tree

    int size() const { return int(offsets.size()); }
    // An object reaches up to the next one in the file, whatever its number. With objects 1, 2 and
    // 3 at 15, 200 and 90, byOffset is {1, 3, 2} and object 3 ends at 200.
    qsizetype endOf(size_t orderIndex) const
    {
        return orderIndex + 1 < byOffset.size() ? offsets[size_t(byOffset[orderIndex + 1])] : xref;
    }
    QByteArrayView object(int number) const
    {
        const auto at = std::find(byOffset.begin(), byOffset.end(), number);
        return bytes.sliced(offsets[size_t(number)],
                            endOf(size_t(at - byOffset.begin())) - offsets[size_t(number)]);
    }
};

// The count of a page tree's pages, from its "/Count n".
std::optional<int> countOf(QByteArrayView tree)
{
    const qsizetype at = tree.indexOf("/Count ");
    if (at < 0)
        return std::nullopt;
    const auto n = numberAt(tree, at + 7);
    return n ? std::optional<int>(int(n->first)) : std::nullopt;
}

// Gives nothing at the first departure from the expected layout, so that add() can copy by
// position without further checks.
std::optional<Part> parse(const QByteArray& pdf)
{
    Part part{QByteArrayView(pdf), 0, 0, {}, {}, 0};
    const QByteArrayView bytes = part.bytes;
    // The last match is taken because the same bytes may also occur earlier, inside a stream.
    const qsizetype startxref = bytes.lastIndexOf("startxref\n");
    if (startxref < 0)
        return std::nullopt;
    const auto xref = numberAt(bytes, startxref + 10);
    if (!xref || xref->first <= 0 || xref->first >= startxref ||
        !bytes.sliced(xref->first).startsWith("xref\n0 "))
        return std::nullopt;
    part.xref = qsizetype(xref->first);
    const auto count = numberAt(bytes, part.xref + 7);
    // Four is the least: the free entry 0 and the objects 1 to 3, which are looked at by number
    // below.
    if (!count || count->first < 4 || count->second >= bytes.size() || bytes[count->second] != '\n')
        return std::nullopt;
    const int size = int(count->first);
    const qsizetype entries = count->second + 1;
    if (entries + kEntry * size > startxref)
        return std::nullopt;
    const QByteArrayView trailer = bytes.sliced(entries + kEntry * size, startxref - entries - kEntry * size);
    if (!trailer.startsWith("trailer\n") || !trailer.contains("/Info 1 0 R\n") ||
        !trailer.contains("/Root 2 0 R\n"))
        return std::nullopt;
    part.offsets.assign(size_t(size), 0);
    for (int i = 1; i < size; ++i) {
        const QByteArrayView entry = bytes.sliced(entries + kEntry * i, kEntry);
        const auto offset = numberAt(entry, 0);
        // Ten digits of offset are followed by the generation and the mark "n". An entry marked
        // free is refused, so each number from 1 up has an object to copy.
        if (!offset || entry.sliced(10, 9) != " 00000 n " || offset->first <= 0 || offset->first >= part.xref)
            return std::nullopt;
        part.offsets[size_t(i)] = qsizetype(offset->first);
        part.byOffset.push_back(i);
    }
    std::sort(part.byOffset.begin(), part.byOffset.end(),
              [&](int a, int b) { return part.offsets[size_t(a)] < part.offsets[size_t(b)]; });
    part.firstObject = part.offsets[size_t(part.byOffset.front())];
    // Each stretch must start with its own object number and end with "endobj". This rules out
    // stray bytes between objects, and also two numbers sharing one offset.
    for (size_t i = 0; i < part.byOffset.size(); ++i) {
        const int number = part.byOffset[i];
        const QByteArray head = QByteArray::number(number) + " 0 obj\n";
        if (!bytes.sliced(part.offsets[size_t(number)]).startsWith(head) ||
            !bytes.sliced(0, part.endOf(i)).endsWith("endobj\n"))
            return std::nullopt;
    }
    if (!part.object(2).contains("/Type /Catalog\n/Pages 3 0 R\n"))
        return std::nullopt;
    const QByteArrayView tree = part.object(3);
    const std::optional<int> pages = countOf(tree);
    if (!tree.contains("/Type /Pages\n") || !tree.contains("/Kids ") || !pages)
        return std::nullopt;
    part.pages = *pages;
    return part;
}

// Appends `text` with every reference "n 0 R" in it moved by `shift`.
void appendShifted(QByteArray& out, QByteArrayView text, int shift)
{
    if (shift == 0) {
        out.append(text);
        return;
    }
    qsizetype copied = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A number is read only from its first digit, and not from the decimals of a fraction: 12
        // is not taken for 2, nor 0.5 for 5.
        if (!isDigit(text[i]) || (i > 0 && (isDigit(text[i - 1]) || text[i - 1] == '.')))
            continue;
        const auto n = numberAt(text, i);
        if (!n || !text.sliced(n->second).startsWith(" 0 R"))
            continue;
        const qsizetype after = n->second + 4;
        // A letter or digit right after the R makes it part of a longer word, as in "0 0 RG", and
        // not a reference.
        if (after < text.size() && (std::isalnum(uchar(text[after])) || text[after] == '.'))
            continue;
        // Only the number is replaced; " 0 R" goes out with the next stretch. With a shift of 12,
        // "/Parent 3 0 R" becomes "/Parent 15 0 R".
        out.append(text.sliced(copied, i - copied));
        out.append(QByteArray::number(n->first + shift));
        copied = n->second;
        i = n->second - 1;
    }
    out.append(text.sliced(copied));
}

// Gathers small pieces into larger writes. position() counts the buffered bytes too, so an
// object's offset can be noted before the object reaches the device.
class Output
{
public:
    explicit Output(QIODevice& device)
        : m_device(device)
    {
    }
    qint64 position() const { return m_written + m_buffer.size(); }
    QByteArray& buffer() { return m_buffer; }
    bool append(QByteArrayView bytes)
    {
        // A large piece, such as a font or image stream, skips the buffer; what was buffered goes
        // first to keep the order.
        if (bytes.size() > kFlush)
            return flush() && write(bytes);
        m_buffer.append(bytes);
        return m_buffer.size() < kFlush || flush();
    }
    bool flush()
    {
        const bool ok = write(m_buffer);
        // Cleared even after a failed write, so once false is returned the offsets no longer fit
        // and the joining has to stop.
        m_buffer.clear();
        return ok;
    }

private:
    // Small: a buffer of 1 MiB grew on the joining thread to some 2 MB resident at the export's
    // peak, and writes of 64 KiB cost no more time.
    static constexpr qsizetype kFlush = 64 << 10;
    bool write(QByteArrayView bytes)
    {
        if (bytes.isEmpty())
            return true;
        // A short write counts as a failure; the rest is not tried again.
        if (m_device.write(bytes.data(), bytes.size()) != bytes.size())
            return false;
        m_written += bytes.size();
        return true;
    }
    QIODevice& m_device;
    QByteArray m_buffer;
    qint64 m_written = 0;
};

} // namespace

struct Joiner::Private
{
    explicit Private(QIODevice& device)
        : out(device)
    {
    }
    Output out;
    std::vector<qint64> offsets{0, 0, 0, 0}; // per object number; 1 to 3 are the joiner's own
    std::vector<int> trees;                  // each part's page tree
    int pages = 0;
};

Joiner::Joiner(QIODevice& out)
    : d(std::make_unique<Private>(out))
{
}

Joiner::~Joiner() = default;

Result Joiner::add(const QByteArray& pdf)
{
    const std::optional<Part> parsed = parse(pdf);
    if (!parsed)
        return Result::Unexpected;
    const Part& part = *parsed;
    Output& out = d->out;
    // The part's object n becomes n + shift, after the objects written before it.
    const int shift = int(d->offsets.size()) - 1;
    // No tree yet means that this is the first part.
    if (d->trees.empty()) {
        // The header, then the document's own information (the first part's) and catalog.
        const QByteArrayView info = part.object(1);
        if (!out.append(part.bytes.first(part.firstObject)))
            return Result::WriteFailed;
        d->offsets[1] = out.position();
        // The comma expression notes the catalog's offset after the information is appended and
        // before the catalog is. The information keeps number 1 here, and the loop below copies it
        // once more under its shifted number.
        if (!out.append(info) || (d->offsets[2] = out.position(),
                                  !out.append("2 0 obj\n<<\n/Type /Catalog\n/Pages 3 0 R\n>>\nendobj\n")))
            return Result::WriteFailed;
    }
    // Entry 0 of the part is not carried over. The first part has shift 3, so its page tree
    // becomes object 6; if its size is 10, the table grows from 4 to 13 entries and the next part
    // gets shift 12.
    d->offsets.resize(d->offsets.size() + size_t(part.size() - 1), 0);
    d->trees.push_back(3 + shift);
    d->pages += part.pages;
    for (size_t i = 0; i < part.byOffset.size(); ++i) {
        const int number = part.byOffset[i];
        const qsizetype begin = part.offsets[size_t(number)];
        const QByteArrayView object = part.bytes.sliced(begin, part.endOf(i) - begin);
        // Both are positive: object numbers start at 1, and [0] of offsets is always there.
        d->offsets[size_t(number) + size_t(shift)] = out.position();
        // The old "n 0 obj" line is skipped, as a new one is written below.
        const qsizetype head = object.indexOf('\n') + 1;
        // A stream is copied as it is; only its dictionary is read.
        qsizetype stream = object.indexOf(">>\nstream\n");
        // The 3 keeps ">>" and its line break with the dictionary. An object without a stream is
        // read for references to its end.
        stream = stream < 0 ? object.size() : stream + 3;
        QByteArray& text = out.buffer();
        text.append(QByteArray::number(number + shift) + " 0 obj\n");
        if (number == 3) {
            // The part's page tree hangs from the document's.
            QByteArray tree;
            appendShifted(tree, object.sliced(head, stream - head), shift);
            // Inserted after the shifting, so that this 3 still means the document's root. parse()
            // has made sure that the text searched for is there; 13 is its length.
            tree.insert(tree.indexOf("/Type /Pages\n") + 13, "/Parent 3 0 R\n");
            text.append(tree);
        } else {
            appendShifted(text, object.sliced(head, stream - head), shift);
        }
        // Called even when nothing is left to copy, because append() is also what flushes the text
        // put straight into the buffer.
        if (!out.append(object.sliced(stream)))
            return Result::WriteFailed;
    }
    return Result::Joined;
}

Result Joiner::finish()
{
    Output& out = d->out;
    // Known only now, though the catalog at the front already refers to object 3. For two parts of
    // size 10 with 5 and 3 pages, the root lists 6 and 15 and counts 8.
    d->offsets[3] = out.position();
    QByteArray root = "3 0 obj\n<<\n/Type /Pages\n/Kids \n[\n";
    for (int tree : d->trees)
        root.append(QByteArray::number(tree) + " 0 R\n");
    root.append("]\n/Count " + QByteArray::number(d->pages) + "\n>>\nendobj\n");
    if (!out.append(root))
        return Result::WriteFailed;

    const qint64 xref = out.position();
    const int total = int(d->offsets.size());
    QByteArray table = "xref\n0 " + QByteArray::number(total) + "\n0000000000 65535 f \n";
    table.reserve(table.size() + kEntry * total);
    // One more than an entry, for the null that snprintf adds and the table leaves out.
    char entry[kEntry + 1];
    for (int n = 1; n < total; ++n) {
        std::snprintf(entry, sizeof entry, "%010lld 00000 n \n",
                      static_cast<long long>(d->offsets[size_t(n)]));
        table.append(entry, kEntry);
    }
    table.append("trailer\n<<\n/Size " + QByteArray::number(total) +
                 " \n/Info 1 0 R\n/Root 2 0 R\n>>\nstartxref\n" + QByteArray::number(xref) + " \n%%EOF\n");
    // The flush sends the last buffered bytes, so Joined means that the device has taken all of
    // the file.
    return out.append(table) && out.flush() ? Result::Joined : Result::WriteFailed;
}

} // namespace PdfJoin
