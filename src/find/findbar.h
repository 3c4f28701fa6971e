#pragma once

#include "find/backgroundfind.h"
#include "find/matchlist.h"

#include <QPointer>
#include <QWidget>

class FindTarget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimer;
class QToolButton;

// The find bar of one editor: a field, the count of matches ("3 / 17", "見つかりません"), the
// previous and next buttons, the width and kana switches and a close button. Every match is
// highlighted and the current one selected in the editor and scrolled into view.
//
// Only the matches in sight are highlighted (and again on every scroll): a highlight is an extra
// selection that the editor paints, and thousands of them would slow every repaint of a big log.
// Finding never changes the text: it selects and highlights only. The bar knows the text through
// its find target (ui/findtarget.h), which counts positions from the start of the whole text.
class FindBar : public QWidget
{
    Q_OBJECT

public:
    explicit FindBar(FindTarget& target, QWidget* parent = nullptr);

    // A bar for `editor`, put in the editor's window just below it (into the nearest vertical
    // layout that holds it) and hidden until opened; nothing when the editor is in no layout.
    static FindBar* attach(QPlainTextEdit& editor);
    static FindBar* attach(FindTarget& target);
    // The bar that the find commands of `window` act on: the one whose editor or bar has the
    // focus, else the one whose editor is shown (the current tab's); nothing if it has none.
    static FindBar* of(QWidget& window);

    // Shows the bar with the editor's selection as the term (when it lies within one line) and
    // the field focused, its text selected, and searches.
    void open();
    // The next or previous match, round the end; opens the bar when it has no term to find.
    void findNext();
    void findPrevious();
    // Hides the bar and the highlights, and gives the focus back to the editor.
    void dismiss();

    QPlainTextEdit* editor() const;
    QLineEdit* field() const { return m_field; }
    QLabel* countLabel() const { return m_count; }
    QToolButton* widthSwitch() const { return m_width; }
    QToolButton* kanaSwitch() const { return m_kana; }
    const MatchList& matches() const { return m_matches; }
    // True while a search runs or waits for the text to settle after an edit.
    bool isSearching() const;

Q_SIGNALS:
    // A search's matches are in, and the count and highlights show them.
    void searched();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether a search's result selects its current match (a new term) or leaves the editor's
    // cursor alone (a recount after the text changed under the user's hands).
    enum class Follow { SelectCurrent, KeepSelection };

    void search(Follow follow);
    void takeMatches();
    bool onCurrentMatch() const;
    void move(bool forward);
    void selectCurrent();
    void showCount();
    void highlight();
    // Highlights once control is back in the event loop: a document in the middle of an edit (an
    // undo step, a layout change) must not be asked for the places of its text.
    void highlightLater();
    void onTextEdited(qsizetype position, qsizetype removed, qsizetype added);
    QString term() const;
    FindOptions options() const;

    QPointer<FindTarget> m_target;
    QLineEdit* m_field;
    QLabel* m_count;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_width;
    QToolButton* m_kana;
    QToolButton* m_close;
    QTimer* m_recount;
    BackgroundFind m_search;
    MatchList m_matches;
    Follow m_follow = Follow::KeepSelection;
    qsizetype m_anchor = 0;
    int m_pendingMoves = 0;
    bool m_highlightPending = false;
    // Bumped by every change of the text; a search of an older text is not shown.
    quint64 m_textGeneration = 0;
    quint64 m_searchedGeneration = 0;
};
