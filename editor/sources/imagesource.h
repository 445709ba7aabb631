#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>
#include <QSizeF>
#include <QString>

class QImage;

namespace kv {
class Raster;
}

// A node of the display graph: renders any rectangle of its image at any requested size as a
// toolkit image (Format_RGB32, bytes blue, green, red, alpha in memory, the fourth byte carrying
// the source's alpha where it has one). A source may listen to other sources (addSource); when
// anything it depends on changes it drops what it cached and emits changed(), which reaches the
// sources and viewers listening to it. GUI thread only; owned by its toolkit parent. Inputs are
// not owned.
class ImageSource : public QObject {
    Q_OBJECT
public:
    explicit ImageSource(QObject *parent = nullptr);
    ~ImageSource() override;

    // Bits per pixel of the source's four-channel data: 32 for 8-bit channels, 64 for 16-bit.
    virtual int depth() const;
    virtual QSize size() const = 0;
    virtual QString name() const;
    virtual bool isValid() const = 0;
    // Fills an allocated destination with the pixels of the rectangle (inclusive toolkit
    // rectangle), resampled to the destination's size. The default renders and copies the rows,
    // so the destination must be an 8-bit four-channel raster.
    virtual void read(kv::Raster &destination, const QRect &rectangle, float scale);
    // The part of the image inside the rectangle, resampled to exactly the given size; zoom is
    // the caller's display zoom. The result may be shared with a cache: deep-copy before writing.
    virtual QImage render(const QRect &rectangle, const QSize &size, float zoom) = 0;
    // Display size of one image pixel (horizontal, vertical).
    virtual QSizeF pixelScale() const;

    // Ignores null; the same input may be added twice and is then connected twice.
    void addSource(ImageSource *source);
    // Ignores null; removes every entry of the input and every connection from it.
    void removeSource(ImageSource *source);
    const QList<ImageSource *> &sources() const { return m_sources; }

public slots:
    // Drops whatever is cached and emits changed().
    virtual void invalidate();

signals:
    void changed();

private:
    QList<ImageSource *> m_sources;
};
