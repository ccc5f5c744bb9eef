// The row kernels of the int8 channel-last depthwise convolution (see the
// header).

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DDwKernel.h"

#include <cstring>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/DwRegisterTile.h"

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

// LoadLanes for the tiles, the same values. On arm64 the four bytes of a
// 4-channel block come through one LD1R that fills the whole register: g++
// splits the duplication into a 32-bit load and a DUP, and llvm-mca takes a
// load of an S or D register for a partial write that waits for the
// register's previous value.
template<int Lanes>
inline __attribute__((always_inline)) int8x8_t LoadTileLanes(const int8_t* p) {
    if constexpr (Lanes == 8) {
        return vld1_s8(p);
    } else {
#if KOVA_NEON_NATIVE
        uint32x4_t v;
        __asm__("ld1r {%0.4s}, [%1]" : "=w"(v) : "r"(p), "m"(*reinterpret_cast<const int8_t(*)[4]>(p)));
        return vget_low_s8(vreinterpretq_s8_u32(v));
#else
        uint32_t v;
        std::memcpy(&v, p, 4);
        return vreinterpret_s8_u32(vdup_n_u32(v));
#endif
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

// The nine tap weights of a tile's channel block: held in registers for the
// whole tile when it computes one output row per column (there is room
// beside the ring), read from L1 at each use when it computes two.
template<int Lanes, bool Hold>
struct TileFilter {
    const int8_t* weights;
    int8x8_t held[9];

    explicit TileFilter(const int8_t* w) : weights(w) {
        if constexpr (Hold)
            dwtile::Unroll<9>([&](auto t) __attribute__((always_inline)) {
                held[t] = LoadTileLanes<Lanes>(weights + t * Lanes);
            });
    }
    inline __attribute__((always_inline)) int8x8_t operator()(int t) const {
        if constexpr (Hold)
            return held[t];
        else
            return LoadTileLanes<Lanes>(weights + t * Lanes);
    }
};

// The exact int32 sums of R output pixels in a tile (one per output row of
// the same column, sharing the weights) from their nine products
// x(t) * w(t), t = ky * 3 + kx, formed 8 x 8 -> 16 bits and summed in 16-bit
// lanes in the groups of the bit depth before widening. Bit depth 8: taps
// (0, 1), (2, 3), (4, 5), (6, 7) in pairs, tap 8 alone; bit depth 7: taps
// 0 .. 7 in one 16-bit sum, tap 8 alone. The 16-bit sums wrap like those of
// 16-bit lanes holding widened inputs and weights, so the grouping alone
// decides the result (inside the range contract nothing wraps). Each weight
// is taken (from registers or L1, see TileFilter) just before the products
// that use it.
template<int Bits, int R, typename Filter>
inline __attribute__((always_inline)) void TapSums(int32x4_t (&lo)[R], int32x4_t (&hi)[R], const int8x8_t (&x)[R][9],
                                                   const Filter& w) {
    if constexpr (Bits == 8) {
        dwtile::Unroll<4>([&](auto pair) __attribute__((always_inline)) {
            constexpr int a = 2 * pair, b = 2 * pair + 1;
            const int8x8_t wa = w(a), wb = w(b);
            dwtile::Unroll<R>([&](auto o) __attribute__((always_inline)) {
                const int16x8_t p = vmlal_s8(vmull_s8(x[o][a], wa), x[o][b], wb);
                if constexpr (pair == 0) {
                    lo[o] = vmovl_s16(vget_low_s16(p));
                    hi[o] = vmovl_s16(vget_high_s16(p));
                } else {
                    AddWidened(lo[o], hi[o], p);
                }
            });
        });
    } else {
        int16x8_t p[R];
        dwtile::Unroll<8>([&](auto t) __attribute__((always_inline)) {
            const int8x8_t wt = w(t);
            dwtile::Unroll<R>([&](auto o) __attribute__((always_inline)) {
                if constexpr (t == 0)
                    p[o] = vmull_s8(x[o][t], wt);
                else
                    p[o] = vmlal_s8(p[o], x[o][t], wt);
            });
        });
        dwtile::Unroll<R>([&](auto o) __attribute__((always_inline)) {
            lo[o] = vmovl_s16(vget_low_s16(p[o]));
            hi[o] = vmovl_s16(vget_high_s16(p[o]));
        });
    }
    const int8x8_t w8 = w(8);
    dwtile::Unroll<R>([&](auto o) __attribute__((always_inline)) { AddWidened(lo[o], hi[o], vmull_s8(x[o][8], w8)); });
}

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

// One step of a tile: NC (1 to 3) output columns of R rows. Input columns
// stream through a ring of three registers per held input row: column m of
// the tile (m counted from the first column of its first window) sits in
// slot m mod 3. A step starts at a column that is a multiple of 3 * S, so
// the slots are the same in every step and nothing moves; each output
// column loads the S columns its window adds, into the slots of the columns
// no later window reads. The output columns go one at a time, the R rows of
// each together (they share the nine weights): the ring, the tables, the
// sums of R pixels and, for one row, the weights are all that is held, so a
// two-row stride-2 tile keeps 5 x 3 input vectors, 4 tables and a few sums in
// registers where holding the widened weights and three columns of sums
// spilled. load(hr, m) gives held row hr at column m of the step;
// store(o, u, bytes) writes output row o, column u of the step.
template<int Bits, int R, int S, int NC, typename Filter, typename Load, typename Store>
inline __attribute__((always_inline)) void TileStep(const Filter& filter, int8x8_t (&ring)[R * S + 3 - S][3],
                                                    float32x4_t scaleLo, float32x4_t scaleHi, float32x4_t biasLo,
                                                    float32x4_t biasHi, const Load& load, const Store& store) {
    constexpr int kHeldRows = R * S + 3 - S;
    constexpr int kCarry = 3 - S;
    dwtile::Unroll<NC>([&](auto u) __attribute__((always_inline)) {
        // The window of output column u: columns S * u .. S * u + 2 of the
        // step; the last S are new (the first of the step's are carried).
        dwtile::Unroll<S>([&](auto k) __attribute__((always_inline)) {
            constexpr int m = S * u + kCarry + k;
            dwtile::Unroll<kHeldRows>([&](auto hr) __attribute__((always_inline)) { ring[hr][m % 3] = load(hr, m); });
        });
        int8x8_t x[R][9];
        dwtile::Unroll<R>([&](auto o) __attribute__((always_inline)) {
            dwtile::Unroll<9>([&](auto t) __attribute__((always_inline)) {
                x[o][t] = ring[o * S + t / 3][(S * u + t % 3) % 3];
            });
        });
        int32x4_t lo[R], hi[R];
        TapSums<Bits, R>(lo, hi, x, filter);
        dwtile::Unroll<R>([&](auto o) __attribute__((always_inline)) {
            int16x8_t q = RequantizeToInt16(lo[o], hi[o], scaleLo, scaleHi, biasLo, biasHi);
            int8x8_t b;
            if constexpr (Bits == 8) {
                b = vqmovn_s16(q);
            } else {
                q = vminq_s16(vmaxq_s16(q, vdupq_n_s16(-64)), vdupq_n_s16(63));
                b = vmovn_s16(q);
            }
            store(o, u, b);
        });
    });
}

// The steps of a tile over cols output columns: the ring's carried columns
// first, then steps of three columns and a last step of two or one.
// advance() moves the loads and stores on by one step of three columns.
template<int Bits, int R, int S, typename Filter, typename Load, typename Store, typename Advance>
inline __attribute__((always_inline)) void TileSteps(int cols, const Filter& filter, float32x4_t scaleLo,
                                                     float32x4_t scaleHi, float32x4_t biasLo, float32x4_t biasHi,
                                                     const Load& load, const Store& store, const Advance& advance) {
    constexpr int kHeldRows = R * S + 3 - S;
    int8x8_t ring[kHeldRows][3];
    dwtile::Unroll<kHeldRows>([&](auto hr) __attribute__((always_inline)) {
        dwtile::Unroll<3 - S>([&](auto k) __attribute__((always_inline)) { ring[hr][k] = load(hr, k); });
    });
    for (; cols >= 3; cols -= 3) {
        TileStep<Bits, R, S, 3>(filter, ring, scaleLo, scaleHi, biasLo, biasHi, load, store);
        advance();
    }
    if (cols == 2)
        TileStep<Bits, R, S, 2>(filter, ring, scaleLo, scaleHi, biasLo, biasHi, load, store);
    else if (cols == 1)
        TileStep<Bits, R, S, 1>(filter, ring, scaleLo, scaleHi, biasLo, biasHi, load, store);
}

} // namespace

template<int Bits, int R, int KH, int KW, int SH, int SW, int DH, int DW>
template<int W>
KOVA_DW_KEEP_ORDER void ImplArmCNNConv2DDwKernel_NSCc4_Tiled<Bits, R, KH, KW, SH, SW, DH, DW>::ConvolveTile(
    int C4, int iw, int ow, int colBegin, int colEnd, const int8_t* weights, const float* resScale,
    const float* resBias, int8_t* dst, const int8_t* src) {
    constexpr int kLanes = W / 8;
    constexpr int S = SH;
    float32x4_t scaleLo, scaleHi, biasLo, biasHi;
    LoadTable<kLanes>(resScale, scaleLo, scaleHi);
    LoadTable<kLanes>(resBias, biasLo, biasHi);
    const int64_t rowStride = int64_t(iw) * C4;
    const int64_t outRowStride = int64_t(ow) * C4;
    const int8_t* in = src;
    int8_t* out = dst;
    auto advance = [&]() __attribute__((always_inline)) {
        in += int64_t(3 * S) * C4;
        out += int64_t(3) * C4;
    };
    if constexpr (kLanes == 4 && R == 2) {
        // Two rows of a 4-channel block share one vector: row 0 in the low
        // half, row 1 in the high half. Held row ky pairs input rows ky and
        // ky + S, the weights repeat in both halves and so do the 4-channel
        // tables, so the one-row tile computes both rows, each lane as alone.
        const TileFilter<kLanes, true> filter(weights);
        auto load = [&](int hr, int m) __attribute__((always_inline)) {
            const int8_t* p = in + hr * rowStride + int64_t(m) * C4;
            uint32_t below;
            std::memcpy(&below, p + S * rowStride, 4);
            return vreinterpret_s8_u32(vset_lane_u32(below, vreinterpret_u32_s8(LoadTileLanes<4>(p)), 1));
        };
        auto store = [&](int, int u, int8x8_t b) __attribute__((always_inline)) {
            const uint32_t row0 = vget_lane_u32(vreinterpret_u32_s8(b), 0);
            const uint32_t row1 = vget_lane_u32(vreinterpret_u32_s8(b), 1);
            std::memcpy(out + int64_t(u) * C4, &row0, 4);
            std::memcpy(out + outRowStride + int64_t(u) * C4, &row1, 4);
        };
        TileSteps<Bits, 1, S>(colEnd - colBegin, filter, scaleLo, scaleHi, biasLo, biasHi, load, store, advance);
    } else {
        const TileFilter<kLanes, R == 1> filter(weights);
        auto load = [&](int hr, int m) __attribute__((always_inline)) {
            return LoadTileLanes<kLanes>(in + hr * rowStride + int64_t(m) * C4);
        };
        auto store = [&](int o, int u, int8x8_t b) __attribute__((always_inline)) {
            StoreLanes<kLanes>(out + o * outRowStride + int64_t(u) * C4, b);
        };
        TileSteps<Bits, R, S>(colEnd - colBegin, filter, scaleLo, scaleHi, biasLo, biasHi, load, store, advance);
    }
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
