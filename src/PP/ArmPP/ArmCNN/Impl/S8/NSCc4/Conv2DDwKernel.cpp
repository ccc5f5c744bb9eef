// The row kernels of the int8 channel-last depthwise convolution (see the
// header).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDwKernel.h"

#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// Eight channel bytes, or four repeated in both halves (a 4-channel block
// computes in the low half).
template<int Lanes>
inline int8x8_t LoadLanes(const int8_t* p) {
    if constexpr (Lanes == 8) {
        return vld1_s8(p);
    } else {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return vreinterpret_s8_u32(vdup_n_u32(v));
    }
}

template<int Lanes>
inline void StoreLanes(int8_t* p, int8x8_t v) {
    if constexpr (Lanes == 8) {
        vst1_s8(p, v);
    } else {
        const uint32_t x = vget_lane_u32(vreinterpret_u32_s8(v), 0);
        std::memcpy(p, &x, 4);
    }
}

// A block's scales or biases: eight, or four repeated in both halves.
template<int Lanes>
inline void LoadTable(const float* p, float32x4_t& lo, float32x4_t& hi) {
    lo = vld1q_f32(p);
    hi = Lanes == 8 ? vld1q_f32(p + 4) : lo;
}

// resBias + resScale * sum in one rounding, to int32 with ties to even,
// saturated to int16.
inline int16x8_t RequantizeToInt16(int32x4_t sumLo, int32x4_t sumHi, float32x4_t scaleLo, float32x4_t scaleHi,
                                   float32x4_t biasLo, float32x4_t biasHi) {
    const int32x4_t qLo = vcvtnq_s32_f32(vfmaq_f32(biasLo, scaleLo, vcvtq_f32_s32(sumLo)));
    const int32x4_t qHi = vcvtnq_s32_f32(vfmaq_f32(biasHi, scaleHi, vcvtq_f32_s32(sumHi)));
    return vcombine_s16(vqmovn_s32(qLo), vqmovn_s32(qHi));
}

inline void AddWidened(int32x4_t& lo, int32x4_t& hi, int16x8_t v) {
    lo = vaddw_s16(lo, vget_low_s16(v));
    hi = vaddw_s16(hi, vget_high_s16(v));
}

// One block of one output column, exact int32 sums of the products.
template<int Lanes, int R, bool RowsInside, bool ColsInside>
inline void GenericBlock(int kh, int kw, int sh, int sw, int dh, int dw, int C4, int ih, int iw, int ow, int padT,
                         int padL, int ohs, int x, int c, const int8_t* image, const int8_t* weights,
                         const float* resScale, const float* resBias, int8x8_t zero, int16x8_t outMin, int16x8_t outMax,
                         int8_t* outImage) {
    int32x4_t lo[R], hi[R];
    for (int r = 0; r < R; ++r) lo[r] = hi[r] = vdupq_n_s32(0);
    const int8_t* w = weights + int64_t(c) * kh * kw;
    for (int ky = 0; ky < kh; ++ky) {
        for (int kx = 0; kx < kw; ++kx) {
            const int8x8_t wv = LoadLanes<Lanes>(w + (ky * kw + kx) * Lanes);
            const int xi = x * sw - padL + kx * dw;
            const bool colInside = ColsInside || (xi >= 0 && xi < iw);
            for (int r = 0; r < R; ++r) {
                const int y = (ohs + r) * sh - padT + ky * dh;
                const bool inside = colInside && (RowsInside || (y >= 0 && y < ih));
                const int8x8_t v = inside ? LoadLanes<Lanes>(image + (int64_t(y) * iw + xi) * C4 + c) : zero;
                AddWidened(lo[r], hi[r], vmull_s8(v, wv));
            }
        }
    }
    float32x4_t scaleLo, scaleHi, biasLo, biasHi;
    LoadTable<Lanes>(resScale + c, scaleLo, scaleHi);
    LoadTable<Lanes>(resBias + c, biasLo, biasHi);
    for (int r = 0; r < R; ++r) {
        int16x8_t q = RequantizeToInt16(lo[r], hi[r], scaleLo, scaleHi, biasLo, biasHi);
        q = vminq_s16(vmaxq_s16(q, outMin), outMax);
        StoreLanes<Lanes>(outImage + (int64_t(ohs + r) * ow + x) * C4 + c, vmovn_s16(q));
    }
}

// The running sums of one output pixel in a tile. Taps arrive in order
// t = 0 .. 8. Bit depth 8: products of taps (0, 1), (2, 3), (4, 5), (6, 7)
// are summed in pairs in 16 bits, tap 8 alone, each widened into the int32
// sums; bit depth 7: taps 0 .. 7 in one 16-bit sum, tap 8 alone.
template<int Bits>
struct TapSums {
    int32x4_t lo, hi;
    int16x8_t pending;

    void Clear() { lo = hi = vdupq_n_s32(0); }
    void Add(int t, int8x8_t x, int8x8_t w) {
        if (Bits == 8) {
            if (t == 8) {
                AddWidened(lo, hi, vmull_s8(x, w));
            } else if ((t & 1) == 0) {
                pending = vmull_s8(x, w);
            } else {
                AddWidened(lo, hi, vmlal_s8(pending, x, w));
            }
        } else {
            if (t == 0) {
                pending = vmull_s8(x, w);
            } else if (t < 8) {
                pending = vmlal_s8(pending, x, w);
                if (t == 7) AddWidened(lo, hi, pending);
            } else {
                AddWidened(lo, hi, vmull_s8(x, w));
            }
        }
    }
};

} // namespace

template<int R, bool RowsInside, bool ColsInside>
void ImplArmCNNConv2DDwKernel_NSCc4_Generic<R, RowsInside, ColsInside>::Invoke(
    int kh, int kw, int sh, int sw, int dh, int dw, int C4, int ih, int iw, int oh, int ow, int padT, int padL, int n,
    int ohs, int owBegin, int owEnd, const int8_t* weights, const float* resScale, const float* resBias, int8_t zIn,
    int outMin, int outMax, int8_t* dst, const int8_t* src) {
    if (owBegin >= owEnd) return;
    const int8_t* image = src + int64_t(n) * ih * iw * C4;
    int8_t* outImage = dst + int64_t(n) * oh * ow * C4;
    const int8x8_t zero = vdup_n_s8(zIn);
    const int16x8_t lo = vdupq_n_s16(static_cast<int16_t>(outMin));
    const int16x8_t hi = vdupq_n_s16(static_cast<int16_t>(outMax));
    const int full = C4 / 8 * 8;
    for (int x = owBegin; x < owEnd; ++x) {
        for (int c = 0; c < full; c += 8)
            GenericBlock<8, R, RowsInside, ColsInside>(kh, kw, sh, sw, dh, dw, C4, ih, iw, ow, padT, padL, ohs, x, c,
                                                       image, weights, resScale, resBias, zero, lo, hi, outImage);
        if (full < C4)
            GenericBlock<4, R, RowsInside, ColsInside>(kh, kw, sh, sw, dh, dw, C4, ih, iw, ow, padT, padL, ohs, x, full,
                                                       image, weights, resScale, resBias, zero, lo, hi, outImage);
    }
}

template<int Bits, int R, int KH, int KW, int SH, int SW, int DH, int DW>
void ImplArmCNNConv2DDwKernel_NSCc4_Tiled<Bits, R, KH, KW, SH, SW, DH, DW>::Invoke(
    int /*kh*/, int /*kw*/, int /*sh*/, int /*sw*/, int /*dh*/, int /*dw*/, int C4, int ih, int iw, int oh, int ow,
    int padT, int padL, int n, int ohs, int owBegin, int owEnd, const int8_t* weights, const float* resScale,
    const float* resBias, int8_t /*zIn*/, int /*outMin*/, int /*outMax*/, int8_t* dst, const int8_t* src) {
    if (owEnd <= owBegin) return;
    const int8_t* window = src + ((int64_t(n) * ih + (ohs * SH - padT)) * iw + (owBegin * SW - padL)) * C4;
    int8_t* out = dst + ((int64_t(n) * oh + ohs) * ow + owBegin) * C4;
    int c = 0;
    for (; c + 8 <= C4; c += 8)
        ConvolveTile<64>(C4, iw, ow, owBegin, owEnd, weights + 9 * c, resScale + c, resBias + c, out + c, window + c);
    if (c < C4)
        ConvolveTile<32>(C4, iw, ow, owBegin, owEnd, weights + 9 * c, resScale + c, resBias + c, out + c, window + c);
}

namespace {

// One step of a tile: NC output columns of R rows. `held` carries, per held
// input row, the 3 - S input columns the previous step left over; the step
// loads NC * S new ones per row, so every input pixel is loaded once.
template<int Bits, int R, int S, int Lanes, int NC>
inline void TileStep(int C4, int64_t rowStride, int64_t outRowStride, const int8x8_t (&w)[9],
                     int8x8_t (&held)[R * S + 3 - S][2], float32x4_t scaleLo, float32x4_t scaleHi, float32x4_t biasLo,
                     float32x4_t biasHi, const int8_t* in, int8_t* out) {
    constexpr int kHeldRows = R * S + 3 - S;
    constexpr int kCarry = 3 - S;
    constexpr int kWidth = (NC - 1) * S + 3;
    constexpr int kNew = NC * S;
    TapSums<Bits> sums[R][NC];
#pragma GCC unroll 8
    for (int o = 0; o < R; ++o) {
#pragma GCC unroll 8
        for (int j = 0; j < NC; ++j) sums[o][j].Clear();
    }
#pragma GCC unroll 8
    for (int hr = 0; hr < kHeldRows; ++hr) {
        int8x8_t col[kWidth];
#pragma GCC unroll 8
        for (int k = 0; k < kCarry; ++k) col[k] = held[hr][k];
#pragma GCC unroll 8
        for (int k = 0; k < kNew; ++k) col[kCarry + k] = LoadLanes<Lanes>(in + hr * rowStride + int64_t(k) * C4);
#pragma GCC unroll 8
        for (int o = 0; o < R; ++o) {
            const int ky = hr - o * S;
            if (ky < 0 || ky > 2) continue;
#pragma GCC unroll 8
            for (int j = 0; j < NC; ++j) {
#pragma GCC unroll 8
                for (int kx = 0; kx < 3; ++kx) sums[o][j].Add(ky * 3 + kx, col[j * S + kx], w[ky * 3 + kx]);
            }
        }
#pragma GCC unroll 8
        for (int k = 0; k < kCarry; ++k) held[hr][k] = col[kWidth - kCarry + k];
    }
#pragma GCC unroll 8
    for (int o = 0; o < R; ++o) {
#pragma GCC unroll 8
        for (int j = 0; j < NC; ++j) {
            int16x8_t q = RequantizeToInt16(sums[o][j].lo, sums[o][j].hi, scaleLo, scaleHi, biasLo, biasHi);
            int8x8_t b;
            if (Bits == 8) {
                b = vqmovn_s16(q);
            } else {
                q = vminq_s16(vmaxq_s16(q, vdupq_n_s16(-64)), vdupq_n_s16(63));
                b = vmovn_s16(q);
            }
            StoreLanes<Lanes>(out + o * outRowStride + int64_t(j) * C4, b);
        }
    }
}

} // namespace

template<int Bits, int R, int KH, int KW, int SH, int SW, int DH, int DW>
template<int W>
void ImplArmCNNConv2DDwKernel_NSCc4_Tiled<Bits, R, KH, KW, SH, SW, DH, DW>::ConvolveTile(
    int C4, int iw, int ow, int colBegin, int colEnd, const int8_t* weights, const float* resScale,
    const float* resBias, int8_t* dst, const int8_t* src) {
    constexpr int kLanes = W / 8;
    constexpr int S = SH;
    constexpr int kHeldRows = R * S + 3 - S;
    constexpr int kCarry = 3 - S;
    int8x8_t w[9];
    for (int t = 0; t < 9; ++t) w[t] = LoadLanes<kLanes>(weights + t * kLanes);
    float32x4_t scaleLo, scaleHi, biasLo, biasHi;
    LoadTable<kLanes>(resScale, scaleLo, scaleHi);
    LoadTable<kLanes>(resBias, biasLo, biasHi);
    const int64_t rowStride = int64_t(iw) * C4;
    const int64_t outRowStride = int64_t(ow) * C4;

    int8x8_t held[kHeldRows][2];
    for (int hr = 0; hr < kHeldRows; ++hr)
        for (int k = 0; k < kCarry; ++k) held[hr][k] = LoadLanes<kLanes>(src + hr * rowStride + int64_t(k) * C4);
    const int8_t* in = src + int64_t(kCarry) * C4;
    int8_t* out = dst;
    int cols = colEnd - colBegin;
    for (; cols >= 3; cols -= 3) {
        TileStep<Bits, R, S, kLanes, 3>(C4, rowStride, outRowStride, w, held, scaleLo, scaleHi, biasLo, biasHi, in,
                                        out);
        in += int64_t(3 * S) * C4;
        out += int64_t(3) * C4;
    }
    if (cols == 2)
        TileStep<Bits, R, S, kLanes, 2>(C4, rowStride, outRowStride, w, held, scaleLo, scaleHi, biasLo, biasHi, in,
                                        out);
    else if (cols == 1)
        TileStep<Bits, R, S, kLanes, 1>(C4, rowStride, outRowStride, w, held, scaleLo, scaleHi, biasLo, biasHi, in,
                                        out);
}

template struct ImplArmCNNConv2DDwKernel_NSCc4_Generic<2, false, false>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Generic<1, false, false>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Generic<2, false, true>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Generic<1, false, true>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Generic<2, true, true>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Generic<1, true, true>;

template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<8, 2, 3, 3, 1, 1, 1, 1>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<8, 1, 3, 3, 1, 1, 1, 1>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<8, 2, 3, 3, 2, 2, 1, 1>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<8, 1, 3, 3, 2, 2, 1, 1>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<7, 2, 3, 3, 1, 1, 1, 1>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<7, 1, 3, 3, 1, 1, 1, 1>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<7, 2, 3, 3, 2, 2, 1, 1>;
template struct ImplArmCNNConv2DDwKernel_NSCc4_Tiled<7, 1, 3, 3, 2, 2, 1, 1>;

} // namespace s8
} // namespace uarm
} // namespace kova
