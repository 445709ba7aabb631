/*
 * Builds the pop-up and keeps its slider, number and preview on one size. A drag reaches
 * onBrushSize() through valueChanged, which refreshes the preview and number before it emits
 * brushSizeChanged; releasing the handle hides the pop-up.
 */
#include "brushpalette.h"

#include "brushpreview.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

BrushPalette::BrushPalette(QWidget *parent) : QFrame(parent, Qt::Popup)
{
    setFrameShape(QFrame::NoFrame);
    auto *layout = new QHBoxLayout(this);

    slider = new QSlider(Qt::Horizontal, this);
    slider->setRange(1, 50);
    slider->setFixedWidth(100);
    layout->addWidget(slider);

    label = new QLabel(this);
    label->setFixedWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("000")));
    layout->addWidget(label);

    preview = new BrushPreview(this);
    preview->size = 5;
    preview->setFixedSize(preview->sizeHint());
    layout->addWidget(preview);

    connect(slider, &QSlider::valueChanged, this, &BrushPalette::onBrushSize);
    connect(slider, &QSlider::sliderReleased, this, &QWidget::hide);
}

void BrushPalette::setRange(int minV, int maxV) { slider->setRange(minV, maxV); }

void BrushPalette::setBrushSize(int size)
{
    // QSlider signals only a value that differs, so the number and preview are set here too: a
    // first size of 1 equals the slider's starting value and would otherwise leave the number
    // blank.
    slider->setValue(size);
    label->setText(QStringLiteral("%1").arg(size));
    preview->size = size;
    preview->update();
}

void BrushPalette::onBrushSize(int value)
{
    preview->size = value;
    preview->update();
    label->setText(QStringLiteral("%1").arg(value));
    emit brushSizeChanged(value);
}
