#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class myApp;

// "Font Size" slider (10–40 pt, whole steps) and its "14 pt" text, bound to the shared font size:
// moving it in any reading or notes window moves it in all of them.
class FontSizeControl : public QWidget
{
    Q_OBJECT

public:
    explicit FontSizeControl(myApp& state, QWidget* parent = nullptr);

    QSlider* slider() const { return m_slider; }

private:
    void show(double points);

    QSlider* m_slider;
    QLabel* m_sizeText;
};
