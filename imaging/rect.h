#pragma once

#include <QRect>

#include <algorithm>
#include <cstdint>

namespace kv {

// Half-open pixel rectangle: bottom and right are one past the last row and column. It is the
// rectangle of raster bounds, the resampler, the blur, spill suppression, undo tiles and the host's
// pixel callbacks (whose record has the same field order).
struct Rect {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;

    constexpr Rect() = default;
    constexpr Rect(int32_t t, int32_t l, int32_t b, int32_t r) : top(t), left(l), bottom(b), right(r) {}

    // From an inclusive toolkit rectangle.
    static Rect fromQRect(const QRect &r) { return Rect(r.top(), r.left(), r.bottom() + 1, r.right() + 1); }
    // Back to an inclusive toolkit rectangle; an empty rectangle becomes a null QRect.
    QRect toQRect() const { return isEmpty() ? QRect() : QRect(left, top, right - left, bottom - top); }

    constexpr int32_t width() const { return right - left; }
    constexpr int32_t height() const { return bottom - top; }
    constexpr bool isEmpty() const { return right <= left || bottom <= top; }

    constexpr Rect intersected(const Rect &o) const
    {
        return Rect(std::max(top, o.top), std::max(left, o.left), std::min(bottom, o.bottom), std::min(right, o.right));
    }
    constexpr bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }

    friend constexpr bool operator==(const Rect &a, const Rect &b)
    {
        return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
    }
    friend constexpr bool operator!=(const Rect &a, const Rect &b) { return !(a == b); }
};

} // namespace kv
