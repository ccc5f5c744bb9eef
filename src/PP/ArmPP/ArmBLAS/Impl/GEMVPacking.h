#pragma once

// The packed B of the matrix-vector products (fp32 with depth groups G = 4,
// fp16 with G = 8): every full block of 4 columns, starting at j·k, as
// floor(k/G) tiles of 4·G values (tile t holds B[t·G + r][j + c] at G·c + r)
// followed by one group of 4 values per remaining depth; then each remaining
// column whole (its k values from j·k). Exactly n·k values; with n 1 a plain
// copy of the column.

#include <cstddef>

namespace kova {
namespace uarm {

template<typename T, int G>
void PackGEMVColumns(T* dst, const T* b, int ldb, int n, int k) {
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        T* block = dst + static_cast<size_t>(j) * k;
        int d = 0;
        for (; d + G <= k; d += G)
            for (int col = 0; col < 4; ++col)
                for (int r = 0; r < G; ++r) block[4 * d + G * col + r] = b[static_cast<size_t>(d + r) * ldb + j + col];
        for (; d < k; ++d)
            for (int col = 0; col < 4; ++col) block[4 * d + col] = b[static_cast<size_t>(d) * ldb + j + col];
    }
    for (; j < n; ++j)
        for (int d = 0; d < k; ++d) dst[static_cast<size_t>(j) * k + d] = b[static_cast<size_t>(d) * ldb + j];
}

} // namespace uarm
} // namespace kova
