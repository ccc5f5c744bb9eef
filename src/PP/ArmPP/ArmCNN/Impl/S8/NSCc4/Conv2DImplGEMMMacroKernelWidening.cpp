// The row computation of the int8 implicit-GEMM macro kernels for plain NEON
// (ARMv8.0-A): SMULL/SMLAL(2) multiply int8 inputs by int8 weights into
// int16 lanes, SADALP folds the lanes pairwise into int32 accumulators (one
// accumulator per pixel and output channel, reduced by ADDP at the end).
//
// Weights come in runs of d = 4, 2 or 1 input blocks (ForEachReductionRun):
// four rows of 4d bytes, one per output channel of the block. A run of 4 is
// a 16-channel step (two products per int16 lane), of 2 an 8-channel step
// (one product per lane), of 1 a 4-channel step widened to int16 and
// multiplied into int32 directly. The 7-bit tiles let one int16 partial sum
// collect up to four 16-channel steps (eight products of at most 4095) before
// folding; everything else folds after every step.
//
// Tiles: 4 columns (8 bits: 16 accumulators) or 3 columns (7 bits: 12
// accumulators and 12 partial sums) of one block of 4 output channels; the
// border columns one pixel at a time with a check per tap.

#include <cstddef>
#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMMacroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMRowCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// One 16-channel step of every pixel against one run of 4 blocks: two
// products per int16 lane (SMULL, SMLAL2), or two more onto the lanes' sums.
template<int P, bool First>
inline void SixteenChannels(const int8_t* const (&x)[P], int offset, const int8_t* w, int16x8_t (&part)[P][4]) {
    __builtin_prefetch(w + 384, 0, 3);
    int8x16_t wv[4];
    for (int c = 0; c < 4; ++c) wv[c] = vld1q_s8(w + 16 * c);
    for (int p = 0; p < P; ++p) {
        const int8x16_t xv = vld1q_s8(x[p] + offset);
        for (int c = 0; c < 4; ++c) {
            if constexpr (First) {
                part[p][c] = vmlal_high_s8(vmull_s8(vget_low_s8(xv), vget_low_s8(wv[c])), xv, wv[c]);
            } else {
                part[p][c] = vmlal_high_s8(vmlal_s8(part[p][c], vget_low_s8(xv), vget_low_s8(wv[c])), xv, wv[c]);
            }
        }
    }
}

// The reduction of `blocks` input blocks, starting at x[p] for each of the P
// pixels, against the weight runs at w; returns the weights that follow.
// Group: the 16-channel steps one int16 partial sum may collect.
template<int P, int Group>
inline const int8_t* ReduceRuns(int blocks, const int8_t* const (&x)[P], const int8_t* w, int32x4_t (&acc)[P][4]) {
    int e = 0;
    for (int steps = blocks / 4; steps > 0;) {
        const int n = steps >= Group ? Group : (steps >= 2 ? 2 : 1);
        int16x8_t part[P][4];
        SixteenChannels<P, true>(x, 4 * e, w, part);
        for (int s = 1; s < n; ++s) SixteenChannels<P, false>(x, 4 * (e + 4 * s), w + 64 * s, part);
        for (int p = 0; p < P; ++p) {
            for (int c = 0; c < 4; ++c) acc[p][c] = vpadalq_s16(acc[p][c], part[p][c]);
        }
        e += 4 * n;
        w += 64 * n;
        steps -= n;
    }
    if (blocks - e >= 2) {
        int8x8_t wv[4];
        for (int c = 0; c < 4; ++c) wv[c] = vld1_s8(w + 8 * c);
        for (int p = 0; p < P; ++p) {
            const int8x8_t xv = vld1_s8(x[p] + 4 * e);
            for (int c = 0; c < 4; ++c) acc[p][c] = vpadalq_s16(acc[p][c], vmull_s8(xv, wv[c]));
        }
        e += 2;
        w += 32;
    }
    if (blocks - e == 1) {
        // Rows 0, 1 and rows 2, 3 of the run widened; the four inputs twice.
        const int8x16_t wv = vld1q_s8(w);
        const int16x8_t w01 = vmovl_s8(vget_low_s8(wv));
        const int16x8_t w23 = vmovl_high_s8(wv);
        for (int p = 0; p < P; ++p) {
            const int16x8_t xv = vmovl_s8(vreinterpret_s8_s32(vdup_n_s32(LoadWord(x[p] + 4 * e))));
            acc[p][0] = vmlal_s16(acc[p][0], vget_low_s16(xv), vget_low_s16(w01));
            acc[p][1] = vmlal_high_s16(acc[p][1], xv, w01);
            acc[p][2] = vmlal_s16(acc[p][2], vget_low_s16(xv), vget_low_s16(w23));
            acc[p][3] = vmlal_high_s16(acc[p][3], xv, w23);
        }
        w += 16;
    }
    return w;
}

} // namespace

// src is the group's channels of pixel (0, 0) of the image, so no address
// outside the image is ever formed; P pixels, one block of 4 channels.
template<ECPUMicroArch Arch, int Bits, int P, bool Interior, bool KwFusedRuns>
struct ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch, CPUFeatureNeon, Bits, P, 1, 4, Interior, KwFusedRuns> {
    static void Invoke(int g, int icb, int kh, int kw, int sw, int dh, int dw, int ih, int iw, int iy0, int ix0,
                       const int8_t* weights, const int32_t* oobRowSum, const int32_t* oobTapSum, const float* resScale,
                       const float* resBias, const int8_t* src, int8_t* dst, int dstStride) {
        // Eight products per int16 lane only where every product stays below
        // 4096 and the tile is wide enough to need the registers' relief.
        constexpr int Group = Bits == 7 && Interior ? 4 : 1;
        const ptrdiff_t pixel = static_cast<ptrdiff_t>(g) * icb * 4;
        const int tapBytes = icb * 16;
        int32x4_t acc[P][4];
        for (int p = 0; p < P; ++p) {
            for (int c = 0; c < 4; ++c) acc[p][c] = vdupq_n_s32(0);
        }
        int32x4_t outside = vdupq_n_s32(0);
        const int8_t* w = weights;
        for (int ky = 0; ky < kh; ++ky) {
            const int iy = iy0 + ky * dh;
            if (!Inside(iy, ih)) {
                outside = vaddq_s32(outside, vld1q_s32(oobRowSum + 4 * ky));
                w += static_cast<ptrdiff_t>(kw) * tapBytes;
                continue;
            }
            const int8_t* row = src + static_cast<ptrdiff_t>(iy) * iw * pixel;
            if constexpr (KwFusedRuns) {
                const int8_t* x[P];
                for (int p = 0; p < P; ++p) x[p] = row + static_cast<ptrdiff_t>(ix0 + p * sw) * pixel;
                w = ReduceRuns<P, Group>(kw * icb, x, w, acc);
            } else {
                for (int kx = 0; kx < kw; ++kx) {
                    const int ix = ix0 + kx * dw;
                    if (!Interior && !Inside(ix, iw)) {
                        outside = vaddq_s32(outside, vld1q_s32(oobTapSum + 4 * (ky * kw + kx)));
                        w += tapBytes;
                        continue;
                    }
                    const int8_t* x[P];
                    for (int p = 0; p < P; ++p) x[p] = row + static_cast<ptrdiff_t>(ix + p * sw) * pixel;
                    w = ReduceRuns<P, Group>(icb, x, w, acc);
                }
            }
        }
        for (int p = 0; p < P; ++p) {
            const int32x4_t sums = vpaddq_s32(vpaddq_s32(acc[p][0], acc[p][1]), vpaddq_s32(acc[p][2], acc[p][3]));
            StoreFour<Bits>(dst + static_cast<ptrdiff_t>(p) * dstStride, vaddq_s32(sums, outside), resScale, resBias);
        }
    }
};

namespace {

// The row walk of Invoke: left border, tiles of W columns, the rest.
template<int Bits, ECPUMicroArch Arch0, ECPUMicroArch Arch1>
void WideningRow(const ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, Bits>& k, int oh, int ow, int ih,
                 int iw, int padT, int padL, int n, int oy, const int8_t* packedWeights,
                 const int8_t* packedWeightsKwFused, const int32_t* oobRowSum, const int32_t* oobTapSum,
                 const float* resScale, const float* resBias, const int8_t* src, int8_t* dst) {
    constexpr int W = Bits == 8 ? 4 : 3;
    using Micro = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch0, CPUFeatureNeon, Bits, 1, 1, 4, false, false>;
    using TilePerTap = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch0, CPUFeatureNeon, Bits, W, 1, 4, true, false>;
    using TileFused = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch1, CPUFeatureNeon, Bits, W, 1, 4, true, true>;

    const int g = k.mG, icb = k.mIcb, ocb = k.mOcb, kh = k.mKh, kw = k.mKw, sw = k.mSw, dh = k.mDh, dw = k.mDw;
    const ptrdiff_t inPixel = static_cast<ptrdiff_t>(g) * icb * 4;
    const ptrdiff_t outPixel = static_cast<ptrdiff_t>(g) * ocb * 4;
    const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(kh) * kw * icb * 16;
    const int8_t* image = src + static_cast<ptrdiff_t>(n) * ih * iw * inPixel;
    int8_t* outRow = dst + (static_cast<ptrdiff_t>(n) * oh + oy) * ow * outPixel;
    const int iy0 = oy * k.mSh - padT;
    int x0 = 0, x1 = 0;
    InteriorColumns(x0, x1, ow, iw, kw, padL, sw, dw);

    // Every group and block of the column(s) starting at ox; the pointers
    // advance by one block's worth across groups and blocks.
    auto blocksOf = [&](auto kernel, const int8_t* weights, int ox, int groups) {
        using Kernel = decltype(kernel);
        for (int gi = 0; gi < groups; ++gi) {
            for (int b = 0; b < ocb; ++b) {
                const ptrdiff_t block = static_cast<ptrdiff_t>(gi) * ocb + b;
                Kernel::Invoke(g, icb, kh, kw, sw, dh, dw, ih, iw, iy0, ox * sw - padL, weights + block * blockWeights,
                               oobRowSum + block * kh * 4, oobTapSum + block * kh * kw * 4, resScale + block * 4,
                               resBias + block * 4, image + static_cast<ptrdiff_t>(gi) * icb * 4,
                               outRow + ox * outPixel + block * 4, static_cast<int>(outPixel));
            }
        }
    };
    const bool fused = k.KwFused();
    WalkRow<W>(
        ow, x0, x1, [&](int ox) { blocksOf(Micro{}, packedWeights, ox, g); },
        [&](int ox, auto) {
            if (fused) {
                blocksOf(TileFused{}, packedWeightsKwFused, ox, 1);
            } else {
                blocksOf(TilePerTap{}, packedWeights, ox, g);
            }
        });
}

} // namespace

#define KOVA_S8_IMPLGEMM_WIDENING_ROW(BITS)                                                                            \
    template<>                                                                                                         \
    template<>                                                                                                         \
    void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, BITS>::InvokeImpl<kConv2DImplGEMMNeonArch,        \
                                                                                       kConv2DImplGEMMNeonArch>(       \
        int oh, int ow, int ih, int iw, int padT, int padL, int n, int oy, const int8_t* packedWeights,                \
        const int8_t* packedWeightsKwFused, const int32_t* oobRowSum, const int32_t* oobTapSum, const float* resScale, \
        const float* resBias, const int8_t* src, int8_t* dst) const {                                                  \
        WideningRow<BITS, kConv2DImplGEMMNeonArch, kConv2DImplGEMMNeonArch>(                                           \
            *this, oh, ow, ih, iw, padT, padL, n, oy, packedWeights, packedWeightsKwFused, oobRowSum, oobTapSum,       \
            resScale, resBias, src, dst);                                                                              \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureNeon, BITS>::Invoke(                                    \
        ECPUMicroArch, int oh, int ow, int ih, int iw, int padT, int padL, int n, int oy, const int8_t* packedWeights, \
        const int8_t* packedWeightsKwFused, const int32_t* oobRowSum, const int32_t* oobTapSum, const float* resScale, \
        const float* resBias, const int8_t* src, int8_t* dst) const {                                                  \
        InvokeImpl<kConv2DImplGEMMNeonArch, kConv2DImplGEMMNeonArch>(oh, ow, ih, iw, padT, padL, n, oy, packedWeights, \
                                                                     packedWeightsKwFused, oobRowSum, oobTapSum,       \
                                                                     resScale, resBias, src, dst);                     \
    }

KOVA_S8_IMPLGEMM_WIDENING_ROW(8)
KOVA_S8_IMPLGEMM_WIDENING_ROW(7)

#undef KOVA_S8_IMPLGEMM_WIDENING_ROW

} // namespace s8
} // namespace uarm
} // namespace kova
