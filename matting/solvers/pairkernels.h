#pragma once

#include <cstdint>

// The vector kernel of the matte solver's data term: the table of a pixel's sample pairs and the
// choice of its best pairs. Written once over GCC's vector types and compiled for SSE2 (4 lanes)
// and, where the processor has it, AVX2 (8 lanes); every lane does the operations of the one-pair
// code (pairAlphaOf) in the same order, so any lane width gives the same bits. The table is
// MatteSolver's: pair (j, k) of foreground pick j and background pick k at j·stride + k, each row
// padded to a multiple of eight pairs (padding: D = 0, 1/h = NaN, never chosen).
namespace pairkernels {

// One row of the pair table, foreground colour F against the padded background colours B:
// D = F − B, h = |D|² summed from +0, and 1/h (0 for equal colours). stride is a multiple of 8.
void pairRow(int stride, const float F[3], const float *const B[3], float *const D[3], float *H);

// The distortions of the rows × stride pairs of the table for the pixel (E = C − B per background
// pick) go to pairDistortion; then `pairs` pairs are chosen one after the other: each time the
// smallest distortion not yet chosen, the lowest pair number on ties; a chosen pair's distortion
// becomes NaN. The choices go to choice, their distortions' sum is returned.
float bestPairs(int rows, int stride, int pairs, const float *const E[3], const float *const D[3], const float *H,
                float *pairDistortion, int32_t *choice);

// Alpha of pair i for the pixel (E = C − B per background pick k = i mod stride): the
// operations, in this order, of every lane of bestPairs. l = E·D sums the rounded integer products in
// channel order; unlike a sum from +0 it may be −0, which the clamp turns into +0. Equal colours
// (1/h = 0) give 0.5, which keeps the estimate defined should such a pair be chosen (its
// distortion makes the confidence 0).
inline float pairAlphaOf(const float *const E[3], const float *const D[3], const float *H, int i, int k)
{
    const float l = E[0][k] * D[0][i] + E[1][k] * D[1][i] + E[2][k] * D[2][i];
    float a = l * H[i];
    a = a > 0.0f ? a : 0.0f;
    a = a < 1.0f ? a : 1.0f;
    return H[i] == 0.0f ? 0.5f : a;
}

} // namespace pairkernels
