#pragma once

#include <QFrame>

class BrushPreview;
class QLabel;
class QSlider;

// The pop-up of the "Brush Size" button: a slider, the size as a number and a preview of the
// brush. Reports every new size with brushSizeChanged and closes when the handle is let go (Qt
// closes it on a click outside). GUI thread; a child of the main window, made on first use.
class BrushPalette : public QFrame {
    Q_OBJECT
public:
    explicit BrushPalette(QWidget *parent = nullptr);

    QSlider *sizeSlider() const { return slider; }
    QLabel *sizeLabel() const { return label; }
    BrushPreview *brushPreview() const { return preview; }

public slots:
    void setRange(int minV, int maxV);
    // Moves the slider (which reports a changed value through brushSizeChanged) and shows the size.
    void setBrushSize(int size);

signals:
    void brushSizeChanged(int size);

private slots:
    void onBrushSize(int value);

private:
    QSlider *slider = nullptr;
    BrushPreview *preview = nullptr;
    QLabel *label = nullptr;
};
