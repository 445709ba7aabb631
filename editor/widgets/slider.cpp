/*
 * Couples a slider that holds integer positions with a text field that holds values. A drag
 * reaches the field through onValueChanged() and toValue(); a finished edit goes back through
 * onEdited() and toPosition(). Both conversions scale by the number of decimals, and changing it
 * converts nothing already set, so setDecimals() has to come before setRange() and setValue().
 */
#include "slider.h"

#include "customslider.h"
#include "sliderlineedit.h"

#include <QBoxLayout>
#include <QDoubleValidator>
#include <QEvent>

#include <cmath>

Slider::Slider(QWidget *parent) : QWidget(parent)
{
    validator = new QDoubleValidator(this);
    validator->setLocale(numberLocale());
    decimals = 0;

    auto *layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    // Made without a parent: the layout, already installed on this widget, makes it a child when
    // it is added.
    slider = new CustomSlider(Qt::Horizontal);
    layout->addWidget(slider);

    edit = new SliderLineEdit;
    edit->setAlignment(Qt::AlignRight);
    layout->addWidget(edit);
    edit->setMaxLength(6);
    edit->setFixedWidth(int(double(edit->sizeHint().height()) * 2.5));
    edit->setValidator(validator);

    connect(edit, &QLineEdit::editingFinished, this, &Slider::onEdited);
    // Connected ahead of the forwarding below. Qt runs slots in connection order, so the field
    // already shows the new value when receivers of valueChanged run.
    connect(slider, &QSlider::valueChanged, this, &Slider::onValueChanged);
    connect(slider, &QSlider::valueChanged, this, &Slider::valueChanged);
    connect(slider, &QSlider::sliderPressed, this, &Slider::sliderPressed);
    connect(slider, &QSlider::sliderReleased, this, &Slider::sliderReleased);

    setText(toValue(slider->value()));
}

QLocale Slider::numberLocale() const
{
    // One locale for what the field shows, what its validator accepts and how typed text is read.
    // Group separators are neither written nor accepted: under a locale whose group separator is
    // the point, "150.0" would otherwise be read as 1500.
    QLocale l = locale();
    l.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    return l;
}

void Slider::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LocaleChange) {
        validator->setLocale(numberLocale());
        setText(toValue(slider->value()));
    }
}

void Slider::setDecimals(int value)
{
    decimals = value;
    validator->setDecimals(value);
}

void Slider::setRange(float minimum, float maximum)
{
    slider->setRange(toPosition(minimum), toPosition(maximum));
    validator->setRange(double(minimum), double(maximum), decimals);
}

float Slider::toValue(int position) const
{
    if (decimals == 0)
        return float(position);
    return float(position) / powf(10.0f, float(decimals));
}

int Slider::toPosition(float value) const
{
    if (decimals == 0)
        return int(value);
    const float product = powf(10.0f, float(decimals)) * value;
    // The cut is towards zero: with 2 decimals, 1.239 gives 123.9 and position 123, and -1.239
    // gives -123.
    return int(product);
}

void Slider::setText(float value)
{
    const QLocale l = numberLocale();
    if (decimals != 0)
        edit->setText(l.toString(double(value), 'f', decimals));
    else
        edit->setText(l.toString(int(value)));
}

void Slider::setValue(float value)
{
    slider->setValue(toPosition(value));
    // A moved slider has already written its position's value to the field; this replaces it with
    // the value given. With 1 decimal, 2.57 puts the slider at 25 (2.5) while the field shows 2.6.
    setText(value);
}

void Slider::setValue(int value)
{
    slider->setValue(value);
    setText(toValue(value));
}

void Slider::onValueChanged(int value) { setText(toValue(value)); }

void Slider::onEdited()
{
    bool ok = false;
    const double v = numberLocale().toDouble(edit->text(), &ok);
    if (!ok) {
        // Only acceptable text reaches here; should anything else come through, show the value held.
        setText(toValue(slider->value()));
        return;
    }
    // A typed value is reported in the order of a drag: pressed, value, released.
    emit sliderPressed();
    int p = 0;
    if (decimals != 0) {
        const float f = float(v);
        p = toPosition(f);
        slider->setValue(p);
        setText(f);
    } else {
        p = int(v);
        slider->setValue(p);
        setText(float(p));
    }
    // Sent even when the position stays the same, in which case the slider signals nothing; after
    // a real move it repeats the slider's own signal.
    emit valueChanged(p);
    emit sliderReleased();
}
