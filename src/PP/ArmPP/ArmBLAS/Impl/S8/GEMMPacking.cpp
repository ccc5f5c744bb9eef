// Packers and C block copiers of the int8 macro kernels (baseline code: the
// formats are the same for every instruction set).

#include <algorithm>
#include <cstring>

#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// One panel of R rows starting at src: per depth block, each row's Kb values
// (the last block completed with pad).
template<int Kb>
void PackAPanel(signed char* dst, const signed char* src, int rows, int k, int lda, signed char pad, bool prefetch) {
    const int fullBlocks = k / Kb;
    const int tail = k - fullBlocks * Kb;
    if (prefetch) {
        for (int r = 0; r < rows; ++r) __builtin_prefetch(src + static_cast<ptrdiff_t>(r) * lda + 64, 0, 3);
    }
    for (int d = 0; d < fullBlocks; ++d) {
        if (prefetch && (d * Kb) % 64 == 0) {
            for (int r = 0; r < rows; ++r)
                __builtin_prefetch(src + static_cast<ptrdiff_t>(r) * lda + d * Kb + 128, 0, 3);
        }
        for (int r = 0; r < rows; ++r) {
            std::memcpy(dst, src + static_cast<ptrdiff_t>(r) * lda + d * Kb, Kb);
            dst += Kb;
        }
    }
    if (tail > 0) {
        for (int r = 0; r < rows; ++r) {
            std::memcpy(dst, src + static_cast<ptrdiff_t>(r) * lda + fullBlocks * Kb, tail);
            std::memset(dst + tail, pad, Kb - tail);
            dst += Kb;
        }
    }
}

} // namespace

template<int Mb, int Kb>
void ImplArmBLASGEMMPackingA<Mb, Kb>::Invoke(bool prefetch, signed char* dst, const signed char* src, int m, int k,
                                             int lda, signed char pad) {
    if (m <= 0 || k <= 0) return;
    const int kp = (k + Kb - 1) / Kb * Kb;
    auto panel = [&](int r0, int rows, bool full) {
        PackAPanel<Kb>(dst + static_cast<ptrdiff_t>(r0) * kp, src + static_cast<ptrdiff_t>(r0) * lda, rows, k, lda, pad,
                       prefetch && full && Mb != 8);
    };
    int r = 0;
    for (; r + Mb <= m; r += Mb) panel(r, Mb, true);
    if (Mb == 8 || Mb == 12) {
        for (; r + 4 <= m; r += 4) panel(r, 4, false);
    }
    for (; r < m; ++r) panel(r, 1, false);
}

template<int Kb, int Nb>
void ImplArmBLASGEMMPackingB<Kb, Nb>::Invoke(signed char* dst, const signed char* src, int k, int n, int ldb) {
    if (n <= 0 || k <= 0) return;
    const int kp = (k + Kb - 1) / Kb * Kb;
    for (int j0 = 0; j0 < n; j0 += Nb) {
        const int cols = std::min(Nb, n - j0);
        for (int d = 0; d < kp; d += Kb) {
            for (int c = 0; c < Nb; ++c) {
                for (int kk = 0; kk < Kb; ++kk) {
                    const int row = d + kk;
                    *dst++ = (c < cols && row < k) ? src[static_cast<ptrdiff_t>(row) * ldb + j0 + c] : 0;
                }
            }
        }
    }
}

template<int Nb>
void ImplArmBLASGEMMUnpackingCBlock<Nb>::Invoke(const signed char* src, signed char* dst, int rows, int columns,
                                                int ldc) {
    if (columns <= 0) return;
    for (int r = 0; r < rows; ++r) std::memcpy(dst + static_cast<ptrdiff_t>(r) * ldc, src + r * Nb, columns);
}

template<int Nb>
void ImplArmBLASGEMMUnpackingCBlock<Nb>::Invoke(const int* src, int* dst, int rows, int columns, int ldc) {
    if (columns <= 0) return;
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * ldc, src + r * Nb, sizeof(int) * columns);
    }
}

template struct ImplArmBLASGEMMPackingA<8, 8>;
template struct ImplArmBLASGEMMPackingA<12, 4>;
template struct ImplArmBLASGEMMPackingA<4, 16>;
template struct ImplArmBLASGEMMPackingA<3, 16>;
template struct ImplArmBLASGEMMPackingB<8, 8>;
template struct ImplArmBLASGEMMPackingB<4, 8>;
template struct ImplArmBLASGEMMPackingB<16, 4>;
template struct ImplArmBLASGEMMUnpackingCBlock<8>;
template struct ImplArmBLASGEMMUnpackingCBlock<4>;

} // namespace s8
} // namespace uarm
} // namespace kova
