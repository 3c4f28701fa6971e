/*
 * Keeps a slider and a text showing its value in step, along two paths. A move of the slider runs
 * the valueChanged handler, which rewrites the text and then announces the size. showPoints()
 * instead sets both itself, with the slider's signals blocked.
 */
#include "ui/fontsizecontrol.h"

#include "ui/lateselection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

FontSizeControl::FontSizeControl(SizeText where, QWidget* parent)
    : QWidget(parent)
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_sizeText(new QLabel(this))
{
    auto* label = new QLabel(u"Font Size"_s, this);
    label->setBuddy(m_slider);
    m_slider->setRange(10, 40);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(1);
    m_slider->setMinimumWidth(120);
    m_slider->setToolTip(u"フォントサイズを変更できます"_s);
    m_slider->setAccessibleName(u"Font Size"_s);
    m_slider->setAccessibleDescription(u"フォントサイズを変更できます"_s);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    row->addWidget(m_slider, 1);
    if (where == SizeText::Beside) {
        row->addWidget(m_sizeText);
        setLayout(row);
    } else {
        m_sizeText->setAlignment(Qt::AlignCenter);
        selectableAfterFirstPaint(*m_sizeText);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->addLayout(row);
        column->addWidget(m_sizeText);
    }
    // setRange() has already raised the slider from 0 to 10, so this call is what gives the text
    // its first "10 pt".
    showPoints(m_slider->minimum());
    connect(m_slider, &QSlider::valueChanged, this, [this](int points) {
        m_sizeText->setText(QString::number(points) + u" pt"_s);
        Q_EMIT pointsChanged(points);
    });
}

void setEditorFont(QWidget* editor, double points)
{
    QFont font = editor->font();
    // Fractions are kept and nothing is clamped here; Qt needs a size above zero.
    font.setPointSizeF(points);
    editor->setFont(font);
}

void FontSizeControl::showPoints(double points)
{
    const int whole = int(std::floor(points));
    const QSignalBlocker quiet(m_slider);
    m_slider->setValue(whole);
    // The blocked handler cannot update the text. Reading the value back applies the slider's
    // range: 48.5 becomes 48, then "40 pt".
    m_sizeText->setText(QString::number(m_slider->value()) + u" pt"_s);
}
