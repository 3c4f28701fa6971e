#include "reading/rtfreader.h"

#include <QHash>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int kDefaultFontSize = 24; // half-points, i.e. 12 pt
constexpr int kDefaultCodepage = 1252;

// Saved group states are run-length encoded, so "{{{{…" of any depth costs one entry; this caps the
// entries that differ from their neighbour (a file would need many megabytes of "{\b{\b0{…" to
// reach it), keeping a hostile file from turning each of its bytes into stack memory.
constexpr qsizetype kMaxSavedStates = qsizetype(1) << 20;

// Cancellation is checked about once per MiB of input, not at each token, which keeps the atomic
// load out of the inner loops.
constexpr qsizetype kCancelPollBytes = qsizetype(1) << 20;

// Names that act alike share a value, so applyWord() needs one case per effect: \sect and \page
// both map to Par and write a newline as \par does.
enum class Word : quint8 {
    Unknown,
    Ansi,
    AnsiCpg,
    Mac,
    Pc,
    Pca,
    Deff,
    Uc,
    U,
    Bin,
    FontTable,
    ColorTable,
    Font,
    FontCharset,
    FontCodepage,
    Red,
    Green,
    Blue,
    Plain,
    Bold,
    Italic,
    Underline,
    UnderlineNone,
    Strike,
    Color,
    FontSize,
    Par,
    Line,
    Tab,
    Cell,
    Row,
    Character,
    Skip,
};

struct WordEntry
{
    std::string_view name;
    Word word;
    char16_t character = 0; // for Word::Character
};

// The control words this reader acts on. Unknown words are ignored, as RTF asks of a reader.
constexpr auto kWords = [] {
    std::array table{
        // Document and code pages.
        WordEntry{"ansi", Word::Ansi},
        WordEntry{"ansicpg", Word::AnsiCpg},
        WordEntry{"mac", Word::Mac},
        WordEntry{"pc", Word::Pc},
        WordEntry{"pca", Word::Pca},
        WordEntry{"deff", Word::Deff},
        WordEntry{"uc", Word::Uc},
        WordEntry{"u", Word::U},
        WordEntry{"bin", Word::Bin},
        // Tables of fonts and colours.
        WordEntry{"fonttbl", Word::FontTable},
        WordEntry{"colortbl", Word::ColorTable},
        WordEntry{"f", Word::Font},
        WordEntry{"fcharset", Word::FontCharset},
        WordEntry{"cpg", Word::FontCodepage},
        WordEntry{"red", Word::Red},
        WordEntry{"green", Word::Green},
        WordEntry{"blue", Word::Blue},
        // Character formatting.
        WordEntry{"plain", Word::Plain},
        WordEntry{"b", Word::Bold},
        WordEntry{"i", Word::Italic},
        WordEntry{"strike", Word::Strike},
        WordEntry{"striked", Word::Strike},
        WordEntry{"cf", Word::Color},
        WordEntry{"fs", Word::FontSize},
        WordEntry{"ulnone", Word::UnderlineNone},
        WordEntry{"ul", Word::Underline},
        WordEntry{"uld", Word::Underline},
        WordEntry{"uldash", Word::Underline},
        WordEntry{"uldashd", Word::Underline},
        WordEntry{"uldashdd", Word::Underline},
        WordEntry{"uldb", Word::Underline},
        WordEntry{"ulhwave", Word::Underline},
        WordEntry{"ulldash", Word::Underline},
        WordEntry{"ulth", Word::Underline},
        WordEntry{"ulthd", Word::Underline},
        WordEntry{"ulthdash", Word::Underline},
        WordEntry{"ulthdashd", Word::Underline},
        WordEntry{"ulthdashdd", Word::Underline},
        WordEntry{"ulthldash", Word::Underline},
        WordEntry{"ululdbwave", Word::Underline},
        WordEntry{"ulw", Word::Underline},
        WordEntry{"ulwave", Word::Underline},
        // Breaks and named characters.
        WordEntry{"par", Word::Par},
        WordEntry{"sect", Word::Par},
        WordEntry{"page", Word::Par},
        WordEntry{"line", Word::Line},
        WordEntry{"tab", Word::Tab},
        WordEntry{"cell", Word::Cell},
        WordEntry{"nestcell", Word::Cell},
        WordEntry{"row", Word::Row},
        WordEntry{"nestrow", Word::Row},
        WordEntry{"emdash", Word::Character, u'\u2014'},
        WordEntry{"endash", Word::Character, u'\u2013'},
        WordEntry{"emspace", Word::Character, u'\u2003'},
        WordEntry{"enspace", Word::Character, u'\u2002'},
        WordEntry{"qmspace", Word::Character, u'\u2005'},
        WordEntry{"bullet", Word::Character, u'\u2022'},
        WordEntry{"lquote", Word::Character, u'\u2018'},
        WordEntry{"rquote", Word::Character, u'\u2019'},
        WordEntry{"ldblquote", Word::Character, u'\u201C'},
        WordEntry{"rdblquote", Word::Character, u'\u201D'},
        WordEntry{"zwj", Word::Character, u'\u200D'},
        WordEntry{"zwnj", Word::Character, u'\u200C'},
        WordEntry{"ltrmark", Word::Character, u'\u200E'},
        WordEntry{"rtlmark", Word::Character, u'\u200F'},
        // Destinations whose text is not part of the document's body.
        WordEntry{"aftncn", Word::Skip},
        WordEntry{"aftnsep", Word::Skip},
        WordEntry{"aftnsepc", Word::Skip},
        WordEntry{"annotation", Word::Skip},
        WordEntry{"atnauthor", Word::Skip},
        WordEntry{"atndate", Word::Skip},
        WordEntry{"atnicn", Word::Skip},
        WordEntry{"atnid", Word::Skip},
        WordEntry{"atnparent", Word::Skip},
        WordEntry{"atnref", Word::Skip},
        WordEntry{"atntime", Word::Skip},
        WordEntry{"atrfend", Word::Skip},
        WordEntry{"atrfstart", Word::Skip},
        WordEntry{"author", Word::Skip},
        WordEntry{"background", Word::Skip},
        WordEntry{"bkmkend", Word::Skip},
        WordEntry{"bkmkstart", Word::Skip},
        WordEntry{"buptim", Word::Skip},
        WordEntry{"comment", Word::Skip},
        WordEntry{"company", Word::Skip},
        WordEntry{"creatim", Word::Skip},
        WordEntry{"datastore", Word::Skip},
        WordEntry{"doccomm", Word::Skip},
        WordEntry{"docvar", Word::Skip},
        WordEntry{"filetbl", Word::Skip},
        WordEntry{"fldinst", Word::Skip},
        WordEntry{"footer", Word::Skip},
        WordEntry{"footerf", Word::Skip},
        WordEntry{"footerl", Word::Skip},
        WordEntry{"footerr", Word::Skip},
        WordEntry{"footnote", Word::Skip},
        WordEntry{"ftncn", Word::Skip},
        WordEntry{"ftnsep", Word::Skip},
        WordEntry{"ftnsepc", Word::Skip},
        WordEntry{"generator", Word::Skip},
        WordEntry{"header", Word::Skip},
        WordEntry{"headerf", Word::Skip},
        WordEntry{"headerl", Word::Skip},
        WordEntry{"headerr", Word::Skip},
        WordEntry{"hlinkbase", Word::Skip},
        WordEntry{"info", Word::Skip},
        WordEntry{"keywords", Word::Skip},
        WordEntry{"latentstyles", Word::Skip},
        // A list table written without its "{\*\listtable" wrapper: its lists, levels and
        // overrides are destinations too, and their level texts are numbering templates.
        WordEntry{"leveltext", Word::Skip},
        WordEntry{"levelnumbers", Word::Skip},
        WordEntry{"list", Word::Skip},
        WordEntry{"listlevel", Word::Skip},
        WordEntry{"listname", Word::Skip},
        WordEntry{"listoverride", Word::Skip},
        WordEntry{"listoverridetable", Word::Skip},
        WordEntry{"listpicture", Word::Skip},
        WordEntry{"listtable", Word::Skip},
        // The fallback that a writer puts beside a nested table for readers without nested
        // tables: this reader reads the nested table itself.
        WordEntry{"nonesttables", Word::Skip},
        WordEntry{"nonshppict", Word::Skip},
        WordEntry{"objdata", Word::Skip},
        WordEntry{"object", Word::Skip},
        WordEntry{"operator", Word::Skip},
        WordEntry{"pgdsctbl", Word::Skip},
        WordEntry{"pict", Word::Skip},
        WordEntry{"pn", Word::Skip},
        WordEntry{"printim", Word::Skip},
        WordEntry{"private", Word::Skip},
        WordEntry{"revtbl", Word::Skip},
        WordEntry{"revtim", Word::Skip},
        WordEntry{"rsidtbl", Word::Skip},
        WordEntry{"rxe", Word::Skip},
        WordEntry{"sn", Word::Skip},
        WordEntry{"sp", Word::Skip},
        WordEntry{"stylesheet", Word::Skip},
        WordEntry{"subject", Word::Skip},
        WordEntry{"sv", Word::Skip},
        WordEntry{"tc", Word::Skip},
        WordEntry{"template", Word::Skip},
        WordEntry{"themedata", Word::Skip},
        WordEntry{"title", Word::Skip},
        WordEntry{"txe", Word::Skip},
        WordEntry{"userprops", Word::Skip},
        WordEntry{"xe", Word::Skip},
        WordEntry{"xmlnstbl", Word::Skip},
        WordEntry{"colorschememapping", Word::Skip},
    };
    // The binary search in findWord() relies on this order and would miss words without it.
    std::sort(table.begin(), table.end(),
              [](const WordEntry& a, const WordEntry& b) { return a.name < b.name; });
    return table;
}();

const WordEntry* findWord(std::string_view name)
{
    // lower_bound gives the first entry not less than the name. For an unknown word that is a
    // neighbour or the end, so both are ruled out. The match is exact and case-sensitive: "Par"
    // does not find "par".
    const auto it = std::lower_bound(kWords.begin(), kWords.end(), name,
                                     [](const WordEntry& e, std::string_view n) { return e.name < n; });
    return it != kWords.end() && it->name == name ? &*it : nullptr;
}

// Windows code page of a font's \fcharset; 0 means the document's own code page.
int codepageForCharset(int charset)
{
    switch (charset) {
    case 0:
        return 1252;
    case 77:
        return 10000;
    case 78: // Mac Japanese is Shift_JIS with a few Apple symbols
    case 128:
        return 932;
    case 129:
    case 130: // Johab is not available; Korean text most often decodes this way
        return 949;
    case 134:
        return 936;
    case 136:
        return 950;
    case 161:
        return 1253;
    case 162:
        return 1254;
    case 163:
        return 1258;
    case 177:
        return 1255;
    case 178:
        return 1256;
    case 186:
        return 1257;
    case 204:
        return 1251;
    case 222:
        return 874;
    case 238:
        return 1250;
    case 254:
        return 437;
    case 255:
        return 850;
    default:
        return 0; // 1 (default), 2 (symbol) and unknown sets follow the document
    }
}

QByteArray codecName(int codepage)
{
    // The DOS pages listed here take the prefix "ibm-" and the remaining numbers "windows-", so
    // 850 gives "ibm-850" and 1251 gives "windows-1251". A number that no converter knows still
    // yields a name; decodeBytes() notices the invalid decoder and falls back.
    switch (codepage) {
    case 932:
        return "cp932";
    case 10000:
        return "macintosh";
    case 65001:
        return "UTF-8";
    case 437:
    case 737:
    case 775:
    case 850:
    case 852:
    case 855:
    case 857:
    case 860:
    case 861:
    case 862:
    case 863:
    case 864:
    case 865:
    case 866:
    case 869:
        return "ibm-" + QByteArray::number(codepage);
    default:
        return "windows-" + QByteArray::number(codepage);
    }
}

// Compared as a whole to decide whether text extends the last run and whether a group state
// repeats. The defaulted comparison takes in a new field by itself.
struct CharFormat
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int color = 0;
    int fontSize = kDefaultFontSize;
    int font = -1; // -1: the document's default font
    bool operator==(const CharFormat&) const = default;
};

enum class Destination : quint8 { Text, FontTable, ColorTable };

// What "{" saves and the matching "}" restores. Code page, default font, fonts and colours are
// kept outside it and so outlast the group that set them.
struct GroupState
{
    CharFormat format;
    int uc = 1; // bytes of fallback that follow each \u
    Destination destination = Destination::Text;
    bool operator==(const GroupState&) const = default;
};

// One state and the number of directly nested groups that were opened with it.
struct SavedState
{
    GroupState state;
    qint64 repeat = 1;
};

struct FontEntry
{
    int codepage = 0; // 0: the document's code page
    QString name;
};

// A stretch of m_text in UTF-16 units. Its format still holds a font number and a colour index,
// which styledText() turns into a family and a colour.
struct Run
{
    qsizetype start = 0;
    qsizetype length = 0;
    CharFormat format;
};

// Bytes that are plain text in the body: printable ASCII and TAB, but not the three RTF specials.
constexpr auto kPlainText = [] {
    // Bytes from 0x7F up stay false. What plainText() copies directly as Latin-1 is therefore
    // ASCII, while 8-bit bytes take the way through the code page.
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x7F; ++c)
        t[c] = c != '\\' && c != '{' && c != '}';
    t['\t'] = true;
    return t;
}();

constexpr bool isLetter(uchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool isDigit(uchar c)
{
    return c >= '0' && c <= '9';
}

constexpr int hexValue(uchar c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

class RtfParser
{
public:
    RtfParser(QByteArrayView data, const std::atomic<bool>* cancel)
        : m_p(reinterpret_cast<const uchar*>(data.data()))
        , m_end(m_p + data.size())
        , m_cancel(cancel)
    {
        m_nextPoll = m_p + kCancelPollBytes;
    }

    RtfResult parse();

private:
    // The name is a view into the input, valid as long as the input is. Without a number param is
    // 0, so hasParam is what tells \b from \b0.
    struct ControlWord
    {
        std::string_view name;
        bool hasParam = false;
        int param = 0;
    };

    // Tokens.
    LoadError step();
    LoadError openGroup();
    LoadError closeGroup();
    LoadError control();
    ControlWord readControlWord();
    LoadError skipGroup();
    bool atGroupStart(const uchar* at) const;
    void skipBinary(int count);
    void plainText();

    // Meaning.
    LoadError applyWord(const ControlWord& w);
    void textByte(uchar byte);
    void appendText(QStringView s);
    void flushBytes();
    int currentCodepage() const;
    QString decodeBytes(int codepage, QByteArrayView bytes);
    void finishFontEntry();
    void pushColor();
    StyledText styledText();
    bool consumeFallback();

    const uchar* m_p;
    const uchar* const m_end;
    const std::atomic<bool>* m_cancel;
    const uchar* m_nextPoll;

    GroupState m_state;
    std::vector<SavedState> m_saved;
    qint64 m_depth = 0;
    const uchar* m_groupStart = nullptr; // just after the last "{"
    int m_fallbackLeft = 0;              // bytes of a \u's fallback still to skip

    // Document-wide settings.
    int m_ansiCodepage = kDefaultCodepage;
    int m_defaultFont = 0;
    QHash<int, FontEntry> m_fonts;
    QList<QColor> m_colors;
    // Kept by code page, so text that switches back and forth between fonts does not build a
    // decoder each time.
    std::unordered_map<int, std::unique_ptr<QStringDecoder>> m_decoders;

    // Table being read.
    int m_fontId = -1;
    QByteArray m_fontName;
    // -1 means "not given", which lets pushColor() tell an empty entry from black.
    int m_red = -1, m_green = -1, m_blue = -1;

    // Output.
    QString m_text;
    // In text order and without gaps: each append to m_text lengthens the last run or adds a new
    // one.
    std::vector<Run> m_runs;
    QByteArray m_bytes;       // \'hh and 8-bit bytes waiting to be decoded together (double-byte pairs)
    qsizetype m_cellTab = -1; // position of the tab that the last \cell wrote
};

RtfResult RtfParser::parse()
{
    RtfResult result;
    // Text read before the failure is not handed out: doc stays empty and ok stays false.
    const auto fail = [&](LoadError code) {
        result.code = code;
        result.error = loadErrorText(code);
        return result;
    };
    while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\r' || *m_p == '\n'))
        ++m_p;
    if (m_p == m_end)
        return fail(LoadError::Empty);
    // Only these five characters are compared, so any version number may follow. The check also
    // ensures that the first step opens a group.
    if (m_end - m_p < 5 || std::string_view(reinterpret_cast<const char*>(m_p), 5) != "{\\rtf")
        return fail(LoadError::NotRtf);

    // The depth is tested after the step because it is 0 until the opening brace has been read.
    do {
        if (m_p >= m_nextPoll) {
            if (m_cancel && m_cancel->load(std::memory_order_relaxed))
                return fail(LoadError::Cancelled);
            m_nextPoll = m_p + kCancelPollBytes;
        }
        if (const LoadError e = step(); e != LoadError::None)
            return fail(e);
    } while (m_depth > 0 && m_p < m_end);
    if (m_depth > 0)
        return fail(LoadError::Truncated);
    // The document ends with its root group. Whatever follows (a stray "}", a NUL, text, groups of
    // metadata, a second document appended by a careless tool) is not part of it; word processors
    // ignore it, and so does this reader.
    flushBytes();
    result.ok = true;
    result.doc = styledText();
    return result;
}

LoadError RtfParser::step()
{
    // Every case moves m_p forward by at least one byte, so the loop in parse() comes to an end.
    switch (*m_p) {
    case '{':
        ++m_p;
        return openGroup();
    case '}':
        ++m_p;
        return closeGroup();
    case '\\':
        ++m_p;
        return control();
    case '\r':
    case '\n':
        ++m_p; // line ends in RTF source are not text
        return LoadError::None;
    default:
        plainText();
        return LoadError::None;
    }
}

LoadError RtfParser::openGroup()
{
    flushBytes();
    m_fallbackLeft = 0;
    if (!m_saved.empty() && m_saved.back().state == m_state) {
        ++m_saved.back().repeat;
    } else {
        if (qsizetype(m_saved.size()) >= kMaxSavedStates)
            return LoadError::TooDeep;
        m_saved.push_back({m_state, 1});
    }
    ++m_depth;
    m_groupStart = m_p;
    return LoadError::None;
}

bool RtfParser::atGroupStart(const uchar* at) const
{
    if (!m_groupStart || at < m_groupStart)
        return false;
    // Line ends in RTF source are not tokens.
    return std::all_of(m_groupStart, at, [](uchar c) { return c == '\r' || c == '\n'; });
}

LoadError RtfParser::closeGroup()
{
    if (m_saved.empty())
        return LoadError::Unbalanced;
    // Pending bytes belong to the group being left, so they are decoded before its font and format
    // are replaced.
    flushBytes();
    m_fallbackLeft = 0;
    const Destination leaving = m_state.destination;
    m_state = m_saved.back().state;
    if (--m_saved.back().repeat == 0)
        m_saved.pop_back();
    --m_depth;
    // Completes a last font entry that lacks its ";". Closing a group inside the table does not
    // count, because the restored state is then still FontTable.
    if (leaving == Destination::FontTable && m_state.destination != Destination::FontTable)
        finishFontEntry();
    return LoadError::None;
}

RtfParser::ControlWord RtfParser::readControlWord()
{
    // For "\fs24 Hello" the name is "fs", the parameter 24, and m_p ends at the "H". On entry m_p
    // stands on the first letter, past the backslash.
    ControlWord w;
    const uchar* start = m_p;
    while (m_p < m_end && isLetter(*m_p))
        ++m_p;
    w.name = std::string_view(reinterpret_cast<const char*>(start), size_t(m_p - start));
    if (m_p < m_end && (*m_p == '-' || isDigit(*m_p))) {
        const bool negative = *m_p == '-';
        if (negative)
            ++m_p;
        qint64 value = 0;
        while (m_p < m_end && isDigit(*m_p)) {
            // Saturate: an absurd parameter must neither overflow nor be taken at its word.
            value = std::min<qint64>(value * 10 + (*m_p - '0'), qint64(1) << 40);
            ++m_p;
        }
        value = negative ? -value : value;
        w.hasParam = true;
        // Brings the value into the range of int: 99999999999 passes the cap in the loop unchanged
        // and becomes 2147483647 here.
        w.param =
            int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    }
    if (m_p < m_end && *m_p == ' ')
        ++m_p; // the delimiting space belongs to the word
    return w;
}

LoadError RtfParser::control()
{
    if (m_p == m_end)
        return LoadError::Truncated;
    const uchar c = *m_p;
    if (isLetter(c)) {
        const ControlWord w = readControlWord();
        if (consumeFallback()) {
            if (w.name == "bin")
                skipBinary(w.param);
            return LoadError::None;
        }
        return applyWord(w);
    }
    ++m_p;
    if (c == '\'') {
        int value = -1;
        if (m_end - m_p >= 2 && hexValue(m_p[0]) >= 0 && hexValue(m_p[1]) >= 0)
            value = hexValue(m_p[0]) * 16 + hexValue(m_p[1]);
        if (value >= 0)
            m_p += 2;
        if (value >= 0 && !consumeFallback())
            textByte(uchar(value));
        return LoadError::None;
    }
    if (c == '*') {
        // "{\*\dest ...}" is an optional destination: a reader that does not know it drops the
        // group. Elsewhere, as an older office suite writes it before a character style's word
        // ("\*\cs15"), it only marks the next word as ignorable if unknown, which every unknown
        // word is here: the group's text stays.
        if (atGroupStart(m_p - 2))
            return skipGroup();
        return LoadError::None;
    }
    if (consumeFallback())
        return LoadError::None;
    switch (c) {
    case '\\':
    case '{':
    case '}':
        textByte(c);
        break;
    case '~':
        flushBytes();
        appendText(u"\u00A0");
        break;
    case '_':
        flushBytes();
        appendText(u"\u2011");
        break;
    case '\r':
    case '\n':
        // A backslash before a line end is a paragraph break.
        flushBytes();
        if (m_state.destination == Destination::Text)
            appendText(u"\n");
        break;
    case '\t':
        flushBytes();
        appendText(u"\t");
        break;
    default:
        break; // \- (optional hyphen), \| and \: show nothing
    }
    return LoadError::None;
}

bool RtfParser::consumeFallback()
{
    if (m_fallbackLeft <= 0)
        return false;
    --m_fallbackLeft;
    return true;
}

LoadError RtfParser::applyWord(const ControlWord& w)
{
    const WordEntry* entry = findWord(w.name);
    if (!entry)
        return LoadError::None;
    // Known words may change the code page or the format, so pending bytes go out first; unknown
    // ones (\hich, \dbch, \loch, ...) leave a double-byte pair that they split intact.
    flushBytes();
    const int param = w.param;
    const bool on = !w.hasParam || param != 0;
    CharFormat& f = m_state.format;
    switch (entry->word) {
    case Word::Unknown:
        break;
    case Word::Ansi:
        m_ansiCodepage = 1252;
        break;
    case Word::Mac:
        m_ansiCodepage = 10000;
        break;
    case Word::Pc:
        m_ansiCodepage = 437;
        break;
    case Word::Pca:
        m_ansiCodepage = 850;
        break;
    case Word::AnsiCpg:
        if (param > 0)
            m_ansiCodepage = param;
        break;
    case Word::Deff:
        m_defaultFont = param;
        break;
    case Word::Uc:
        m_state.uc = std::max(0, param);
        break;
    case Word::U:
        if (w.hasParam) {
            // Values above 32767 are written negative; anything outside 16 bits is not a UTF-16 unit.
            const int unit = param < 0 ? param + 65536 : param;
            char16_t c = unit >= 0 && unit <= 0xFFFF ? char16_t(unit) : u'\uFFFD';
            // Word writes a list's bullet as the Symbol font's own code in the private-use area,
            // which no other font draws: the bullet it stands for.
            if (c == u'\uF0B7')
                c = u'\u2022';
            appendText(QStringView(&c, 1));
            m_fallbackLeft = m_state.uc;
        }
        break;
    case Word::Bin:
        skipBinary(param);
        break;
    case Word::FontTable:
        m_state.destination = Destination::FontTable;
        break;
    case Word::ColorTable:
        m_state.destination = Destination::ColorTable;
        break;
    case Word::Font:
        if (m_state.destination == Destination::FontTable) {
            finishFontEntry();
            m_fontId = param;
            m_fonts.insert(param, FontEntry{});
        } else {
            f.font = param;
        }
        break;
    case Word::FontCharset:
        if (m_state.destination == Destination::FontTable && m_fonts.contains(m_fontId) &&
            m_fonts[m_fontId].codepage == 0)
            m_fonts[m_fontId].codepage = codepageForCharset(param);
        break;
    case Word::FontCodepage:
        if (m_state.destination == Destination::FontTable && m_fonts.contains(m_fontId))
            m_fonts[m_fontId].codepage = param; // an explicit code page wins over the charset
        break;
    case Word::Red:
        m_red = std::clamp(param, 0, 255);
        break;
    case Word::Green:
        m_green = std::clamp(param, 0, 255);
        break;
    case Word::Blue:
        m_blue = std::clamp(param, 0, 255);
        break;
    case Word::Plain:
        f = CharFormat{};
        break;
    case Word::Bold:
        f.bold = on;
        break;
    case Word::Italic:
        f.italic = on;
        break;
    case Word::Underline:
        f.underline = on;
        break;
    case Word::UnderlineNone:
        f.underline = false;
        break;
    case Word::Strike:
        f.strike = on;
        break;
    case Word::Color:
        f.color = std::max(0, param);
        break;
    case Word::FontSize:
        f.fontSize = param > 0 ? std::min(param, 32767) : kDefaultFontSize;
        break;
    case Word::Par:
        appendText(u"\n");
        break;
    case Word::Line:
        appendText(u"\u2028");
        break;
    case Word::Tab:
        appendText(u"\t");
        break;
    case Word::Cell:
        appendText(u"\t");
        if (m_state.destination == Destination::Text)
            m_cellTab = m_text.size() - 1;
        break;
    case Word::Row:
        // The last cell's tab becomes the row's line end, so a row reads "a<TAB>b\n".
        if (m_state.destination == Destination::Text) {
            if (m_cellTab >= 0 && m_cellTab == m_text.size() - 1)
                m_text[m_cellTab] = u'\n';
            else
                appendText(u"\n");
            m_cellTab = -1;
        }
        break;
    case Word::Character:
        appendText(QStringView(&entry->character, 1));
        break;
    case Word::Skip:
        return skipGroup();
    }
    return LoadError::None;
}

LoadError RtfParser::skipGroup()
{
    // Scan to the brace that closes the current group. Nothing inside is shown, so only braces,
    // escaped braces and \bin's raw bytes matter; pictures make this the hottest loop on big files.
    flushBytes();
    // Counts only groups opened inside the skipped one, which themselves never reach m_saved or
    // m_depth.
    qint64 depth = 0;
    while (m_p < m_end) {
        const uchar c = *m_p++;
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            if (depth == 0) {
                // Leaves the brace unread, so that closeGroup() restores the state and lowers
                // m_depth as for any other group.
                --m_p;
                return LoadError::None; // the main loop closes the group
            }
            --depth;
        } else if (c == '\\' && m_p < m_end) {
            // The data after \bin may contain the byte values of braces; counting them would end
            // the group at the wrong place. The length check keeps the look at m_p[3] inside the
            // input.
            if (*m_p == 'b' && m_end - m_p > 3 &&
                std::string_view(reinterpret_cast<const char*>(m_p), 3) == "bin" &&
                (isDigit(m_p[3]) || m_p[3] == '-')) {
                const ControlWord w = readControlWord();
                skipBinary(w.param);
            } else if (!isLetter(*m_p)) {
                ++m_p; // an escaped brace or backslash
            }
        }
        // parse() cannot poll while this loop runs, so a long group polls here, on the same
        // m_nextPoll.
        if (m_p >= m_nextPoll) {
            if (m_cancel && m_cancel->load(std::memory_order_relaxed))
                return LoadError::Cancelled;
            m_nextPoll = m_p + kCancelPollBytes;
        }
    }
    return LoadError::Truncated;
}

void RtfParser::skipBinary(int count)
{
    // A length beyond the file ends at the file's end; the missing braces then report truncation.
    m_p += std::min<qint64>(std::max(count, 0), m_end - m_p);
}

void RtfParser::plainText()
{
    if (m_fallbackLeft > 0) {
        const uchar c = *m_p++;
        if (c >= 0x20 || c == '\t')
            --m_fallbackLeft;
        return;
    }
    const uchar* start = m_p;
    while (m_p < m_end && kPlainText[*m_p])
        ++m_p;
    if (m_p > start) {
        // The direct copy is allowed only with no bytes pending. Otherwise ASCII has to join them,
        // as it may complete a pair: \'83 followed by "A" is 0x83 0x41, which is "ア" in code page
        // 932.
        if (m_state.destination == Destination::Text && m_bytes.isEmpty()) {
            const auto run = QLatin1StringView(reinterpret_cast<const char*>(start), m_p - start);
            m_text.append(run);
            // appendText's bookkeeping, done here on the whole run.
            if (!m_runs.empty() && m_runs.back().format == m_state.format &&
                m_runs.back().start + m_runs.back().length == m_text.size() - run.size())
                m_runs.back().length += run.size();
            else
                m_runs.push_back({m_text.size() - run.size(), run.size(), m_state.format});
        } else {
            for (const uchar* q = start; q < m_p; ++q)
                textByte(*q);
        }
        return;
    }
    // Reached when the first byte is not plain text. 0x7F and the control bytes are dropped here.
    const uchar c = *m_p++;
    if (c >= 0x80)
        textByte(c); // 8-bit text written without \'hh: same code page rules
}

void RtfParser::textByte(uchar byte)
{
    switch (m_state.destination) {
    case Destination::Text:
        m_bytes.append(char(byte));
        break;
    case Destination::FontTable:
        if (byte == ';')
            finishFontEntry();
        else
            m_fontName.append(char(byte));
        break;
    case Destination::ColorTable:
        // Only the separator counts in a colour table; the components arrive as control words.
        if (byte == ';')
            pushColor();
        break;
    }
}

void RtfParser::appendText(QStringView s)
{
    // Dropping text outside the body here spares callers such as Word::Character their own test.
    if (m_state.destination != Destination::Text || s.isEmpty())
        return;
    flushBytes();
    m_text.append(s);
    // "a" in regular followed by "bc" in bold gives the runs (0, 1) and (1, 2); a further bold "d"
    // makes the second one (1, 3).
    if (!m_runs.empty() && m_runs.back().format == m_state.format &&
        m_runs.back().start + m_runs.back().length == m_text.size() - s.size())
        m_runs.back().length += s.size();
    else
        m_runs.push_back({m_text.size() - s.size(), s.size(), m_state.format});
}

void RtfParser::flushBytes()
{
    if (m_bytes.isEmpty())
        return;
    // m_bytes is emptied before appendText() is called, since that calls flushBytes() again and
    // would otherwise never return.
    const QByteArray bytes = std::exchange(m_bytes, {});
    appendText(decodeBytes(currentCodepage(), bytes));
}

int RtfParser::currentCodepage() const
{
    // The font decides before the document does: with \ansicpg932, text in a font of charset 0 is
    // still read as 1252. A font that is not in the table, or has no page of its own, uses the
    // document's.
    const int font = m_state.format.font >= 0 ? m_state.format.font : m_defaultFont;
    const auto it = m_fonts.constFind(font);
    if (it != m_fonts.cend() && it->codepage != 0)
        return it->codepage;
    return m_ansiCodepage;
}

QString RtfParser::decodeBytes(int codepage, QByteArrayView bytes)
{
    // Stored under the page that was asked for, even if a fallback decoder ends up in the slot, so
    // an unknown page is not looked up again for each piece of text.
    auto& slot = m_decoders[codepage];
    if (!slot) {
        slot = std::make_unique<QStringDecoder>(codecName(codepage).constData(),
                                                QStringDecoder::Flag::Stateless);
        // First fallback is page 1252; if that is missing as well, the bytes are read as Latin-1
        // below.
        if (!slot->isValid())
            slot = std::make_unique<QStringDecoder>(codecName(kDefaultCodepage).constData(),
                                                    QStringDecoder::Flag::Stateless);
    }
    if (!slot->isValid())
        return QString::fromLatin1(bytes);
    // Clears the error mark of an earlier piece, which would otherwise make hasError() true for
    // this one.
    slot->resetState();
    QString s = slot->decode(bytes);
    // The legacy decoders put SUB in place of a byte they cannot map; show it as what it is.
    if (slot->hasError())
        s.replace(u'\x1A', u'\uFFFD');
    return s;
}

void RtfParser::finishFontEntry()
{
    // No entry is open once its ";" has been read, as when the table's group then ends. Stray
    // bytes gathered since are discarded, so they cannot become part of the next name.
    if (m_fontId < 0 || !m_fonts.contains(m_fontId)) {
        m_fontName.clear();
        return;
    }
    FontEntry& entry = m_fonts[m_fontId];
    // The name is decoded only when the entry ends, so a \fcharset or \cpg anywhere before that
    // still applies, and double-byte names are decoded whole.
    const int codepage = entry.codepage != 0 ? entry.codepage : m_ansiCodepage;
    if (!m_fontName.isEmpty() || entry.name.isEmpty())
        entry.name = decodeBytes(codepage, m_fontName).trimmed();
    m_fontName.clear();
    m_fontId = -1;
}

void RtfParser::pushColor()
{
    // An entry without components is "auto": the viewer's own text colour.
    if (m_red < 0 && m_green < 0 && m_blue < 0)
        m_colors.append(QColor());
    else
        m_colors.append(QColor(std::max(m_red, 0), std::max(m_green, 0), std::max(m_blue, 0)));
    // Ready for the next entry. In "{\colortbl;\red255\green0\blue0;}" the first ";" adds index 0,
    // the automatic colour, and the second adds index 1, red, which \cf1 selects.
    m_red = m_green = m_blue = -1;
}

StyledText RtfParser::styledText()
{
    StyledText out;
    out.text = std::move(m_text);
    out.runs.reserve(qsizetype(m_runs.size()));
    for (const Run& r : m_runs) {
        StyleRun s;
        s.start = r.start;
        s.length = r.length;
        s.bold = r.format.bold;
        s.italic = r.format.italic;
        s.underline = r.format.underline;
        s.strikeOut = r.format.strike;
        // An index past the table leaves the foreground at its default. It cannot be negative,
        // because \cf stores at least 0.
        if (r.format.color < m_colors.size())
            s.foreground = m_colors[r.format.color];
        // Sizes are in half-points: 24 becomes 12.0.
        s.pointSize = r.format.fontSize / 2.0;
        // Resolved only now, so the default font and the names are those known at the end of the
        // document. A number without an entry gives an empty family name.
        const int font = r.format.font >= 0 ? r.format.font : m_defaultFont;
        s.fontFamily = m_fonts.value(font).name;
        // Formats that differ only in what the reader does not keep come out equal: merge them.
        if (!out.runs.isEmpty() && out.runs.back().sameFormat(s))
            out.runs.back().length += s.length;
        else
            out.runs.append(std::move(s));
    }
    return out;
}

} // namespace

RtfResult readRtf(QByteArrayView data, const std::atomic<bool>* cancel)
{
    // The parser only views data, and the result owns its text, so data need not outlast this
    // call.
    return RtfParser(data, cancel).parse();
}

RtfResult readRtfFile(const QString& path, const std::atomic<bool>* cancel, qint64 sizeLimit)
{
    // The same flag cancels both reading and parsing. A file error is passed on with its code and
    // message unchanged.
    const FileBytes file = readWholeFile(path, sizeLimit, cancel);
    if (!file.ok) {
        RtfResult r;
        r.code = file.code;
        r.error = file.error;
        return r;
    }
    return readRtf(file.data, cancel);
}
