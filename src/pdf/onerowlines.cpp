#include "pdf/onerowlines.h"

#include "pdf/pdfpagesetup.h"
#include "pdf/sourceline.h"
#include "pdf/textpaginator.h"

#include <QChar>
#include <QList>
#include <QMutex>
#include <QPointF>
#include <QRawFont>
#include <QTextLayout>

#include <cmath>
#include <map>

using namespace Qt::Literals::StringLiterals;

namespace {

// Longer lines are left to the layout whatever they hold: far below the 4096 characters that
// TextPaginator hands to one layout, so that a line of controls and narrow signs is never cut into
// chunks there while it is one row here.
constexpr qsizetype kMaxLength = 1024;

// Laid out once per table; every character of a probe that qualifies must give the one row of the
// table's height and width. Each script a qualifying character can belong to is among them, alone
// and mixed, and so are glyphs that overhang their advance (A, f) and the empty line.
const char16_t* const kProbes[] = {
    u"",
    u" ",
    u"A",
    u"f",
    u"Wg",
    u"0123456789",
    u"fi ffl AV To",
    u"あいうえおぁ",
    u"アイウエオヴー",
    u"漢字一龠",
    u"。、「」・",
    u"ＡＢＣ１２３！",
    u"ｱｲｳﾞﾟ",
    u"éüñßÆ¿",
    u"— … ‥ ① ■ → ※",
    u"出席しました。 2024年03月01日 08時00分00秒",
    u"読書を予定しました。2024/03/01 (金) 08:00:00 \"note\" 'x' [1] {2} <3> #4 $5 %6 &7",
};

} // namespace

bool OneRowLines::isCandidate(char16_t c)
{
    // Spaces other than these may get a width or a break of their own from the layout.
    if (c == u' ' || c == 0x3000 || c == 0xa0)
        return true;
    if (QChar::isSurrogate(c) || c == u'\t')
        return false;
    // Signs that may be shown as emoji, and the blocks where emoji are among the symbols.
    if ((c >= 0x2300 && c <= 0x23ff) || (c >= 0x2600 && c <= 0x27bf) || (c >= 0x2900 && c <= 0x297f) ||
        (c >= 0x2b00 && c <= 0x2bff) || c == 0xa9 || c == 0xae || c == 0x203c || c == 0x2049 || c == 0x2122 ||
        c == 0x2139 || c == 0x3030 || c == 0x303d || c == 0x3297 || c == 0x3299)
        return false;
    const QChar ch(c);
    switch (ch.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return false;
    default:
        break;
    }
    // Right-to-left text is reordered, other scripts may be shaped or drawn from another font.
    if (ch.direction() != QChar::DirL && ch.direction() != QChar::DirON && ch.direction() != QChar::DirEN &&
        ch.direction() != QChar::DirES && ch.direction() != QChar::DirET && ch.direction() != QChar::DirCS &&
        ch.direction() != QChar::DirWS)
        return false;
    switch (ch.script()) {
    case QChar::Script_Common:
    case QChar::Script_Latin:
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
        return true;
    default:
        return false;
    }
}

std::shared_ptr<OneRowLines> OneRowLines::of(const QFont& font, qreal width)
{
    static QMutex mutex;
    static std::map<QString, std::shared_ptr<OneRowLines>> tables;
    // Shaping and kerning change advances; toString() leaves them out in some Qt versions.
    const QString key = font.families().join(u',') + u'|' + font.toString() + u'|' +
                        QString::number(int(font.hintingPreference())) + u'|' +
                        QString::number(int(font.styleStrategy())) + u'|' +
                        QString::number(int(font.kerning())) + u'|' + QString::number(width);
    QMutexLocker lock(&mutex);
    std::shared_ptr<OneRowLines>& table = tables[key];
    if (!table)
        table = std::make_shared<OneRowLines>(font, width);
    return table;
}

OneRowLines::OneRowLines(const QFont& font, qreal width)
    : m_entries(new std::atomic<quint32>[0x10000])
{
    for (char32_t c = 0; c < 0x10000; ++c) {
        // Controls are left out of the line (SourceLine::displayText): they take no room.
        const quint32 entry = SourceLine::isDropped(char16_t(c)) ? 1 : kUnknown;
        m_entries[c].store(entry, std::memory_order_relaxed);
    }
    m_entries[u'\t'].store(kNever, std::memory_order_relaxed);

    // A margin of one em and 1/32 of the sum covers the last glyph reaching past its advance
    // (which the layout counts against the width) and any rounding of advances.
    // With shaping, glyphs are no longer one per character (ligatures, kerning from the font's
    // tables): nothing is known of the row without its layout.
    if (!(font.styleStrategy() & QFont::PreferNoShaping))
        return;
    const qreal em = QRawFont::fromFont(font).pixelSize();
    const qreal room = (width - em) * 64 * 32 / 33;
    if (em <= 0 || room < 64)
        return;
    m_limit = quint32(std::floor(room));

    bool first = true;
    for (const char16_t* text : kProbes) {
        const QString probe = QString::fromUtf16(text);
        const std::optional<quint32> sum = advanceOf(probe, font);
        if (!sum)
            continue;
        QTextLayout layout(probe, font);
        TextPaginator::layOutRows(layout);
        const qreal expected = *sum / 64.0;
        const qreal drawn = layout.lineCount() == 1 ? layout.lineAt(0).naturalTextWidth() : -1;
        const qreal height = layout.lineCount() == 1 ? layout.lineAt(0).height() : -1;
        if (first)
            m_height = height;
        first = false;
        if (height != m_height || height <= 0 || drawn < expected - em || drawn > expected + em)
            return;
    }
    m_enabled = !first;
}

quint32 OneRowLines::entryOf(char16_t c, const QFont& font)
{
    quint32 entry = kNever;
    if (isCandidate(c)) {
        // The font's own glyph, in the design metrics the layout uses (PdfPageSetup::textOption),
        // only when the main font has it: one from a fallback font would change the row's height.
        const QRawFont raw = QRawFont::fromFont(font);
        const QList<quint32> glyphs = raw.glyphIndexesForString(QString(QChar(c)));
        if (glyphs.size() == 1 && glyphs[0] != 0) {
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(glyphs, QRawFont::UseDesignMetrics);
            const qreal advance = advances.size() == 1 ? advances[0].x() * 64 : 0;
            if (advance >= 1 && advance < 64 * 1000)
                entry = quint32(std::ceil(advance)) + 1;
        }
    }
    // Another thread may store the same value meanwhile: either is right.
    m_entries[c].store(entry, std::memory_order_relaxed);
    return entry;
}

std::optional<quint32> OneRowLines::advanceOf(QStringView line, const QFont& font)
{
    if (line.size() > kMaxLength)
        return std::nullopt;
    quint32 sum = 0;
    for (const QChar ch : line) {
        const char16_t c = ch.unicode();
        quint32 entry = m_entries[c].load(std::memory_order_relaxed);
        if (entry == kUnknown)
            entry = entryOf(c, font);
        if (entry == kNever)
            return std::nullopt;
        sum += entry - 1;
        if (sum > m_limit)
            return std::nullopt;
    }
    return sum;
}

std::optional<qreal> OneRowLines::rowHeight(QStringView line, const QFont& font)
{
    if (!m_enabled || !advanceOf(line, font))
        return std::nullopt;
    return m_height;
}
