// Row kernels of the channel-last fp32 depthwise convolution: the 3x3 tiled,
// the generic and the scalar channel-tail kernels (orders and contracts in
// the header).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DDwKernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/DwRegisterTile.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/PoolScalar.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// The lanes of one fp32 vector: channel groups are counted in it.
constexpr int neonDlp = 4;

// The fused activation on one 4-channel vector, with the constants and the
// slopes of the current channel group in registers.
template<int kind>
struct DwActivation {
    float32x4_t zero, a, b, slope;

    DwActivation(float constA, float constB)
        : zero(vdupq_n_f32(0.0f)), a(vdupq_n_f32(constA)), b(vdupq_n_f32(constB)), slope(zero) {}

    inline void SelectGroup(int j, int actWeightCount, const float* actWeight) {
        if (kind == 9) slope = actWeightCount == 1 ? vdupq_n_f32(actWeight[0]) : vld1q_f32(actWeight + j);
    }

    inline float32x4_t operator()(float32x4_t v) const {
        if (kind == 10) return vmaxq_f32(v, zero);
        // v >= 0 is false for NaN: ReLUN and PReLU keep a NaN sum NaN.
        if (kind == 11) return vbslq_f32(vcgeq_f32(v, zero), vminq_f32(v, b), vmulq_f32(v, a));
        if (kind == 9) return vbslq_f32(vcgeq_f32(v, zero), v, vmulq_f32(v, slope));
        return v;
    }
};

template<int kind>
inline float ScalarActivation(float acc, int c, float constA, float constB, int actWeightCount,
                              const float* actWeight) {
    // As the vectors' FMAX: -0 gives +0, a NaN stays NaN, so a channel's
    // result does not depend on whether it lies in a vector or in the tail.
    if (kind == 10) return MaxPropagatingNaN(acc, 0.0f);
    if (kind == 11) return acc < 0.0f ? constA * acc : std::min(acc, constB);
    if (kind == 9) return acc >= 0.0f ? acc : (actWeightCount == 1 ? actWeight[0] : actWeight[c]) * acc;
    return acc;
}

// The address of a column-tested load: the pixel, or the zero row outside
// the image, chosen without a branch. Opaque to clang, which otherwise sees
// that every input row of an outside column reads the same zeros and
// branches around the column.
inline __attribute__((always_inline)) const float* ColumnTested(bool inside, const float* pixel, const float* zeros) {
    const float* p = inside ? pixel : zeros;
#if defined(__clang__)
    __asm__("" : "+r"(p));
#endif
    return p;
}

using dwtile::Unroll;

// A stride-1 tile: T (1 to 3) output columns from x, for every output row of
// the pass, over the T + 2 input columns from ix of its rows + 2 input rows.
// The columns stream through one register at a time, column outer and row
// inner: column c is tap kx = c - t of output column t and input row k is
// tap ky = k - i of output row i, so every output takes its taps kx outer,
// ky inner. An output starts at its first tap (the bias plus that product)
// and is stored after its last, so the tile holds at most 3 * rows
// accumulators beside the filter and the activation's constants. A one-row
// pass also holds the bias and carries the two columns a tile shares with
// the next in `carry`; a three-row pass reads the bias from L1 and loads the
// shared columns again: carried, its 10 did not fit beside the rest.
template<int T, int rows, bool colsInside, int kind>
inline __attribute__((always_inline)) void
TileStride1(int x, int ix, int iw, int g, int j, const float* zeros, const float* const (&in)[rows + 2],
            const float32x4_t (&w)[9], float32x4_t bv, const float* biasJ, float32x4_t (&carry)[rows + 2][2],
            const DwActivation<kind>& act, float* const (&out)[rows]) {
    constexpr bool kCarry = rows == 1;
    float32x4_t acc[rows][T];
    Unroll<T + 2>([&](auto c) __attribute__((always_inline)) {
        const int col = ix + c;
        const bool inside = colsInside || static_cast<unsigned>(col) < static_cast<unsigned>(iw);
        Unroll<rows + 2>([&](auto k) __attribute__((always_inline)) {
            float32x4_t v;
            if constexpr (kCarry && c < 2)
                v = carry[k][c];
            else
                v = vld1q_f32(colsInside ? in[k] + col * g + j : ColumnTested(inside, in[k] + col * g + j, zeros));
            if constexpr (kCarry && c >= T) carry[k][c - T] = v;
            Unroll<rows>([&](auto i) __attribute__((always_inline)) {
                constexpr int ky = k - i;
                if constexpr (ky >= 0 && ky <= 2) {
                    Unroll<T>([&](auto t) __attribute__((always_inline)) {
                        constexpr int kx = c - t;
                        if constexpr (kx >= 0 && kx <= 2) {
                            const float32x4_t base = kx == 0 && ky == 0 ? (kCarry ? bv : vld1q_f32(biasJ)) : acc[i][t];
                            acc[i][t] = vfmaq_f32(base, w[3 * ky + kx], v);
                            if constexpr (kx == 2 && ky == 2) vst1q_f32(out[i] + (x + t) * g + j, act(acc[i][t]));
                        }
                    });
                }
            });
        });
    });
}

template<int kind, int s, int rows, bool colsInside>
KOVA_DW_KEEP_ORDER void InvokeTiled(int n, int oy, int ox0, int ox1, int g0, int g1, int oh, int ow, int g, int ih,
                                    int iw, int padT, int padL, const float* zeroRow, const float* src,
                                    const float* packedW, const float* bias, float constA, float constB,
                                    int actWeightCount, const float* actWeight, float* dst) {
    constexpr int kInRows = rows + 2;
    // Input columns one channel group keeps of a stride-2 chunk: the leading
    // one and the six a triple adds.
    constexpr int kCols = 7;
    constexpr int kChunk = s == 1 ? 9 : 3;
    const float* in[kInRows];
    for (int r = 0; r < kInRows; ++r) {
        const int y = s * oy - padT + r;
        in[r] = static_cast<unsigned>(y) < static_cast<unsigned>(ih)
                    ? src + static_cast<ptrdiff_t>((n * ih + y) * iw) * g
                    : zeroRow;
    }
    if (ox0 >= ox1) return;
    float* out[rows];
    for (int i = 0; i < rows; ++i) out[i] = dst + static_cast<ptrdiff_t>((n * oh + oy + i) * ow) * g;
    const float32x4_t zero = vdupq_n_f32(0.0f);
    DwActivation<kind> act(constA, constB);
    auto load = [&](const float* row, int ix, int j) {
        if (!colsInside && static_cast<unsigned>(ix) >= static_cast<unsigned>(iw)) return zero;
        return vld1q_f32(row + ix * g + j);
    };
    for (int c0 = ox0; c0 < ox1; c0 += kChunk) {
        const int cEnd = std::min(c0 + kChunk, ox1);
        const int ix0 = s * c0 - padL;
        for (int j = g0; j < g1; j += neonDlp) {
            const float* wp = packedW + 9 * j;
            float32x4_t w[9];
            for (int t = 0; t < 9; ++t) w[t] = vld1q_f32(wp + 4 * t);
            const float32x4_t bv = vld1q_f32(bias + j);
            act.SelectGroup(j, actWeightCount, actWeight);
            if constexpr (s == 1) {
                int x = c0, ix = ix0;
                float32x4_t carry[kInRows][2];
                if constexpr (rows == 1)
                    for (int r = 0; r < kInRows; ++r) {
                        carry[r][0] = load(in[r], ix, j);
                        carry[r][1] = load(in[r], ix + 1, j);
                    }
                for (; x + 3 <= cEnd; x += 3, ix += 3)
                    TileStride1<3, rows, colsInside>(x, ix, iw, g, j, zeroRow, in, w, bv, bias + j, carry, act, out);
                // The 1 or 2 columns of the chunk's tail.
                if (cEnd - x == 2)
                    TileStride1<2, rows, colsInside>(x, ix, iw, g, j, zeroRow, in, w, bv, bias + j, carry, act, out);
                if (cEnd - x == 1)
                    TileStride1<1, rows, colsInside>(x, ix, iw, g, j, zeroRow, in, w, bv, bias + j, carry, act, out);
            } else {
                const int x = c0, ix = ix0;
                float32x4_t col[kInRows][kCols];
                // A chunk holds at most one triple; m columns read 2m + 1.
                // Each output's two new columns are loaded just before its
                // sums: loading the whole chunk first kept 21 vectors live
                // beside the 9 weights and spilled on 16 registers.
                auto chunk = [&](auto count) {
                    constexpr int T = decltype(count)::value;
                    for (int r = 0; r < kInRows; ++r) col[r][0] = load(in[r], ix, j);
#pragma GCC unroll 3
                    for (int t = 0; t < T; ++t) {
                        for (int r = 0; r < kInRows; ++r)
                            for (int k = 2 * t + 1; k <= 2 * t + 2; ++k) col[r][k] = load(in[r], ix + k, j);
                        float32x4_t acc = bv;
                        for (int kx = 0; kx < 3; ++kx)
                            for (int ky = 0; ky < 3; ++ky) acc = vfmaq_f32(acc, w[3 * ky + kx], col[ky][2 * t + kx]);
                        vst1q_f32(out[0] + (x + t) * g + j, act(acc));
                    }
                };
                const int m = cEnd - c0;
                if (m == 3) chunk(std::integral_constant<int, 3>());
                if (m == 2) chunk(std::integral_constant<int, 2>());
                if (m == 1) chunk(std::integral_constant<int, 1>());
            }
        }
    }
}

// One tile of T output columns from x, for the mask walk: per output row
// the mask of its inside tap rows, per column that of its inside tap columns.
template<int T, int rows, bool rowsInside, bool colsInside, int kind>
inline void GenericTile(int x, int n, int ih, int iw, int g, int j, int iyTop, int padL, int kh, int kw, int sh, int sw,
                        int dh, int dw, const uint64_t (&rowMask)[rows], const float* srcJ, const float* wj,
                        float32x4_t bv, const DwActivation<kind>& act, float* const (&out)[rows]) {
    float32x4_t acc[rows][T];
    for (int i = 0; i < rows; ++i)
        for (int t = 0; t < T; ++t) acc[i][t] = bv;
    uint64_t colMask[T];
    int colOff[T];
    // A lone column's inside taps are one run of kx [kxBegin, kxEnd): it
    // walks that run untested (the border columns of the wider filters).
    constexpr bool testCols = !colsInside && T > 1;
    int kxBegin = 0, kxEnd = kw;
    for (int t = 0; t < T; ++t) {
        const int ix = sw * (x + t) - padL;
        colOff[t] = ix * g;
        colMask[t] = 0;
        if (!colsInside) {
            for (int kx = 0; kx < kw; ++kx)
                if (static_cast<unsigned>(ix + kx * dw) < static_cast<unsigned>(iw)) colMask[t] |= uint64_t(1) << kx;
        }
    }
    if (!colsInside && T == 1) {
        kxBegin = kw;
        kxEnd = 0;
        for (int kx = 0; kx < kw; ++kx)
            if ((colMask[0] >> kx) & 1) {
                kxBegin = std::min(kxBegin, kx);
                kxEnd = kx + 1;
            }
    }
    for (int ky = 0; ky < kh; ++ky) {
        bool rowOn[rows];
        int rowOff[rows];
        for (int i = 0; i < rows; ++i) {
            rowOn[i] = rowsInside || ((rowMask[i] >> ky) & 1) != 0;
            rowOff[i] = rowOn[i] ? (n * ih + iyTop + i * sh + ky * dh) * iw * g : 0;
        }
        const float* wk = wj + 4 * ky * kw;
        for (int kx = kxBegin; kx < kxEnd; ++kx) {
            const float32x4_t wv = vld1q_f32(wk + 4 * kx);
            const int kxOff = kx * dw * g;
            // Unrolled whole, so that the accumulators stay in registers
            // across the tests (in a loop they went through the stack, one
            // store and reload per multiply-add).
#pragma GCC unroll 3
            for (int i = 0; i < rows; ++i) {
                if (!rowOn[i]) continue;
#pragma GCC unroll 3
                for (int t = 0; t < T; ++t) {
                    if (testCols && ((colMask[t] >> kx) & 1) == 0) continue;
                    acc[i][t] = vfmaq_f32(acc[i][t], wv, vld1q_f32(srcJ + rowOff[i] + colOff[t] + kxOff));
                }
            }
        }
    }
    for (int i = 0; i < rows; ++i)
        for (int t = 0; t < T; ++t) vst1q_f32(out[i] + (x + t) * g + j, act(acc[i][t]));
}

} // namespace

template<int kh, int kw, int activationKind, int sh, int sw, int dh, int dw, int rows, bool colsInside>
void ImplArmCNNConv2DKernel_Dw_NSC_Tiled<kh, kw, activationKind, sh, sw, dh, dw, rows, colsInside>::Invoke(
    int n, int oy, int ox0, int ox1, int g0, int g1, int oh, int ow, int g, int ih, int iw, int padT, int padL, int,
    int, int, int, int, int, const float* zeroRow, const float* src, const float* packedW, const float* bias,
    float constA, float constB, int actWeightCount, const float* actWeight, float* dst) {
    static_assert(kh == 3 && kw == 3 && dh == 1 && dw == 1 && sh == sw && (sh == 1 || sh == 2), "3x3 tiles only");
    static_assert(rows == 1 || (rows == 3 && sh == 1), "three-row passes at stride 1 only");
    KV_CHECK((g1 - g0) % neonDlp == 0);
    InvokeTiled<activationKind, sh, rows, colsInside>(n, oy, ox0, ox1, g0, g1, oh, ow, g, ih, iw, padT, padL, zeroRow,
                                                      src, packedW, bias, constA, constB, actWeightCount, actWeight,
                                                      dst);
}

template<int activationKind, int rows, bool rowsInside, bool colsInside>
void ImplArmCNNConv2DKernel_Dw_NSC_Generic<activationKind, rows, rowsInside, colsInside>::Invoke(
    int n, int oy, int ox0, int ox1, int g0, int g1, int oh, int ow, int g, int ih, int iw, int padT, int padL, int kh,
    int kw, int sh, int sw, int dh, int dw, const float* src, const float* packedW, const float* bias, float constA,
    float constB, int actWeightCount, const float* actWeight, float* dst) {
    static_assert(rowsInside <= colsInside, "no kernel tests columns only");
    KV_CHECK((g1 - g0) % neonDlp == 0);
    if (ox0 >= ox1 || g0 >= g1) return;
    DwActivation<activationKind> act(constA, constB);
    const int taps = kh * kw;
    const int iyTop = sh * oy - padT;
    float* out[rows];
    for (int i = 0; i < rows; ++i) out[i] = dst + static_cast<ptrdiff_t>((n * oh + oy + i) * ow) * g;
    const int chunk = sw == 1 ? 9 : 3;
    if (kh <= 64 && kw <= 64) {
        uint64_t rowMask[rows];
        for (int i = 0; i < rows; ++i) {
            rowMask[i] = 0;
            if (rowsInside) continue;
            for (int ky = 0; ky < kh; ++ky)
                if (static_cast<unsigned>(iyTop + i * sh + ky * dh) < static_cast<unsigned>(ih))
                    rowMask[i] |= uint64_t(1) << ky;
        }
        for (int c0 = ox0; c0 < ox1; c0 += chunk) {
            const int cEnd = std::min(c0 + chunk, ox1);
            for (int j = g0; j < g1; j += neonDlp) {
                const float* wj = packedW + static_cast<ptrdiff_t>(taps) * j;
                const float32x4_t bv = vld1q_f32(bias + j);
                act.SelectGroup(j, actWeightCount, actWeight);
                int x = c0;
                for (; x + 3 <= cEnd; x += 3)
                    GenericTile<3, rows, rowsInside, colsInside>(x, n, ih, iw, g, j, iyTop, padL, kh, kw, sh, sw, dh,
                                                                 dw, rowMask, src + j, wj, bv, act, out);
                for (; x < cEnd; ++x)
                    GenericTile<1, rows, rowsInside, colsInside>(x, n, ih, iw, g, j, iyTop, padL, kh, kw, sh, sw, dh,
                                                                 dw, rowMask, src + j, wj, bv, act, out);
            }
        }
        return;
    }
    // Filters wider or taller than a mask: every output column alone, every
    // tap tested.
    for (int c0 = ox0; c0 < ox1; c0 += chunk) {
        const int cEnd = std::min(c0 + chunk, ox1);
        for (int j = g0; j < g1; j += neonDlp) {
            const float* wj = packedW + static_cast<ptrdiff_t>(taps) * j;
            const float32x4_t bv = vld1q_f32(bias + j);
            act.SelectGroup(j, actWeightCount, actWeight);
            for (int x = c0; x < cEnd; ++x) {
                float32x4_t acc[rows];
                for (int i = 0; i < rows; ++i) acc[i] = bv;
                const int ixLeft = sw * x - padL;
                for (int ky = 0; ky < kh; ++ky) {
                    for (int i = 0; i < rows; ++i) {
                        const int iy = iyTop + i * sh + ky * dh;
                        if (!rowsInside && static_cast<unsigned>(iy) >= static_cast<unsigned>(ih)) continue;
                        const float* row = src + static_cast<ptrdiff_t>((n * ih + iy) * iw) * g + j;
                        for (int kx = 0; kx < kw; ++kx) {
                            const int ix = ixLeft + kx * dw;
                            if (!colsInside && static_cast<unsigned>(ix) >= static_cast<unsigned>(iw)) continue;
                            acc[i] = vfmaq_f32(acc[i], vld1q_f32(wj + 4 * (ky * kw + kx)), vld1q_f32(row + ix * g));
                        }
                    }
                }
                for (int i = 0; i < rows; ++i) vst1q_f32(out[i] + x * g + j, act(acc[i]));
            }
        }
    }
}

template<int activationKind>
void ImplArmCNNConv2DKernel_Dw_NSC_Scalar<activationKind>::Invoke(
    int n, int oy0, int oy1, int ox0, int ox1, int g0, int g1, int oh, int ow, int g, int ih, int iw, int padT,
    int padL, int kh, int kw, int sh, int sw, int dh, int dw, const float* src, const float* packedW, const float* bias,
    float constA, float constB, int actWeightCount, const float* actWeight, float* dst) {
    KV_CHECK(g0 % neonDlp == 0 && (g1 - g0) <= neonDlp);
    const int taps = kh * kw;
    for (int c = g0; c < g1; ++c) {
        const float* w = packedW + static_cast<ptrdiff_t>(c - c % neonDlp) * taps + c % neonDlp;
        for (int y = oy0; y < oy1; ++y) {
            for (int x = ox0; x < ox1; ++x) {
                float acc = bias[c];
                for (int ky = 0; ky < kh; ++ky) {
                    const int iy = y * sh + ky * dh - padT;
                    if (iy < 0 || iy >= ih) continue;
                    for (int kx = 0; kx < kw; ++kx) {
                        const int ix = x * sw + kx * dw - padL;
                        if (ix < 0 || ix >= iw) continue;
                        acc = std::fma(w[4 * (ky * kw + kx)], src[((n * ih + iy) * iw + ix) * g + c], acc);
                    }
                }
                dst[((n * oh + y) * ow + x) * g + c] =
                    ScalarActivation<activationKind>(acc, c, constA, constB, actWeightCount, actWeight);
            }
        }
    }
}

#define KOVA_DW_NSC_KERNELS(kind)                                                                                      \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, 1, 1, 1, 1, 3, false>;                             \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, 1, 1, 1, 1, 3, true>;                              \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, 1, 1, 1, 1, 1, false>;                             \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, 1, 1, 1, 1, 1, true>;                              \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, 2, 2, 1, 1, 1, false>;                             \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Tiled<3, 3, kind, 2, 2, 1, 1, 1, true>;                              \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, 3, false, false>;                                      \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, 3, true, true>;                                        \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, 3, false, true>;                                       \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, 1, false, false>;                                      \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, 1, true, true>;                                        \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Generic<kind, 1, false, true>;                                       \
    template struct ImplArmCNNConv2DKernel_Dw_NSC_Scalar<kind>;

KOVA_DW_NSC_KERNELS(0)
KOVA_DW_NSC_KERNELS(10)
KOVA_DW_NSC_KERNELS(11)
KOVA_DW_NSC_KERNELS(9)

#undef KOVA_DW_NSC_KERNELS

} // namespace fp32
} // namespace uarm
} // namespace kova
