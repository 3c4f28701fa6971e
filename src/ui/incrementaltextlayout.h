#pragma once

#include <QPlainTextDocumentLayout>

class QTextBlock;

// The plain-text layout of a bound editor, made for very long texts.
//
// Qt's own layout keeps the width of the widest paragraph; whenever that paragraph gets narrower
// (a typed line wraps, or a line break splits it) it measures every paragraph of the document
// again. In a 10 MB log that is 200,000 paragraphs, 15-25 ms, inside a keystroke. While lines
// wrap at the editor's width the widest paragraph is of no use (nothing scrolls sideways), so this
// layout lays out the paragraphs that an edit touched itself and leaves the rest to Qt, which
// then has no reason to measure the document again. Without wrapping Qt does everything.
class IncrementalTextLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    explicit IncrementalTextLayout(QTextDocument* document);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    // The width that lines of `block` were given when Qt last laid it out at the current width,
    // or 0 when it has no lines or the text does not wrap.
    qreal wrapWidth(const QTextBlock& block) const;
    // Lays out one paragraph the way Qt does, without touching the widest-paragraph record.
    // Returns true when the document's line count changed.
    bool layOut(const QTextBlock& block, qreal lineWidth);
    // Each returns false when it leaves the change to Qt. `first` and `last` are the paragraphs
    // that the change touched.
    bool editOneParagraph(const QTextBlock& block);
    bool editParagraphs(int from, int charsRemoved, int charsAdded, const QTextBlock& first,
                        const QTextBlock& last);

    int m_blockCount;
};
