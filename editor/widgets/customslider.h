#pragma once

#include <QSlider>

#include <cstdint>

// A QSlider with one extra property, backgroundStyle, which the application style reads to colour
// the slider's groove (a colour ramp, optionally reversed). GUI thread; owned by its Qt parent.
class CustomSlider : public QSlider {
    Q_OBJECT
    Q_PROPERTY(StyleFlag backgroundStyle READ backgroundStyle WRITE setBackgroundStyle)
public:
    enum StyleFlag {
        kStyle_Normal = 0,
        kStyle_Red = 1,
        kStyle_Green = 2,
        kStyle_Blue = 4,
        kStyle_Cyan = 8,
        kStyle_Magenta = 16,
        kStyle_Yellow = 32,
        kStyle_Orange = 64,
        kStyle_Hue = 128,
        // A bit added to one of the other values.
        kStyle_Reverse = 4096,
        kStyle_Luminance = 7,
    };
    Q_ENUM(StyleFlag)

    explicit CustomSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    StyleFlag backgroundStyle() const { return StyleFlag(backgroundStyleFlag); }
    // Repaints on a change; an equal value does nothing.
    void setBackgroundStyle(StyleFlag style);

private:
    int32_t backgroundStyleFlag = kStyle_Normal;
};
