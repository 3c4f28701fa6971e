#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QWidget>

// A soft shadow cast by a widget with an opaque, rectangular face (an editor).
//
// It is a sibling stacked just under the widget, following its geometry, that paints a picture made
// once per size. QGraphicsDropShadowEffect would render the widget off screen and blur the result
// on every repaint: several milliseconds per keystroke in an editor that fills a window.
class DropShadow : public QWidget
{
    Q_OBJECT

public:
    // `blurRadius` is twice the deviation of the Gaussian blur (the usual meaning of a shadow's
    // radius); `offset` moves the shadow to the right and down.
    DropShadow(QWidget* target, const QColor& color, qreal blurRadius, QPoint offset);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();
    // How far the blur reaches past the widget's edges.
    int reach() const;
    QImage picture(QSize size, qreal ratio) const;

    QPointer<QWidget> m_target;
    QColor m_color;
    qreal m_blurRadius;
    QPoint m_offset;
    QImage m_picture;
};

// The grey shadow of the editors: blur radius 10, cast 10 to the right and 10 down.
DropShadow* castEditorShadow(QWidget* editor);
