/*
 * Answers lookups on the numbering that build leaves behind, by pixel or by range of rows, and
 * drops or frees its buffers.
 */
#include "unknownindex.h"

void UnknownIndex::clear()
{
    m_pixels.clear();
    m_xs.clear();
    m_ys.clear();
    m_map.clear();
}

void UnknownIndex::release()
{
    for (SolverBuffer<int32_t> *v : {&m_pixels, &m_xs, &m_ys, &m_map, &m_rowCounts})
        v->release();
}

int32_t UnknownIndex::at(int32_t px, int32_t py) const
{
    if (!m_rect.contains(px, py) || m_pixels.empty())
        return -1;
    if (!m_map.empty())
        return m_map[mapOffset(px, py)];
    const int32_t p = py * m_width + px;
    const int32_t *first = m_pixels.data(), *last = first + m_pixels.size();
    const int32_t *found = std::lower_bound(first, last, p);
    return found != last && *found == p ? int32_t(found - first) : -1;
}

void UnknownIndex::rowsAround(size_t begin, size_t end, int32_t reach, size_t *first, size_t *last) const
{
    // An empty range may start at size(), where m_pixels[begin] would read past the end.
    if (begin >= end) {
        *first = *last = begin;
        return;
    }
    const int32_t rows = m_rect.height();
    const int32_t top = m_pixels[begin] / m_width - m_rect.top - reach;
    // Exclusive, hence the + 1: with rect.top 10, 5 rows, a last unknown on row 13 and reach 2 it
    // is 6, clamped to 5, whose count is the total.
    const int32_t bottom = m_pixels[end - 1] / m_width - m_rect.top + reach + 1;
    *first = size_t(m_rowCounts[size_t(std::max(top, 0))]);
    *last = size_t(m_rowCounts[size_t(std::min(bottom, rows))]);
}
