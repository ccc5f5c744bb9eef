#pragma once

// Panel packing of the 4x16x4 fp32 macro kernel (inline file of
// UArmBLASGEMM_f.cpp). Formats: see UArmBLASGEMM_f.h.

#include <algorithm>
#include <cstring>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {

void ImplArmBLASGEMMPackingA<4, 4>::Invoke(float* dst, int mBlockCount, int kBlockCount, const float* a, int m, int k,
                                           int lda) {
    if (mBlockCount < 1) return;
    const int kPadded = 4 * ((k + 3) / 4);
    for (int r = 0; r < mBlockCount; ++r) {
        const int valid = std::min(m - 4 * r, 4);
        if (valid < 1) KV_CHECK(false); // a row block without a valid row
        // Rows past m read the block's first row, so nothing outside A is read.
        const float* rows[4];
        for (int i = 0; i < 4; ++i) rows[i] = a + static_cast<ptrdiff_t>(4 * r + (i < valid ? i : 0)) * lda;
        float* out = dst + static_cast<ptrdiff_t>(16) * kBlockCount * r;
        for (int i = 0; i < 4; ++i) __builtin_prefetch(rows[i] + 16, 0, 3);
        int d = 0;
        for (; d + 4 <= k; d += 4) {
            float32x4_t r0 = vld1q_f32(rows[0] + d), r1 = vld1q_f32(rows[1] + d);
            float32x4_t r2 = vld1q_f32(rows[2] + d), r3 = vld1q_f32(rows[3] + d);
            // 4x4 transpose: groups of (row 0, row 1, row 2, row 3) per depth.
            const float32x4_t t0 = vtrn1q_f32(r0, r1), t1 = vtrn2q_f32(r0, r1);
            const float32x4_t t2 = vtrn1q_f32(r2, r3), t3 = vtrn2q_f32(r2, r3);
            r0 = vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2)));
            r1 = vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3)));
            r2 = vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2)));
            r3 = vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3)));
            vst1q_f32(out + 4 * d, r0);
            vst1q_f32(out + 4 * d + 4, r1);
            vst1q_f32(out + 4 * d + 8, r2);
            vst1q_f32(out + 4 * d + 12, r3);
        }
        for (; d < k; ++d) {
            for (int i = 0; i < 4; ++i) out[4 * d + i] = rows[i][d];
        }
        for (; d < kPadded; ++d) {
            for (int i = 0; i < 4; ++i) out[4 * d + i] = 0.0f;
        }
    }
}

void ImplArmBLASGEMMPackingB<4, 16>::Invoke(float* dst, int kBlockCount, int /*nBlockCount*/, const float* b, int k,
                                            int n, int ldb) {
    const int kPadded = 4 * kBlockCount;
    const ptrdiff_t panel = static_cast<ptrdiff_t>(64) * kBlockCount;
    const int blocks = (n + 15) / 16;
    for (int j = 0; j < blocks; ++j) {
        float* out = dst + panel * j;
        const int cols = std::min(16, n - 16 * j);
        for (int d = 0; d < kPadded; ++d) {
            float* row = out + 16 * d;
            if (d < k) {
                const float* src = b + static_cast<ptrdiff_t>(d) * ldb + 16 * j;
                std::memcpy(row, src, sizeof(float) * cols);
                for (int c = cols; c < 16; ++c) row[c] = 0.0f;
            } else {
                for (int c = 0; c < 16; ++c) row[c] = 0.0f;
            }
        }
    }
}

void ImplArmBLASGEMMPackingB<1, 4>::Invoke(float* dst, int panelRows, int /*panelCount*/, const float* src, int rows,
                                          int cols, int ldSrc) {
    const int panels = cols > 0 ? (cols + 3) / 4 : 0;
    for (int p = 0; p < panels; ++p) {
        const int lanes = std::min(4, cols - 4 * p);
        float* out = dst + static_cast<ptrdiff_t>(4) * panelRows * p;
        for (int k = 0; k < rows; ++k) {
            const float* row = src + static_cast<ptrdiff_t>(k) * ldSrc + 4 * p;
            float* to = out + 4 * k;
            for (int c = 0; c < 4; ++c) to[c] = c < lanes ? row[c] : 0.0f;
        }
    }
}

void ImplArmBLASGEMMPackingB<1, 8>::Invoke(float* dst, int panelRows, int /*panelCount*/, const float* src, int rows,
                                           int cols, int ldSrc) {
    if (cols < 1 || rows < 1) return;
    const ptrdiff_t panelSize = static_cast<ptrdiff_t>(8) * panelRows;
    int j0 = 0;
    // Eight whole panels (64 columns) per pass over the rows, so that each
    // source row is read as one run of 256 bytes.
    for (; j0 + 64 <= cols; j0 += 64) {
        float* out = dst + panelSize * (j0 / 8);
        for (int k = 0; k < rows; ++k) {
            const float* row = src + static_cast<ptrdiff_t>(k) * ldSrc + j0;
            for (int q = 0; q < 8; ++q) {
                float* to = out + panelSize * q + 8 * static_cast<ptrdiff_t>(k);
                vst1q_f32(to, vld1q_f32(row + 8 * q));
                vst1q_f32(to + 4, vld1q_f32(row + 8 * q + 4));
            }
        }
    }
    for (; j0 + 8 <= cols; j0 += 8) {
        float* out = dst + panelSize * (j0 / 8);
        for (int k = 0; k < rows; ++k) {
            const float* row = src + static_cast<ptrdiff_t>(k) * ldSrc + j0;
            vst1q_f32(out + 8 * static_cast<ptrdiff_t>(k), vld1q_f32(row));
            vst1q_f32(out + 8 * static_cast<ptrdiff_t>(k) + 4, vld1q_f32(row + 4));
        }
    }
    if (j0 < cols) {
        // The last, partial panel: the remaining columns, then zeros.
        const int lanes = cols - j0;
        float* out = dst + panelSize * (j0 / 8);
        for (int k = 0; k < rows; ++k) {
            const float* row = src + static_cast<ptrdiff_t>(k) * ldSrc + j0;
            float* to = out + 8 * static_cast<ptrdiff_t>(k);
            for (int c = 0; c < 8; ++c) to[c] = c < lanes ? row[c] : 0.0f;
        }
    }
}

void ImplArmBLASGEMMUnpackingC<4, 16>::Invoke(const float* src, int mBlockCount, int nBlockCount, float* c, int m,
                                              int n, int ldc, float* tmp, int tmpSize) {
    KV_CHECK(tmpSize >= n);
    if (mBlockCount < 1) return;
    for (int i = 0; i < mBlockCount; ++i) {
        const int valid = std::min(m - 4 * i, 4);
        if (valid < 1) KV_CHECK(false); // a row block without a valid row
        for (int r = 0; r < 4; ++r) {
            float* row = r < valid ? c + static_cast<ptrdiff_t>(4 * i + r) * ldc : tmp;
            int j = 0;
            for (; 16 * (j + 1) <= n; ++j) {
                std::memcpy(row + 16 * j, src + 64 * (static_cast<ptrdiff_t>(i) * nBlockCount + j) + 16 * r,
                            16 * sizeof(float));
            }
            const int rest = n - 16 * j;
            const float* tile = src + 64 * (static_cast<ptrdiff_t>(i) * nBlockCount + j) + 16 * r;
            for (int col = 0; col < rest; ++col) row[16 * j + col] = tile[col];
        }
    }
}

} // namespace fp32
} // namespace uarm
} // namespace kova
