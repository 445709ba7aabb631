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
