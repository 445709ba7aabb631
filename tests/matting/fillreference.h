#pragma once

// Independent references for the region fills and the automatic fill: a breadth-first 4-connected
// flood fill over a plain grid of codes, and the automatic fill done the slow, obvious way (search
// from the top again after every region). Plus the grids the tests draw with characters.

#include "imaging/raster.h"
#include "matting/trimap.h"

#include <QPoint>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace fillref {

// Codes of a w x h image, row after row.
struct Grid {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> codes;

    uint8_t &at(int x, int y) { return codes[size_t(y) * size_t(width) + size_t(x)]; }
    uint8_t at(int x, int y) const { return codes[size_t(y) * size_t(width) + size_t(x)]; }
    bool operator==(const Grid &o) const { return width == o.width && height == o.height && codes == o.codes; }
};

inline uint8_t codeOf(char c)
{
    return c == 'F' ? kTrimap_Foreground : c == 'B' ? kTrimap_Background : c == 'U' ? kTrimap_Unknown : kTrimap_Missing;
}

// Rows of characters: '.' unpainted, 'B' background, 'U' unknown, 'F' foreground.
inline Grid gridOf(const std::vector<std::string> &rows)
{
    Grid g;
    g.height = int(rows.size());
    g.width = rows.empty() ? 0 : int(rows[0].size());
    g.codes.resize(size_t(g.width) * size_t(g.height));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.at(x, y) = codeOf(rows[size_t(y)][size_t(x)]);
    return g;
}

inline Grid gridOf(const kv::Raster &r)
{
    Grid g;
    g.width = r.width;
    g.height = r.height;
    g.codes.resize(size_t(g.width) * size_t(g.height));
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            g.at(x, y) = r.row(y)[x];
    return g;
}

inline void copyInto(const Grid &g, kv::Raster &r)
{
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x)
            r.row(y)[x] = g.at(x, y);
}

// The 4-connected region of the seed's code, breadth first, set to `code`. Returns the number of
// pixels changed.
inline size_t floodFill(Grid &g, QPoint seed, uint8_t code)
{
    if (seed.x() < 0 || seed.y() < 0 || seed.x() >= g.width || seed.y() >= g.height)
        return 0;
    const uint8_t old = g.at(seed.x(), seed.y());
    if (old == code)
        return 0;
    size_t n = 0;
    std::deque<QPoint> queue{seed};
    g.at(seed.x(), seed.y()) = code;
    while (!queue.empty()) {
        const QPoint p = queue.front();
        queue.pop_front();
        ++n;
        for (const QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint q = p + d;
            if (q.x() >= 0 && q.y() >= 0 && q.x() < g.width && q.y() < g.height && g.at(q.x(), q.y()) == old) {
                g.at(q.x(), q.y()) = code;
                queue.push_back(q);
            }
        }
    }
    return n;
}

// The automatic fill done the slow way: the search starts again from the top after every
// region, passing over the regions found undecided so far, and the whole search is repeated as
// long as it fills something (a region that tied is voted again with every other region
// painted). Returns the number of regions left undecided.
inline size_t autoFill(Grid &g, kv::Raster &scratch)
{
    for (;;) {
        Grid undecided = g; // 1 where a region was found undecided in this search
        std::fill(undecided.codes.begin(), undecided.codes.end(), uint8_t(0));
        size_t ties = 0;
        bool filled = false;
        for (;;) {
            QPoint seed(-1, -1);
            for (int y = 0; y < g.height && seed.x() < 0; ++y)
                for (int x = 0; x < g.width; ++x)
                    if (g.at(x, y) == kTrimap_Missing && !undecided.at(x, y)) {
                        seed = QPoint(x, y);
                        break;
                    }
            if (seed.x() < 0)
                break;
            // The vote reads a raster: `scratch` has the grid's size and receives its codes.
            copyInto(g, scratch);
            const uint8_t v = Trimap::guessFillValue(scratch, seed.x(), seed.y());
            if (v != 0) {
                floodFill(g, seed, v);
                filled = true;
                continue;
            }
            ++ties;
            Grid region = g;
            floodFill(region, seed, kTrimap_Unknown);
            for (size_t i = 0; i < g.codes.size(); ++i)
                undecided.codes[i] |= uint8_t(region.codes[i] != g.codes[i]);
        }
        if (!filled)
            return ties;
    }
}

// A square spiral corridor of unpainted pixels in an n x n block of foreground, walls one pixel
// thick: both codes form one long winding region each.
inline std::vector<std::string> spiral(int n)
{
    std::vector<std::string> rows(size_t(n), std::string(size_t(n), 'F'));
    int x = 0;
    int y = 0;
    rows[0][0] = '.';
    const int dx[4] = {1, 0, -1, 0};
    const int dy[4] = {0, 1, 0, -1};
    int length = n - 1;
    for (int leg = 0; length > 0; ++leg) {
        for (int i = 0; i < length; ++i) {
            x += dx[leg % 4];
            y += dy[leg % 4];
            rows[size_t(y)][size_t(x)] = '.';
        }
        // Three legs of full length first, then two of each shorter length.
        if (leg >= 2 && leg % 2 == 0)
            length -= 2;
    }
    return rows;
}

// Random codes: each pixel one of `alphabet`'s characters, evenly.
inline std::vector<std::string> noise(int width, int height, const std::string &alphabet, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::vector<std::string> rows(size_t(height), std::string(size_t(width), '.'));
    for (std::string &row : rows)
        for (char &c : row)
            c = alphabet[pick(random)];
    return rows;
}

} // namespace fillref
