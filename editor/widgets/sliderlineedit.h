#pragma once

#include <QLineEdit>

// The number field of a Slider: selects its whole text whenever it is clicked or gains the focus,
// so a new value can be typed straight over the old one. GUI thread; owned by its Slider.
class SliderLineEdit : public QLineEdit {
public:
    explicit SliderLineEdit(QWidget *parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
};
