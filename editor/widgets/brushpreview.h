#pragma once

#include <QWidget>

// The circle inside the brush palette: a filled black disc as wide as the brush, centred in the
// widget and never taller than the widget allows. Painted on the GUI thread; owned by its palette.
class BrushPreview : public QWidget {
public:
    explicit BrushPreview(QWidget *parent = nullptr);

    QSize sizeHint() const override;

    // The brush size in pixels, the disc's diameter; the owner schedules the repaint.
    int size = 5;

protected:
    void paintEvent(QPaintEvent *event) override;
};
