#include "syntheticcomposite.h"

#include <QIODevice>
#include <QImage>
#include <QRgba64>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace synth {
namespace {

constexpr double kTwoPi = 6.28318530717958647692;
constexpr double kEdgeWidth = 4.0; // pixels over which the blob's soft edge ramps from 0 to 1
// With closeColors, the part of its distance from the foreground colour that the background keeps:
// a twentieth leaves 8 to 18 levels of 255 between them, summed over the three channels, where the
// default leaves 150 or more. At that contrast the matte solve of an 800 x 600 picture with a
// 26-pixel band runs to the conjugate gradient's iteration limit and is still accepted, as on most
// low-contrast photos of that size, while the same picture enlarged five times is left far from
// converged; at a tenth the enlarged one failed only just.
constexpr double kCloseColors = 0.05;

// splitmix64: the same seed must give the same picture with every standard library, which the
// standard distributions do not promise. Each ingredient draws from its own stream, so switching
// one ingredient off leaves the others exactly as they were.
enum Stream : uint64_t { ForegroundColors = 1, BackgroundColors, Blob, Veil, Strands };

class Rng {
public:
    Rng(uint32_t seed, Stream stream) : m_state((uint64_t(seed) << 32 | stream) * 0xD1B54A32D192ED03ull) {}

    double uniform(double lo, double hi) { return lo + (hi - lo) * double(next() >> 11) * 0x1.0p-53; }

private:
    uint64_t next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t m_state;
};

double clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }

double smoothstep(double e0, double e1, double x)
{
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3.0 - 2.0 * t);
}

// A smooth colour over the image: a base colour, a gentle gradient and a few long waves per
// channel. Smooth on purpose: the solvers assume locally near-constant colours, and noise would
// test the noise rather than the matte.
class ColorField {
public:
    ColorField(Rng &rng, const double (&base)[3], bool textured)
    {
        for (int c = 0; c < 3; ++c) {
            m_base[c] = base[c];
            if (!textured)
                continue;
            m_gradX[c] = rng.uniform(-0.06, 0.06);
            m_gradY[c] = rng.uniform(-0.06, 0.06);
            for (Wave &w : m_waves[c])
                w = {rng.uniform(0.5, 2.5), rng.uniform(0.5, 2.5), rng.uniform(0.0, kTwoPi), rng.uniform(0.02, 0.04)};
        }
    }

    // u, v in 0..1 across the image; out in B, G, R order, 0..1.
    void sample(double u, double v, double (&out)[3]) const
    {
        for (int c = 0; c < 3; ++c) {
            double s = m_base[c] + m_gradX[c] * (u - 0.5) + m_gradY[c] * (v - 0.5);
            for (const Wave &w : m_waves[c])
                s += w.amp * std::sin(kTwoPi * (w.fx * u + w.fy * v) + w.phase);
            out[c] = clamp01(s);
        }
    }

private:
    struct Wave {
        double fx = 0, fy = 0, phase = 0, amp = 0;
    };
    double m_base[3] = {};
    double m_gradX[3] = {}, m_gradY[3] = {};
    Wave m_waves[3][3] = {};
};

struct Point {
    double x, y;
};

double distanceToSegment(Point p, Point a, Point b)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? clamp01(((p.x - a.x) * dx + (p.y - a.y) * dy) / len2) : 0.0;
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Opacity in 0..1 per pixel: the blob, the veil and the strands, layered as independent covers.
std::vector<double> drawAlpha(const CompositeOptions &o)
{
    const int32_t w = o.width, h = o.height;
    std::vector<double> alpha(size_t(w) * size_t(h), 0.0);
    auto cover = [&](int32_t x, int32_t y, double a) {
        double &dst = alpha[size_t(y) * size_t(w) + size_t(x)];
        dst = 1.0 - (1.0 - dst) * (1.0 - a);
    };

    // The blob: an ellipse whose radius wobbles with the angle.
    const double cx = 0.42 * w, cy = 0.55 * h, ax = 0.26 * w, ay = 0.30 * h;
    const double wobbleAmp[3] = {0.05, 0.07, 0.04};
    const int wobbleK[3] = {2, 3, 5};
    Rng blobRng(o.seed, Blob);
    double wobblePhase[3];
    for (double &p : wobblePhase)
        p = blobRng.uniform(0.0, kTwoPi);
    auto radius = [&](double theta) {
        double r = 1.0;
        for (int i = 0; i < 3; ++i)
            r += wobbleAmp[i] * std::sin(wobbleK[i] * theta + wobblePhase[i]);
        return r;
    };
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const double u = (x + 0.5 - cx) / ax, v = (y + 0.5 - cy) / ay;
            const double inside = (radius(std::atan2(v, u)) - std::hypot(u, v)) * std::min(ax, ay);
            cover(x, y, o.softEdges ? smoothstep(-kEdgeWidth / 2, kEdgeWidth / 2, inside) : (inside >= 0 ? 1.0 : 0.0));
        }
    }

    // The veil: an ellipse of uneven partial opacity, 0.3..0.7, up and to the right of the blob.
    if (o.semiTransparent) {
        const double vx = 0.80 * w, vy = 0.30 * h, rx = 0.13 * w, ry = 0.17 * h;
        Rng rng(o.seed, Veil);
        const double p1 = rng.uniform(0.0, kTwoPi), p2 = rng.uniform(0.0, kTwoPi);
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                const double u = (x + 0.5 - vx) / rx, v = (y + 0.5 - vy) / ry;
                const double inside = (1.0 - std::hypot(u, v)) * std::min(rx, ry);
                const double rim = o.softEdges ? smoothstep(-1.5, 1.5, inside) : (inside >= 0 ? 1.0 : 0.0);
                if (rim > 0)
                    cover(x, y,
                          rim
                              * (0.5 + 0.14 * std::sin(kTwoPi * 0.65 * u + p1)
                                 + 0.06 * std::sin(kTwoPi * 0.45 * v + p2)));
            }
        }
    }

    // Strands: curved, tapering, anti-aliased lines 1..3 pixels wide growing out of the blob's edge.
    if (o.hairStrands) {
        Rng rng(o.seed, Strands);
        const int strands = 48;
        const double scale = std::min(w, h);
        for (int s = 0; s < strands; ++s) {
            const double theta = kTwoPi * (s + rng.uniform(0.0, 0.8)) / strands;
            const double r = radius(theta);
            const Point root{cx + ax * r * std::cos(theta), cy + ay * r * std::sin(theta)};
            const double heading = std::atan2(ay * std::sin(theta), ax * std::cos(theta)) + rng.uniform(-0.5, 0.5);
            const Point dir{std::cos(heading), std::sin(heading)}, side{-dir.y, dir.x};
            const double length = rng.uniform(0.07, 0.17) * scale, bend = rng.uniform(-0.5, 0.5);
            const double halfWidth = rng.uniform(0.5, 1.5), opacity = rng.uniform(0.55, 0.9);

            // The strand starts a little inside the blob so that it grows out of the edge.
            const int segments = std::max(4, int(length / 2));
            std::vector<Point> pts;
            for (int i = 0; i <= segments; ++i) {
                const double t = double(i) / segments, along = (t - 0.15) * length, across = bend * length * t * t;
                pts.push_back({root.x + dir.x * along + side.x * across, root.y + dir.y * along + side.y * across});
            }

            // One strand's coverage is the maximum over its segments, so joints are not drawn twice.
            double minX = pts[0].x, maxX = minX, minY = pts[0].y, maxY = minY;
            for (const Point &p : pts) {
                minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
                minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
            }
            const int32_t x0 = std::max(0, int32_t(std::floor(minX - 3))),
                          x1 = std::min(w, int32_t(std::ceil(maxX + 3)));
            const int32_t y0 = std::max(0, int32_t(std::floor(minY - 3))),
                          y1 = std::min(h, int32_t(std::ceil(maxY + 3)));
            if (x0 >= x1 || y0 >= y1)
                continue;
            std::vector<double> local(size_t(x1 - x0) * size_t(y1 - y0), 0.0);
            for (int i = 0; i < segments; ++i) {
                const double t = (i + 0.5) / segments;
                const double hw = halfWidth * (1.0 - 0.5 * t), op = opacity * (1.0 - 0.3 * t);
                const Point a = pts[size_t(i)], b = pts[size_t(i) + 1];
                const int32_t sx0 = std::max(x0, int32_t(std::floor(std::min(a.x, b.x) - hw - 1)));
                const int32_t sx1 = std::min(x1, int32_t(std::ceil(std::max(a.x, b.x) + hw + 1)));
                const int32_t sy0 = std::max(y0, int32_t(std::floor(std::min(a.y, b.y) - hw - 1)));
                const int32_t sy1 = std::min(y1, int32_t(std::ceil(std::max(a.y, b.y) + hw + 1)));
                for (int32_t y = sy0; y < sy1; ++y) {
                    for (int32_t x = sx0; x < sx1; ++x) {
                        const double c = op * clamp01(hw + 0.5 - distanceToSegment({x + 0.5, y + 0.5}, a, b));
                        double &dst = local[size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)];
                        dst = std::max(dst, c);
                    }
                }
            }
            for (int32_t y = y0; y < y1; ++y)
                for (int32_t x = x0; x < x1; ++x)
                    cover(x, y, local[size_t(y - y0) * size_t(x1 - x0) + size_t(x - x0)]);
        }
    }
    return alpha;
}

// Trimap codes from quantised alpha: unknown within the band radius (a disc) of any pixel whose
// alpha is fractional or differs from a 4-neighbour's (a hard edge is as uncertain to a user
// painting a trimap as a soft one), otherwise foreground or background by the alpha.
void drawTrimap(const std::vector<int32_t> &aq, int32_t full, const CompositeOptions &o, kv::Raster &trimap)
{
    const int32_t w = o.width, h = o.height, radius = o.bandRadius, cap = radius + 1;
    auto at = [&](int32_t x, int32_t y) { return aq[size_t(y) * size_t(w) + size_t(x)]; };
    auto isEdge = [&](int32_t x, int32_t y) {
        const int32_t a = at(x, y);
        return (a > 0 && a < full) || (x > 0 && at(x - 1, y) != a) || (x + 1 < w && at(x + 1, y) != a)
            || (y > 0 && at(x, y - 1) != a) || (y + 1 < h && at(x, y + 1) != a);
    };

    // Distance along the row to the nearest edge pixel, capped just past the radius; then a disc
    // test over the rows within the radius.
    std::vector<int32_t> rowDist(aq.size());
    for (int32_t y = 0; y < h; ++y) {
        int32_t *d = rowDist.data() + size_t(y) * size_t(w);
        int32_t run = cap;
        for (int32_t x = 0; x < w; ++x)
            d[x] = run = isEdge(x, y) ? 0 : std::min(run + 1, cap);
        run = cap;
        for (int32_t x = w - 1; x >= 0; --x)
            d[x] = run = std::min(d[x], std::min(run + 1, cap));
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *out = trimap.row(y);
        for (int32_t x = 0; x < w; ++x) {
            bool unknown = false;
            for (int32_t dy = -radius; dy <= radius && !unknown; ++dy) {
                const int32_t yy = y + dy;
                if (yy < 0 || yy >= h)
                    continue;
                const int32_t dx = rowDist[size_t(yy) * size_t(w) + size_t(x)];
                unknown = dx * dx + dy * dy <= radius * radius;
            }
            out[x] = unknown ? 128 : at(x, y) == full ? 255 : 50;
        }
    }
}

template <class Sample>
void writeColors(Composite &c, const std::vector<int32_t> &aq, int32_t full, const ColorField &fg, const ColorField &bg,
                 double closeness)
{
    const int32_t w = c.image->width, h = c.image->height;
    for (int32_t y = 0; y < h; ++y) {
        auto *img = reinterpret_cast<Sample *>(c.image->row(y));
        auto *f = reinterpret_cast<Sample *>(c.foreground->row(y));
        auto *b = reinterpret_cast<Sample *>(c.background->row(y));
        auto *a = reinterpret_cast<Sample *>(c.alpha->row(y));
        for (int32_t x = 0; x < w; ++x) {
            double fc[3], bc[3];
            fg.sample((x + 0.5) / w, (y + 0.5) / h, fc);
            bg.sample((x + 0.5) / w, (y + 0.5) / h, bc);
            if (closeness < 1.0) // only then: the default colours stay exactly as they always were
                for (int ch = 0; ch < 3; ++ch)
                    bc[ch] = fc[ch] + closeness * (bc[ch] - fc[ch]);
            const int32_t alphaQ = aq[size_t(y) * size_t(w) + size_t(x)];
            const double t = double(alphaQ) / full;
            for (int ch = 0; ch < 3; ++ch) {
                const double fq = std::round(fc[ch] * full), bq = std::round(bc[ch] * full);
                f[4 * x + ch] = Sample(fq);
                b[4 * x + ch] = Sample(bq);
                img[4 * x + ch] = Sample(std::lround(t * fq + (1.0 - t) * bq));
            }
            f[4 * x + 3] = b[4 * x + 3] = img[4 * x + 3] = Sample(full);
            a[x] = Sample(alphaQ);
        }
    }
}

// 16-bit files run 0..65535, engine samples 0..32768; both directions round to nearest, and the
// file step (about 2) is fine enough that engine -> file -> engine is the identity.
uint16_t toFile16(uint16_t v) { return uint16_t((uint32_t(std::min<uint16_t>(v, 32768)) * 65535u + 16384u) / 32768u); }
uint16_t fromFile16(uint16_t v) { return uint16_t((uint32_t(v) * 32768u + 32767u) / 65535u); }

bool isOpaque(const kv::Raster &bgra)
{
    const uint32_t full = bgra.bytesPerChannel == 1 ? 255 : 32768;
    for (int32_t y = 0; y < bgra.height; ++y) {
        const uint8_t *row = bgra.row(y);
        for (int32_t x = 0; x < bgra.width; ++x) {
            const uint32_t a =
                bgra.bytesPerChannel == 1 ? row[4 * x + 3] : reinterpret_cast<const uint16_t *>(row)[4 * x + 3];
            if (a != full)
                return false;
        }
    }
    return true;
}

bool savePng(const QImage &image, QIODevice &device)
{
    // Quality 80 asks the PNG writer for its fastest compression (zlib level 1): the strongest took
    // twenty times as long for files a third smaller, and these files are written after every
    // benchmark run and test picture.
    return !image.isNull() && image.save(&device, "PNG", 80);
}

// The file appears whole or not at all: the PNG goes to a temporary file beside it, which
// replaces the file only once everything was written.
template <class Write>
bool saveAtomically(const QString &path, Write write)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!write(static_cast<QIODevice &>(file)))
        return false; // never committed: the temporary file goes, an earlier file stays
    return file.commit();
}

QImage loadPng(const QString &path, int32_t bytesPerChannel, QImage::Format format)
{
    QImage image;
    if ((bytesPerChannel != 1 && bytesPerChannel != 2) || !image.load(path, "PNG"))
        return QImage();
    return image.convertToFormat(format);
}

} // namespace

Composite makeComposite(const CompositeOptions &o)
{
    if (o.width < 1 || o.height < 1 || (o.bytesPerChannel != 1 && o.bytesPerChannel != 2) || o.bandRadius < 0)
        throw std::invalid_argument(
            "synth::makeComposite: size below 1 pixel, depth not 1 or 2 bytes, or negative band");
    // Warm foreground, cool background: distinct enough to be well posed, both textured (closeColors
    // then pulls the background most of the way to the foreground).
    Rng fgRng(o.seed, ForegroundColors), bgRng(o.seed, BackgroundColors);
    const ColorField fg(fgRng, {0.22, 0.42, 0.78}, o.texturedForeground);
    const ColorField bg(bgRng, {0.72, 0.50, 0.18}, o.texturedBackground);
    const std::vector<double> alpha = drawAlpha(o);
    const double closeness = o.closeColors ? kCloseColors : 1.0;

    const int32_t full = o.bytesPerChannel == 1 ? 255 : 32768;
    std::vector<int32_t> aq(alpha.size());
    std::transform(alpha.begin(), alpha.end(), aq.begin(), [full](double a) { return int32_t(std::lround(a * full)); });

    Composite c;
    c.image = new kv::Raster(o.width, o.height, 4, o.bytesPerChannel);
    c.foreground = new kv::Raster(o.width, o.height, 4, o.bytesPerChannel);
    c.background = new kv::Raster(o.width, o.height, 4, o.bytesPerChannel);
    c.alpha = new kv::Raster(o.width, o.height, 1, o.bytesPerChannel);
    c.trimap = new kv::Raster(o.width, o.height, 1, 1);
    if (o.bytesPerChannel == 1)
        writeColors<uint8_t>(c, aq, full, fg, bg, closeness);
    else
        writeColors<uint16_t>(c, aq, full, fg, bg, closeness);
    drawTrimap(aq, full, o, *c.trimap);
    return c;
}

bool writeColorPng(const kv::Raster &bgra, QIODevice &device)
{
    if (bgra.channels != 4 || bgra.isEmpty() || (bgra.bytesPerChannel != 1 && bgra.bytesPerChannel != 2))
        return false;
    const bool opaque = isOpaque(bgra);
    if (bgra.bytesPerChannel == 1) {
        // ARGB32 is B, G, R, A in memory on this little-endian platform, as the raster is.
        QImage image(bgra.width, bgra.height, opaque ? QImage::Format_RGB32 : QImage::Format_ARGB32);
        if (image.isNull())
            return false;
        for (int32_t y = 0; y < bgra.height; ++y)
            std::memcpy(image.scanLine(y), bgra.row(y), bgra.packedRowBytes());
        return savePng(image, device);
    }
    QImage image(bgra.width, bgra.height, opaque ? QImage::Format_RGBX64 : QImage::Format_RGBA64);
    if (image.isNull())
        return false;
    for (int32_t y = 0; y < bgra.height; ++y) {
        const auto *src = reinterpret_cast<const uint16_t *>(bgra.row(y));
        auto *dst = reinterpret_cast<QRgba64 *>(image.scanLine(y));
        for (int32_t x = 0; x < bgra.width; ++x, src += 4)
            dst[x] = QRgba64::fromRgba64(toFile16(src[2]), toFile16(src[1]), toFile16(src[0]), toFile16(src[3]));
    }
    return savePng(image, device);
}

bool writeGrayPng(const kv::Raster &gray, QIODevice &device)
{
    if (gray.channels != 1 || gray.isEmpty() || (gray.bytesPerChannel != 1 && gray.bytesPerChannel != 2))
        return false;
    const bool deep = gray.bytesPerChannel == 2;
    QImage image(gray.width, gray.height, deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
    if (image.isNull())
        return false;
    for (int32_t y = 0; y < gray.height; ++y) {
        if (!deep) {
            std::memcpy(image.scanLine(y), gray.row(y), gray.packedRowBytes());
            continue;
        }
        const auto *src = reinterpret_cast<const uint16_t *>(gray.row(y));
        auto *dst = reinterpret_cast<uint16_t *>(image.scanLine(y));
        for (int32_t x = 0; x < gray.width; ++x)
            dst[x] = toFile16(src[x]);
    }
    return savePng(image, device);
}

bool writeColorPng(const kv::Raster &bgra, const QString &path)
{
    return saveAtomically(path, [&bgra](QIODevice &device) { return writeColorPng(bgra, device); });
}

bool writeGrayPng(const kv::Raster &gray, const QString &path)
{
    return saveAtomically(path, [&gray](QIODevice &device) { return writeGrayPng(gray, device); });
}

kv::RasterRef readColorPng(const QString &path, int32_t bytesPerChannel)
{
    const QImage image =
        loadPng(path, bytesPerChannel, bytesPerChannel == 1 ? QImage::Format_ARGB32 : QImage::Format_RGBA64);
    if (image.isNull())
        return {};
    kv::RasterRef r = new kv::Raster(image.width(), image.height(), 4, bytesPerChannel);
    for (int32_t y = 0; y < r->height; ++y) {
        if (bytesPerChannel == 1) {
            std::memcpy(r->row(y), image.constScanLine(y), r->packedRowBytes());
            continue;
        }
        const auto *src = reinterpret_cast<const QRgba64 *>(image.constScanLine(y));
        auto *dst = reinterpret_cast<uint16_t *>(r->row(y));
        for (int32_t x = 0; x < r->width; ++x, dst += 4) {
            dst[0] = fromFile16(src[x].blue());
            dst[1] = fromFile16(src[x].green());
            dst[2] = fromFile16(src[x].red());
            dst[3] = fromFile16(src[x].alpha());
        }
    }
    return r;
}

kv::RasterRef readGrayPng(const QString &path, int32_t bytesPerChannel)
{
    const QImage image =
        loadPng(path, bytesPerChannel, bytesPerChannel == 1 ? QImage::Format_Grayscale8 : QImage::Format_Grayscale16);
    if (image.isNull())
        return {};
    kv::RasterRef r = new kv::Raster(image.width(), image.height(), 1, bytesPerChannel);
    for (int32_t y = 0; y < r->height; ++y) {
        if (bytesPerChannel == 1) {
            std::memcpy(r->row(y), image.constScanLine(y), r->packedRowBytes());
            continue;
        }
        const auto *src = reinterpret_cast<const uint16_t *>(image.constScanLine(y));
        auto *dst = reinterpret_cast<uint16_t *>(r->row(y));
        for (int32_t x = 0; x < r->width; ++x)
            dst[x] = fromFile16(src[x]);
    }
    return r;
}

} // namespace synth
