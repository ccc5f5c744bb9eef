#pragma once

// Blocking shared by the single- and multi-threaded fp32 drivers (inline
// file of UArmBLASGEMM_f.cpp): chunk lengths from the cache budgets, the
// chunk walk that isolates a partial last block, and the depth-free product.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kova {
namespace uarm {
namespace fp32 {
namespace blocking {

// Depth blocks per depth chunk: one B column panel, two A row-block panels
// and two C tiles below the L1 budget; at most 512 depth values.
inline int ChooseKc(int kBlocks, int Mb, int Nb, int Kb, uint64_t l1) {
    const int t0 = std::min(kBlocks, (Kb + 511) / Kb);
    if (t0 < 8) return kBlocks;
    for (int t = t0; t >= 9; --t) {
        const uint64_t bytes = 4ull * (uint64_t(Nb) * (Kb * t + 2 * Mb) + 2ull * Kb * Mb * t);
        if (bytes < l1) return t;
    }
    return 8;
}

// Column blocks per column chunk: the chunk's B panels, two C tiles per
// column block and two A panels below the L1 budget.
inline int ChooseNc(int start, int kc, int Mb, int Nb, int Kb, uint64_t l1) {
    for (int u = start; u >= 1; --u) {
        const uint64_t bytes = 4ull * (uint64_t(Nb) * u * (uint64_t(Kb) * kc + 2 * Mb) + 2ull * Mb * Kb * kc);
        if (bytes < l1) return u;
    }
    return 1;
}

// Row blocks per row chunk: the A panel of the chunk plus twice the B panels
// of a column chunk and twice the C tiles below the L2 budget.
inline int ChooseMc(int start, int kc, int nc, int Mb, int Nb, int Kb, uint64_t l2) {
    for (int v = start; v >= 1; --v) {
        const uint64_t bytes =
            4ull * (uint64_t(Kb) * kc * Mb * v + 2ull * Nb * nc * (uint64_t(Kb) * kc + uint64_t(Mb) * v));
        if (bytes < l2) return v;
    }
    return 1;
}

// End of the chunk starting at block b0 of `blocks`, `step` blocks long.
// Unless the operand is packed anyway, a partial last block forms a chunk of
// its own, so every other chunk reads and writes whole blocks in place.
inline int ChunkEnd(int b0, int step, int blocks, bool lastBlockPartial, bool packed) {
    int b1 = std::min(b0 + step, blocks);
    if (!packed && lastBlockPartial && b1 == blocks) b1 = blocks > b0 + 1 ? blocks - 1 : b0 + 1;
    return b1;
}

inline std::vector<int> ChunkStarts(int step, int blocks, bool lastBlockPartial, bool packed) {
    std::vector<int> starts;
    for (int b0 = 0; b0 < blocks; b0 = ChunkEnd(b0, step, blocks, lastBlockPartial, packed)) starts.push_back(b0);
    return starts;
}

inline uint64_t RoundUp(uint64_t x, uint64_t g) {
    return (x + g - 1) / g * g;
}

// With no depth at all the product is act(bias) (zeros without a bias): the
// kernel's activations of kinds 0, 9, 10 and 11, value by value.
inline void WriteActivatedBias(int m, int n, const float* bias, int actKind, float alpha, float beta,
                               int actWeightCount, const float* actWeights, float* c, int ldc) {
    for (int r = 0; r < m; ++r) {
        float* row = c + static_cast<ptrdiff_t>(r) * ldc;
        for (int j = 0; j < n; ++j) {
            const float x = bias[j];
            float y = x;
            if (actKind == 10) {
                y = std::isnan(x) ? x : (x > 0.0f ? x : 0.0f);
            } else if (actKind == 9) {
                const float s = actWeightCount > 1 ? actWeights[j] : actWeights[0];
                y = x >= 0.0f ? x : x * s;
            } else if (actKind == 11) {
                y = x >= 0.0f ? (std::isnan(beta) ? beta : std::min(x, beta)) : alpha * x;
            }
            row[j] = y;
        }
    }
}

} // namespace blocking
} // namespace fp32
} // namespace uarm
} // namespace kova
