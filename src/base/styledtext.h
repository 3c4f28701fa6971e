#pragma once

#include <QColor>
#include <QList>
#include <QString>

// Character formatting of one stretch of a StyledText.
struct StyleRun
{
    qsizetype start = 0;
    qsizetype length = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    QColor foreground;    // invalid: the viewer's default colour
    qreal pointSize = 12; // RTF's default size
    QString fontFamily;   // empty: the viewer's default font

    bool sameFormat(const StyleRun& other) const;
    friend bool operator==(const StyleRun& a, const StyleRun& b)
    {
        return a.start == b.start && a.length == b.length && a.sameFormat(b);
    }
};

// A text with character formatting, as read from an RTF document. Paragraphs end in "\n", a line
// break inside a paragraph is U+2028. The runs either are empty (plain text) or cover the text in
// order, without gaps, each differing in format from the one before.
struct StyledText
{
    QString text;
    QList<StyleRun> runs;

    static StyledText plain(const QString& text) { return StyledText{text, {}}; }
};
