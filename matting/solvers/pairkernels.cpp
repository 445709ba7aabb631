#include "pairkernels.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

// The pair arithmetic is written once over a vector of Lanes floats (GCC's vector types) and
// compiled for SSE2 (4 lanes) and AVX2 (8 lanes): every lane does the operations of the one-pair
// code in the same order, so any lane width gives the same bits.
template <int Lanes>
struct Vector;
template <>
struct Vector<4> {
    typedef float V __attribute__((vector_size(16)));
    typedef int32_t M __attribute__((vector_size(16)));
};
template <>
struct Vector<8> {
    typedef float V __attribute__((vector_size(32)));
    typedef int32_t M __attribute__((vector_size(32)));
};

// Through references only: a vector of eight floats may not cross a call of the default target.
template <class V>
inline __attribute__((always_inline)) void load(V &v, const float *p)
{
    std::memcpy(&v, p, sizeof v);
}
template <class V>
inline __attribute__((always_inline)) void store(float *p, const V &v)
{
    std::memcpy(p, &v, sizeof v);
}

// One row of the pair table, foreground colour F against the padded background colours B:
// D = F − B, h = |D|² summed from +0, and 1/h (0 for equal colours). stride is a multiple of 8.
template <int Lanes>
inline __attribute__((always_inline)) void pairRowOf(int stride, const float F[3], const float *const B[3],
                                                     float *const D[3], float *H)
{
    using V = typename Vector<Lanes>::V;
    using M = typename Vector<Lanes>::M;
    const V zero = {};
    const V one = zero + 1.0f;
    const V f0 = zero + F[0], f1 = zero + F[1], f2 = zero + F[2];
    for (int k = 0; k < stride; k += Lanes) {
        V b0, b1, b2;
        load(b0, B[0] + k);
        load(b1, B[1] + k);
        load(b2, B[2] + k);
        const V d0 = f0 - b0, d1 = f1 - b1, d2 = f2 - b2;
        const V h = zero + d0 * d0 + d1 * d1 + d2 * d2;
        const M equal = h == zero;
        const V inverse = one / (equal ? one : h);
        store(D[0] + k, d0);
        store(D[1] + k, d1);
        store(D[2] + k, d2);
        store(H + k, equal ? zero : inverse);
    }
}

void pairRow4(int stride, const float F[3], const float *const B[3], float *const D[3], float *H)
{
    pairRowOf<4>(stride, F, B, D, H);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) void pairRow8(int stride, const float F[3], const float *const B[3], float *const D[3],
                                              float *H)
{
    pairRowOf<8>(stride, F, B, D, H);
}
const bool haveAvx2 = __builtin_cpu_supports("avx2");
#endif

// Bit k set when lane k of m is true: one movemask per four lanes.
inline __attribute__((always_inline)) unsigned laneBits(const Vector<4>::M &m)
{
#if defined(__SSE2__)
    __m128 v;
    std::memcpy(&v, &m, sizeof v);
    return unsigned(_mm_movemask_ps(v));
#else
    unsigned bits = 0;
    for (int k = 0; k < 4; ++k)
        bits |= unsigned(m[k] != 0) << k;
    return bits;
#endif
}
inline __attribute__((always_inline)) unsigned laneBits(const Vector<8>::M &m)
{
    Vector<4>::M low, high;
    std::memcpy(&low, &m, sizeof low);
    std::memcpy(&high, reinterpret_cast<const char *>(&m) + sizeof low, sizeof high);
    return laneBits(low) | laneBits(high) << 4;
}

// The distortion of every pair of the padded table for the pixel, |a·D − E|² · 1/h with a as
// pairAlphaOf gives it, the largest float for equal colours and NaN for the padding. Returns the
// smallest distortion (+∞ for none).
template <int Lanes>
inline __attribute__((always_inline)) float pairTableOf(int rows, int stride, const float *const E[3],
                                                        const float *const D[3], const float *H, float *pairDistortion)
{
    using V = typename Vector<Lanes>::V;
    const V zero = {};
    const V one = zero + 1.0f, largest = zero + FLT_MAX;
    V smallest = zero + INFINITY;
    for (int j = 0; j < rows; ++j)
        for (int k = 0; k < stride; k += Lanes) {
            const int i = j * stride + k;
            V e0, e1, e2, d0, d1, d2, inverse;
            load(e0, E[0] + k);
            load(e1, E[1] + k);
            load(e2, E[2] + k);
            load(d0, D[0] + i);
            load(d1, D[1] + i);
            load(d2, D[2] + i);
            load(inverse, H + i);
            V l = e0 * d0;
            l = l + e1 * d1;
            l = l + e2 * d2;
            V a = l * inverse;
            a = a > zero ? a : zero;
            a = a < one ? a : one;
            const V r0 = a * d0 - e0, r1 = a * d1 - e1, r2 = a * d2 - e2;
            const V d = inverse == zero ? largest : ((r0 * r0 + r1 * r1) + r2 * r2) * inverse;
            store(pairDistortion + i, d);
            smallest = d < smallest ? d : smallest; // NaN never less: the padding is passed over
        }
    float result = INFINITY;
    for (int k = 0; k < Lanes; ++k)
        result = smallest[k] < result ? smallest[k] : result;
    return result;
}

// The smallest distortion of the table, NaN (padding, pairs already chosen) passed over; +∞ for
// none. A minimum is exact whatever the order it is taken in.
template <int Lanes>
inline __attribute__((always_inline)) float smallestOf(const float *d, int count)
{
    using V = typename Vector<Lanes>::V;
    const V zero = {};
    // Two running minima, so that neither waits on the other.
    V first = zero + INFINITY, second = first;
    int i = 0;
    for (; i + 2 * Lanes <= count; i += 2 * Lanes) {
        V u, v;
        load(u, d + i);
        load(v, d + i + Lanes);
        first = u < first ? u : first;
        second = v < second ? v : second;
    }
    if (i < count) {
        V u;
        load(u, d + i);
        first = u < first ? u : first;
    }
    float result = INFINITY;
    for (int k = 0; k < Lanes; ++k) {
        result = first[k] < result ? first[k] : result;
        result = second[k] < result ? second[k] : result;
    }
    return result;
}

// The first pair of the table whose distortion is `value` (which is in the table).
template <int Lanes>
inline __attribute__((always_inline)) int firstOf(const float *d, int count, float value)
{
    using V = typename Vector<Lanes>::V;
    const V zero = {};
    const V wanted = zero + value;
    for (int i = 0; i < count; i += Lanes) {
        V v;
        load(v, d + i);
        const unsigned bits = laneBits(v == wanted);
        if (bits)
            return i + __builtin_ctz(bits);
    }
    return count; // not reached
}

// The pairs chosen one after the other: each time the smallest distortion not yet chosen, the
// lowest pair number on ties; a chosen pair's distortion becomes NaN. pairDistortion holds the
// table; the choices go to choice, their distortions' sum is returned.
template <int Lanes>
inline __attribute__((always_inline)) float bestPairsOf(int rows, int stride, int pairs, const float *const E[3],
                                                        const float *const D[3], const float *H, float *pairDistortion,
                                                        int32_t *choice)
{
    const int count = rows * stride;
    float smallest = pairTableOf<Lanes>(rows, stride, E, D, H, pairDistortion);
    float sum = 0.0f;
    for (int m = 0; m < pairs; ++m) {
        if (m > 0)
            smallest = smallestOf<Lanes>(pairDistortion, count);
        const int i = firstOf<Lanes>(pairDistortion, count, smallest);
        choice[m] = i;
        sum += smallest;
        pairDistortion[i] = NAN;
    }
    return sum;
}

float bestPairs4(int rows, int stride, int pairs, const float *const E[3], const float *const D[3], const float *H,
                 float *pairDistortion, int32_t *choice)
{
    return bestPairsOf<4>(rows, stride, pairs, E, D, H, pairDistortion, choice);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("avx2"))) float bestPairs8(int rows, int stride, int pairs, const float *const E[3],
                                                 const float *const D[3], const float *H, float *pairDistortion,
                                                 int32_t *choice)
{
    return bestPairsOf<8>(rows, stride, pairs, E, D, H, pairDistortion, choice);
}
#endif

} // namespace

namespace pairkernels {

void pairRow(int stride, const float F[3], const float *const B[3], float *const D[3], float *H)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveAvx2) {
        pairRow8(stride, F, B, D, H);
        return;
    }
#endif
    pairRow4(stride, F, B, D, H);
}

float bestPairs(int rows, int stride, int pairs, const float *const E[3], const float *const D[3], const float *H,
                float *pairDistortion, int32_t *choice)
{
#if defined(__x86_64__) && defined(__GNUC__)
    if (haveAvx2)
        return bestPairs8(rows, stride, pairs, E, D, H, pairDistortion, choice);
#endif
    return bestPairs4(rows, stride, pairs, E, D, H, pairDistortion, choice);
}

} // namespace pairkernels
