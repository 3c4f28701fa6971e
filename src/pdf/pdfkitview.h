#pragma once

#include <QPdfView>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QLabel;
class QMenu;
class QPdfDocument;

// The viewer of the PDF window: Qt's PDF view showing one document, pages scrolled continuously
// and fitted to the view's width. A viewer keeps the document it was made with; the window makes
// a new viewer for each newly chosen file.
// Reading features sit in the right-click menu and on the keyboard: zoom in and out (Ctrl++,
// Ctrl+-), actual size (Ctrl+0), fit width, fit page, and first, previous, next and last page
// (Home, Page Up, Page Down, End). A small indicator shows the current page over the total.
class PDFKitView : public QPdfView
{
    Q_OBJECT

public:
    // Shows `document`, or nothing when it is null; `note` then says why, in one line.
    PDFKitView(const QUrl& url, std::shared_ptr<QPdfDocument> document, const QString& note,
               QWidget* parent = nullptr);
    ~PDFKitView() override;

    QUrl url() const { return m_url; }
    // The line shown in place of a document; empty while a document is shown.
    QString note() const;
    // "3 / 120"; empty without a document.
    QString pageIndicator() const;
    int currentPage() const;
    int pageCount() const;
    // The zoom the pages are drawn at now (1 is actual size), whatever the zoom mode.
    qreal effectiveZoom() const;

    // The right-click menu, with the actions enabled as they apply now; the caller owns it.
    QMenu* createContextMenu(QWidget* parent = nullptr);

    void zoomIn();
    void zoomOut();
    void showActualSize();
    void fitWidth();
    void fitPage();
    void goToPage(int page);
    void firstPage() { goToPage(0); }
    void previousPage() { goToPage(currentPage() - 1); }
    void nextPage() { goToPage(currentPage() + 1); }
    void lastPage() { goToPage(pageCount() - 1); }

    static constexpr qreal ZoomStep = 1.25;
    static constexpr qreal MinZoom = 0.1;
    static constexpr qreal MaxZoom = 8.0;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QAction* addViewAction(const QString& label, const QList<QKeySequence>& keys, void (PDFKitView::*slot)());
    void setCustomZoom(qreal factor);
    void keepingCentre(const std::function<void()>& change);
    void updateIndicator();
    void placeOverlays();

    QUrl m_url;
    std::shared_ptr<QPdfDocument> m_document;
    QLabel* m_note = nullptr;
    QLabel* m_indicator = nullptr;
    QAction* m_zoomIn = nullptr;
    QAction* m_zoomOut = nullptr;
    QAction* m_actualSize = nullptr;
    QAction* m_fitWidth = nullptr;
    QAction* m_fitPage = nullptr;
    QAction* m_first = nullptr;
    QAction* m_previous = nullptr;
    QAction* m_next = nullptr;
    QAction* m_last = nullptr;
};
