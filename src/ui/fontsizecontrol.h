#pragma once

#include <QWidget>

class QLabel;
class QSlider;

// Sets the point size of `editor`'s font, keeping its family and style.
void setEditorFont(QWidget* editor, double points);

// The "Font Size" slider (10–40 pt, whole steps) with its "14 pt" text. It holds no size of its
// own: its owner binds it, the reading windows to the shared font size, the panel to its log.
class FontSizeControl : public QWidget
{
    Q_OBJECT

public:
    // Where the "N pt" text stands: after the slider, or centred on a line of its own below it.
    enum class SizeText { Beside, Below };

    explicit FontSizeControl(SizeText where, QWidget* parent = nullptr);

    QSlider* slider() const { return m_slider; }
    // Moves the slider and the text to `points` (rounded down) without a pointsChanged() echo.
    void showPoints(double points);

Q_SIGNALS:
    // The user moved the slider.
    void pointsChanged(int points);

private:
    QSlider* m_slider;
    QLabel* m_sizeText;
};
