#pragma once

#include <QAbstractScrollArea>
#include <QHash>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QPdfDocument;
class QPdfPageNavigator;
class QPdfPageRenderer;

// The viewer of the PDF window: the pages of one document scrolled continuously and fitted to the
// view's width, drawn on a renderer thread. A viewer keeps the document it was made with; the
// window makes a new viewer for each newly chosen file.
// Reading features sit in the right-click menu and on the keyboard: zoom in and out (Ctrl++,
// Ctrl+-), actual size (Ctrl+0), fit width, fit page, and first, previous, next and last page
// (Home, Page Up, Page Down, End). A small indicator shows the current page over the total.
//
// The pages are laid out here rather than by Qt's QPdfView, which measures every page of the
// document before it draws one: in Qt 6.4 the first size asked of each page also runs the PDF
// engine's availability check of that page, about 25 µs a page, so a 1,000-page report waited
// 25 ms on the main thread for pages nobody sees yet. This view measures the pages in sight and
// gives each page not yet measured the size of the page before it; once the pages in sight are
// drawn, the rest are measured in short slices between events, and the layout moves only if one
// of them differs (the page in sight stays where it is).
class PDFKitView : public QAbstractScrollArea
{
    Q_OBJECT

public:
    enum class ZoomMode {
        Custom,     // zoomFactor() only
        FitToWidth, // the page as wide as the view
        FitInView,  // the whole page in the view
    };
    Q_ENUM(ZoomMode)

    // Shows `document`, or nothing when it is null; `note` then says why, in one line.
    PDFKitView(const QUrl& url, std::shared_ptr<QPdfDocument> document, const QString& note,
               QWidget* parent = nullptr);
    ~PDFKitView() override;

    QUrl url() const { return m_url; }
    QPdfDocument* document() const { return m_document.get(); }
    // The line shown in place of a document; empty while a document is shown.
    QString note() const;
    // "3 / 120"; empty without a document.
    QString pageIndicator() const;
    int currentPage() const;
    int pageCount() const;
    // How many pages have been measured so far; all of them once the view has had idle time.
    int measuredPages() const { return m_measuredCount; }
    // The zoom the pages are drawn at now (1 is actual size), whatever the zoom mode.
    qreal effectiveZoom() const;
    ZoomMode zoomMode() const { return m_zoomMode; }
    // Logical pixels per point at Custom zoom.
    qreal zoomFactor() const { return m_zoomFactor; }
    QMargins documentMargins() const { return m_margins; }
    // The gap between two pages.
    int pageSpacing() const { return m_spacing; }
    // Where each page is laid out, in the document's coordinates (for the view's own tests).
    QRect pageGeometry(int page) const;
    QPdfPageNavigator* pageNavigator() const { return m_navigator; }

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

Q_SIGNALS:
    void zoomModeChanged(PDFKitView::ZoomMode mode);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Also told when only the viewport changes size (a scroll bar shown or hidden).
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    QAction* addViewAction(const QString& label, const QList<QKeySequence>& keys, void (PDFKitView::*slot)());
    void setZoomMode(ZoomMode mode);
    void setCustomZoom(qreal factor);
    void keepingCentre(const std::function<void()>& change);
    void updateIndicator();
    void placeOverlays();

    // Page sizes: `measure` asks the document for one page and tells whether its layout changed.
    bool measure(int page);
    void measureSlice();
    QSize pixelSize(int page) const;
    // Lays every page out again, keeping the page at the view's top where it was when `keepPlace`.
    void relayout(bool keepPlace);
    void updateScrollBars();
    // Follows the scroll bars: measures the pages that came into sight, finds the current page.
    void followViewport();
    QList<int> pagesInView() const;
    void pageRendered(int page, QSize size, const QImage& image);

    QUrl m_url;
    std::shared_ptr<QPdfDocument> m_document;
    QPdfPageNavigator* m_navigator = nullptr;
    QPdfPageRenderer* m_renderer = nullptr;

    ZoomMode m_zoomMode = ZoomMode::Custom;
    qreal m_zoomFactor = 1.0;
    const QMargins m_margins{6, 6, 6, 6};
    const int m_spacing = 3;
    const qreal m_pixelsPerPoint;

    std::vector<QSizeF> m_pointSizes; // measured, or the size of the page before
    std::vector<bool> m_measured;
    int m_measuredCount = 0;
    int m_nextToMeasure = 0;
    QTimer m_measuring;
    std::vector<QRect> m_layout; // in the document's coordinates
    QSize m_documentSize;
    QRect m_viewport; // the part of the document in sight
    bool m_followingViewport = false;

    QHash<int, QImage> m_rendered;
    QList<int> m_renderedOrder; // least recently drawn first
    QHash<int, QSize> m_requested;
    QHash<int, QSize> m_unrenderable; // the size at which the engine drew nothing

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
