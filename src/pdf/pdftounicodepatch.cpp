/*
 * Changes ToUnicode CMaps inside the tail of a PDF by searching for known byte patterns. apply()
 * follows the /ToUnicode references, cmapEdit() locates the stream one names, and rewrite() reads
 * its mappings into an ordered map, renames them and prints them again as bfchar blocks. The
 * results are gathered as edits against the untouched tail, sorted and spliced into a copy; only
 * then does shiftXref() correct the offsets in that copy. The readers give up at the first
 * surprise, and CMapOutcome tells apply() whether a stream was strange or merely needed no change.
 */
#include "pdf/pdftounicodepatch.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <map>
#include <vector>

namespace PdfToUnicodePatch {
namespace {

struct Token
{
    // End is the default, so an empty `{}` from next() means the data is used up.
    enum Kind { Hex, Open, Close, Word, End } kind = End;
    QByteArray text;   // a word
    QString units;     // a hex string read as UTF-16 code units
    bool valid = true; // hex digits came in whole code units
};

class Tokenizer
{
public:
    explicit Tokenizer(QByteArrayView data)
        : m_data(data)
    {
    }

    // A word runs up to a blank, '<', '[' or ']', so it may touch the next token. Once the data is
    // used up, further calls keep returning End, which is what lets the readers stop on a
    // truncated CMap.
    Token next()
    {
        while (m_pos < m_data.size() && isSpace(m_data[m_pos]))
            ++m_pos;
        if (m_pos >= m_data.size())
            return {};
        const char c = m_data[m_pos];
        if (c == '[' || c == ']') {
            ++m_pos;
            return {c == '[' ? Token::Open : Token::Close, {}, {}, true};
        }
        if (c == '<')
            return hex();
        const qsizetype start = m_pos;
        while (m_pos < m_data.size() && !isSpace(m_data[m_pos]) && m_data[m_pos] != '<' &&
               m_data[m_pos] != '[' && m_data[m_pos] != ']')
            ++m_pos;
        return {Token::Word, m_data.sliced(start, m_pos - start).toByteArray(), {}, true};
    }

private:
    static bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f'; }

    Token hex()
    {
        const qsizetype close = m_data.indexOf('>', m_pos);
        // Without a closing '>' the rest is consumed, so the next call returns End, and the
        // invalid token makes the readers refuse the CMap.
        if (close < 0) {
            m_pos = m_data.size();
            return {Token::Hex, {}, {}, false};
        }
        const QByteArray digits = m_data.sliced(m_pos + 1, close - m_pos - 1).toByteArray();
        m_pos = close + 1;
        // Four hex digits make one code unit: <0041> is "A" and <D842DFB7> is the surrogate pair
        // of 𠮷. An empty string is invalid, so a valid token has at least one unit, which the
        // range reader's text.back() depends on.
        Token t{Token::Hex, {}, {}, digits.size() % 4 == 0 && !digits.isEmpty()};
        for (qsizetype i = 0; t.valid && i < digits.size(); i += 4) {
            bool ok = false;
            t.units.append(QChar(char16_t(digits.mid(i, 4).toUInt(&ok, 16))));
            t.valid = ok;
        }
        return t;
    }

    QByteArrayView m_data;
    qsizetype m_pos = 0;
};

using CMapEntries = std::map<uint, QString>; // glyph code → text

// Reads pairs of glyph code and text up to "endbfchar". A code listed twice keeps its last text.
// If the data runs out, the End token fails the Hex test and the loop ends with false.
bool readBfChars(Tokenizer& tok, CMapEntries& out)
{
    for (;;) {
        const Token src = tok.next();
        if (src.kind == Token::Word && src.text == "endbfchar")
            return true;
        const Token dst = tok.next();
        // The code must be a single unit, since it becomes the map key; the text may have several,
        // such as a surrogate pair.
        if (src.kind != Token::Hex || dst.kind != Token::Hex || !src.valid || !dst.valid ||
            src.units.size() != 1)
            return false;
        out[src.units[0].unicode()] = dst.units;
    }
}

// Expands ranges into single entries of the same map that readBfChars() fills, so renaming need
// not know about ranges. Both forms are read: one start text that counts up, or a bracketed list
// with a text for each code.
bool readBfRanges(Tokenizer& tok, CMapEntries& out)
{
    for (;;) {
        const Token lo = tok.next();
        if (lo.kind == Token::Word && lo.text == "endbfrange")
            return true;
        const Token hi = tok.next();
        // A reversed range is refused here, so `code - first` below cannot go negative.
        if (lo.kind != Token::Hex || hi.kind != Token::Hex || !lo.valid || !hi.valid ||
            lo.units.size() != 1 || hi.units.size() != 1 || hi.units[0] < lo.units[0])
            return false;
        const uint first = lo.units[0].unicode();
        const uint last = hi.units[0].unicode();
        const Token dst = tok.next();
        if (dst.kind == Token::Hex && dst.valid) {
            // The last unit counts up with the code: <0003> <0005> <0041> gives 3 → A, 4 → B, 5 →
            // C. The counter is a uint because a 16-bit one would wrap at FFFF and never pass
            // `last`.
            for (uint code = first; code <= last; ++code) {
                QString text = dst.units;
                text.back() = QChar(char16_t(text.back().unicode() + (code - first)));
                out[code] = text;
            }
        } else if (dst.kind == Token::Open) {
            uint code = first;
            for (Token t = tok.next(); t.kind != Token::Close; t = tok.next()) {
                // A list longer than its range is refused, and so is one cut off by the end of the
                // data; a shorter one leaves the remaining codes unmapped.
                if (t.kind != Token::Hex || !t.valid || code > last)
                    return false;
                out[code++] = t.units;
            }
        } else {
            return false;
        }
    }
}

// A single code point written as one code unit or a surrogate pair.
std::optional<char32_t> singleCodePoint(const QString& text)
{
    if (text.size() == 1 && !text[0].isSurrogate())
        return text[0].unicode();
    if (text.size() == 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate())
        return QChar::surrogateToUcs4(text[0], text[1]);
    // Empty text, several characters or a lone surrogate have no single code point; matches() then
    // fails, and renameByValue() leaves the entry as it is.
    return std::nullopt;
}

// Padding to four digits keeps the units apart: "A" becomes 0041, and a pair becomes eight digits
// that the tokenizer can split again.
QByteArray hexUnits(const QString& text)
{
    QByteArray out;
    for (QChar c : text)
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return out;
}

// Prints the entries in ascending code order, as single mappings even where the source had ranges.
// 250 entries become blocks of 100, 100 and 50, each headed by its own count.
QByteArray bfCharBlocks(const CMapEntries& entries)
{
    // A CMap block holds at most 100 mappings.
    constexpr int kBlock = 100;
    QByteArray out;
    std::vector<std::pair<uint, QString>> list(entries.begin(), entries.end());
    for (size_t i = 0; i < list.size(); i += kBlock) {
        const size_t end = std::min(list.size(), i + kBlock);
        out += QByteArray::number(qulonglong(end - i)) + " beginbfchar\n";
        for (size_t j = i; j < end; ++j)
            out += '<' + hexUnits(QString(QChar(char16_t(list[j].first)))) + "> <" +
                   hexUnits(list[j].second) + ">\n";
        out += "endbfchar\n";
    }
    return out;
}

// A code point above U+FFFF becomes a surrogate pair, which hexUnits() then writes as two units.
QString textOf(char32_t uc)
{
    const char32_t ucs[1] = {uc};
    return QString::fromUcs4(ucs, 1);
}

// The CMap holds exactly what QPdfWriter was expected to write for this font, so its glyph
// numbers are the ones ToUnicodeRemap saw being drawn.
bool matches(const CMapEntries& entries, const FontGlyphNames& font)
{
    size_t named = 0;
    for (const auto& [code, text] : entries) {
        // Code 0 is the empty box, which has no place in qtNames: glyph 1 is at index 0. rewrite()
        // deals with it separately.
        if (code == 0)
            continue;
        const std::optional<char32_t> uc = singleCodePoint(text);
        if (code > font.qtNames.size() || !uc || *uc != font.qtNames[code - 1])
            return false;
        ++named;
    }
    // The loop only proves that the entries present are right. The count also catches missing
    // ones: if qtNames has three nonzero names and the CMap lists two of them, the font does not
    // match.
    return named ==
           size_t(std::count_if(font.qtNames.begin(), font.qtNames.end(), [](char32_t c) { return c != 0; }));
}

// Used only after matches() has tied the CMap's codes to this font's glyph numbers. Names are set
// per glyph, so two glyphs with the same old name can get different new ones.
bool renameByGlyph(CMapEntries& entries, const FontGlyphNames& font)
{
    bool changed = false;
    for (size_t i = 0; i < font.textNames.size(); ++i) {
        const char32_t uc = font.textNames[i];
        // A zero in textNames means there is no better name to give. A glyph that had no entry
        // gets one here, because operator[] creates it.
        if (uc != 0 && uc != font.qtNames[i]) {
            entries[uint(i + 1)] = textOf(uc);
            changed = true;
        }
    }
    return changed;
}

// The fallback when glyph numbers cannot be relied on: it looks only at the old text, so all
// entries with the same text change alike. Codes without an entry stay without one.
bool renameByValue(CMapEntries& entries, const QHash<char32_t, char32_t>& corrections)
{
    bool changed = false;
    for (auto& [code, text] : entries) {
        const std::optional<char32_t> uc = singleCodePoint(text);
        const auto fix = uc ? corrections.constFind(*uc) : corrections.constEnd();
        if (fix != corrections.constEnd()) {
            text = textOf(fix.value());
            changed = true;
        }
    }
    return changed;
}

// Positions refer to the tail before any change, so edits can be collected in any order and
// applied together later.
struct Edit
{
    qsizetype pos = 0;    // in the tail
    qsizetype length = 0; // bytes replaced
    QByteArray bytes;
};

// Said once per file when the tail is not of the shape QPdfWriter was known to write: the text
// layer then keeps Qt's own names (月 as the radical ⽉, 𠮟 and emoji lost), and a new Qt is the
// likely cause.
void warnUnexpected(const char* what)
{
    qWarning("PdfToUnicodePatch: %s in the PDF written by Qt %s; the text layer keeps Qt's own names", what,
             qVersion());
}

// What is known of one font's CMap after trying to rewrite it.
struct CMapOutcome
{
    bool understood = true;                  // false: not of the shape QPdfWriter writes
    // Points into the `fonts` of the GlyphNameFixes passed in, which must therefore outlive it;
    // apply() compares these addresses.
    const FontGlyphNames* byGlyph = nullptr; // the font it was matched with, glyph by glyph
};

std::optional<QByteArray> rewrite(const QByteArray& cmap, const QByteArray& baseFont,
                                  const GlyphNameFixes& fixes, CMapOutcome& outcome);

// The stream object `<< /Length n >> stream ... endstream` that holds object `number`'s CMap,
// written before `before` in the tail.
std::optional<Edit> cmapEdit(const QByteArray& tail, int number, qsizetype before, const QByteArray& baseFont,
                             const GlyphNameFixes& fixes, CMapOutcome& outcome)
{
    // Stays false through the early returns below, so that apply() warns about a stream that could
    // not be located.
    outcome.understood = false;
    const QByteArray header = QByteArray::number(number) + " 0 obj\n";
    // The header of object 12, "12 0 obj", also occurs inside "112 0 obj". A hit counts only at
    // the start of a line or of the tail; otherwise the search goes on backwards.
    qsizetype objStart = tail.lastIndexOf(header, before);
    while (objStart > 0 && tail[objStart - 1] != '\n')
        objStart = tail.lastIndexOf(header, objStart - 1);
    if (objStart < 0)
        return std::nullopt;
    const qsizetype dictStart = objStart + header.size();
    static const QByteArray lengthKey = "<< /Length ";
    if (!tail.sliced(dictStart).startsWith(lengthKey))
        return std::nullopt;
    const qsizetype dictEnd = tail.indexOf(" >>\nstream\n", dictStart);
    if (dictEnd < 0)
        return std::nullopt;
    bool ok = false;
    // Everything between the key and " >>" must be one number. A further key such as /Filter makes
    // the conversion fail, so a compressed stream is left alone.
    const qsizetype length =
        tail.sliced(dictStart + lengthKey.size(), dictEnd - dictStart - lengthKey.size()).toLongLong(&ok);
    const qsizetype dataStart = dictEnd + qsizetype(sizeof(" >>\nstream\n") - 1);
    // The stated length must end exactly at "\nendstream"; otherwise the slice would not be the
    // whole CMap.
    if (!ok || length < 0 || dataStart + length > tail.size() ||
        !tail.sliced(dataStart + length).startsWith("\nendstream"))
        return std::nullopt;

    outcome.understood = true;
    const std::optional<QByteArray> cmap = rewrite(tail.sliced(dataStart, length), baseFont, fixes, outcome);
    // Nothing to replace: either the CMap was not understood or no name changed, and `outcome`
    // tells which.
    if (!cmap)
        return std::nullopt;
    const QByteArray replacement = lengthKey + QByteArray::number(cmap->size()) + " >>\nstream\n" + *cmap;
    // The edit runs from the dictionary to the last data byte, so /Length and the data change
    // together. The "n 0 obj" line before it and "\nendstream" after it stay.
    return Edit{dictStart, dataStart + length - dictStart, replacement};
}

// The /BaseFont of the font dictionary that holds position `ref`.
QByteArray baseFontBefore(const QByteArray& tail, qsizetype ref)
{
    static const QByteArray key = "/BaseFont /";
    const qsizetype at = tail.lastIndexOf(key, ref);
    // The key must come after the last object header before `ref`; otherwise it belongs to an
    // earlier object. The empty result then matches no named font, and the CMap is corrected by
    // value.
    if (at < 0 || at < tail.lastIndexOf(" obj\n", ref))
        return {};
    qsizetype end = at + key.size();
    while (end < tail.size() && !QByteArrayView(" \n\r/<>[]()").contains(tail[end]))
        ++end;
    return tail.sliced(at + key.size(), end - at - key.size());
}

// The cross-reference table after the last edit: offsets past an edit move by its growth.
bool shiftXref(QByteArray& tail, qint64 tailOffset, const std::vector<Edit>& edits, qsizetype xrefPos)
{
    // Takes an offset in the old file and compares it with old edit positions. If an edit grows
    // from 300 to 340 bytes, later objects move by 40, while the edited object keeps its offset
    // because its header lies before the edit.
    auto shifted = [&](qint64 offset) {
        qint64 moved = offset;
        for (const Edit& e : edits) {
            if (offset > tailOffset + e.pos)
                moved += e.bytes.size() - e.length;
        }
        return moved;
    };

    qsizetype pos = xrefPos + 5; // past "xref\n"
    const qsizetype headEnd = tail.indexOf('\n', pos);
    if (headEnd < 0)
        return false;
    const QList<QByteArray> head = tail.sliced(pos, headEnd - pos).trimmed().split(' ');
    bool okFirst = false;
    bool okCount = false;
    const int count = head.size() == 2 ? head[1].toInt(&okCount) : 0;
    // Only a table whose first section starts at object 0 is accepted, with a heading such as "0
    // 25".
    if (head.size() != 2 || head[0].toInt(&okFirst) != 0 || !okFirst || !okCount)
        return false;
    pos = headEnd + 1;
    constexpr int kEntry = 20; // "nnnnnnnnnn ggggg n \n"
    if (pos + qsizetype(count) * kEntry > tail.size())
        return false;
    for (int i = 0; i < count; ++i, pos += kEntry) {
        // Byte 17 of an entry is its type, after ten digits, a blank, five digits and a blank.
        // Free entries hold no file offset and are skipped.
        if (tail[pos + 17] != 'n')
            continue;
        bool ok = false;
        const qint64 offset = tail.sliced(pos, 10).toLongLong(&ok);
        if (!ok)
            return false;
        // Ten digits replace ten digits, so the table keeps its size and `pos` stays right for the
        // next entry.
        tail.replace(pos, 10, QByteArray::number(shifted(offset)).rightJustified(10, '0'));
    }

    static const QByteArray startKey = "startxref\n";
    const qsizetype start = tail.indexOf(startKey, pos);
    if (start < 0)
        return false;
    const qsizetype numStart = start + startKey.size();
    qsizetype numEnd = numStart;
    while (numEnd < tail.size() && tail[numEnd] >= '0' && tail[numEnd] <= '9')
        ++numEnd;
    bool ok = false;
    const qint64 startxref = tail.sliced(numStart, numEnd - numStart).toLongLong(&ok);
    if (!ok)
        return false;
    // This number may change its width, which is harmless to the table because it comes after all
    // the entries.
    tail.replace(numStart, numEnd - numStart, QByteArray::number(shifted(startxref)));
    return true;
}

// Tells apply() which fonts deserve a warning when their CMap was not matched glyph by glyph.
bool needsFix(const FontGlyphNames& font)
{
    if (font.notdefDrawn)
        return true;
    for (size_t i = 0; i < font.textNames.size() && i < font.qtNames.size(); ++i) {
        if (font.textNames[i] != 0 && font.textNames[i] != font.qtNames[i])
            return true;
    }
    return false;
}

std::optional<QByteArray> rewrite(const QByteArray& cmap, const QByteArray& baseFont,
                                  const GlyphNameFixes& fixes, CMapOutcome& outcome)
{
    static const QByteArray codespaceEnd = "endcodespacerange\n";
    const qsizetype bodyStart = cmap.indexOf(codespaceEnd);
    const qsizetype bodyEnd = cmap.indexOf("endcmap");
    // Set again here because cmapEdit() has just made it true; it becomes true once the whole body
    // has been read.
    outcome.understood = false;
    if (bodyStart < 0 || bodyEnd < bodyStart)
        return std::nullopt;

    CMapEntries entries;
    Tokenizer tok(QByteArrayView(cmap).sliced(bodyStart + codespaceEnd.size(),
                                              bodyEnd - bodyStart - codespaceEnd.size()));
    for (Token t = tok.next(); t.kind != Token::End; t = tok.next()) {
        // Skips whatever is not a block start, including the counts before "beginbfchar"; the
        // readers rely on the end words instead.
        if (t.kind != Token::Word)
            continue;
        if (t.text == "beginbfchar" && !readBfChars(tok, entries))
            return std::nullopt;
        if (t.text == "beginbfrange" && !readBfRanges(tok, entries))
            return std::nullopt;
    }
    outcome.understood = true;

    const FontGlyphNames* named = nullptr;
    for (const FontGlyphNames& f : fixes.fonts) {
        // The name alone sets `named`, which is enough to know that the empty box was drawn.
        // Renaming by glyph also needs matches(), and a later font of the same name that passes
        // replaces an earlier one.
        if (f.postscriptName == baseFont) {
            named = &f;
            if (matches(entries, f))
                outcome.byGlyph = &f;
        }
    }
    bool changed = outcome.byGlyph ? renameByGlyph(entries, *outcome.byGlyph)
                                   : renameByValue(entries, fixes.corrections);
    // The empty box stands for a character that cannot be shown: U+FFFD says so to every reader.
    static const QString replacement(QChar::ReplacementCharacter);
    // Any other change brings this one along. operator[] adds code 0 if the CMap lacked it, so the
    // test must come after `changed` to leave an unchanged map alone.
    if ((changed || (named && named->notdefDrawn)) && entries[0] != replacement) {
        entries[0] = replacement;
        changed = true;
    }
    if (!changed)
        return std::nullopt;
    // The text up to the code space range and from "endcmap" on is kept byte for byte; the blocks
    // between are printed anew.
    return cmap.first(bodyStart + codespaceEnd.size()) + bfCharBlocks(entries) + cmap.sliced(bodyEnd);
}

} // namespace

// Drops the outcome, so a caller cannot tell a CMap that was not understood from one that needed
// no change.
std::optional<QByteArray> rewriteCMap(const QByteArray& cmap, const QByteArray& baseFont,
                                      const GlyphNameFixes& fixes)
{
    CMapOutcome outcome;
    return rewrite(cmap, baseFont, fixes, outcome);
}

std::optional<QByteArray> apply(const QByteArray& tail, qint64 tailOffset, const GlyphNameFixes& fixes)
{
    if (fixes.isEmpty())
        return std::nullopt;
    // The +1 steps over the newline to the 'x', and turns a failed search (-1) into 0, which the
    // next test catches.
    const qsizetype xrefPos = tail.lastIndexOf("\nxref\n") + 1;
    if (xrefPos <= 0) {
        warnUnexpected("no cross-reference table after the fonts");
        return std::nullopt;
    }

    std::vector<Edit> edits;
    std::vector<const FontGlyphNames*> matched;
    bool unexpected = false;
    static const QByteArray key = "/ToUnicode ";
    for (qsizetype ref = tail.indexOf(key); ref >= 0 && ref < xrefPos; ref = tail.indexOf(key, ref + 1)) {
        const qsizetype numStart = ref + key.size();
        const qsizetype numEnd = tail.indexOf(' ', numStart);
        bool ok = false;
        // Reads the 12 of "/ToUnicode 12 0 R".
        const int number = numEnd > numStart ? tail.sliced(numStart, numEnd - numStart).toInt(&ok) : 0;
        if (!ok) {
            warnUnexpected("a /ToUnicode entry that is not an object reference");
            return std::nullopt;
        }
        CMapOutcome outcome;
        if (std::optional<Edit> edit = cmapEdit(tail, number, ref, baseFontBefore(tail, ref), fixes, outcome))
            edits.push_back(*edit);
        unexpected |= !outcome.understood;
        if (outcome.byGlyph)
            matched.push_back(outcome.byGlyph);
    }
    if (unexpected)
        warnUnexpected("a ToUnicode CMap stream of an unknown form");
    // A drawn font that needed new names but whose CMap was not the one expected: its glyphs
    // keep Qt's names, so 𠮟 or an emoji would be lost without a word.
    for (const FontGlyphNames& f : fixes.fonts) {
        // Compares addresses, not names, so a font counts as handled only if this very element was
        // matched.
        if (needsFix(f) && std::find(matched.begin(), matched.end(), &f) == matched.end()) {
            const QByteArray what = "no ToUnicode CMap as expected for the font " + f.postscriptName;
            warnUnexpected(what.constData());
        }
    }
    if (edits.empty())
        return std::nullopt;
    // References are met in the order of the font dictionaries, but the splice below needs the
    // order of the streams.
    std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.pos < b.pos; });

    QByteArray out;
    out.reserve(tail.size() + 4096);
    qsizetype from = 0;
    for (const Edit& e : edits) {
        // Two fonts sharing one CMap stream would give two edits at the same place; the whole
        // patch is then given up.
        if (e.pos < from) {
            warnUnexpected("overlapping objects");
            return std::nullopt;
        }
        out += QByteArrayView(tail).sliced(from, e.pos - from);
        out += e.bytes;
        from = e.pos + e.length;
    }
    out += QByteArrayView(tail).sliced(from);

    // The edited streams lie before the table, so it moves by the sum of their growth.
    qsizetype newXref = xrefPos;
    for (const Edit& e : edits)
        newXref += e.bytes.size() - e.length;
    // The offsets are changed in the copy, so a failure here still leaves the caller's tail whole.
    if (!shiftXref(out, tailOffset, edits, newXref)) {
        warnUnexpected("a cross-reference table of an unknown form");
        return std::nullopt;
    }
    return out;
}

} // namespace PdfToUnicodePatch
