#pragma once

#include "viewpixels.h"

#include "editor/sources/imagesource.h"
#include "imaging/rasterref.h"
#include "imaging/rect.h"

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

class MatteProcessor;
class SpillParameters;
class TrimapSource;

// The Mask and Composite views. Mask: the matte as grey wherever the trimap is painted.
// Composite: the result composed over the background layer, or over a background colour when
// there is no valid background layer, with an optional spill-suppression preview; the layer's
// own colours stand in for the estimated ones while edge colour estimation is off. Both tint the
// brush marks the engine has not processed yet in their display colours, and may show the painted
// foreground and background over the picture ("show paint").
//
// Nothing is cached here: the result and trimap sources cache below. It listens to the trimap
// and the result source; a change of the spill parameters or of the trimap source's opacity
// reaches it only through invalidate(). GUI thread only; no pointer is owned. The paint mutex of
// the controller is held only while the marks are copied, since the worker clears them.
//
// The scratch codes of a rendering (marks, and zeros for a missing trimap) live in heap buffers
// kept between renderings rather than in rasters from the memory manager: in the host that
// manager hands out the host's buffers, and a full host must not stop the view from painting.
class EditSource : public ImageSource {
    Q_OBJECT
public:
    enum Mode { kMode_Mask = 0, kMode_Composite = 1 };
    Q_ENUM(Mode)

    EditSource(MatteProcessor *processor, ImageSource *result, TrimapSource *trimapSource, ImageSource *image,
               ImageSource *background, SpillParameters *spill, QObject *parent = nullptr);
    ~EditSource() override;

    // The size of the controller's image; empty without one.
    QSize size() const override;
    bool isValid() const override { return true; }
    QImage render(const QRect &rectangle, const QSize &size, float zoom) override;

    Mode mode() const { return m_mode; }
    QColor backgroundColor() const { return m_backgroundColor; }
    bool showPaint() const { return m_showPaint; }

    // The marks not processed yet, as codes of the rectangle at the size (copied under the paint
    // mutex); all 0 when the controller has no paint raster.
    kv::RasterRef paintRaster(const QRect &rectangle, const QSize &size);

    // The compositions, over every pixel of r (top, left, bottom, right within image). A non-zero
    // paint code tints the pixel before anything else; otherwise a non-zero trimap code applies
    // the view's rule and code 0 keeps the result's pixel.
    static void composeMask(QImage &image, const kv::Raster &codes, const kv::Raster &paint, const kv::Rect &r,
                            const viewpixels::EntryTable &table);
    static void composeOverSource(QImage &image, const kv::Raster &codes, const QImage &background,
                                  const kv::Raster &paint, const kv::Rect &r, const viewpixels::EntryTable &table);
    static void composeOverColor(QImage &image, const kv::Raster &codes, const QColor &color, const kv::Raster &paint,
                                 const kv::Rect &r, const viewpixels::EntryTable &table);
    // The painted foreground (255) and background (50) over the picture with strength
    // trunc(opacity x 255); unknown and averaged codes are not drawn.
    static void drawPaintCodes(QImage &image, const kv::Raster &codes, float opacity);

public slots:
    void setMode(EditSource::Mode mode);
    void setBackgroundColor(const QColor &color);
    void setShowPaint(bool state);
    // Takes the display colours again, then emits changed().
    void invalidate() override;

private:
    // Copies the marks of the rectangle at the target's size under the paint mutex (zeros
    // without a paint raster).
    void readMarks(const QRect &rectangle, kv::Raster &target);

    MatteProcessor *m_processor;
    ImageSource *m_result;
    TrimapSource *m_trimapSource;
    ImageSource *m_image;
    ImageSource *m_background;
    SpillParameters *m_spill;
    Mode m_mode = kMode_Mask;
    QColor m_backgroundColor{128, 128, 128};
    viewpixels::EntryTable m_paintColors;
    bool m_showPaint = false;
    std::vector<uint8_t> m_markBytes;
    std::vector<uint8_t> m_zeroBytes;
};
