#pragma once

#include <cstddef>

namespace kv {

// Asks for the cache line at p ahead of its use. Point sampling reads a few bytes out of every
// cache line of the source rows, one pixel after the other; the loop's own loads leave too few
// misses in flight to keep memory busy, and a hint a kilobyte ahead of the current pixel makes
// the picked reads of a large picture markedly faster. A hint only: it never faults, so it may
// point past a row's end, and compilers without the builtin get nothing.
inline void prefetch(const void *p)
{
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#else
    (void)p;
#endif
}

// How far ahead of the current pixel the pickers hint, in bytes.
constexpr size_t prefetchDistance = 1024;

} // namespace kv
