#pragma once

// The channel-blocked pooling loops, common to fp32 and fp16: the global
// pooling micro kernel and the 2-D pooling of one channel-block plane. One
// register holds one pixel (all channels of a block at one position).
//
// Lanes describes one element type:
//   using Element;                 the stored element (float, or half bits)
//   static constexpr int kLanes;   the channel block
//   using Max;                     the register of a running maximum
//   static Max Lowest();           the lowest finite value in every lane
//   static Max LoadMax(const Element*); static Max Maximum(Max, Max);
//   static void StoreMax(Element*, Max); static Max ReLU(Max);
//   using Sum;                     a running sum (fp32 lanes for both types)
//   static Sum Zero(); static Sum LoadSum(const Element*);
//   static Sum AddPixel(Sum, const Element*);
//   static Sum AddSums(Sum, Sum);
//   static void StoreScaled(Element*, Sum, float r, bool relu);   sum * r
//
// Averages are sums of fp32 lanes multiplied by one fp32 reciprocal and
// rounded once to the element type: a half-precision running sum would stop
// growing at 2048 (4096 ones would average to 0.5).
//
// Internal linkage: the fp16 kernels are built with the FP16 extension's
// flags, and each file keeps its own copy.

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/PoolColumns.h"

namespace kova {
namespace uarm {
namespace {

// ---- Global pooling -----------------------------------------------------------------

// Planes k .. k + kPlanes - 1 of `spatial` pixels averaged into their output
// pixels: ((acc + p0) + (p1 + p2)) + p3 per four pixels after the first, then
// one at a time, times r.
template<typename Lanes, int kPlanes>
inline void AveragePlanes(int k, int spatial, float r, bool relu, const typename Lanes::Element* src,
                          typename Lanes::Element* dst) {
    constexpr int B = Lanes::kLanes;
    const ptrdiff_t plane = static_cast<ptrdiff_t>(spatial) * B;
    typename Lanes::Sum acc[kPlanes];
    for (int j = 0; j < kPlanes; ++j) acc[j] = Lanes::LoadSum(src + (k + j) * plane);
    int i = 1;
    for (; i + 4 <= spatial; i += 4) {
        for (int j = 0; j < kPlanes; ++j) {
            const typename Lanes::Element* p = src + (k + j) * plane + i * B;
            const auto a = Lanes::AddPixel(acc[j], p);
            const auto bc = Lanes::AddPixel(Lanes::LoadSum(p + B), p + 2 * B);
            acc[j] = Lanes::AddPixel(Lanes::AddSums(a, bc), p + 3 * B);
        }
    }
    for (; i < spatial; ++i)
        for (int j = 0; j < kPlanes; ++j) acc[j] = Lanes::AddPixel(acc[j], src + (k + j) * plane + i * B);
    for (int j = 0; j < kPlanes; ++j) Lanes::StoreScaled(dst + (k + j) * B, acc[j], r, relu);
}

// blockCount planes of `spatial` pixels (spatial >= 1) into blockCount
// pixels. Average: r = 1 / spatial once per call; the sum starts from the
// first pixel and takes the others four at a time as
// ((acc + p0) + (p1 + p2)) + p3, then one at a time. Max: the lane maximum,
// NaN in any pixel making its lane NaN. kReLU clamps the results at 0.
template<typename Lanes, bool kReLU>
void GPoolPlanesNCScB(int poolingKind, int blockCount, int spatial, const typename Lanes::Element* src,
                      typename Lanes::Element* dst) {
    using Element = typename Lanes::Element;
    constexpr int B = Lanes::kLanes;
    const ptrdiff_t plane = static_cast<ptrdiff_t>(spatial) * B;
    if (poolingKind == 0) {
        const float r = 1.0f / static_cast<float>(spatial);
        // kPlanes planes at once: their chains of additions are independent,
        // so the adder's latency hides behind them; each plane keeps its own
        // order of additions.
        constexpr int kPlanes = 4;
        int k = 0;
        for (; k + kPlanes <= blockCount; k += kPlanes) AveragePlanes<Lanes, kPlanes>(k, spatial, r, kReLU, src, dst);
        for (; k < blockCount; ++k) AveragePlanes<Lanes, 1>(k, spatial, r, kReLU, src, dst);
        return;
    }
    if (poolingKind != 1) KV_CHECK(false); // neither average nor max
    if (spatial < 2) {
        std::memcpy(dst, src, static_cast<size_t>(blockCount) * B * sizeof(Element));
        if (kReLU) {
            for (int k = 0; k < blockCount; ++k) Lanes::StoreMax(dst + k * B, Lanes::ReLU(Lanes::LoadMax(dst + k * B)));
        }
        return;
    }
    for (int k = 0; k < blockCount; ++k) {
        const Element* p = src + k * plane;
        // Two running maxima hide the latency; the maximum does not depend
        // on the order, and a NaN anywhere still reaches its lane.
        typename Lanes::Max m0 = Lanes::LoadMax(p);
        typename Lanes::Max m1 = Lanes::LoadMax(p + B);
        int i = 2;
        for (; i + 2 <= spatial; i += 2) {
            m0 = Lanes::Maximum(m0, Lanes::LoadMax(p + i * B));
            m1 = Lanes::Maximum(m1, Lanes::LoadMax(p + (i + 1) * B));
        }
        if (i < spatial) m0 = Lanes::Maximum(m0, Lanes::LoadMax(p + i * B));
        typename Lanes::Max m = Lanes::Maximum(m0, m1);
        if (kReLU) m = Lanes::ReLU(m);
        Lanes::StoreMax(dst + k * B, m);
    }
}

// ---- 2-D pooling ----------------------------------------------------------------------

// The window geometry of a generic kernel (the specialised kernels fix it at
// compile time).
struct Pool2DWindow {
    int kh, kw, sh, sw, dh, dw;
};

// One call's sizes and pointers for one channel-block plane. `src` points at
// the padded origin: input pixel (y, x) at src + ((y + padT) * inW + x + padL)
// * B; `padRow` addresses a row of identity pixels (0 for average, lowest for
// max) the same way.
template<typename Element>
struct Pool2DPlane {
    int inH, inW, outH, outW, padT, padB, padL, padR;
    const Element* padRow;
    const Element* src;
    Element* dst;
};

// 1/n from the table, and computed the same way (in double, rounded once)
// for windows beyond it.
inline float PoolReciprocal(const float* table, int n) {
    return n < kWholeNumberReciprocalCount ? table[n] : static_cast<float>(1.0 / static_cast<double>(n));
}

template<typename Lanes, int kPool, bool kCountIncludePad, int KH, int KW, int SH, int SW, int DH, int DW>
class Pool2DPlaneKernel {
    using Element = typename Lanes::Element;
    static constexpr int B = Lanes::kLanes;
    using Acc = std::conditional_t<kPool == 1, typename Lanes::Max, typename Lanes::Sum>;

public:
    Pool2DPlaneKernel(const Pool2DWindow& w, const Pool2DPlane<Element>& p, const float* reciprocals)
        : mKh(KH ? KH : w.kh), mKw(KW ? KW : w.kw), mSh(SH ? SH : w.sh), mSw(SW ? SW : w.sw), mDh(DH ? DH : w.dh),
          mDw(DW ? DW : w.dw), mP(p), mReciprocals(reciprocals) {}

    // kRowsPerPass output rows share each column step (register blocking);
    // the values do not depend on it.
    template<int kRowsPerPass>
    void Run() const {
        int begin = 0, end = 0;
        CalculateFilterOutputRangeForNoPadding(begin, end, mP.inW, mKw, mP.padL, mSw, mDw);
        int oy = 0;
        if (kRowsPerPass > 1) {
            for (; oy + kRowsPerPass <= mP.outH; oy += kRowsPerPass) Rows<kRowsPerPass>(oy, begin, end);
        }
        for (; oy < mP.outH; ++oy) Rows<1>(oy, begin, end);
    }

private:
    // The stride-2 kernels walk the columns in stages of pairs and fours.
    static constexpr bool kSpecialised = KW != 0 && SW == 2;

    struct RowInfo {
        int y0;
        float interiorReciprocal;
        int rowTaps; // the divisor's row factor
    };

    const Element* RowAt(int y) const {
        if (y < 0 || y >= mP.inH) return mP.padRow;
        return mP.src + (static_cast<ptrdiff_t>(y) + mP.padT) * mP.inW * B;
    }

    static Acc Start() {
        if constexpr (kPool == 1) {
            return Lanes::Lowest();
        } else {
            return Lanes::Zero();
        }
    }
    static Acc Take(Acc acc, const Element* pixel) {
        if constexpr (kPool == 1) {
            return Lanes::Maximum(acc, Lanes::LoadMax(pixel));
        } else {
            return Lanes::AddPixel(acc, pixel);
        }
    }

    static Acc Load(const Element* pixel) {
        if constexpr (kPool == 1) {
            return Lanes::LoadMax(pixel);
        } else {
            return Lanes::LoadSum(pixel);
        }
    }
    static Acc Combine(Acc a, Acc b) {
        if constexpr (kPool == 1) {
            return Lanes::Maximum(a, b);
        } else {
            return Lanes::AddSums(a, b);
        }
    }

    static constexpr bool k3x3Stride2 = KH == 3 && KW == 3 && SH == 2 && SW == 2 && DH == 1 && DW == 1;

    static constexpr bool k3x3Stride1 = KH == 3 && KW == 3 && SH == 1 && SW == 1 && DH == 1 && DW == 1;

    // Four 3x3 outputs of one row from the input columns they cover (nine
    // for stride 2, six for stride 1): each column is reduced over the three
    // rows once and serves every window that holds it.
    template<int kStride>
    void Interior3x3(const RowInfo& info, int oy, int ox) const {
        constexpr int kColumns = 3 * kStride + 3;
        const Element* r0 = RowAt(info.y0);
        const Element* r1 = RowAt(info.y0 + 1);
        const Element* r2 = RowAt(info.y0 + 2);
        const ptrdiff_t at = (static_cast<ptrdiff_t>(ox) * kStride) * B; // (x0 + padL) * B
        Acc col[kColumns];
        for (int j = 0; j < kColumns; ++j) {
            const ptrdiff_t o = at + j * B;
            col[j] = Combine(Combine(Load(r0 + o), Load(r1 + o)), Load(r2 + o));
        }
        Element* out = mP.dst + (static_cast<ptrdiff_t>(oy) * mP.outW + ox) * B;
        for (int c = 0; c < 4; ++c) {
            const Acc v = Combine(Combine(col[kStride * c], col[kStride * c + 1]), col[kStride * c + 2]);
            if constexpr (kPool == 1) {
                Lanes::StoreMax(out + c * B, v);
            } else {
                Lanes::StoreScaled(out + c * B, v, info.interiorReciprocal, false);
            }
        }
    }

    // kCols outputs from column ox in each of kRows rows; kTested checks every
    // tap column (a padded one reads the identity pixel of padRow).
    template<int kRows, int kCols, bool kTested>
    void Columns(const RowInfo* rows, int oy, int ox) const {
        if constexpr ((k3x3Stride2 || k3x3Stride1) && kCols == 4 && !kTested) {
            for (int r = 0; r < kRows; ++r) Interior3x3<SW>(rows[r], oy + r, ox);
            return;
        }
        Acc acc[kRows][kCols];
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) acc[r][c] = Start();
        const Element* identity = mP.padRow + static_cast<ptrdiff_t>(mP.padL) * B;
        for (int r = 0; r < kRows; ++r) {
            for (int ky = 0; ky < mKh; ++ky) {
                const Element* row = RowAt(rows[r].y0 + ky * mDh);
                for (int kx = 0; kx < mKw; ++kx) {
                    for (int c = 0; c < kCols; ++c) {
                        const int x = (ox + c) * mSw - mP.padL + kx * mDw;
                        const Element* pixel = (kTested && (x < 0 || x >= mP.inW))
                                                   ? identity
                                                   : row + (static_cast<ptrdiff_t>(x) + mP.padL) * B;
                        acc[r][c] = Take(acc[r][c], pixel);
                    }
                }
            }
        }
        for (int r = 0; r < kRows; ++r) {
            Element* out = mP.dst + (static_cast<ptrdiff_t>(oy + r) * mP.outW + ox) * B;
            for (int c = 0; c < kCols; ++c) {
                if constexpr (kPool == 1) {
                    Lanes::StoreMax(out + c * B, acc[r][c]);
                } else {
                    float reciprocal = rows[r].interiorReciprocal;
                    if (kTested) {
                        const int x0 = (ox + c) * mSw - mP.padL;
                        const int colTaps = PoolDivisorTaps(kCountIncludePad, x0, mKw, mDw, mP.inW, mP.padR);
                        reciprocal = PoolReciprocal(mReciprocals, rows[r].rowTaps * colTaps);
                    }
                    Lanes::StoreScaled(out + c * B, acc[r][c], reciprocal, false);
                }
            }
        }
    }

    template<int kRows>
    void Rows(int oy, int begin, int end) const {
        RowInfo rows[kRows];
        for (int r = 0; r < kRows; ++r) {
            rows[r].y0 = (oy + r) * mSh - mP.padT;
            if constexpr (kPool == 0) {
                rows[r].rowTaps = PoolDivisorTaps(kCountIncludePad, rows[r].y0, mKh, mDh, mP.inH, mP.padB);
                rows[r].interiorReciprocal = PoolReciprocal(mReciprocals, rows[r].rowTaps * mKw);
            } else {
                rows[r].rowTaps = 0;
                rows[r].interiorReciprocal = 0.f;
            }
        }
        const int outW = mP.outW;
        if constexpr (kSpecialised) {
            const PoolColumnStages s = PlanPoolColumnStages(begin, end, outW);
            int ox = 0;
            for (; ox < s.aEnd; ox += 2) Columns<kRows, 2, true>(rows, oy, ox);
            for (; ox < s.bEnd; ox += 4) Columns<kRows, 4, false>(rows, oy, ox);
            for (; ox < s.cEnd; ox += 2) Columns<kRows, 2, true>(rows, oy, ox);
            for (; ox < s.dEnd; ++ox) Columns<kRows, 1, true>(rows, oy, ox);
        } else {
            const PoolColumnSplit s = SplitPoolColumns(begin, end, outW);
            int ox = 0;
            for (; ox < s.leadEnd; ++ox) Columns<kRows, 1, true>(rows, oy, ox);
            for (; ox + 4 <= s.interiorEnd; ox += 4) Columns<kRows, 4, false>(rows, oy, ox);
            for (; ox < s.interiorEnd; ++ox) Columns<kRows, 1, false>(rows, oy, ox);
            for (; ox < outW; ++ox) Columns<kRows, 1, true>(rows, oy, ox);
        }
    }

    const int mKh, mKw, mSh, mSw, mDh, mDw;
    const Pool2DPlane<Element> mP;
    const float* mReciprocals;
};

// Pools one plane: the 3x3 stride-2 kernels take output rows in pairs, the
// generic ones in threes, when `multiRow` allows and the plane has them.
template<typename Lanes, int kPool, bool kCountIncludePad, int KH, int KW, int SH, int SW, int DH, int DW>
void PoolPlaneNCScB(const Pool2DWindow& window, bool multiRow, const Pool2DPlane<typename Lanes::Element>& plane,
                    const float* reciprocals) {
    const int kh = KH ? KH : window.kh, kw = KW ? KW : window.kw;
    if (kh < 1 || kw < 1) {
        // A window without taps: the lowest value for max, 0 for average.
        for (ptrdiff_t i = 0; i < static_cast<ptrdiff_t>(plane.outH) * plane.outW; ++i) {
            if constexpr (kPool == 1) {
                Lanes::StoreMax(plane.dst + i * Lanes::kLanes, Lanes::Lowest());
            } else {
                Lanes::StoreScaled(plane.dst + i * Lanes::kLanes, Lanes::Zero(), 0.f, false);
            }
        }
        return;
    }
    if constexpr (KW == 0) {
        // The generic kernel's most common window, 3x3 stride 1, with its
        // loops unrolled: the same taps in the same order.
        if (window.kh == 3 && window.kw == 3 && window.sh == 1 && window.sw == 1 && window.dh == 1 && window.dw == 1) {
            const Pool2DPlaneKernel<Lanes, kPool, kCountIncludePad, 3, 3, 1, 1, 1, 1> unrolled(window, plane,
                                                                                               reciprocals);
            if (multiRow && plane.outH >= 3) {
                unrolled.template Run<3>();
            } else {
                unrolled.template Run<1>();
            }
            return;
        }
    }
    const Pool2DPlaneKernel<Lanes, kPool, kCountIncludePad, KH, KW, SH, SW, DH, DW> kernel(window, plane, reciprocals);
    constexpr int kPass = (KH == 3 && KW == 3 && SH == 2 && SW == 2) ? 2 : (KW == 0 ? 3 : 1);
    if (multiRow && kPass > 1 && plane.outH >= kPass) {
        kernel.template Run<kPass>();
    } else {
        kernel.template Run<1>();
    }
}

} // namespace
} // namespace uarm
} // namespace kova
