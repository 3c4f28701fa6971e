#include "pdf/pdfkitview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPaintEvent>
#include <QPainter>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QScreen>
#include <QScrollBar>
#include <QScroller>
#include <QSignalBlocker>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// Drawn over the pages, so it must read on any page colour.
constexpr auto OverlayStyle = "QLabel { background: rgba(40, 40, 40, 190); color: white;"
                              " border-radius: 6px; padding: 3px 10px; }";

QLabel* overlayLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QString::fromLatin1(OverlayStyle));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
}

// Logical pixels per point, as Qt's own PDF view scales pages.
qreal pixelsPerPoint()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() / 72.0 : 96.0 / 72.0;
}

// A document this short is measured whole when it is shown, as cheaply as its pages in sight.
constexpr int MeasuredAtOnce = 32;
// How long one slice of measuring the pages out of sight may hold the main thread.
constexpr qint64 MeasuringSliceNs = 2'000'000;
// Drawn pages kept for scrolling back, as Qt's own PDF view keeps them.
constexpr qsizetype KeptPages = 20;

} // namespace

PDFKitView::PDFKitView(const QUrl& url, std::shared_ptr<QPdfDocument> document, const QString& note,
                       QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_url(url)
    , m_document(std::move(document))
    , m_pixelsPerPoint(pixelsPerPoint())
{
    // Small enough that the window fits a laptop's screen, or one at twice the scale.
    setMinimumSize(320, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
    QScroller::grabGesture(this);

    m_navigator = new QPdfPageNavigator(this);
    connect(m_navigator, &QPdfPageNavigator::currentPageChanged, this, [this](int page) {
        if (!m_followingViewport)
            verticalScrollBar()->setValue(pageGeometry(page).top());
    });
    m_renderer = new QPdfPageRenderer(this);
    m_renderer->setRenderMode(QPdfPageRenderer::RenderMode::MultiThreaded);
    m_renderer->setDocument(m_document.get());
    connect(m_renderer, &QPdfPageRenderer::pageRendered, this,
            [this](int page, QSize size, const QImage& image) { pageRendered(page, size, image); });
    m_measuring.setInterval(0);
    connect(&m_measuring, &QTimer::timeout, this, &PDFKitView::measureSlice);

    const int count = pageCount();
    m_pointSizes.assign(size_t(count), QSizeF());
    m_measured.assign(size_t(count), false);
    for (int page = 0; page < std::min(count, MeasuredAtOnce); ++page)
        measure(page);
    m_zoomMode = ZoomMode::FitToWidth;

    m_note = overlayLabel(viewport());
    m_note->setText(m_document ? QString() : note);
    m_note->setVisible(!m_document);
    m_indicator = overlayLabel(viewport());

    m_zoomIn = addViewAction(u"拡大"_s, {QKeySequence(QKeySequence::ZoomIn), QKeySequence(u"Ctrl+="_s)},
                             &PDFKitView::zoomIn);
    m_zoomOut = addViewAction(u"縮小"_s, {QKeySequence(QKeySequence::ZoomOut)}, &PDFKitView::zoomOut);
    m_actualSize = addViewAction(u"実際のサイズ"_s, {QKeySequence(u"Ctrl+0"_s)}, &PDFKitView::showActualSize);
    m_fitWidth = addViewAction(u"幅に合わせる"_s, {}, &PDFKitView::fitWidth);
    m_fitPage = addViewAction(u"ページに合わせる"_s, {}, &PDFKitView::fitPage);
    m_first = addViewAction(u"最初のページ"_s, {QKeySequence(Qt::Key_Home)}, &PDFKitView::firstPage);
    m_previous = addViewAction(u"前のページ"_s, {QKeySequence(Qt::Key_PageUp)}, &PDFKitView::previousPage);
    m_next = addViewAction(u"次のページ"_s, {QKeySequence(Qt::Key_PageDown)}, &PDFKitView::nextPage);
    m_last = addViewAction(u"最後のページ"_s, {QKeySequence(Qt::Key_End)}, &PDFKitView::lastPage);
    m_fitWidth->setCheckable(true);
    m_fitPage->setCheckable(true);

    connect(m_navigator, &QPdfPageNavigator::currentPageChanged, this, &PDFKitView::updateIndicator);
    connect(this, &PDFKitView::zoomModeChanged, this, &PDFKitView::updateIndicator);
    relayout(false);
    updateIndicator();
}

PDFKitView::~PDFKitView()
{
    // The renderer's thread may be drawing a page right now: detaching waits for it, so the
    // document (which this view may be the last to hold) is never freed under its feet.
    m_renderer->setDocument(nullptr);
    // Qt 6.4's page renderer frees its thread only when it goes back to rendering on this one.
    m_renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
}

bool PDFKitView::measure(int page)
{
    if (m_measured[size_t(page)])
        return false;
    m_measured[size_t(page)] = true;
    ++m_measuredCount;
    const QSizeF size = m_document->pagePointSize(page);
    // A page the engine cannot measure keeps the size of the page before it.
    if (size.isEmpty() || size == m_pointSizes[size_t(page)])
        return false;
    // The pages after it that are not measured yet are most likely of its size too.
    for (size_t p = size_t(page); p < m_pointSizes.size() && (p == size_t(page) || !m_measured[p]); ++p)
        m_pointSizes[p] = size;
    return true;
}

void PDFKitView::measureSlice()
{
    QElapsedTimer slice;
    slice.start();
    const int count = pageCount();
    bool changed = false;
    while (m_nextToMeasure < count && slice.nsecsElapsed() < MeasuringSliceNs)
        changed |= measure(m_nextToMeasure++);
    if (m_nextToMeasure >= count)
        m_measuring.stop();
    if (changed)
        relayout(true);
}

QSize PDFKitView::pixelSize(int page) const
{
    const QSizeF points = m_pointSizes[size_t(page)];
    const QSize actual = (points * m_pixelsPerPoint).toSize();
    switch (m_zoomMode) {
    case ZoomMode::Custom:
        return (points * m_pixelsPerPoint * m_zoomFactor).toSize();
    case ZoomMode::FitToWidth:
        if (actual.width() <= 0)
            return actual;
        return actual * (qreal(viewport()->width() - m_margins.left() - m_margins.right()) / actual.width());
    case ZoomMode::FitInView:
        return actual.scaled(viewport()->size() - QSize(m_margins.left() + m_margins.right(), m_spacing),
                             Qt::KeepAspectRatio);
    }
    return actual;
}

QRect PDFKitView::pageGeometry(int page) const
{
    return page >= 0 && size_t(page) < m_layout.size() ? m_layout[size_t(page)] : QRect();
}

void PDFKitView::relayout(bool keepPlace)
{
    // The page at the top of the view, and how far into it the view begins.
    int anchor = -1;
    int into = 0;
    if (keepPlace) {
        const QList<int> inView = pagesInView();
        if (!inView.isEmpty()) {
            anchor = inView.first();
            into = m_viewport.top() - m_layout[size_t(anchor)].top();
        }
    }
    const int count = pageCount();
    m_layout.resize(size_t(count));
    int widest = 0;
    for (int page = 0; page < count; ++page) {
        m_layout[size_t(page)] = QRect(QPoint(), pixelSize(page));
        widest = std::max(widest, m_layout[size_t(page)].width());
    }
    const int totalWidth = widest + m_margins.left() + m_margins.right();
    int y = m_margins.top();
    for (QRect& page : m_layout) {
        // Centred across the view when the pages are narrower than it.
        page.moveTopLeft(QPoint((std::max(totalWidth, viewport()->width()) - page.width()) / 2, y));
        y += page.height() + m_spacing;
    }
    m_documentSize = count > 0 ? QSize(totalWidth, y + m_margins.bottom()) : QSize();
    updateScrollBars();
    if (anchor >= 0)
        verticalScrollBar()->setValue(m_layout[size_t(anchor)].top() + into);
    followViewport();
    viewport()->update();
}

void PDFKitView::updateScrollBars()
{
    const QSize room = viewport()->size();
    horizontalScrollBar()->setRange(0, m_documentSize.width() - room.width());
    horizontalScrollBar()->setPageStep(room.width());
    verticalScrollBar()->setRange(0, m_documentSize.height() - room.height());
    verticalScrollBar()->setPageStep(room.height());
}

QList<int> PDFKitView::pagesInView() const
{
    QList<int> pages;
    auto page = std::lower_bound(m_layout.begin(), m_layout.end(), m_viewport.top(),
                                 [](const QRect& r, int top) { return r.bottom() < top; });
    for (; page != m_layout.end() && page->top() <= m_viewport.bottom(); ++page)
        if (page->intersects(m_viewport))
            pages << int(page - m_layout.begin());
    return pages;
}

void PDFKitView::followViewport()
{
    m_viewport =
        QRect(QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value()), viewport()->size());
    if (m_layout.empty())
        return;
    bool changed = false;
    for (int page : pagesInView())
        changed |= measure(page);
    if (changed)
        return relayout(true); // which follows the viewport again, with these pages measured

    // The current page is the one that crosses a line 40 % down the view (in a gap between two
    // pages, the one above it), as in Qt's own PDF view.
    const int line = m_viewport.top() + int(m_viewport.height() * 0.4);
    auto below = std::upper_bound(m_layout.begin(), m_layout.end(), line,
                                  [](int y, const QRect& r) { return y < r.top(); });
    const int current = below == m_layout.begin() ? 0 : int(below - m_layout.begin()) - 1;
    if (current != m_navigator->currentPage()) {
        m_followingViewport = true; // the view is there already: the navigator only follows
        m_navigator->jump(current, {}, m_zoomFactor);
        m_followingViewport = false;
    }
}

void PDFKitView::scrollContentsBy(int dx, int dy)
{
    QAbstractScrollArea::scrollContentsBy(dx, dy);
    followViewport();
}

void PDFKitView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    painter.fillRect(event->rect(), palette().brush(QPalette::Dark));
    painter.translate(-m_viewport.topLeft());
    const qreal ratio = devicePixelRatioF();
    bool waiting = false;
    for (int page : pagesInView()) {
        const QRect place = m_layout[size_t(page)];
        painter.fillRect(place, Qt::white);
        const QSize wanted = place.size() * ratio;
        const auto drawn = m_rendered.constFind(page);
        if (drawn != m_rendered.cend() && drawn->size() == wanted) {
            painter.drawImage(place, *drawn);
            m_renderedOrder.removeOne(page);
            m_renderedOrder.append(page);
        } else if (m_unrenderable.value(page) != wanted) { // a page the engine cannot draw stays white
            waiting = true;
            if (m_requested.value(page) != wanted) {
                m_requested.insert(page, wanted);
                m_renderer->requestPage(page, wanted);
            }
        }
    }
    // The pages out of sight are measured once those in sight are drawn.
    if (!waiting && m_nextToMeasure < pageCount() && !m_measuring.isActive())
        m_measuring.start();
}

void PDFKitView::pageRendered(int page, QSize size, const QImage& image)
{
    const auto asked = m_requested.constFind(page);
    if (asked != m_requested.cend() && *asked == size)
        m_requested.erase(asked);
    // A page asked for at an earlier size (before a zoom or a resize) is asked for again.
    if (size != pageGeometry(page).size() * devicePixelRatioF())
        return;
    if (image.isNull()) {
        m_unrenderable.insert(page, size);
    } else {
        m_rendered.insert(page, image);
        m_renderedOrder.removeOne(page);
        m_renderedOrder.append(page);
        while (m_renderedOrder.size() > KeptPages)
            m_rendered.remove(m_renderedOrder.takeFirst());
    }
    viewport()->update();
}

QAction* PDFKitView::addViewAction(const QString& label, const QList<QKeySequence>& keys,
                                   void (PDFKitView::*slot)())
{
    auto* action = new QAction(label, this);
    action->setShortcuts(keys);
    // Keys work anywhere in the window: its only other control is the open button.
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, slot);
    addAction(action);
    return action;
}

QString PDFKitView::note() const
{
    return m_note->text();
}

int PDFKitView::pageCount() const
{
    return m_document ? m_document->pageCount() : 0;
}

int PDFKitView::currentPage() const
{
    const int count = pageCount();
    return count > 0 ? std::clamp(pageNavigator()->currentPage(), 0, count - 1) : 0;
}

QString PDFKitView::pageIndicator() const
{
    const int count = pageCount();
    return count > 0 ? u"%1 / %2"_s.arg(currentPage() + 1).arg(count) : QString();
}

qreal PDFKitView::effectiveZoom() const
{
    if (pageCount() == 0 || zoomMode() == ZoomMode::Custom)
        return zoomFactor();
    const QSizeF page = m_document->pagePointSize(currentPage()) * pixelsPerPoint();
    if (page.isEmpty())
        return zoomFactor();
    const QMargins margins = documentMargins();
    const qreal byWidth = (viewport()->width() - margins.left() - margins.right()) / page.width();
    if (zoomMode() == ZoomMode::FitToWidth)
        return byWidth;
    return std::min(byWidth, (viewport()->height() - pageSpacing()) / page.height());
}

void PDFKitView::zoomIn()
{
    setCustomZoom(effectiveZoom() * ZoomStep);
}

void PDFKitView::zoomOut()
{
    setCustomZoom(effectiveZoom() / ZoomStep);
}

void PDFKitView::showActualSize()
{
    setCustomZoom(1.0);
}

void PDFKitView::setZoomMode(ZoomMode mode)
{
    if (mode == m_zoomMode)
        return;
    m_zoomMode = mode;
    relayout(false);
    Q_EMIT zoomModeChanged(mode);
}

void PDFKitView::setCustomZoom(qreal factor)
{
    keepingCentre([this, factor] {
        setZoomMode(ZoomMode::Custom);
        const qreal zoom = std::clamp(factor, MinZoom, MaxZoom);
        if (zoom != m_zoomFactor) {
            m_zoomFactor = zoom;
            relayout(false);
        }
    });
}

void PDFKitView::fitWidth()
{
    keepingCentre([this] { setZoomMode(ZoomMode::FitToWidth); });
}

void PDFKitView::fitPage()
{
    const int page = currentPage();
    setZoomMode(ZoomMode::FitInView);
    goToPage(page); // the whole of the page in view, from its top
}

// Zooming rescales the whole document: keep the spot in the middle of the view where it was.
void PDFKitView::keepingCentre(const std::function<void()>& change)
{
    QScrollBar* bars[] = {horizontalScrollBar(), verticalScrollBar()};
    qreal anchors[2];
    for (int i = 0; i < 2; ++i) {
        const qreal extent = bars[i]->maximum() + bars[i]->pageStep();
        anchors[i] = extent > 0 ? (bars[i]->value() + bars[i]->pageStep() / 2.0) / extent : 0.5;
    }
    const int top = bars[1]->value();
    change();
    for (int i = 0; i < 2; ++i) {
        const qreal extent = bars[i]->maximum() + bars[i]->pageStep();
        bars[i]->setValue(qRound(anchors[i] * extent - bars[i]->pageStep() / 2.0));
    }
    // The view works out its current page only when it scrolls: at an unchanged position (the
    // document's top, say) a step there and back makes the page indicator follow the new zoom.
    if (bars[1]->value() == top && top < bars[1]->maximum()) {
        bars[1]->setValue(top + 1);
        bars[1]->setValue(top);
    }
}

void PDFKitView::goToPage(int page)
{
    const int count = pageCount();
    if (count == 0)
        return;
    page = std::clamp(page, 0, count - 1);
    QPdfPageNavigator* navigator = pageNavigator();
    // The view scrolls only when the navigator's page changes; a silent step elsewhere first makes
    // "this page" scroll back to the page's top as well.
    {
        const QSignalBlocker silent(navigator);
        navigator->jump(page > 0 ? page - 1 : page + 1, {}, 0);
    }
    navigator->jump(page, {}, 0);
    updateIndicator();
}

QMenu* PDFKitView::createContextMenu(QWidget* parent)
{
    updateIndicator();
    auto* menu = new QMenu(parent);
    menu->addActions({m_zoomIn, m_zoomOut, m_actualSize});
    menu->addSeparator();
    menu->addActions({m_fitWidth, m_fitPage});
    menu->addSeparator();
    menu->addActions({m_first, m_previous, m_next, m_last});
    return menu;
}

void PDFKitView::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void PDFKitView::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    relayout(false);
    placeOverlays();
}

void PDFKitView::updateIndicator()
{
    const int count = pageCount();
    const int page = currentPage();
    m_indicator->setText(pageIndicator());
    m_indicator->setVisible(count > 0);
    for (QAction* a : {m_zoomIn, m_zoomOut, m_actualSize, m_fitWidth, m_fitPage})
        a->setEnabled(count > 0);
    // First and last stay on: they also bring a partly scrolled page back to its top.
    m_first->setEnabled(count > 0);
    m_previous->setEnabled(count > 0 && page > 0);
    m_next->setEnabled(page + 1 < count);
    m_last->setEnabled(count > 0);
    m_fitWidth->setChecked(zoomMode() == ZoomMode::FitToWidth);
    m_fitPage->setChecked(zoomMode() == ZoomMode::FitInView);
    placeOverlays();
}

void PDFKitView::placeOverlays()
{
    const QRect area = viewport()->rect();
    for (QLabel* label : {m_note, m_indicator}) {
        label->setMaximumWidth(area.width() - 16);
        label->adjustSize();
    }
    m_note->move(area.center() - m_note->rect().center());
    m_indicator->move(area.center().x() - m_indicator->width() / 2,
                      area.bottom() - m_indicator->height() - 10);
}
