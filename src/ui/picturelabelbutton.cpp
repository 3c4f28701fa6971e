#include "ui/picturelabelbutton.h"

#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>

PictureLabelButton::PictureLabelButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
}

QString PictureLabelButton::lookOf(const QStyleOptionButton& option) const
{
    // Whatever alters the drawn picture has to be part of this key, or an outdated picture would
    // be found and shown. Size and pixel ratio belong to it because a picture is rendered for
    // exactly one of each.
    return option.text + u'\n' + font().key() + u'\n' + QString::number(option.palette.cacheKey()) + u'\n' +
           QString::number(uint(option.state)) + u'/' + QString::number(uint(option.features)) + u'\n' +
           QString::number(width()) + u'x' + QString::number(height()) + u'@' +
           QString::number(devicePixelRatioF());
}

void PictureLabelButton::paintEvent(QPaintEvent* event)
{
    // The first paint (the window's first frame) draws straight: a picture pays off from the
    // second paint of a look on, and the first frame has a dozen buttons to draw.
    if (!m_paintedOnce) {
        m_paintedOnce = true;
        QPushButton::paintEvent(event);
        return;
    }
    constexpr size_t kept = 8;
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString look = lookOf(option);
    auto found = std::find_if(m_pictures.begin(), m_pictures.end(),
                              [&](const auto& picture) { return picture.first == look; });
    if (found == m_pictures.end()) {
        if (m_pictures.size() == kept)
            m_pictures.pop_back();
        m_pictures.emplace_back(look, pictureOf(option));
        found = m_pictures.end() - 1;
    }
    std::rotate(m_pictures.begin(), found, found + 1);
    QPainter(this).drawPixmap(0, 0, m_pictures.front().second);
}

QPixmap PictureLabelButton::pictureOf(const QStyleOptionButton& option)
{
    const qreal ratio = devicePixelRatioF();
    // Opaque, on the colour of the window under the button: text is then blended the same way
    // as when the style draws straight onto the window.
    QImage image((QSizeF(size()) * ratio).toSize(), QImage::Format_RGB32);
    image.setDevicePixelRatio(ratio);
    const QWidget* under = parentWidget();
    image.fill(under ? under->palette().color(under->backgroundRole()) : palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.setFont(font());
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    painter.end();
    return QPixmap::fromImage(image);
}
