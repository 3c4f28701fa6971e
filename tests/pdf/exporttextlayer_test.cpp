// The text layer of exported PDFs over all of Unicode, as a property: random texts drawn from
// every block that an installed font can draw go through the export and are read back by two
// readers, poppler's pdftotext (in layout mode: the pages are one column, and without it a wide
// gap such as an ideographic space makes it read the page as two columns) and Qt PDF (pdfium,
// what the program's own viewer uses). Every character that was drawn must come back, in order,
// and nothing that was not.
//
// What "drawn" means, cluster by cluster (each grapheme cluster is laid out alone with the
// export's font to see what the page shows for it):
//  - A character drawn with a real glyph of some font must come back as itself, with one
//    exception that is the file's own limit: a PDF names a glyph, not a character, so two
//    characters drawn with one glyph of one font (月 and the radical ⽉, 一 and ⼀) come back as
//    one of them, the one the text uses more often (the lower code point on a tie), as
//    ToUnicodeRemap promises.
//  - Blanks, tabs, ideographic spaces and line and page breaks draw no ink: readers rebuild
//    spacing from where the glyphs stand, adding, dropping or changing blanks, so both sides are
//    compared without whitespace. A tab is drawn as a blank and comes back as whitespace.
//  - Format characters draw no ink either: ZWJ, ZWNJ, variation selectors (U+FE00–FE0F and
//    U+E0100–E01EF), bidi marks, BOM. The export draws without shaping, so an emoji ZWJ sequence
//    or an emoji with a skin tone is drawn as its visible parts, each its own glyph, and those
//    parts must come back; whether a reader also gives back the format characters (pdftotext
//    does for a selector that a font has a blank glyph for) does not matter, so they are left
//    out on both sides. Were a cluster ever drawn as one glyph (a ligature), it would have to
//    come back whole.
//  - Control characters (C0 other than tab and the breaks, DEL, C1 other than NEL) are left out
//    by the export and must not come back.
//  - A character that no installed font has, and a variation selector the font cannot apply,
//    are drawn as the font's empty box (.notdef). Nothing of the text can come back for a box: it
//    may come back as U+FFFD, nothing else, and it must not take a neighbour with it.
//  - An unpaired surrogate draws nothing: the export leaves it out, as Qt would otherwise lay the
//    runs after one on its line out of place (see the unpaired-surrogate fixtures).
//  - Combining marks are compared apart from the order: readers place a mark by where it
//    stands, over its neighbours (pdftotext may even join a mark without a base to the line
//    above). Each drawn mark must come back at least once (both readers keep one of identical
//    glyphs drawn at one spot, their guard against text drawn twice for boldness), and no mark
//    that was not drawn.
//  - Readers' own limits, compared accordingly and only where they apply:
//    * Qt PDF gives no text for a glyph without an outline, so it loses colour emoji (their
//      font holds pictures only; the export draws them as images over blank glyphs) and the
//      keycap mark. pdftotext gives them back, so the file does hold them.
//    * Qt PDF drops a mark that stands over a glyph of another font: its marks may be missing.
//    * Qt PDF 6.4 sizes its text buffer in characters, not UTF-16 units, so a character outside
//      the BMP may come back cut in half; and it gives a hyphen that ends a row as U+FFFE.
//    * On a page with right-to-left text each reader guesses the order: pdftotext line by
//      line, Qt PDF over the whole page (reversing surrogate pairs and giving some characters in
//      their compatibility form, ⽉ as 月). There only what comes back is compared, per line or
//      for the whole text. Random texts give Hebrew and Arabic words lines of their own and put
//      them in every third text only, so that the others are checked in order by both readers.
//
// The seed is fixed unless OSTRELIN_TEXTLAYER_SEED names one (or says "random"); it is printed so
// that any run can be replayed. A failing text
// is cut down by delta debugging over its characters, for each reader that fails, and written as
// a fixture into data/textlayer/ (UTF-16 code units in hex, so unpaired surrogates survive), which
// this test runs on every run from then on. A fixture named known-fault-* is a fault outside the
// text layer that is not mended yet: it is expected to fail, and says why.
#include "pdf/pdfexportjob.h"
#include "pdf/pdfpagesetup.h"
#include "pdfreadback.h"

#include <QFontDatabase>
#include <QPainterPath>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QRandomGenerator>
#include <QRawFont>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <functional>
#include <optional>
#include <vector>

using namespace Qt::Literals::StringLiterals;
namespace rb = pdfreadback;

namespace {

// Texts per run and their length in UTF-16 code units: most of a page each, seconds in all.
constexpr int kTexts = 14;
constexpr int kTextLength = 400;

struct Block
{
    const char* name;
    char32_t first;
    char32_t last;
};

// Blocks whose characters are drawn one by one. Combining marks, right-to-left scripts, emoji
// sequences, variation selectors and what draws nothing come in the generators below.
const Block kBlocks[] = {
    {"Basic Latin", 0x21, 0x7E},
    {"Latin-1 Supplement", 0xA1, 0xFF},
    {"Latin Extended-A", 0x100, 0x17F},
    {"Latin Extended-B", 0x180, 0x24F},
    {"Latin Extended Additional", 0x1E00, 0x1EFF},
    {"Greek and Cyrillic", 0x370, 0x4FF},
    {"General Punctuation", 0x2010, 0x205E},
    {"Letterlike Symbols and Arrows", 0x2100, 0x21FF},
    {"Box Drawing and Geometric Shapes", 0x2500, 0x25FF},
    {"Miscellaneous Symbols and Dingbats", 0x2600, 0x27BF},
    {"CJK Radicals Supplement", 0x2E80, 0x2EFF},
    {"Kangxi Radicals", 0x2F00, 0x2FDF},
    {"CJK Symbols and Punctuation", 0x3001, 0x303F},
    {"Hiragana", 0x3041, 0x309F},
    {"Katakana", 0x30A0, 0x30FF},
    {"Katakana Phonetic Extensions", 0x31F0, 0x31FF},
    {"Enclosed CJK Letters and Months", 0x3200, 0x32FF},
    {"CJK Compatibility", 0x3300, 0x33FF},
    {"CJK Unified Ideographs Extension A", 0x3400, 0x4DBF},
    {"CJK Unified Ideographs", 0x4E00, 0x9FFF},
    {"Hangul Jamo", 0x1100, 0x11FF},
    {"Hangul Syllables", 0xAC00, 0xD7A3},
    {"CJK Compatibility Ideographs", 0xF900, 0xFAFF},
    {"CJK Compatibility Forms", 0xFE30, 0xFE4F},
    {"Halfwidth and Fullwidth Forms", 0xFF01, 0xFFEE},
    {"Emoji", 0x1F300, 0x1FAFF},
    {"CJK Unified Ideographs Extension B", 0x20000, 0x2A6DF},
    {"CJK Unified Ideographs Extension C", 0x2A700, 0x2B73F},
    {"CJK Unified Ideographs Extension D", 0x2B740, 0x2B81F},
    {"CJK Unified Ideographs Extension E", 0x2B820, 0x2CEAF},
    {"CJK Unified Ideographs Extension F", 0x2CEB0, 0x2EBEF},
    {"CJK Compatibility Ideographs Supplement", 0x2F800, 0x2FA1F},
    {"CJK Unified Ideographs Extension G", 0x30000, 0x3134F},
};

const Block kMarks{"Combining Diacritical Marks", 0x300, 0x36F};
const Block kHebrew{"Hebrew letters", 0x5D0, 0x5EA};
const Block kArabic{"Arabic letters", 0x621, 0x64A};

QString textOf(char32_t uc)
{
    return QString::fromUcs4(&uc, 1);
}

// The code points of a text; an unpaired surrogate stays itself (QString::toUcs4 would make it
// U+FFFD, a character that fonts can draw).
std::vector<char32_t> codePoints(QStringView text)
{
    std::vector<char32_t> out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out.push_back(QChar::surrogateToUcs4(text[i], text[i + 1]));
            ++i;
        } else {
            out.push_back(text[i].unicode());
        }
    }
    return out;
}

// Characters that draw no ink and that readers may or may not give back.
bool isFormat(char32_t uc)
{
    return QChar::category(uc) == QChar::Other_Format || (uc >= 0xFE00 && uc <= 0xFE0F) ||
           (uc >= 0xE0100 && uc <= 0xE01EF) || (uc >= 0x180B && uc <= 0x180D);
}

bool isMark(char32_t uc)
{
    const QChar::Category cat = QChar::category(uc);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_Enclosing ||
           cat == QChar::Mark_SpacingCombining;
}

bool isRightToLeft(char32_t uc)
{
    const QChar::Direction dir = QChar::direction(uc);
    return dir == QChar::DirR || dir == QChar::DirAL;
}

bool isSpace(char32_t uc)
{
    return QChar::isSpace(uc) || uc == 0x3000;
}

// Left out by the export before anything is laid out.
bool isControl(char16_t c)
{
    return (c < 0x20 && c != u'\t' && !(c >= 0x0A && c <= 0x0D)) || c == 0x7F ||
           (c >= 0x80 && c <= 0x9F && c != 0x85);
}

bool isBreak(char16_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// One cluster as the page shows it: its characters with the glyph and font of each.
struct DrawnChar
{
    char32_t uc = 0;
    qsizetype font = -1; // index into Oracle::m_fonts; -1: no glyph of its own
    quint32 glyph = 0;
    bool inkless = false; // a glyph without an outline
};

struct DrawnCluster
{
    std::vector<DrawnChar> chars; // the characters that must come back, format ones left out
    int boxes = 0;                // .notdef glyphs on the page
    bool ligature = false;        // fewer glyphs than characters
};

// Lays out what the export lays out, cluster by cluster, with the export's font.
class Oracle
{
public:
    DrawnCluster draw(const QString& cluster)
    {
        DrawnCluster out;
        int glyphs = 0;
        for (const QGlyphRun& run : layout(cluster)) {
            for (quint32 g : run.glyphIndexes()) {
                if (g == 0)
                    ++out.boxes;
                else
                    ++glyphs;
            }
        }
        int inked = 0;
        for (char32_t uc : codePoints(cluster)) {
            if (isFormat(uc) || isSpace(uc) || QChar::isSurrogate(uc))
                continue;
            const auto [font, glyph, inkless] = single(uc);
            if (glyph == 0)
                continue; // drawn as a box, counted above
            out.chars.push_back({uc, font, glyph, inkless});
            ++inked;
        }
        out.ligature = glyphs < inked;
        return out;
    }

    // The font and glyph a character alone is drawn with.
    std::tuple<qsizetype, quint32, bool> single(char32_t uc)
    {
        if (const auto it = m_single.constFind(uc); it != m_single.constEnd())
            return *it;
        std::tuple<qsizetype, quint32, bool> found{-1, 0, false};
        for (const QGlyphRun& run : layout(textOf(uc))) {
            for (quint32 g : run.glyphIndexes()) {
                if (g != 0 && std::get<1>(found) == 0)
                    found = {fontIndex(run.rawFont()), g, run.rawFont().pathForGlyph(g).isEmpty()};
            }
        }
        m_single.insert(uc, found);
        return found;
    }

private:
    QList<QGlyphRun> layout(const QString& text)
    {
        QTextLayout layout(text, PdfPageSetup::font());
        layout.setTextOption(PdfPageSetup::textOption());
        layout.beginLayout();
        QTextLine line = layout.createLine();
        line.setLineWidth(1e6);
        layout.endLayout();
        return line.glyphRuns();
    }

    qsizetype fontIndex(const QRawFont& font)
    {
        for (qsizetype i = 0; i < m_fonts.size(); ++i) {
            if (m_fonts[i] == font)
                return i;
        }
        m_fonts.append(font);
        return m_fonts.size() - 1;
    }

    QList<QRawFont> m_fonts;
    QHash<char32_t, std::tuple<qsizetype, quint32, bool>> m_single;
};

enum class Reader { Poppler, QtPdf };

// What one reader must give back for a text, piece by piece.
struct Expected
{
    struct Piece
    {
        QString text;           // characters that must come back, in this order
        QString optional;       // characters this reader may leave out (U+FFFD for a box)
        bool unordered = false; // a line mixing directions: any order
        QString source;         // the cluster or line, for messages
    };
    std::vector<Piece> pieces;
    QString marks;         // combining marks, compared apart from the order
    QString optionalMarks; // marks this reader may leave out
    bool qtPdf = false;    // read by Qt PDF, with its own limits
};

// The characters of a text, as readers' output is compared: no whitespace, no format characters.
QString comparable(const QString& text)
{
    QString out;
    for (char32_t uc : codePoints(text)) {
        if (!isSpace(uc) && !isFormat(uc))
            out += textOf(uc);
    }
    return out;
}

QString codes(QStringView text)
{
    QStringList out;
    for (QChar c : text)
        out << QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
    return out.join(u' ');
}

QString printable(const QString& text)
{
    QString out;
    for (char32_t uc : codePoints(text)) {
        if (QChar::isPrint(uc) && !QChar::isSurrogate(uc) && !isFormat(uc))
            out += textOf(uc);
        else
            out += u"<U+%1>"_s.arg(QString::number(uc, 16).toUpper());
    }
    return out;
}

// Units of delta debugging: a code point, a surrogate pair kept whole.
QStringList units(const QString& text)
{
    QStringList out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            out << text.mid(i, 2);
            ++i;
        } else {
            out << text.mid(i, 1);
        }
    }
    return out;
}

class TextModel
{
public:
    explicit TextModel(Oracle& oracle)
        : m_oracle(oracle)
    {
    }

    Expected expected(const QString& text, Reader reader)
    {
        // Each character's occurrences, for the glyphs that two characters share.
        QHash<char32_t, int> counts;
        for (char32_t uc : codePoints(text))
            ++counts[uc];

        struct Cluster
        {
            QString text;
            DrawnCluster drawn;
        };
        std::vector<std::vector<Cluster>> lineClusters;
        QHash<QPair<qsizetype, quint32>, char32_t> nameOfGlyph;
        for (const QString& line : lines(text)) {
            std::vector<Cluster>& clusters = lineClusters.emplace_back();
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
            for (qsizetype start = 0; start < line.size();) {
                qsizetype end = finder.toNextBoundary();
                if (end <= start)
                    end = line.size();
                Cluster c{line.mid(start, end - start), m_oracle.draw(line.mid(start, end - start))};
                for (const DrawnChar& d : c.drawn.chars) {
                    char32_t& name = nameOfGlyph[{d.font, d.glyph}];
                    if (name == 0 || counts[d.uc] > counts[name] ||
                        (counts[d.uc] == counts[name] && d.uc < name))
                        name = d.uc;
                }
                clusters.push_back(std::move(c));
                start = end;
            }
        }

        // On a page with right-to-left text each reader guesses the order: pdftotext per line
        // (it moves even a neutral sign such as 〈 of a left-to-right line), Qt PDF over the whole
        // page (it even reverses the surrogate pairs around it). There only what comes back is
        // compared, line by line or for the whole text.
        bool rightToLeft = false;
        for (const std::vector<Cluster>& clusters : lineClusters) {
            for (const Cluster& c : clusters) {
                for (const DrawnChar& d : c.drawn.chars)
                    rightToLeft |= isRightToLeft(d.uc);
            }
        }
        const bool wholeUnordered = rightToLeft && reader == Reader::QtPdf;
        const bool linesUnordered = rightToLeft && reader == Reader::Poppler;

        Expected out;
        Expected::Piece whole{{}, {}, true, u"the whole text"_s};
        for (const std::vector<Cluster>& clusters : lineClusters) {
            Expected::Piece line{{}, {}, true, {}};
            for (const Cluster& c : clusters) {
                Expected::Piece piece{{}, QString(c.drawn.boxes, QChar::ReplacementCharacter), false, c.text};
                for (const DrawnChar& d : c.drawn.chars) {
                    const char32_t named = nameOfGlyph.value({d.font, d.glyph}, d.uc);
                    const QString name = textOf(named);
                    if (isMark(named)) {
                        (reader == Reader::QtPdf ? out.optionalMarks : out.marks) += name;
                        continue;
                    }
                    // Only a glyph of its own can be left out: a cluster drawn as one glyph
                    // must come back whole.
                    (reader == Reader::QtPdf && d.inkless && !c.drawn.ligature ? piece.optional
                                                                               : piece.text) += name;
                }
                Expected::Piece& into = wholeUnordered ? whole : line;
                if (wholeUnordered || linesUnordered) {
                    into.text += piece.text;
                    into.optional += piece.optional;
                    into.source += c.text;
                } else if (!piece.text.isEmpty() || !piece.optional.isEmpty()) {
                    out.pieces.push_back(std::move(piece));
                }
            }
            if (linesUnordered)
                out.pieces.push_back(std::move(line));
        }
        if (wholeUnordered)
            out.pieces.push_back(std::move(whole));
        out.qtPdf = reader == Reader::QtPdf;
        return out;
    }

    // Empty when `actual`, a reader's output, gives back what was drawn; otherwise what is wrong.
    static QString mismatch(const Expected& expected, const QString& actual)
    {
        QString read = actual;
        if (expected.qtPdf) {
            // On a page with right-to-left text Qt PDF reverses surrogate pairs too.
            for (qsizetype i = 0; i + 1 < read.size(); ++i) {
                if (read[i].isHighSurrogate() && read[i + 1].isLowSurrogate()) {
                    ++i;
                } else if (read[i].isLowSurrogate() && read[i + 1].isHighSurrogate()) {
                    std::swap(read[i], read[i + 1]);
                    ++i;
                }
            }
        }
        QString got;
        QString marks;
        for (char32_t uc : codePoints(comparable(read))) {
            // Qt PDF 6.4 sizes its buffer in characters, not UTF-16 units, and may cut a
            // character outside the BMP in half; it also gives a hyphen that ends a row as
            // U+FFFE, taking it for a word broken across rows.
            if (expected.qtPdf && QChar::isSurrogate(uc))
                continue;
            if (expected.qtPdf && uc == 0xFFFE)
                uc = U'-';
            (isMark(uc) ? marks : got) += textOf(uc);
        }
        // Readers order a mark by where it stands, and a mark stands over its neighbours (a
        // mark without a base may join the line above), so marks are compared apart from the
        // rest: each one that was drawn at least once (both readers keep one of identical
        // glyphs drawn at one spot, their guard against text drawn twice for boldness), and
        // none that was not. Qt PDF also drops a mark that stands over a glyph of another
        // font, so there a drawn mark may be missing.
        const auto distinct = [](QString m) {
            std::sort(m.begin(), m.end());
            m.erase(std::unique(m.begin(), m.end()), m.end());
            return m;
        };
        const QString gotMarks = distinct(marks);
        for (QChar m : distinct(expected.marks)) {
            if (!gotMarks.contains(m))
                return u"combining mark %1 did not come back"_s.arg(codes(QString(m)));
        }
        for (QChar m : gotMarks) {
            if (!expected.marks.contains(m) && !expected.optionalMarks.contains(m))
                return u"combining mark %1 was not in the text"_s.arg(codes(QString(m)));
        }
        qsizetype pos = 0;
        for (const Expected::Piece& p : expected.pieces) {
            const QString want = comparable(p.text);
            QString optional = comparable(p.optional);
            if (p.unordered) {
                // Take characters as long as they belong to the line, then see that all came.
                // The whole-page piece of Qt PDF takes the rest of the page, in compatibility
                // form: there it gives some characters so (the radical ⽉ as 月).
                const bool page = expected.qtPdf;
                const auto form = [&](const QString& t) {
                    return page ? t.normalized(QString::NormalizationForm_KC) : t;
                };
                const QString window = page ? form(got.mid(pos)) : got;
                QString left = form(want);
                optional = form(optional);
                qsizetype at = page ? 0 : pos;
                const qsizetype from = at;
                for (; at < window.size(); ++at) {
                    if (const qsizetype i = left.indexOf(window[at]); i >= 0)
                        left.remove(i, 1);
                    else if (const qsizetype j = optional.indexOf(window[at]); j >= 0)
                        optional.remove(j, 1);
                    else
                        break;
                }
                if (!left.isEmpty() || (page && at != window.size()))
                    return u"at %1: expected %2 in any order for %3, got %4"_s.arg(from).arg(
                        printable(want), printable(p.source), printable(window.mid(from, want.size() + 4)));
                pos = page ? got.size() : at;
                continue;
            }
            // In order, each optional character present or not; whole code points, as two
            // emoji may share their high surrogate.
            const QStringList wanted = units(want);
            const QStringList optionals = units(optional);
            qsizetype w = 0;
            qsizetype o = 0;
            const qsizetype from = pos;
            const auto next = [&](const QString& unit) {
                return QStringView(got).sliced(pos).startsWith(unit);
            };
            while (w < wanted.size() || o < optionals.size()) {
                if (w < wanted.size() && next(wanted[w])) {
                    pos += wanted[w++].size();
                } else if (o < optionals.size() && next(optionals[o])) {
                    pos += optionals[o++].size();
                } else if (o < optionals.size()) {
                    ++o;
                } else {
                    return u"at %1: expected %2 for %3, got %4"_s.arg(from).arg(
                        printable(want), printable(p.source), printable(got.mid(from, want.size() + 4)));
                }
            }
        }
        if (pos != got.size())
            return u"at %1: %2 was not in the text"_s.arg(pos).arg(printable(got.mid(pos, 12)));
        return {};
    }


private:
    // The text's lines with the characters the export leaves out removed.
    static QStringList lines(const QString& text)
    {
        QStringList out{QString()};
        for (QChar c : text) {
            if (isBreak(c.unicode()))
                out << QString();
            else if (!isControl(c.unicode()))
                out.back() += c;
        }
        return out;
    }

    Oracle& m_oracle;
};

QString readWithQtPdf(const QString& path)
{
    QPdfDocument doc;
    if (doc.load(path) != QPdfDocument::Error::None)
        return u"<Qt PDF could not load the file>"_s;
    QString out;
    for (int i = 0; i < doc.pageCount(); ++i)
        out += doc.getAllText(i).text() + u'\n';
    return out;
}

// Zeller's ddmin: the smallest text (1-minimal over units) for which `fails` still holds.
QString minimise(const QString& text, const std::function<bool(const QString&)>& fails)
{
    QStringList current = units(text);
    for (int n = 2; current.size() >= 2;) {
        const qsizetype chunk = (current.size() + n - 1) / n;
        bool reduced = false;
        for (qsizetype start = 0; start < current.size() && !reduced; start += chunk) {
            QStringList complement = current.mid(0, start) + current.mid(start + chunk);
            QStringList subset = current.mid(start, chunk);
            if (fails(subset.join(QString()))) {
                current = subset;
                n = 2;
                reduced = true;
            } else if (n > 2 && fails(complement.join(QString()))) {
                current = complement;
                n = std::max(n - 1, 2);
                reduced = true;
            }
        }
        if (!reduced) {
            if (n >= current.size())
                break;
            n = std::min<int>(int(current.size()), n * 2);
        }
    }
    return current.join(QString());
}

QString fixtureFolder()
{
    return QStringLiteral(OSTRELIN_TEST_DATA "/textlayer");
}

QString readFixture(const QString& path)
{
    QString text;
    for (const QByteArray& line : rb::readAll(path).split('\n')) {
        if (line.startsWith('#'))
            continue;
        for (const QByteArray& unit : line.simplified().split(' ')) {
            bool ok = false;
            const uint c = unit.toUInt(&ok, 16);
            if (ok && c <= 0xFFFF)
                text += QChar(char16_t(c));
        }
    }
    return text;
}

// Kept in the source tree so that the case runs from now on; the build folder when that is
// read-only (CI).
QString writeFixture(const QString& text, const QString& why)
{
    QString folder = fixtureFolder();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable())
        folder = QStringLiteral(OSTRELIN_BINARY_DIR "/textlayer-failures");
    QDir().mkpath(folder);
    QString path = folder + u"/minimised-%1.txt"_s.arg(qHash(text), 8, 16, QChar(u'0'));
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write("# " + why.toUtf8().replace('\n', ' ') + "\n" + codes(text).toLatin1() + "\n");
    return path;
}

} // namespace

class ExportTextLayerTest : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    Oracle m_oracle;
    static constexpr quint32 kDefaultSeed = 20261214;
    quint32 m_seed = 0;
    std::vector<std::vector<char32_t>> m_pools; // per entry of kBlocks, then marks, Hebrew, Arabic
    std::vector<char32_t> m_undrawable;         // in the blocks, but no installed font has them
    int m_exports = 0;

    // Empty when the readers give back what was drawn; otherwise what each got wrong.
    QString problem(const QString& text,
                    const std::vector<Reader>& readers = {Reader::Poppler, Reader::QtPdf})
    {
        const QString file = m_dir.filePath(u"text-%1.pdf"_s.arg(++m_exports));
        const ExportResult r = PdfExportJob(text, file).write();
        if (r.status != ExportResult::Written)
            return u"export failed: "_s + r.error;
        const QString xref = rb::xrefProblem(rb::readAll(file));
        if (!xref.isEmpty())
            return u"broken cross-reference table: "_s + xref;
        TextModel model(m_oracle);
        QString out;
        for (Reader reader : readers) {
            const bool poppler = reader == Reader::Poppler;
            const QString wrong =
                TextModel::mismatch(model.expected(text, reader),
                                    poppler ? rb::pdftotext(file, {u"-layout"_s}) : readWithQtPdf(file));
            if (!wrong.isEmpty())
                out += (poppler ? u"pdftotext "_s : u"Qt PDF "_s) + wrong + u'\n';
        }
        QFile::remove(file);
        return out;
    }

    char32_t pick(const std::vector<char32_t>& pool, QRandomGenerator& rng)
    {
        return pool[rng.bounded(quint32(pool.size()))];
    }

    // One cluster, or a few, of a random kind.
    QString randomPiece(QRandomGenerator& rng)
    {
        static const QStringList emojiSequences{
            u"👨‍👩‍👧"_s,
            u"🏳️‍🌈"_s,
            u"👩🏽‍💻"_s,
            u"❤️‍🔥"_s,
            u"🧑🏿‍🤝‍🧑🏻"_s,
            u"🇯🇵"_s,
            u"1️⃣"_s,
            u"❤️"_s,
            u"☺︎"_s,
        };
        const size_t blocks = std::size(kBlocks);
        const quint32 roll = rng.bounded(100u);
        if (roll < 55) { // a character of a block, ideographs more often
            size_t b = rng.bounded(quint32(blocks));
            if (rng.bounded(3u) == 0)
                b = 19; // CJK Unified Ideographs
            if (m_pools[b].empty())
                return QString();
            return textOf(pick(m_pools[b], rng));
        }
        if (roll < 62) { // Latin letter with combining marks
            QString s = textOf(U'a' + rng.bounded(26u));
            for (quint32 i = rng.bounded(1u, 4u); i > 0; --i)
                s += textOf(pick(m_pools[blocks], rng));
            return s;
        }
        if (roll < 65) { // a right-to-left word on a line of its own
            const auto& pool = m_pools[blocks + 1 + rng.bounded(2u)];
            QString word = u"\n"_s;
            for (quint32 i = rng.bounded(2u, 7u); i > 0; --i)
                word += textOf(pick(pool, rng));
            return word + u'\n';
        }
        if (roll < 69) { // an ideograph with a variation selector
            return textOf(pick(m_pools[19], rng)) +
                   textOf(rng.bounded(2u) ? 0xE0100 + rng.bounded(3u) : 0xFE00);
        }
        if (roll < 75) { // emoji, with a skin tone or in a sequence
            if (rng.bounded(2u))
                return textOf(U'👍' + rng.bounded(3u)) + textOf(0x1F3FB + rng.bounded(5u));
            return emojiSequences[rng.bounded(quint32(emojiSequences.size()))];
        }
        if (roll < 85) { // blanks and breaks
            static const QStringList spaces{u" "_s,    u"\t"_s, u"\u3000"_s, u"\n"_s,
                                            u"\r\n"_s, u"  "_s, u"\f"_s};
            return spaces[rng.bounded(quint32(spaces.size()))];
        }
        if (roll < 90) { // a control character
            static const std::vector<char16_t> controls{0x01, 0x07, 0x08, 0x1B, 0x1F, 0x7F, 0x80, 0x9B, 0x9F};
            return QString(QChar(controls[rng.bounded(quint32(controls.size()))]));
        }
        if (roll < 94) { // an unpaired surrogate (the caller ends the line after it)
            return QString(QChar(
                char16_t(rng.bounded(2u) ? 0xD800 + rng.bounded(0x400u) : 0xDC00 + rng.bounded(0x400u))));
        }
        if (roll < 97 && !m_undrawable.empty()) // a character no installed font has
            return textOf(pick(m_undrawable, rng));
        return u"月⽉一⼀\u3000"_s.mid(rng.bounded(5u), 1); // twins that share a glyph
    }

    // Right-to-left words come in every third text only: Qt PDF checks no order on a page
    // that has them.
    QString randomText(QRandomGenerator& rng, bool rightToLeft)
    {
        QString text;
        while (text.size() < kTextLength) {
            const QString piece = randomPiece(rng);
            if (piece.isEmpty() ||
                (!rightToLeft && isRightToLeft(piece.at(piece.size() > 1 ? 1 : 0).unicode())))
                continue;
            text += piece;
        }
        return text;
    }

    // Each reader that fails gets its own smallest text: one reader's fault must not hide
    // behind a smaller one of the other.
    void check(const QString& text, const QString& origin)
    {
        const QString found = problem(text);
        if (found.isEmpty())
            return;
        QString report = origin + u'\n' + found;
        for (Reader reader : {Reader::Poppler, Reader::QtPdf}) {
            if (problem(text, {reader}).isEmpty())
                continue;
            const QString small =
                minimise(text, [&](const QString& t) { return !problem(t, {reader}).isEmpty(); });
            const QString why = problem(small, {reader});
            const QString path = writeFixture(small, origin + u": "_s + why);
            report +=
                u"minimised to %1 (%2), kept as %3\n%4"_s.arg(printable(small), codes(small), path, why);
        }
        QFAIL(qPrintable(report));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A fixed seed by default, so that a run of the suite (and CI) checks the same texts every
        // time; OSTRELIN_TEXTLAYER_SEED=random explores new ones, a number replays a run.
        const QByteArray given = qgetenv("OSTRELIN_TEXTLAYER_SEED");
        bool ok = false;
        m_seed = given.toUInt(&ok);
        if (!ok)
            m_seed = given == "random" ? QRandomGenerator::system()->generate() : kDefaultSeed;
        qInfo("seed %u (replay with OSTRELIN_TEXTLAYER_SEED=%u)", m_seed, m_seed);

        // What the installed fonts can draw: the export's own fonts first, then any installed
        // font, which Qt's fallback may take a missing glyph from.
        std::vector<QRawFont> fonts{QRawFont::fromFont(PdfPageSetup::font())};
        for (const QString& family : QFontDatabase::families()) {
            QFont f(family);
            f.setPixelSize(PdfPageSetup::fontSize);
            const QRawFont raw = QRawFont::fromFont(f);
            if (raw.isValid())
                fonts.push_back(raw);
        }
        const auto drawable = [&](char32_t uc) {
            for (const QRawFont& f : fonts) {
                if (f.supportsCharacter(uc))
                    return true;
            }
            return false;
        };
        std::vector<Block> all(std::begin(kBlocks), std::end(kBlocks));
        all.insert(all.end(), {kMarks, kHebrew, kArabic});
        for (const Block& b : all) {
            std::vector<char32_t> pool;
            qsizetype assigned = 0;
            for (char32_t uc = b.first; uc <= b.last; ++uc) {
                const QChar::Category cat = QChar::category(uc);
                if (cat == QChar::Other_NotAssigned || isFormat(uc) || isSpace(uc) ||
                    QChar::isSurrogate(uc) || (cat == QChar::Mark_NonSpacing && b.first != kMarks.first))
                    continue;
                ++assigned;
                if (drawable(uc))
                    pool.push_back(uc);
                else if (m_undrawable.size() < 4096)
                    m_undrawable.push_back(uc);
            }
            qInfo("%-40s %6zu of %6lld characters drawable", b.name, pool.size(), qlonglong(assigned));
            m_pools.push_back(std::move(pool));
        }
        QVERIFY2(m_pools[19].size() > 20000, "the export's font draws the CJK Unified Ideographs");
    }

    void minimisedTextsComeBack_data()
    {
        QTest::addColumn<QString>("path");
        const QStringList names = QDir(fixtureFolder()).entryList({u"*.txt"_s}, QDir::Files, QDir::Name);
        if (names.isEmpty())
            QSKIP("no minimised texts kept yet");
        for (const QString& name : names)
            QTest::newRow(qPrintable(name)) << QDir(fixtureFolder()).filePath(name);
    }
    void minimisedTextsComeBack()
    {
        QTest::failOnWarning(QRegularExpression(u"PdfToUnicodePatch"_s));
        QFETCH(QString, path);
        const QString text = readFixture(path);
        QVERIFY(!text.isEmpty());
        // A fault outside the text layer that is known and not yet mended: its fixture says why.
        if (QFileInfo(path).fileName().startsWith(u"known-fault-"_s))
            QEXPECT_FAIL("", rb::readAll(path).split('\n').value(0).constData(), Continue);
        const QString found = problem(text);
        QVERIFY2(found.isEmpty(), qPrintable(printable(text) + u'\n' + found));
    }

    void randomTextsComeBack()
    {
        // The patcher warns when Qt wrote the file in a shape it does not know.
        QTest::failOnWarning(QRegularExpression(u"PdfToUnicodePatch"_s));
        QRandomGenerator rng(m_seed);
        qsizetype characters = 0;
        for (int i = 0; i < kTexts; ++i) {
            const QString text = randomText(rng, i % 3 == 2);
            characters += qsizetype(codePoints(text).size());
            check(text, u"seed %1, text %2"_s.arg(m_seed).arg(i));
        }
        qInfo("%d texts, %lld characters checked", kTexts, qlonglong(characters));
    }
};

QTEST_MAIN(ExportTextLayerTest)
#include "exporttextlayer_test.moc"
