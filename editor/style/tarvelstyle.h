#pragma once

#include <QIcon>
#include <QProxyStyle>

#include <array>

class QPainterPath;
class QStyleOptionComboBox;
class QStyleOptionMenuItem;
class QStyleOptionSlider;
class QStyleOptionSpinBox;

// The style of the whole editor: a dark, soft look over Qt's built-in "Windows" style. Polishing
// the application installs palettes per widget class; push buttons, check boxes and combo boxes
// get eight-sided bevels, line edits, sliders, scroll bars and status-bar items rounded capsules
// filled with vertical gradients, arrows are thin chevrons, and the icon metrics fit the enlarged
// pictures of the icon factory (each picture plus a 4-pixel shadow margin). Everything the style
// does not override is the Windows style's behaviour.
//
// GUI thread only. The application that installs it owns it (QApplication::setStyle); the four
// message-box icons are built on the first request and belong to the style object, so they go
// with the application that used them (a host may create and destroy an application on every
// call while this module stays loaded).
class TarvelStyle : public QProxyStyle {
    Q_OBJECT

public:
    TarvelStyle();
    ~TarvelStyle() override;

    using QProxyStyle::polish;
    void polish(QApplication *application) override;
    void polish(QWidget *widget) override;

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption *option,
                         const QWidget *widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl subControl,
                         const QWidget *widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &contentsSize,
                           const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
                       const QWidget *widget = nullptr) const override;

    // The factor handed to QColor::darker for the lower colour of every gradient pair.
    int gradientShade() const { return m_gradientShade; }

    // A rectangle with semicircular ends along the orientation, each end approximated by four
    // points. The rectangle's top (horizontal) or left (vertical) is first moved in by 1 pixel.
    static QPainterPath capsulePath(QRect rect, Qt::Orientation orientation);

private:
    struct ColorPair {
        QColor upper;
        QColor lower;
    };
    ColorPair colorPair(const QStyleOption *option, bool highlighted) const;
    QColor sunkenBase(const QStyleOption *option, int factor) const;
    QLinearGradient sunkenGradient(const QColor &base, const QPointF &from, const QPointF &to) const;

    void drawBevel(const QStyleOption *option, QPainter *painter, bool highlighted) const;
    void drawTick(const QStyleOption *option, QPainter *painter) const;
    void drawArrow(PrimitiveElement element, const QStyleOption *option, QPainter *painter) const;
    void drawPanel(const QStyleOption *option, QPainter *painter, const QWidget *widget, int factor) const;
    // Fills the option's rectangle with its colour pair as a gradient across `orientation`,
    // highlighted when `highlighted` (the first form: when the option is selected).
    void fillGradient(const QStyleOption *option, QPainter *painter, Qt::Orientation orientation) const;
    void fillGradient(const QStyleOption *option, QPainter *painter, Qt::Orientation orientation,
                      bool highlighted) const;
    void drawMenuItem(const QStyleOptionMenuItem *item, QPainter *painter, const QWidget *widget) const;
    void drawSpinBox(const QStyleOptionSpinBox *option, QPainter *painter, const QWidget *widget) const;
    void drawComboBox(const QStyleOptionComboBox *option, QPainter *painter, const QWidget *widget) const;
    void drawScrollBar(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const;
    void drawSlider(const QStyleOptionSlider *option, QPainter *painter, const QWidget *widget) const;
    // The handle of a scroll bar or slider: a raised capsule along the option's orientation, its
    // gradient running `direction`.
    void drawHandle(const QStyleOptionSlider *option, QPainter *painter, const QRect &handle, bool highlighted,
                    Qt::Orientation direction) const;

    void buildMessageIcons() const;

    int m_gradientShade = 180;
    // Information, warning, critical and question, built together on the first request.
    mutable std::array<QIcon, 4> m_messageIcons;
    mutable bool m_messageIconsBuilt = false;
};
