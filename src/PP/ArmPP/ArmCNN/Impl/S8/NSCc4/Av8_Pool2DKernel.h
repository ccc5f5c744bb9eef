#pragma once

// The int8 NSCc4 2-D pooling kernels. Every kernel writes output columns
// [wFrom, wTo) of kRows output rows starting at row h of image n, all C4
// channels, in channel blocks: max in 16, 8 and 4 codes (128-, 64- and
// 32-bit vectors), average in 8 and 4 (sums in 16-bit lanes). A 4-code block
// loads its codes into both halves of a 64-bit register and stores 4 bytes.
//
// Max: the largest of `lowest` and the codes of the taps inside the input.
// Average: the total T of the inside taps' codes (counting padding: plus the
// zero point for each padding position of the window's part inside the
// padded extent, D positions) divided by D:
//   generic kernels   round-half-even(float(T) * 1/D), 1/D from the table
//                     (D 0 gives 0; beyond 255 taps, sums in 32 bits and
//                     1/D computed as the table computes its entries);
//   3x3 interiors     the nearest integer of T / 9 in fixed point (the
//                     doubling multiply-high by 3641 of |T| + 4): the same
//                     value as the generic kernels for every 3x3 total;
//   2x2 interiors     (|T| + 2) >> 2 with T's sign: halves away from zero,
//                     where the generic kernels round them to even.
// Results are stored as the low byte, unclamped: a mean of codes is a code.
//
// Only taps inside the input are read; tap addresses are formed only for them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "Foundation/Platform/ARM/UArmCommon.h"

namespace kova {
namespace uarm {
namespace s8 {
namespace pool2d {

// 4 codes into both halves of a 64-bit register.
inline int8x8_t Load4Twice(const signed char* p) {
    uint32_t bits;
    std::memcpy(&bits, p, 4);
    return vreinterpret_s8_u32(vdup_n_u32(bits));
}
inline void Store4(signed char* p, int8x8_t v) {
    const uint32_t bits = vget_lane_u32(vreinterpret_u32_s8(v), 0);
    std::memcpy(p, &bits, 4);
}

// The codes of one max block.
template<int kBits>
struct MaxLanes;
template<>
struct MaxLanes<128> {
    using V = int8x16_t;
    static V Load(const signed char* p) { return vld1q_s8(p); }
    static void Store(signed char* p, V v) { vst1q_s8(p, v); }
    static V Max(V a, V b) { return vmaxq_s8(a, b); }
    static V Dup(int x) { return vdupq_n_s8(static_cast<int8_t>(x)); }
};
template<>
struct MaxLanes<64> {
    using V = int8x8_t;
    static V Load(const signed char* p) { return vld1_s8(p); }
    static void Store(signed char* p, V v) { vst1_s8(p, v); }
    static V Max(V a, V b) { return vmax_s8(a, b); }
    static V Dup(int x) { return vdup_n_s8(static_cast<int8_t>(x)); }
};
template<>
struct MaxLanes<32> : MaxLanes<64> {
    static V Load(const signed char* p) { return Load4Twice(p); }
    static void Store(signed char* p, V v) { Store4(p, v); }
};

// The codes of one average block, widened to 16-bit lanes.
template<int kBits>
struct AverageLanes {
    static_assert(kBits == 64 || kBits == 32, "average blocks are 8 or 4 codes");
    static int8x8_t Load(const signed char* p) { return kBits == 64 ? vld1_s8(p) : Load4Twice(p); }
    static int16x8_t Widen(const signed char* p) { return vmovl_s8(Load(p)); }
    static int16x8_t Add(int16x8_t sum, const signed char* p) { return vaddw_s8(sum, Load(p)); }
    static void Store(signed char* p, int8x8_t v) {
        if (kBits == 64)
            vst1_s8(p, v);
        else
            Store4(p, v);
    }
};

// Channel blocks of one pixel: max 16, then 8, then 4 codes; average 8,
// then 4. f(std::integral_constant<int, bits>, offset).
template<int kKind, typename F>
inline void ForEachBlock(int C4, const F& f) {
    int c = 0;
    if constexpr (kKind == 1) {
        for (; c + 16 <= C4; c += 16) f(std::integral_constant<int, 128>(), c);
        if (c + 8 <= C4) {
            f(std::integral_constant<int, 64>(), c);
            c += 8;
        }
    } else {
        for (; c + 8 <= C4; c += 8) f(std::integral_constant<int, 64>(), c);
    }
    if (c < C4) f(std::integral_constant<int, 32>(), c);
}

// T / 9 to the nearest integer for |T| <= 1152 (never halfway):
// ((|T| + 4) * 7282) >> 16 with T's sign.
inline int16x8_t DivideBy9(int16x8_t t) {
    const int16x8_t sign = vshrq_n_s16(t, 15);
    const int16x8_t q = vqdmulhq_n_s16(vaddq_s16(vabsq_s16(t), vdupq_n_s16(4)), 3641);
    return vsubq_s16(veorq_s16(q, sign), sign);
}

// T / 4 to the nearest integer, halves away from zero.
inline int16x8_t DivideBy4(int16x8_t t) {
    const int16x8_t sign = vshrq_n_s16(t, 15);
    const int16x8_t q = vshrq_n_s16(vaddq_s16(vabsq_s16(t), vdupq_n_s16(2)), 2);
    return vsubq_s16(veorq_s16(q, sign), sign);
}

// round-half-even(float(T) * r), low bytes.
inline int8x8_t MultiplyRound(int32x4_t lo, int32x4_t hi, float r) {
    const float32x4_t rv = vdupq_n_f32(r);
    const int32x4_t a = vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(lo), rv));
    const int32x4_t b = vcvtnq_s32_f32(vmulq_f32(vcvtq_f32_s32(hi), rv));
    return vmovn_s16(vcombine_s16(vmovn_s32(a), vmovn_s32(b)));
}
inline int8x8_t MultiplyRound(int16x8_t t, float r) {
    return MultiplyRound(vmovl_s16(vget_low_s16(t)), vmovl_s16(vget_high_s16(t)), r);
}

// The taps t in [begin, end) of a window of k taps at o + t * d that lie in
// [0, n): one run, as the positions move monotonically with t. Computed once
// per pixel, so the tap loops test nothing.
inline void InsideTaps(int o, int d, int k, int n, int& begin, int& end) {
    if (d > 0) {
        begin = o >= 0 ? 0 : static_cast<int>((-static_cast<int64_t>(o) + d - 1) / d);
        end = o < n ? static_cast<int>((static_cast<int64_t>(n) - 1 - o) / d + 1) : 0;
    } else {
        const auto inside = [&](int t) {
            const int64_t x = o + static_cast<int64_t>(t) * d;
            return x >= 0 && x < n;
        };
        begin = 0;
        while (begin < k && !inside(begin)) ++begin;
        end = begin;
        while (end < k && inside(end)) ++end;
    }
    begin = std::min(begin, k);
    end = std::max(std::min(end, k), begin);
}

// Beyond the table's last entry, 1/D as the table computes its entries.
constexpr int kLargestTabledDivisor = kWholeNumberReciprocalCount - 1;

} // namespace pool2d

template<int kKind, bool kCount, int kRows, bool kRowsInside, bool kColsInside>
struct ImplArmCNNPool2DKernel_NSCc4_Generic {
    static void Invoke(int kh, int kw, int sh, int sw, int dh, int dw, int C4, int inH, int inW, int outH, int outW,
                       int padT, int padB, int padL, int padR, int n, int h, int wFrom, int wTo, signed char zeroPoint,
                       int lowest, signed char* dst, const signed char* src) {
        const ptrdiff_t image = static_cast<ptrdiff_t>(n) * inH;
        for (int r = 0; r < kRows; ++r) {
            const int oh = h + r;
            const int ih0 = oh * sh - padT;
            signed char* out = dst + ((static_cast<ptrdiff_t>(n) * outH + oh) * outW) * C4;
            for (int ow = wFrom; ow < wTo; ++ow) {
                const int iw0 = ow * sw - padL;
                signed char* o = out + static_cast<ptrdiff_t>(ow) * C4;
                pool2d::ForEachBlock<kKind>(C4, [&](auto bits, int c) {
                    if constexpr (kKind == 1)
                        MaxPoint<decltype(bits)::value>(kh, kw, dh, dw, C4, inH, inW, image, ih0, iw0, lowest, o + c,
                                                        src + c);
                    else
                        PoolPoint<decltype(bits)::value>(kh, kw, dh, dw, C4, inH, inW, padB, padR, image, ih0, iw0,
                                                         zeroPoint, o + c, src + c);
                });
            }
        }
    }

    // The maximum of one block of one output pixel.
    template<int kBits>
    static void MaxPoint(int kh, int kw, int dh, int dw, int C4, int inH, int inW, ptrdiff_t image, int ih0, int iw0,
                         int lowest, signed char* dst, const signed char* src) {
        using L = pool2d::MaxLanes<kBits>;
        typename L::V acc = L::Dup(lowest);
        int ky0 = 0, ky1 = kh, kx0 = 0, kx1 = kw;
        if (!kRowsInside) pool2d::InsideTaps(ih0, dh, kh, inH, ky0, ky1);
        if (!kColsInside) pool2d::InsideTaps(iw0, dw, kw, inW, kx0, kx1);
        for (int ky = ky0; ky < ky1; ++ky) {
            const ptrdiff_t row = (image + ih0 + ky * dh) * inW + iw0;
            for (int kx = kx0; kx < kx1; ++kx) acc = L::Max(acc, L::Load(src + (row + kx * dw) * C4));
        }
        L::Store(dst, acc);
    }

    // The average of one block of one output pixel.
    template<int kBits>
    static void PoolPoint(int kh, int kw, int dh, int dw, int C4, int inH, int inW, int padB, int padR,
                          ptrdiff_t image, int ih0, int iw0, signed char zeroPoint, signed char* dst,
                          const signed char* src) {
        using L = pool2d::AverageLanes<kBits>;
        static const float* const reciprocals = GetWholeNumberReciprocals<float>().data();
        if (kh < 1 || kw < 1) {
            L::Store(dst, vdup_n_s8(0));
            return;
        }
        const bool wide = static_cast<int64_t>(kh) * kw > pool2d::kLargestTabledDivisor;
        int16x8_t sum = vdupq_n_s16(0);
        int32x4_t lo = vdupq_n_s32(0), hi = vdupq_n_s32(0);
        int ky0 = 0, ky1 = kh, kx0 = 0, kx1 = kw;
        if (!kRowsInside) pool2d::InsideTaps(ih0, dh, kh, inH, ky0, ky1);
        if (!kColsInside) pool2d::InsideTaps(iw0, dw, kw, inW, kx0, kx1);
        const int V = (ky1 - ky0) * (kx1 - kx0);
        for (int ky = ky0; ky < ky1; ++ky) {
            const ptrdiff_t row = (image + ih0 + ky * dh) * inW + iw0;
            for (int kx = kx0; kx < kx1; ++kx) {
                const signed char* p = src + (row + kx * dw) * C4;
                if (wide) {
                    const int16x8_t codes = L::Widen(p);
                    lo = vaddw_s16(lo, vget_low_s16(codes));
                    hi = vaddw_s16(hi, vget_high_s16(codes));
                } else {
                    sum = L::Add(sum, p);
                }
            }
        }
        int D = V;
        if (kRowsInside && kColsInside) {
            D = kh * kw;
        } else if (kCount) {
            D = std::min(kh, std::max(0, inH + padB - ih0)) * std::min(kw, std::max(0, inW + padR - iw0));
        }
        const int pads = kCount ? (D - V) * zeroPoint : 0;
        int8x8_t result;
        if (wide) {
            lo = vaddq_s32(lo, vdupq_n_s32(pads));
            hi = vaddq_s32(hi, vdupq_n_s32(pads));
            const float r = D <= pool2d::kLargestTabledDivisor ? reciprocals[D]
                                                                : static_cast<float>(1.0 / static_cast<double>(D));
            result = pool2d::MultiplyRound(lo, hi, r);
        } else {
            // |T| <= 255 * 128: 16 bits hold every total.
            result = pool2d::MultiplyRound(vaddq_s16(sum, vdupq_n_s16(static_cast<int16_t>(pads))), reciprocals[D]);
        }
        L::Store(dst, result);
    }
};

// The interiors of the fixed windows (dilation 1, every tap inside).
template<int kKind, int kRows, int kKh, int kKw, int kSh, int kSw, int kDh, int kDw>
struct ImplArmCNNPool2DKernel_NSCc4_Tiled {
    static_assert(kDh == 1 && kDw == 1 && kSh == kSw && ((kKh == 3 && kKw == 3) || (kKh == 2 && kKw == 2 && kSh == 1)),
                  "tiled interiors: 3x3 strides 1 and 2, 2x2 stride 1");

    static void Invoke(int /*kh*/, int /*kw*/, int /*sh*/, int /*sw*/, int /*dh*/, int /*dw*/, int C4, int inH,
                       int inW, int outH, int outW, int padT, int /*padB*/, int padL, int /*padR*/, int n, int h,
                       int wFrom, int wTo, signed char /*zeroPoint*/, int lowest, signed char* dst,
                       const signed char* src) {
        // One tile covers the whole non-empty range.
        if (wFrom >= wTo) return;
        const signed char* in =
            src + ((static_cast<ptrdiff_t>(n) * inH + h * kSh - padT) * inW + wFrom * kSw - padL) * C4;
        signed char* out = dst + ((static_cast<ptrdiff_t>(n) * outH + h) * outW + wFrom) * C4;
        pool2d::ForEachBlock<kKind>(C4, [&](auto bits, int c) {
            constexpr int kBits = decltype(bits)::value;
            if constexpr (kKh == 3) {
                if constexpr (kKind == 1)
                    PoolTile<kBits>(C4, inW, outW, wFrom, wTo, lowest, out + c, in + c);
                else
                    PoolTile<kBits>(C4, inW, outW, wFrom, wTo, out + c, in + c);
            } else {
                Pool2x2Stride1<kBits>(C4, inW, outW, wTo - wFrom, lowest, out + c, in + c);
            }
        });
    }

    // 3x3 max over one tile of one block: the input rows of the kRows output
    // rows read once, the rows both outputs share reduced once per column,
    // and each column's vertical maximum reused by the neighbouring outputs.
    template<int kBits>
    static void PoolTile(int C4, int inW, int outW, int colBegin, int colEnd, int lowest, signed char* dst,
                         const signed char* src) {
        using L = pool2d::MaxLanes<kBits>;
        using V = typename L::V;
        const ptrdiff_t rs = static_cast<ptrdiff_t>(inW) * C4, os = static_cast<ptrdiff_t>(outW) * C4;
        const V floor = L::Dup(lowest);
        // Vertical maxima of input column x for output rows 0 and 1.
        const auto column = [&](int x, V* v) {
            const signed char* p = src + static_cast<ptrdiff_t>(x) * C4;
            if (kRows == 1) {
                v[0] = L::Max(L::Max(L::Load(p), L::Load(p + rs)), L::Load(p + 2 * rs));
            } else if (kSh == 1) {
                const V shared = L::Max(L::Load(p + rs), L::Load(p + 2 * rs));
                v[0] = L::Max(shared, L::Load(p));
                v[1] = L::Max(shared, L::Load(p + 3 * rs));
            } else {
                const V shared = L::Load(p + 2 * rs);
                v[0] = L::Max(L::Max(L::Load(p), L::Load(p + rs)), shared);
                v[1] = L::Max(L::Max(shared, L::Load(p + 3 * rs)), L::Load(p + 4 * rs));
            }
        };
        const int width = colEnd - colBegin;
        V a[2], b[2], c[2];
        column(0, a);
        if (kSh == 1) column(1, b);
        for (int ow = 0; ow < width; ++ow) {
            if (kSh == 1) {
                column(ow + 2, c);
            } else {
                column(2 * ow + 1, b);
                column(2 * ow + 2, c);
            }
            for (int r = 0; r < kRows; ++r)
                L::Store(dst + r * os + static_cast<ptrdiff_t>(ow) * C4,
                         L::Max(floor, L::Max(L::Max(a[r], b[r]), c[r])));
            for (int r = 0; r < kRows; ++r) {
                if (kSh == 1) {
                    a[r] = b[r];
                    b[r] = c[r];
                } else {
                    a[r] = c[r];
                }
            }
        }
    }

    // 3x3 average over one tile of one block: as the max tile, with column
    // sums in 16-bit lanes and the fixed-point division by 9.
    template<int kBits>
    static void PoolTile(int C4, int inW, int outW, int colBegin, int colEnd, signed char* dst,
                         const signed char* src) {
        using L = pool2d::AverageLanes<kBits>;
        const ptrdiff_t rs = static_cast<ptrdiff_t>(inW) * C4, os = static_cast<ptrdiff_t>(outW) * C4;
        const auto column = [&](int x, int16x8_t* v) {
            const signed char* p = src + static_cast<ptrdiff_t>(x) * C4;
            if (kRows == 1) {
                v[0] = L::Add(vaddl_s8(L::Load(p), L::Load(p + rs)), p + 2 * rs);
            } else if (kSh == 1) {
                const int16x8_t shared = vaddl_s8(L::Load(p + rs), L::Load(p + 2 * rs));
                v[0] = L::Add(shared, p);
                v[1] = L::Add(shared, p + 3 * rs);
            } else {
                const int16x8_t shared = L::Widen(p + 2 * rs);
                v[0] = L::Add(L::Add(shared, p), p + rs);
                v[1] = L::Add(L::Add(shared, p + 3 * rs), p + 4 * rs);
            }
        };
        const int width = colEnd - colBegin;
        int16x8_t a[2], b[2], c[2];
        column(0, a);
        if (kSh == 1) column(1, b);
        for (int ow = 0; ow < width; ++ow) {
            if (kSh == 1) {
                column(ow + 2, c);
            } else {
                column(2 * ow + 1, b);
                column(2 * ow + 2, c);
            }
            for (int r = 0; r < kRows; ++r)
                L::Store(dst + r * os + static_cast<ptrdiff_t>(ow) * C4,
                         vmovn_s16(pool2d::DivideBy9(vaddq_s16(vaddq_s16(a[r], b[r]), c[r]))));
            for (int r = 0; r < kRows; ++r) {
                if (kSh == 1) {
                    a[r] = b[r];
                    b[r] = c[r];
                } else {
                    a[r] = c[r];
                }
            }
        }
    }

    // 2x2 stride 1 over `width` output columns of one block: the kRows + 1
    // input rows read once, each column's vertical pair serving the two
    // outputs beside it.
    template<int kBits>
    static void Pool2x2Stride1(int C4, int inW, int outW, int width, int lowest, signed char* dst,
                               const signed char* src) {
        const ptrdiff_t rs = static_cast<ptrdiff_t>(inW) * C4, os = static_cast<ptrdiff_t>(outW) * C4;
        if constexpr (kKind == 1) {
            using L = pool2d::MaxLanes<kBits>;
            using V = typename L::V;
            const V floor = L::Dup(lowest);
            const auto column = [&](int x, V* v) {
                const signed char* p = src + static_cast<ptrdiff_t>(x) * C4;
                const V middle = L::Load(p + rs);
                v[0] = L::Max(L::Load(p), middle);
                if (kRows == 2) v[1] = L::Max(middle, L::Load(p + 2 * rs));
            };
            V a[2], b[2];
            column(0, a);
            for (int ow = 0; ow < width; ++ow) {
                column(ow + 1, b);
                for (int r = 0; r < kRows; ++r) {
                    L::Store(dst + r * os + static_cast<ptrdiff_t>(ow) * C4, L::Max(floor, L::Max(a[r], b[r])));
                    a[r] = b[r];
                }
            }
        } else {
            using L = pool2d::AverageLanes<kBits>;
            const auto column = [&](int x, int16x8_t* v) {
                const signed char* p = src + static_cast<ptrdiff_t>(x) * C4;
                const int8x8_t middle = L::Load(p + rs);
                v[0] = vaddl_s8(L::Load(p), middle);
                if (kRows == 2) v[1] = vaddl_s8(middle, L::Load(p + 2 * rs));
            };
            int16x8_t a[2], b[2];
            column(0, a);
            for (int ow = 0; ow < width; ++ow) {
                column(ow + 1, b);
                for (int r = 0; r < kRows; ++r) {
                    L::Store(dst + r * os + static_cast<ptrdiff_t>(ow) * C4,
                             vmovn_s16(pool2d::DivideBy4(vaddq_s16(a[r], b[r]))));
                    a[r] = b[r];
                }
            }
        }
    }
};

// The 2x2 stride-2 interior: each output from its own four pixels.
template<int kKind, int kRows>
inline void Pool2x2Stride2Interior_NSCc4(int C4, int inH, int inW, int outH, int outW, int padT, int padL, int n,
                                         int h, int wFrom, int wTo, int lowest, signed char* dst,
                                         const signed char* src) {
    for (int r = 0; r < kRows; ++r) {
        const int oh = h + r;
        const ptrdiff_t rs = static_cast<ptrdiff_t>(inW) * C4;
        const ptrdiff_t row = (static_cast<ptrdiff_t>(n) * inH + 2 * oh - padT) * inW;
        signed char* out = dst + ((static_cast<ptrdiff_t>(n) * outH + oh) * outW) * C4;
        for (int ow = wFrom; ow < wTo; ++ow) {
            const signed char* p = src + (row + 2 * ow - padL) * C4;
            signed char* o = out + static_cast<ptrdiff_t>(ow) * C4;
            pool2d::ForEachBlock<kKind>(C4, [&](auto bits, int c) {
                constexpr int kBits = decltype(bits)::value;
                const signed char* q = p + c;
                if constexpr (kKind == 1) {
                    using L = pool2d::MaxLanes<kBits>;
                    const auto top = L::Max(L::Load(q), L::Load(q + C4));
                    const auto bottom = L::Max(L::Load(q + rs), L::Load(q + rs + C4));
                    L::Store(o + c, L::Max(L::Dup(lowest), L::Max(top, bottom)));
                } else {
                    using L = pool2d::AverageLanes<kBits>;
                    const int16x8_t top = vaddl_s8(L::Load(q), L::Load(q + C4));
                    const int16x8_t bottom = vaddl_s8(L::Load(q + rs), L::Load(q + rs + C4));
                    L::Store(o + c, vmovn_s16(pool2d::DivideBy4(vaddq_s16(top, bottom))));
                }
            });
        }
    }
}

} // namespace s8
} // namespace uarm
} // namespace kova
