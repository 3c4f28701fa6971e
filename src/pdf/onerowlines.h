#pragma once

#include <QFont>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

// Tells of a source line that it certainly fits in one row of the page, and how high that row is,
// without laying it out: most lines of a log are short, and the page count of a long log laid every
// one of them out (QTextLayout, about 2 µs a line, behind a lock that Qt's font database takes for
// every layout, so more threads do not help). A line qualifies when every character it shows is
// one that the main font draws by itself, one glyph per character with no shaping: Latin, the
// common signs, kana and kanji, full-width forms (no marks, tabs, formatting characters, emoji or
// other scripts), and the sum of their advances, with a margin for the last glyph's overhang and
// rounding, is well inside the width. Such a line takes exactly one row, of the height of a row of
// the main font alone; any other line is left to the layout, which gives the same breaks either way.
//
// The advances come from the font itself (QRawFont, the metrics the layout uses), each character's
// the first time one is met, and are shared by every thread. Before the table is used, a set of
// probe lines is laid out: should one of them not be the one row of that height and width that the
// table predicts (another font, another Qt), nothing qualifies and every line is laid out; nor
// does anything in a font that asks for shaping (the export's does not, PdfPageSetup::font).
class OneRowLines
{
public:
    // The table for rows of `width` in `font`, made once per font and width for the whole program.
    static std::shared_ptr<OneRowLines> of(const QFont& font, qreal width);

    // The height of the one row that `line` (source characters, before SourceLine::displayText
    // leaves its controls out) takes; nothing when only laying it out can tell. `font` is the
    // caller's copy of the table's font, used on the caller's thread for characters not met before.
    std::optional<qreal> rowHeight(QStringView line, const QFont& font);

    // Whether any line can qualify: false when the probes disagreed with the layout.
    bool enabled() const { return m_enabled; }
    // The widest sum of advances that still certainly fits, in 1/64 of a pixel.
    quint32 widthLimit() const { return m_limit; }
    // The sum of the advances of `line`'s characters, in 1/64 of a pixel, when each of them
    // qualifies; for tests that build lines at the edge of the limit.
    std::optional<quint32> advanceOf(QStringView line, const QFont& font);
    // Whether the character can ever qualify (in any font): what the table may accept.
    static bool isCandidate(char16_t c);

    OneRowLines(const QFont& font, qreal width);

private:
    static constexpr quint32 kUnknown = 0;
    static constexpr quint32 kNever = 0xffffffff;

    quint32 entryOf(char16_t c, const QFont& font);

    // Per UTF-16 unit: kUnknown, kNever, or its advance in 1/64 pixel plus one.
    std::unique_ptr<std::atomic<quint32>[]> m_entries;
    quint32 m_limit = 0;
    qreal m_height = 0;
    bool m_enabled = false;
};
