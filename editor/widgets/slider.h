#pragma once

#include <QLocale>
#include <QWidget>

#include <cstdint>

class CustomSlider;
class QDoubleValidator;
class SliderLineEdit;

// A slider and a number field side by side for a value with a fixed number of decimal places.
// The inner slider works in integer positions of 10^-decimals (position = value x 10^decimals,
// truncated); the field shows the value and takes typed values. valueChanged carries a position;
// receivers turn it into a value with toValue. The field's text, its validator and the conversion
// of typed text all use the widget's locale (without group separators), so the field always
// accepts its own text. Callers set the decimals first, then the range, then the value.
// GUI thread; owned by its Qt parent.
class Slider : public QWidget {
    Q_OBJECT
public:
    explicit Slider(QWidget *parent = nullptr);

    // Stores the number of decimal places; range and position are left as they are.
    void setDecimals(int decimals);
    int decimalPlaces() const { return decimals; }
    // The slider's range in positions and the field's accepted range in values.
    void setRange(float minimum, float maximum);
    float toValue(int position) const;
    int toPosition(float value) const;
    // The field's text for a value, with exactly `decimals` digits after the separator.
    void setText(float value);

    CustomSlider *innerSlider() const { return slider; }
    SliderLineEdit *lineEdit() const { return edit; }
    const QDoubleValidator *fieldValidator() const { return validator; }

public slots:
    // Puts the slider at the position of value and shows value itself.
    void setValue(float value);
    // Puts the slider at a position and shows that position's value.
    void setValue(int value);

signals:
    void valueChanged(int value);
    void sliderPressed();
    void sliderReleased();

protected:
    void changeEvent(QEvent *event) override;

private slots:
    void onValueChanged(int value);
    void onEdited();

private:
    QLocale numberLocale() const;

    CustomSlider *slider = nullptr;
    SliderLineEdit *edit = nullptr;
    QDoubleValidator *validator = nullptr;
    int32_t decimals = 0;
};
