#pragma once

#include "imaging/rasterref.h"
#include "matting/solvers/pixelcodes.h"

#include <QColor>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>

#include <array>
#include <cstddef>

class ImageSource;
class QPainter;

// The user's classification of every pixel (a one-channel 8-bit raster of the image's size) and
// everything that belongs to painting it: the current brush and its rendered mask, stamping, the
// automatic brush choice, the fill vote, completeness counts and the display colours of the codes
// with their per-user settings. One per editor window, owned by the main window.
//
// Threads: everything runs on the GUI thread except the worker's copying of the raster, which
// happens between lock() and unlock(). The GUI-thread writes of this class (setSource, clear,
// stamping of the trimap's own raster) take the mutex themselves, so none of them may be called
// while lock() is held: the mutex is not recursive.
class Trimap : public QObject {
    Q_OBJECT
public:
    enum BrushType : int {
        kBrush_FgBgUnknown = 0,
        kBrush_FgUnknown = 1,
        kBrush_BgUnknown = 2,
        kBrush_Unknown = 3,
        kBrush_Foreground = 4,
        kBrush_Background = 5,
        kBrush_Eraser = 6,
    };
    Q_ENUM(BrushType)

    explicit Trimap(QObject *parent = nullptr);
    ~Trimap() override;

    // A new zeroed raster of the source's size replaces the old one; the brush and colours stay.
    void setSource(ImageSource *source);
    ImageSource *source() const { return m_source; }
    // The trimap codes; null until setSource. GUI-thread readers use it directly.
    const kv::RasterRef &raster() const { return m_raster; }

    // Locks the mutex and hands out the raster itself (no reference is added).
    kv::Raster *lock();
    void unlock();

    static int maxBrushSize() { return 100; }
    // The size as set, but at least 10 for the brushes with a rim (types 0, 1 and 2).
    float brushSize() const;
    // The size as set, whatever the brush type: what a brush without a rim paints with.
    float requestedBrushSize() const { return m_size; }
    float brushAngle() const { return m_brushAngle; }
    BrushType brushType() const { return m_brushType; }

    // The d x d codes of the current brush, rendered again when the brush changed.
    kv::RasterRef brushMask();
    // The inclusive rectangle of the trimap a stamp at the centre would touch; QRect() when none.
    QRect brushRect(const QPoint &centre);
    // Writes the brush into a one-channel 8-bit raster of the trimap's size and returns the
    // inclusive rectangle written (QRect() when the brush lies outside the image).
    QRect stamp(kv::Raster &target, const QPoint &centre);
    // Stamps the trimap itself at the rounded point, unless the point repeats the last stamp.
    QRect stampAt(const QPointF &point);
    // Forgets the last stamp, so that the next stampAt stamps wherever it is. Called when a
    // stroke begins; a brush change forgets it too.
    void forgetLastStamp();

    // The brush Auto Paint uses at the centre: the split brush (type 0) turns into the brush that
    // fits the painted pixels under it; any other current type is returned as it is.
    int autoBrushType(const QPoint &centre);
    // The vote of the painted pixels around an unpainted one: 255, 50, or 0 when undecided.
    static unsigned char guessFillValue(const kv::Raster &trimap, int x, int y);

    // No pixel is 0 / every pixel is 0. Both count under the mutex.
    bool isComplete();
    bool isEmpty();

    // Display colours of the codes: index 0 foreground, 1 background, 2 unknown, 3 missing.
    // Process-wide, refreshed from the settings by every constructor.
    static const std::array<QColor, 4> &colorTable();
    static QColor defaultColor(int index);
    static QString colorKey(int index);
    // Stores a changed colour, emits changed() and writes it to the settings. Indices outside
    // 0..3 are ignored.
    void setColor(int index, const QColor &colour);

public slots:
    void clear();
    void setBrushSize(int size);
    void setBrushAngle(float degrees);
    void setBrushType(Trimap::BrushType type);
    void invalidate();
    // Fills every unpainted region with its vote (guessFillValue), region after region in raster
    // order; a region whose vote is undecided stays unpainted and the fill goes on with the next.
    // The trimap alone, without undo. Holds the mutex throughout, always emits changed() at the
    // end and returns the number of regions left undecided.
    size_t autoFill();

signals:
    void changed();

private:
    static std::array<QColor, 4> &colors();
    void renderMask();
    void paintMask(QPainter &painter, int r) const;
    void brushChanged();
    static bool writesOverUnknown(BrushType type);
    QRect stampInto(kv::Raster &target, const QPoint &centre);

    ImageSource *m_source = nullptr;
    kv::RasterRef m_raster;
    float m_size = 0.0f;
    float m_brushAngle = 0.0f;
    BrushType m_brushType = kBrush_FgBgUnknown;
    bool m_maskDirty = true;
    kv::RasterRef m_mask;
    QPointF m_lastStamp{-1.0, -1.0};
    QMutex m_mutex;
};

// Holds the trimap's mutex (Trimap::lock) for a scope and hands out the raster, so that nothing
// thrown inside, such as an undo tile that cannot be allocated, leaves the mutex locked.
class TrimapLock {
public:
    explicit TrimapLock(Trimap *trimap) : m_trimap(trimap), m_raster(trimap->lock()) {}
    ~TrimapLock() { m_trimap->unlock(); }
    TrimapLock(const TrimapLock &) = delete;
    TrimapLock &operator=(const TrimapLock &) = delete;
    kv::Raster *raster() const { return m_raster; }

private:
    Trimap *m_trimap;
    kv::Raster *m_raster;
};
