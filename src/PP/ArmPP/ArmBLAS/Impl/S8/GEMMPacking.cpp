// Packers and C block copiers of the int8 macro kernels (baseline code: the
// formats are the same for every instruction set). The packers move whole
// registers: 16 (or 8) values of a row per load wherever a piece of that size
// remains, transposed into the panel's depth blocks with ZIPs where a piece
// spans several blocks; only the remainders go through bytes, copied into a
// 16-byte staging row that then takes the same register path.

#include <algorithm>
#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/Impl/RegisterTranspose.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_i.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// ---- A panels -------------------------------------------------------------------

// Row r of a piece: the 16 values at rows + r·stride.
template<int R>
inline void LoadRows(const signed char* rows, ptrdiff_t stride, int8x16_t (&v)[R]) {
    for (int r = 0; r < R; ++r) v[r] = vld1q_s8(rows + r * stride);
}

// 16 values of each of the R rows into the panel's depth blocks from
// `block` on (block j of the piece at block + j·R·Kb); only the first
// `blocks` blocks are written.
template<int R, int Kb>
inline void StorePiece(const int8x16_t (&v)[R], signed char* block, int blocks) {
    if constexpr (Kb == 16) {
        for (int r = 0; r < R; ++r) vst1q_s8(block + 16 * r, v[r]);
    } else if constexpr (Kb == 8) {
        // Rows 2i and 2i+1 share a register per block: low halves for the
        // first block, high halves for the second.
        static_assert(R % 2 == 0, "8-value blocks pack rows in pairs");
        for (int i = 0; i < R / 2; ++i) {
            const int64x2_t x = vreinterpretq_s64_s8(v[2 * i]), y = vreinterpretq_s64_s8(v[2 * i + 1]);
            vst1q_s8(block + 16 * i, vreinterpretq_s8_s64(vzip1q_s64(x, y)));
            if (blocks > 1) vst1q_s8(block + R * 8 + 16 * i, vreinterpretq_s8_s64(vzip2q_s64(x, y)));
        }
    } else {
        // Four rows x four 32-bit words: a 4 x 4 transpose gives block j's
        // register of those rows.
        static_assert(Kb == 4 && R % 4 == 0, "4-value blocks pack rows in fours");
        for (int q = 0; q < R / 4; ++q) {
            uint32x4_t t[4];
            for (int i = 0; i < 4; ++i) t[i] = vreinterpretq_u32_s8(v[4 * q + i]);
            transpose::Transpose4x4(t);
            for (int j = 0; j < blocks; ++j) vst1q_s8(block + j * R * 4 + 16 * q, vreinterpretq_s8_u32(t[j]));
        }
    }
}

// 8 values of each row (Kb 8 or 4): one block of 8 or two of 4.
template<int R, int Kb>
inline void StoreHalfPiece(const signed char* rows, ptrdiff_t stride, signed char* block) {
    if constexpr (Kb == 8) {
        for (int r = 0; r < R; ++r) vst1_s8(block + 8 * r, vld1_s8(rows + r * stride));
    } else {
        static_assert(Kb == 4 && R % 4 == 0, "4-value blocks pack rows in fours");
        for (int q = 0; q < R / 4; ++q) {
            int32x2_t w[4];
            for (int i = 0; i < 4; ++i) w[i] = vreinterpret_s32_s8(vld1_s8(rows + (4 * q + i) * stride));
            const int32x2x2_t z01 = vzip_s32(w[0], w[1]), z23 = vzip_s32(w[2], w[3]);
            vst1q_s8(block + 16 * q, vreinterpretq_s8_s32(vcombine_s32(z01.val[0], z23.val[0])));
            vst1q_s8(block + R * 4 + 16 * q, vreinterpretq_s8_s32(vcombine_s32(z01.val[1], z23.val[1])));
        }
    }
}

// The last values of a row (fewer than a piece) followed by pad, as a
// 16-byte staging row.
inline void StageRow(signed char* staged, const signed char* src, int count, signed char pad) {
    vst1q_s8(staged, vdupq_n_s8(pad));
    if (count >= 8) {
        vst1_s8(staged, vld1_s8(src));
        for (int t = 8; t < count; ++t) staged[t] = src[t];
    } else {
        for (int t = 0; t < count; ++t) staged[t] = src[t];
    }
}

// One panel of R rows (R > 1): depth in pieces of 16, then (Kb 8 or 4) one
// of 8, then the remainder through staging rows. With prefetch (full panels
// of the <12, 4>, <4, 16> and <3, 16> packers) each row's line 64 bytes on
// is fetched when the panel starts, and while a piece of 64 values fits the
// depth goes in such pieces, each row fetched 128 bytes beyond the piece
// first.
template<int R, int Kb>
void PackAPanel(signed char* dst, const signed char* src, int k, int lda, signed char pad, bool prefetch) {
    int d = 0;
    auto block = [&](int depth) { return dst + static_cast<ptrdiff_t>(depth / Kb) * R * Kb; };
    // Pieces of 16 from d up to `end`; returns the depth reached.
    auto pieces16 = [&](int from, int end) {
        for (; from + 16 <= end; from += 16) {
            int8x16_t v[R];
            LoadRows<R>(src + from, lda, v);
            StorePiece<R, Kb>(v, block(from), 16 / Kb);
        }
        return from;
    };
    if (prefetch) {
        for (int r = 0; r < R; ++r) __builtin_prefetch(src + static_cast<ptrdiff_t>(r) * lda + 64, 0, 3);
        for (; d + 64 <= k; d += 64) {
            for (int r = 0; r < R; ++r) __builtin_prefetch(src + static_cast<ptrdiff_t>(r) * lda + d + 128, 0, 3);
            pieces16(d, d + 64);
        }
    }
    d = pieces16(d, k);
    if constexpr (Kb < 16) {
        if (d + 8 <= k) {
            StoreHalfPiece<R, Kb>(src + d, lda, block(d));
            d += 8;
        }
    }
    if (d < k) {
        alignas(16) signed char staged[R * 16];
        for (int r = 0; r < R; ++r) StageRow(staged + 16 * r, src + static_cast<ptrdiff_t>(r) * lda + d, k - d, pad);
        int8x16_t v[R];
        LoadRows<R>(staged, 16, v);
        StorePiece<R, Kb>(v, block(d), (k - d + Kb - 1) / Kb);
    }
}

// A single-row panel is the row's K values followed by Kp - K pad bytes.
void PackARow(signed char* dst, const signed char* src, int k, int kp, signed char pad) {
    int d = 0;
    for (; d + 16 <= k; d += 16) vst1q_s8(dst + d, vld1q_s8(src + d));
    if (d < k || d < kp) {
        alignas(16) signed char staged[16];
        StageRow(staged, src + d, k - d, pad);
        std::memcpy(dst + d, staged, kp - d);
    }
}

// ---- B panels -------------------------------------------------------------------

// Sixteen rows of sixteen bytes, transposed: a ZIP ladder on bytes, 16-bit
// pairs, 32-bit quads and 64-bit halves. c[j] is column j's 16 values.
inline void Transpose16x16(const int8x16_t (&r)[16], int8x16_t (&c)[16]) {
    int16x8_t a[16]; // a[8h + i]: columns 8h..8h+7 of rows 2i, 2i+1
    for (int i = 0; i < 8; ++i) {
        a[i] = vreinterpretq_s16_s8(vzip1q_s8(r[2 * i], r[2 * i + 1]));
        a[8 + i] = vreinterpretq_s16_s8(vzip2q_s8(r[2 * i], r[2 * i + 1]));
    }
    int32x4_t b[16]; // b[8h + 2q + s]: columns 8h + 4s .. +3 of rows 4q..4q+3
    for (int h = 0; h < 2; ++h) {
        for (int q = 0; q < 4; ++q) {
            b[8 * h + 2 * q] = vreinterpretq_s32_s16(vzip1q_s16(a[8 * h + 2 * q], a[8 * h + 2 * q + 1]));
            b[8 * h + 2 * q + 1] = vreinterpretq_s32_s16(vzip2q_s16(a[8 * h + 2 * q], a[8 * h + 2 * q + 1]));
        }
    }
    for (int h = 0; h < 2; ++h) {
        for (int s = 0; s < 2; ++s) {
            // e[g][t]: columns 8h + 4s + 2t, +1 of rows 8g..8g+7
            int64x2_t e[2][2];
            for (int g = 0; g < 2; ++g) {
                const int32x4_t x = b[8 * h + 4 * g + s], y = b[8 * h + 4 * g + 2 + s];
                e[g][0] = vreinterpretq_s64_s32(vzip1q_s32(x, y));
                e[g][1] = vreinterpretq_s64_s32(vzip2q_s32(x, y));
            }
            for (int t = 0; t < 2; ++t) {
                const int col = 8 * h + 4 * s + 2 * t;
                c[col] = vreinterpretq_s8_s64(vzip1q_s64(e[0][t], e[1][t]));
                c[col + 1] = vreinterpretq_s8_s64(vzip2q_s64(e[0][t], e[1][t]));
            }
        }
    }
}

// A strip of 16 columns (from column j0) and one depth block of Kb rows of B
// into the panels that exist: column j0 + j goes to panel (j0 + j) / Nb at
// slot (j0 + j) % Nb of block d. `rows` points at the block's first row (rows
// `stride` apart); every row holds 16 readable values.
template<int Kb, int Nb>
void StoreStrip(const signed char* rows, ptrdiff_t stride, signed char* dst, int j0, int d, int kp, int panels) {
    auto slot = [&](int j) {
        const int col = j0 + j;
        return dst + static_cast<ptrdiff_t>(col / Nb) * Nb * kp + static_cast<ptrdiff_t>(d) * Nb * Kb + (col % Nb) * Kb;
    };
    const int firstPanel = j0 / Nb;
    const int stripPanels = std::min(16 / Nb, panels - firstPanel);
    if constexpr (Kb == 16) {
        int8x16_t r[16], c[16];
        for (int i = 0; i < 16; ++i) r[i] = vld1q_s8(rows + i * stride);
        Transpose16x16(r, c);
        for (int j = 0; j < stripPanels * Nb; ++j) vst1q_s8(slot(j), c[j]);
    } else if constexpr (Kb == 8) {
        for (int h = 0; h < stripPanels; ++h) {
            int8x8_t r[8];
            for (int i = 0; i < 8; ++i) r[i] = vld1_s8(rows + i * stride + 8 * h);
            transpose::Transpose8x8(r);
            for (int j = 0; j < 8; j += 2) vst1q_s8(slot(8 * h + j), vcombine_s8(r[j], r[j + 1]));
        }
    } else {
        // Four rows: ZIP bytes of rows 0, 1 and of rows 2, 3, then 16-bit
        // pairs: w[i] holds columns 4i..4i+3, four values each.
        static_assert(Kb == 4, "depth blocks of 16, 8 or 4");
        int8x16_t r[4];
        for (int i = 0; i < 4; ++i) r[i] = vld1q_s8(rows + i * stride);
        const int16x8_t z0 = vreinterpretq_s16_s8(vzip1q_s8(r[0], r[1])),
                        z1 = vreinterpretq_s16_s8(vzip2q_s8(r[0], r[1]));
        const int16x8_t z2 = vreinterpretq_s16_s8(vzip1q_s8(r[2], r[3])),
                        z3 = vreinterpretq_s16_s8(vzip2q_s8(r[2], r[3]));
        const int8x16_t w[4] = {vreinterpretq_s8_s16(vzip1q_s16(z0, z2)), vreinterpretq_s8_s16(vzip2q_s16(z0, z2)),
                                vreinterpretq_s8_s16(vzip1q_s16(z1, z3)), vreinterpretq_s8_s16(vzip2q_s16(z1, z3))};
        for (int i = 0; i < stripPanels * Nb / 4; ++i) vst1q_s8(slot(4 * i), w[i]);
    }
}

} // namespace

template<int Mb, int Kb>
void ImplArmBLASGEMMPackingA<Mb, Kb>::Invoke(bool prefetch, signed char* dst, const signed char* src, int m, int k,
                                             int lda, signed char pad) {
    if (m <= 0 || k <= 0) return;
    const int kp = (k + Kb - 1) / Kb * Kb;
    auto out = [&](int r) { return dst + static_cast<ptrdiff_t>(r) * kp; };
    auto in = [&](int r) { return src + static_cast<ptrdiff_t>(r) * lda; };
    // The <8, 8> packer takes the flag like the others but prefetches nothing.
    const bool fetch = prefetch && Mb != 8;
    int r = 0;
    for (; r + Mb <= m; r += Mb) PackAPanel<Mb, Kb>(out(r), in(r), k, lda, pad, fetch);
    if constexpr (Mb == 8 || Mb == 12) {
        for (; r + 4 <= m; r += 4) PackAPanel<4, Kb>(out(r), in(r), k, lda, pad, false);
    }
    for (; r < m; ++r) PackARow(out(r), in(r), k, kp, pad);
}

template<int Kb, int Nb>
void ImplArmBLASGEMMPackingB<Kb, Nb>::Invoke(signed char* dst, const signed char* src, int k, int n, int ldb) {
    if (n <= 0 || k <= 0) return;
    const int kp = (k + Kb - 1) / Kb * Kb;
    const int panels = (n + Nb - 1) / Nb;
    for (int j0 = 0; j0 < n; j0 += 16) {
        const int cols = std::min(16, n - j0);
        for (int d = 0; d < kp / Kb; ++d) {
            const int rows = std::min(Kb, k - d * Kb);
            const signed char* first = src + static_cast<ptrdiff_t>(d) * Kb * ldb + j0;
            if (cols == 16 && rows == Kb) {
                StoreStrip<Kb, Nb>(first, ldb, dst, j0, d, kp, panels);
            } else {
                // A strip at the right or bottom edge: its values copied into
                // a zeroed block, so columns >= N and depths >= K pack as 0.
                alignas(16) signed char staged[Kb * 16] = {};
                for (int i = 0; i < rows; ++i)
                    std::memcpy(staged + 16 * i, first + static_cast<ptrdiff_t>(i) * ldb, cols);
                StoreStrip<Kb, Nb>(staged, 16, dst, j0, d, kp, panels);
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
