/*
 * Replaces a QTextDocument's content with styled text, given as one string plus runs that each
 * hold a range and its format.
 */
#include "styledtext.h"

#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

// Leaves out start and length, so runs at different places can compare equal.
bool StyleRun::sameFormat(const StyleRun& other) const
{
    return bold == other.bold && italic == other.italic && underline == other.underline &&
           strikeOut == other.strikeOut && foreground == other.foreground && pointSize == other.pointSize &&
           fontFamily == other.fontFamily;
}

namespace {

QTextCharFormat charFormat(const StyleRun& run)
{
    QTextCharFormat f;
    f.setFontWeight(run.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(run.italic);
    f.setFontUnderline(run.underline);
    f.setFontStrikeOut(run.strikeOut);
    // Colour, size and family are set only when the run has them; otherwise the document's
    // defaults apply.
    if (run.foreground.isValid())
        f.setForeground(run.foreground);
    if (run.pointSize > 0)
        f.setFontPointSize(run.pointSize);
    if (!run.fontFamily.isEmpty())
        f.setFontFamilies({run.fontFamily});
    return f;
}

} // namespace

void fillTextDocument(QTextDocument& doc, const StyledText& styled)
{
    // Filling is not an edit the user could undo, and undo records would double the memory.
    const bool undo = doc.isUndoRedoEnabled();
    doc.setUndoRedoEnabled(false);
    doc.clear();
    QTextCursor cursor(&doc);
    cursor.beginEditBlock();
    if (styled.runs.isEmpty()) {
        cursor.insertText(styled.text);
    } else {
        // Text outside every run is not inserted, so the runs must cover the string in order
        // without overlap, each within its bounds as sliced() requires.
        for (const StyleRun& run : styled.runs)
            cursor.insertText(styled.text.sliced(run.start, run.length), charFormat(run));
    }
    cursor.endEditBlock();
    doc.setUndoRedoEnabled(undo);
}
