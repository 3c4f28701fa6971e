#pragma once

#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

// The plain-text layout of a bound editor, made for very long texts.
//
// Qt's own layout keeps the width of the widest paragraph; whenever that paragraph gets narrower
// (a typed line wraps, or a line break splits it) it measures every paragraph of the document
// again. In a 10 MB log that is 200,000 paragraphs, 15-25 ms, inside a keystroke. While lines
// wrap at the editor's width the widest paragraph is of no use (nothing scrolls sideways), so this
// layout lays out the paragraphs that an edit touched itself and leaves the rest to Qt, which
// then has no reason to measure the document again. Without wrapping Qt does everything.
//
// A very long paragraph (a pasted file of one line) costs tens to hundreds of milliseconds to lay
// out, since Qt shapes a paragraph whole. An edit inside one is laid out when something first asks
// where its lines are (drawing, the cursor, the input method), or when the typing pauses, and only
// while `view` is shown: several edits between two frames cost one layout, and a text open in
// windows the user cannot see costs nothing until they are shown.
class IncrementalTextLayout : public QPlainTextDocumentLayout
{
    Q_OBJECT

public:
    explicit IncrementalTextLayout(QTextDocument* document, QWidget* view = nullptr);

    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // Paragraphs at least this long are laid out when they are next needed, not inside the edit.
    static constexpr int LazyParagraphLength = 2000;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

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

    // The width of the view's text area, which Qt wraps lines to; 0 without a view.
    int viewWidth() const;
    bool isDeferred(const QTextBlock& block) const;
    void defer(const QTextBlock& block, qreal lineWidth);
    // Lays out the waiting paragraph, if any.
    void layOutDeferred();
    void layOutDeferredIfShown();
    // Follows the waiting paragraph through an edit elsewhere in the document.
    void followDeferred(int from, int charsRemoved, int charsAdded);

    int m_blockCount;
    QPointer<QWidget> m_view;
    // The one paragraph that waits for its layout, by where it starts: a QTextBlock handle does
    // not survive its paragraph being merged away. -1: none.
    int m_deferredAt = -1;
    qreal m_deferredLineWidth = 0; // the line width it had
    int m_deferredViewWidth = 0;   // the view's width then: Qt lays out anew after a resize
    QTimer m_settle;
};
