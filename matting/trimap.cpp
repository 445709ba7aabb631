#include "trimap.h"

#include "editor/sources/imagesource.h"
#include "imaging/raster.h"
#include "matting/trimapfill.h"
#include "services/globals.h"
#include "services/productinfo.h"
#include "services/settingslock.h"

#include <QBrush>
#include <QImage>
#include <QMutexLocker>
#include <QPainter>
#include <QPen>
#include <QSettings>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// Drawing colours of the brush mask. They only have to be told apart when the mask is turned into
// codes, so they are fixed and independent of the display colours.
const QColor maskUnknown(128, 128, 128);
const QColor maskForeground(0, 255, 0);
const QColor maskBackground(255, 0, 0);

QPen rimPen(const QColor &colour) { return QPen(QBrush(colour), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin); }

unsigned char maskCode(QRgb pixel)
{
    if (qRed(pixel) == 128)
        return kTrimap_Unknown;
    if (qRed(pixel) == 255)
        return kTrimap_Background;
    if (qGreen(pixel) == 255)
        return kTrimap_Foreground;
    return kTrimap_Missing;
}

// The brush square of a stamp centred at c, clipped to a raster of w x h pixels.
struct BrushSquare {
    int bx = 0; // column of mask column 0
    int by = 0; // row of mask row 0
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0; // clipped, x1 and y1 exclusive
    bool outside = true;
    QRect rect() const { return outside ? QRect() : QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)); }
};

BrushSquare brushSquare(const kv::Raster &mask, const QPoint &c, int width, int height)
{
    BrushSquare sq;
    sq.bx = c.x() - mask.width / 2;
    sq.by = c.y() - mask.height / 2;
    // A square that only touches the left or top edge is not outside: it gives an empty rectangle
    // of width or height 0 there.
    if (sq.bx + mask.width < 0 || sq.by + mask.height < 0 || sq.bx >= width || sq.by >= height)
        return sq;
    sq.outside = false;
    sq.x0 = std::max(sq.bx, 0);
    sq.y0 = std::max(sq.by, 0);
    sq.x1 = std::min(sq.bx + mask.width, width);
    sq.y1 = std::min(sq.by + mask.height, height);
    return sq;
}

} // namespace

Trimap::Trimap(QObject *parent) : QObject(parent)
{
    // The module's own store, never the running application's default one: inside a host that
    // runs a toolkit application of its own, that is the host's.
    QSettings settings(Globals::productInfo()->settingsOrganization, Globals::productInfo()->settingsApplication);
    for (int i = 0; i < 4; ++i) {
        const QVariant stored = settings.value(colorKey(i), defaultColor(i));
        QColor colour = stored.value<QColor>();
        // A value that is no colour (a hand-edited or damaged store) would otherwise paint the
        // code in an invalid colour, which draws as black or not at all.
        if (!colour.isValid())
            colour = defaultColor(i);
        colors()[size_t(i)] = colour;
    }
}

Trimap::~Trimap() = default;

void Trimap::setSource(ImageSource *source)
{
    kv::RasterRef fresh;
    if (source) {
        const QSize size = source->size();
        // Made before anything is replaced: when it cannot be allocated the old trimap stays.
        fresh = new kv::Raster(size.width(), size.height(), 1, 1);
        if (fresh->buffer)
            std::memset(fresh->buffer, 0, fresh->byteCount());
    }
    QMutexLocker locker(&m_mutex);
    m_source = source;
    m_raster = std::move(fresh);
    m_lastStamp = QPointF(-1.0, -1.0);
}

kv::Raster *Trimap::lock()
{
    m_mutex.lock();
    return m_raster.get();
}

void Trimap::unlock() { m_mutex.unlock(); }

float Trimap::brushSize() const
{
    if (m_brushType == kBrush_FgBgUnknown || m_brushType == kBrush_FgUnknown || m_brushType == kBrush_BgUnknown)
        return std::max(m_size, 10.0f);
    return m_size;
}

void Trimap::setBrushSize(int size)
{
    const float value = float(size);
    if (value == m_size)
        return;
    m_size = value;
    brushChanged();
}

void Trimap::setBrushAngle(float degrees)
{
    if (degrees == m_brushAngle)
        return;
    m_brushAngle = degrees;
    brushChanged();
}

void Trimap::setBrushType(Trimap::BrushType type)
{
    if (type == m_brushType)
        return;
    m_brushType = type;
    brushChanged();
}

void Trimap::brushChanged()
{
    m_maskDirty = true;
    // A stamp of another brush at the point of the last one is a real change.
    forgetLastStamp();
}

void Trimap::forgetLastStamp() { m_lastStamp = QPointF(-1.0, -1.0); }

kv::RasterRef Trimap::brushMask()
{
    if (m_maskDirty) {
        renderMask();
        m_maskDirty = false;
    }
    return m_mask;
}

void Trimap::paintMask(QPainter &painter, int r) const
{
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(0, 0, 2 * r + 1, 2 * r + 1), QBrush(Qt::transparent));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setPen(Qt::NoPen);
    // The last row and column stay outside the disc: the disc is centred on mask pixel r.
    const QRect disc(0, 0, 2 * r, 2 * r);
    switch (m_brushType) {
    case kBrush_FgBgUnknown:
        painter.setBrush(maskUnknown);
        painter.drawEllipse(disc);
        // Sixteenths of a degree: the foreground arc spans angle - 60 to angle + 60, the
        // background arc angle + 120 to angle + 240, so two stretches of rim stay unknown.
        painter.setPen(rimPen(maskForeground));
        painter.drawArc(QRectF(disc), int((m_brushAngle - 90.0f + 30.0f) * 16.0f), 1920);
        painter.setPen(rimPen(maskBackground));
        painter.drawArc(QRectF(disc), int((m_brushAngle + 90.0f + 30.0f) * 16.0f), 1920);
        break;
    case kBrush_FgUnknown:
        painter.setBrush(maskUnknown);
        painter.setPen(rimPen(maskForeground));
        painter.drawEllipse(disc);
        break;
    case kBrush_BgUnknown:
        painter.setBrush(maskUnknown);
        painter.setPen(rimPen(maskBackground));
        painter.drawEllipse(disc);
        break;
    case kBrush_Unknown:
        painter.setBrush(maskUnknown);
        painter.drawEllipse(disc);
        break;
    case kBrush_Foreground:
    case kBrush_Eraser:
        painter.setBrush(maskForeground);
        painter.drawEllipse(disc);
        break;
    case kBrush_Background:
        painter.setBrush(maskBackground);
        painter.drawEllipse(disc);
        break;
    }
}

void Trimap::renderMask()
{
    const int r = std::max(int(brushSize() * 0.5f + 0.5f), 0);
    const int d = 2 * r + 1;

    QImage image(d, d, QImage::Format_ARGB32);
    if (image.isNull())
        throw std::bad_alloc();
    kv::RasterRef mask(new kv::Raster(d, d, 1, 1));
    // Qt's raster engine hands any fill of more than about a hundred spans (rows, here) to its
    // GUI thread pool and waits for it. For a mask that hand-off costs more than the fill, and it
    // puts the painting on threads the race detector cannot follow. Painting in bands of 32 rows
    // keeps every fill on this thread; clipping an aliased fill does not change its pixels.
    constexpr int band = 32;
    QPainter painter(&image);
    for (int top = 0; top < d; top += band) {
        painter.setClipRect(QRect(0, top, d, band));
        paintMask(painter, r);
    }
    painter.end();
    for (int y = 0; y < d; ++y) {
        const auto *src = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        uint8_t *dst = mask->row(y);
        for (int x = 0; x < d; ++x)
            dst[x] = maskCode(src[x]);
    }
    m_mask = std::move(mask);
}

QRect Trimap::brushRect(const QPoint &centre)
{
    if (!m_raster)
        return QRect();
    const kv::RasterRef mask = brushMask();
    return brushSquare(*mask, centre, m_raster->width, m_raster->height).rect();
}

bool Trimap::writesOverUnknown(BrushType type)
{
    return type != kBrush_FgBgUnknown && type != kBrush_FgUnknown && type != kBrush_BgUnknown;
}

QRect Trimap::stamp(kv::Raster &target, const QPoint &centre)
{
    // Writing the trimap's own codes must not overlap the worker's copy of them.
    QMutexLocker locker(&target == m_raster.get() ? &m_mutex : nullptr);
    return stampInto(target, centre);
}

QRect Trimap::stampInto(kv::Raster &target, const QPoint &centre)
{
    if (!m_raster || target.channels != 1 || target.bytesPerChannel != 1)
        return QRect();
    const kv::RasterRef maskRef = brushMask();
    const kv::Raster &mask = *maskRef;
    const BrushSquare sq = brushSquare(mask, centre, m_raster->width, m_raster->height);
    if (sq.outside)
        return QRect();

    // The rectangle is the trimap's; the writes also stay inside the target, whatever its size.
    const int x1 = std::min(sq.x1, target.width);
    const int y1 = std::min(sq.y1, target.height);
    const bool eraser = m_brushType == kBrush_Eraser;
    const bool overUnknown = writesOverUnknown(m_brushType);
    for (int y = sq.y0; y < y1; ++y) {
        const uint8_t *m = mask.row(y - sq.by);
        uint8_t *t = target.row(y);
        for (int x = sq.x0; x < x1; ++x) {
            const uint8_t code = m[x - sq.bx];
            if (code == kTrimap_Missing)
                continue;
            if (eraser)
                t[x] = kTrimap_Missing;
            else if (overUnknown || t[x] != kTrimap_Unknown)
                t[x] = code;
        }
    }
    return sq.rect();
}

QRect Trimap::stampAt(const QPointF &point)
{
    if (std::abs(point.x() - m_lastStamp.x()) < 1e-11 && std::abs(point.y() - m_lastStamp.y()) < 1e-11)
        return QRect();
    if (!m_raster)
        return QRect();
    const QPoint centre(int(point.x() + 0.5), int(point.y() + 0.5));
    m_lastStamp = point;
    QMutexLocker locker(&m_mutex);
    return stampInto(*m_raster, centre);
}

int Trimap::autoBrushType(const QPoint &centre)
{
    if (m_brushType != kBrush_FgBgUnknown || !m_raster)
        return m_brushType;
    const kv::RasterRef maskRef = brushMask();
    const kv::Raster &mask = *maskRef;
    const int r = mask.width / 2;
    const BrushSquare sq = brushSquare(mask, centre, m_raster->width, m_raster->height);
    if (sq.outside)
        return kBrush_FgBgUnknown;

    int n = 0, nf = 0, nb = 0, nu = 0;
    for (int y = sq.y0; y < sq.y1; ++y) {
        const uint8_t *m = mask.row(y - sq.by);
        const uint8_t *t = m_raster->row(y);
        for (int x = sq.x0; x < sq.x1; ++x) {
            if (m[x - sq.bx] == kTrimap_Missing)
                continue;
            ++n;
            nf += t[x] == kTrimap_Foreground;
            nb += t[x] == kTrimap_Background;
            nu += t[x] == kTrimap_Unknown;
        }
    }
    if (n == 0 || (nf > 0 && nb > 0))
        return kBrush_FgBgUnknown;
    if (nf == n)
        return kBrush_Foreground;
    if (nb == n)
        return kBrush_Background;
    // Along the border of an unknown band: more than three radii' worth of one side under it.
    if (nu > 0 && nf > 3 * r)
        return kBrush_FgUnknown;
    if (nu > 0 && nb > 3 * r)
        return kBrush_BgUnknown;
    return kBrush_FgBgUnknown;
}

unsigned char Trimap::guessFillValue(const kv::Raster &t, int x, int y)
{
    if (t.isEmpty() || x < 0 || y < 0 || x >= t.width || y >= t.height || t.row(y)[x] != kTrimap_Missing)
        return kTrimap_Missing;
    int nf = 0;
    int nb = 0;
    auto vote = [&](uint8_t v) {
        nf += v == kTrimap_Foreground;
        nb += v == kTrimap_Background;
    };
    // One row of the walk: the pixel straight above or below ends the walk when painted;
    // otherwise the nearest painted pixels to the left and to the right on that row vote.
    auto row = [&](int yy) {
        const uint8_t *line = t.row(yy);
        if (line[x] != kTrimap_Missing) {
            vote(line[x]);
            return true;
        }
        for (int xx = x - 1; xx >= 0; --xx) {
            if (line[xx] != kTrimap_Missing) {
                vote(line[xx]);
                break;
            }
        }
        for (int xx = x + 1; xx < t.width; ++xx) {
            if (line[xx] != kTrimap_Missing) {
                vote(line[xx]);
                break;
            }
        }
        return false;
    };
    for (int yy = y - 1; yy >= 0 && !row(yy); --yy) {
    }
    for (int yy = y + 1; yy < t.height && !row(yy); ++yy) {
    }
    if (nf > nb)
        return kTrimap_Foreground;
    if (nb > nf)
        return kTrimap_Background;
    return kTrimap_Missing;
}

bool Trimap::isComplete()
{
    QMutexLocker locker(&m_mutex);
    if (!m_raster)
        return true;
    for (int y = 0; y < m_raster->height; ++y) {
        const uint8_t *line = m_raster->row(y);
        if (std::find(line, line + m_raster->width, uint8_t(kTrimap_Missing)) != line + m_raster->width)
            return false;
    }
    return true;
}

bool Trimap::isEmpty()
{
    QMutexLocker locker(&m_mutex);
    if (!m_raster)
        return true;
    for (int y = 0; y < m_raster->height; ++y) {
        const uint8_t *line = m_raster->row(y);
        if (std::any_of(line, line + m_raster->width, [](uint8_t v) { return v != kTrimap_Missing; }))
            return false;
    }
    return true;
}

std::array<QColor, 4> &Trimap::colors()
{
    static std::array<QColor, 4> table{defaultColor(0), defaultColor(1), defaultColor(2), defaultColor(3)};
    return table;
}

const std::array<QColor, 4> &Trimap::colorTable() { return colors(); }

QColor Trimap::defaultColor(int index)
{
    switch (index) {
    case 0:
        return QColor(0, 255, 0);
    case 1:
        return QColor(255, 0, 0);
    case 2:
        return QColor(128, 128, 128);
    case 3:
        return QColor(255, 0, 255);
    default:
        return QColor();
    }
}

QString Trimap::colorKey(int index)
{
    switch (index) {
    case 0:
        return QStringLiteral("/colors/fg");
    case 1:
        return QStringLiteral("/colors/bg");
    case 2:
        return QStringLiteral("/colors/unknown");
    case 3:
        return QStringLiteral("/colors/missing");
    default:
        return QString();
    }
}

void Trimap::setColor(int index, const QColor &colour)
{
    if (index < 0 || index > 3)
        return;
    QColor &entry = colors()[size_t(index)];
    if (entry == colour)
        return;
    entry = colour;
    emit changed();
    QSettings settings(Globals::productInfo()->settingsOrganization, Globals::productInfo()->settingsApplication);
    if (settingsWritable(settings))
        settings.setValue(colorKey(index), colour);
}

void Trimap::clear()
{
    {
        QMutexLocker locker(&m_mutex);
        if (m_raster && m_raster->buffer)
            std::memset(m_raster->buffer, 0, m_raster->byteCount());
    }
    emit changed();
}

void Trimap::invalidate() { emit changed(); }

size_t Trimap::autoFill()
{
    size_t undecided = 0;
    {
        QMutexLocker locker(&m_mutex);
        if (m_raster) {
            kv::Raster &codes = *m_raster;
            TrimapFill regions(codes);
            undecided = spanfill::autoFillRegions(
                            codes, [&codes](QPoint seed) { return guessFillValue(codes, seed.x(), seed.y()); },
                            [&regions](QPoint seed, unsigned char code) { regions.fill(seed, code); })
                            .undecided;
        }
    }
    emit changed();
    return undecided;
}
