/*
 * Ties a slider and its label to the shared font size. A slider move goes to the state, whose
 * change signal comes back to show(), which updates both widgets.
 */
#include "fontsizecontrol.h"

#include "myapp.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

FontSizeControl::FontSizeControl(myApp& state, QWidget* parent)
    : QWidget(parent)
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_sizeText(new QLabel(this))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(u"Font Size"_s, this);
    label->setBuddy(m_slider);
    m_slider->setRange(10, 40);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setMinimumWidth(120);
    m_slider->setToolTip(u"フォントサイズを変更できます"_s);
    m_slider->setAccessibleName(u"Font Size"_s);
    m_slider->setAccessibleDescription(u"フォントサイズを変更できます"_s);
    layout->addWidget(label);
    layout->addWidget(m_slider, 1);
    layout->addWidget(m_sizeText);

    // Runs before the signals are connected, so placing the slider at start does not write a
    // rounded size back to the state.
    show(state.fontSize());
    connect(m_slider, &QSlider::valueChanged, &state, [&state](int points) { state.setFontSize(points); });
    connect(&state, &myApp::fontSizeChanged, this, &FontSizeControl::show);
}

void FontSizeControl::show(double points)
{
    // The slider knows whole steps only, so 14.5 is shown as 14.
    const int whole = int(std::floor(points));
    if (m_slider->value() != whole)
        m_slider->setValue(whole);
    m_sizeText->setText(QString::number(whole) + u" pt"_s);
}
