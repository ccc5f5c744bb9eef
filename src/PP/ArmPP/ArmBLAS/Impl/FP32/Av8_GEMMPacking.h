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

namespace packing {

// Four rows' values at depths d .. d + 3, transposed into four groups of
// (row 0, row 1, row 2, row 3), one per depth, at out.
inline void TransposeStore4x4(float* out, const float* const* rows, int d) {
    const float32x4_t r0 = vld1q_f32(rows[0] + d), r1 = vld1q_f32(rows[1] + d);
    const float32x4_t r2 = vld1q_f32(rows[2] + d), r3 = vld1q_f32(rows[3] + d);
    const float32x4_t t0 = vtrn1q_f32(r0, r1), t1 = vtrn2q_f32(r0, r1);
    const float32x4_t t2 = vtrn1q_f32(r2, r3), t3 = vtrn2q_f32(r2, r3);
    vst1q_f32(out, vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2))));
    vst1q_f32(out + 4, vreinterpretq_f32_f64(vtrn1q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3))));
    vst1q_f32(out + 8, vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(t0), vreinterpretq_f64_f32(t2))));
    vst1q_f32(out + 12, vreinterpretq_f32_f64(vtrn2q_f64(vreinterpretq_f64_f32(t1), vreinterpretq_f64_f32(t3))));
}

} // namespace packing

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
        // 16 depth values a step, each row fetched 128 bytes ahead, then 4.
        for (; d + 16 <= k; d += 16) {
            for (int i = 0; i < 4; ++i) __builtin_prefetch(rows[i] + d + 32, 0, 3);
            packing::TransposeStore4x4(out + 4 * d, rows, d);
            packing::TransposeStore4x4(out + 4 * d + 16, rows, d + 4);
            packing::TransposeStore4x4(out + 4 * d + 32, rows, d + 8);
            packing::TransposeStore4x4(out + 4 * d + 48, rows, d + 12);
        }
        for (; d + 4 <= k; d += 4) packing::TransposeStore4x4(out + 4 * d, rows, d);
        for (; d < k; ++d) {
            for (int i = 0; i < 4; ++i) out[4 * d + i] = rows[i][d];
        }
        for (; d < kPadded; ++d) {
            for (int i = 0; i < 4; ++i) out[4 * d + i] = 0.0f;
        }
    }
}

namespace packing {

// Depth rows 0 .. k − 1 of Blocks whole column blocks (16 columns each, from
// src with row stride ldb) into panels `panel` floats apart, four rows a
// step while four remain, as whole vectors; then +0.0 rows up to kPadded.
template<int Blocks>
inline void PackWholeColumnBlocks(float* out, ptrdiff_t panel, const float* src, int ldb, int k, int kPadded) {
    auto copyRow = [&](int d) {
        const float* row = src + static_cast<ptrdiff_t>(d) * ldb;
        for (int q = 0; q < Blocks; ++q) {
            float* to = out + panel * q + 16 * d;
            const float* from = row + 16 * q;
            vst1q_f32(to, vld1q_f32(from));
            vst1q_f32(to + 4, vld1q_f32(from + 4));
            vst1q_f32(to + 8, vld1q_f32(from + 8));
            vst1q_f32(to + 12, vld1q_f32(from + 12));
        }
    };
    int d = 0;
    for (; d + 4 <= k; d += 4) {
        copyRow(d);
        copyRow(d + 1);
        copyRow(d + 2);
        copyRow(d + 3);
    }
    for (; d < k; ++d) copyRow(d);
    const float32x4_t zero = vdupq_n_f32(0.0f);
    for (; d < kPadded; ++d) {
        for (int q = 0; q < Blocks; ++q)
            for (int c = 0; c < 16; c += 4) vst1q_f32(out + panel * q + 16 * d + c, zero);
    }
}

} // namespace packing

void ImplArmBLASGEMMPackingB<4, 16>::Invoke(float* dst, int kBlockCount, int /*nBlockCount*/, const float* b, int k,
                                            int n, int ldb) {
    const int kPadded = 4 * kBlockCount;
    const ptrdiff_t panel = static_cast<ptrdiff_t>(64) * kBlockCount;
    int j = 0; // first column of the next block
    float* out = dst;
    // Eight column blocks at once, so that each source row is read as one
    // run of 512 bytes; then one block at a time.
    for (; n - j >= 128; j += 128, out += 8 * panel)
        packing::PackWholeColumnBlocks<8>(out, panel, b + j, ldb, k, kPadded);
    for (; n - j >= 16; j += 16, out += panel) packing::PackWholeColumnBlocks<1>(out, panel, b + j, ldb, k, kPadded);
    const int cols = n - j;
    if (cols > 0) {
        // The last, partial block: the remaining columns value by value
        // (eight at a time while eight remain), then +0.0 up to 16.
        for (int d = 0; d < kPadded; ++d) {
            float* row = out + 16 * d;
            int c = 0;
            if (d < k) {
                const float* src = b + static_cast<ptrdiff_t>(d) * ldb + j;
                for (; c + 8 <= cols; c += 8)
                    for (int e = 0; e < 8; ++e) row[c + e] = src[c + e];
                for (; c < cols; ++c) row[c] = src[c];
            }
            for (; c < 16; ++c) row[c] = 0.0f;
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
