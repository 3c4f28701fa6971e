#pragma once

#include <QPixmap>
#include <QPushButton>

#include <utility>
#include <vector>

class QStyleOptionButton;

// A push button that paints from a picture of itself, made once per look, on the window's
// background colour: it looks like any other button on a plain window.
//
// A button repaints at once, inside the event, on every press and release. Qt lays its label out
// again for each paint, and a colour emoji in it ("出席🐱🐦") costs a PNG decode per glyph for the
// layout and again for the drawing: more than half of the time that a click on an entry button
// took. A picture is made once for each state (resting, hovered, pressed...) and made again when
// the text, font, colours or size change.
class PictureLabelButton : public QPushButton
{
    Q_OBJECT

public:
    explicit PictureLabelButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString lookOf(const QStyleOptionButton& option) const;
    QPixmap pictureOf(const QStyleOptionButton& option);

    // The latest looks first: resting, hovered, pressed, focused... a button has only a few.
    std::vector<std::pair<QString, QPixmap>> m_pictures;
    bool m_paintedOnce = false;
};
