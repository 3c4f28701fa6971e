#include "ui/dropshadow.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// How much of a blurred step of `length` pixels, starting `start` pixels into the picture, covers
// each of `count` pixels along one axis. A blurred rectangle is the product of its two axes' profiles.
std::vector<float> blurredProfile(int count, qreal start, qreal length, qreal deviation)
{
    std::vector<float> profile(size_t(qMax(count, 0)));
    const qreal scale = 1.0 / (deviation * std::sqrt(2.0));
    for (size_t i = 0; i < profile.size(); ++i) {
        const qreal centre = qreal(i) + 0.5 - start;
        profile[i] = float(0.5 * (std::erf(centre * scale) - std::erf((centre - length) * scale)));
    }
    return profile;
}

} // namespace

DropShadow::DropShadow(QWidget* target, const QColor& color, qreal blurRadius, QPoint offset)
    : QWidget(target->parentWidget())
    , m_target(target)
    , m_color(color)
    , m_blurRadius(blurRadius)
    , m_offset(offset)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    target->installEventFilter(this);
    connect(target, &QObject::destroyed, this, [this] {
        hide();
        deleteLater();
    });
    follow();
}

int DropShadow::reach() const
{
    // Three deviations hold all but a trace of the blur.
    return int(std::ceil(1.5 * m_blurRadius));
}

bool DropShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_target.data()) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DropShadow::follow()
{
    if (!m_target)
        return;
    if (parentWidget() != m_target->parentWidget())
        setParent(m_target->parentWidget());
    if (!parentWidget()) { // a shadow never stands alone as a window
        hide();
        return;
    }
    const int r = reach();
    setGeometry(m_target->geometry().translated(m_offset).adjusted(-r, -r, r, r));
    setHidden(m_target->isHidden());
    stackUnder(m_target);
}

QImage DropShadow::picture(QSize size, qreal ratio) const
{
    // The shadow's face is the editor's rectangle, `reach` in from every edge of this widget.
    const qreal start = reach() * ratio;
    const qreal deviation = qMax(m_blurRadius * ratio / 2, 0.01);
    const std::vector<float> across =
        blurredProfile(size.width(), start, size.width() - 2 * start, deviation);
    const std::vector<float> down =
        blurredProfile(size.height(), start, size.height() - 2 * start, deviation);

    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    const qreal alpha = m_color.alphaF();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // Away from the top and bottom edges the blur is the same on every line (the profile is
        // 1 there): those lines are copies, which is most of an editor's height.
        if (y > 0 && down[size_t(y)] == down[size_t(y - 1)]) {
            std::memcpy(line, image.constScanLine(y - 1), size_t(image.width()) * sizeof(QRgb));
            continue;
        }
        for (int x = 0; x < image.width(); ++x) {
            const qreal a = alpha * across[size_t(x)] * down[size_t(y)];
            line[x] = qRgba(qRound(m_color.red() * a), qRound(m_color.green() * a),
                            qRound(m_color.blue() * a), qRound(255 * a));
        }
    }
    image.setDevicePixelRatio(ratio);
    return image;
}

void DropShadow::paintEvent(QPaintEvent*)
{
    const qreal ratio = devicePixelRatioF();
    const QSize size = (QSizeF(this->size()) * ratio).toSize();
    if (m_picture.size() != size || m_picture.devicePixelRatio() != ratio)
        m_picture = picture(size, ratio);
    QPainter painter(this);
    // What the opaque face covers (a few pixels in from its edge, where a frame's rounded corner
    // may let the shadow through) is painted over by it: not blended here first.
    if (m_target && m_target->isVisible()) {
        constexpr int frame = 4;
        const QRect face = m_target->geometry().translated(-pos()).adjusted(frame, frame, -frame, -frame);
        if (face.isValid())
            painter.setClipRegion(QRegion(rect()).subtracted(face));
    }
    painter.drawImage(QPoint(0, 0), m_picture);
}

DropShadow* castEditorShadow(QWidget* editor)
{
    return new DropShadow(editor, Qt::gray, 10, QPoint(10, 10));
}
