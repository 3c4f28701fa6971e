#include "pdf/pdfkitview.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfPageRenderer>
#include <QScreen>
#include <QScrollBar>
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

// Logical pixels per point, as QPdfView itself scales pages.
qreal pixelsPerPoint()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInch() / 72.0 : 96.0 / 72.0;
}

} // namespace

PDFKitView::PDFKitView(const QUrl& url, std::shared_ptr<QPdfDocument> document, const QString& note,
                       QWidget* parent)
    : QPdfView(parent)
    , m_url(url)
    , m_document(std::move(document))
{
    setPageMode(PageMode::MultiPage);
    setZoomMode(ZoomMode::FitToWidth);
    // Small enough that the window fits a laptop's screen, or one at twice the scale.
    setMinimumSize(320, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setDocument(m_document.get());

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

    connect(pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &PDFKitView::updateIndicator);
    connect(this, &QPdfView::zoomModeChanged, this, &PDFKitView::updateIndicator);
    updateIndicator();
}

PDFKitView::~PDFKitView()
{
    // The renderer's thread may be drawing a page right now: detaching waits for it, so the
    // document (which this view may be the last to hold) is never freed under its feet.
    setDocument(nullptr);
    // Qt 6.4's page renderer frees its thread only when it goes back to rendering on this one.
    for (QPdfPageRenderer* renderer : findChildren<QPdfPageRenderer*>())
        renderer->setRenderMode(QPdfPageRenderer::RenderMode::SingleThreaded);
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

void PDFKitView::setCustomZoom(qreal factor)
{
    keepingCentre([this, factor] {
        setZoomMode(ZoomMode::Custom);
        setZoomFactor(std::clamp(factor, MinZoom, MaxZoom));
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
    QPdfView::resizeEvent(event);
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
