// The row computation of the int8 implicit-GEMM macro kernels with the
// by-element signed dot product (SDOT): reached only through
// IImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4::Create when the feature bits
// include the dot product.
//
// A weight panel is 32 bytes per input block: byte 16h + 4r + t is output
// channel 8b + 4h + r, input channel 4j + t, so each 16-byte half is the SDOT
// operand of four output channels and the four input bytes of the block are
// the by-element operand. Every pixel keeps two int32x4 accumulators
// (channels 8b .. 8b + 3 and 8b + 4 .. 8b + 7) per block of 8 channels.
//
// Tiles: 8 and 4 interior columns, then one pixel at a time. The panels of a
// kernel row follow each other in (kx, block) order, so with g == 1, dw == 1
// and icpg <= 255 the tiles reduce the row as one run of kw * icb blocks of
// consecutive input. When a group's last block has only four real channels
// (ocb odd), the block is computed in full into a staging tile and only its
// first four bytes per pixel are copied out.
//
// Everything here is file-local or an explicit specialization, so that no
// function built for the dot product can stand in for a baseline copy.

#include <cstddef>
#include <cstdint>

#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMMacroKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/NSCc4/Conv2DImplGEMMRowCommon.h"

namespace kova {
namespace uarm {
namespace s8 {

namespace {

// The reduction of `blocks` input blocks starting at x[p] for each of the P
// pixels against the panels at w; returns the panels that follow.
template<int P>
inline const int8_t* ReducePanels(int blocks, const int8_t* const (&xStart)[P], const int8_t* w, int32x4_t (&lo)[P],
                                  int32x4_t (&hi)[P]) {
    const int8_t* x[P];
    for (int p = 0; p < P; ++p) x[p] = xStart[p];
    for (; blocks >= 4; blocks -= 4, w += 128) {
        if constexpr (P > 1) __builtin_prefetch(w + 512, 0, 3);
        const int8x16_t w0l = vld1q_s8(w), w0h = vld1q_s8(w + 16);
        const int8x16_t w1l = vld1q_s8(w + 32), w1h = vld1q_s8(w + 48);
        const int8x16_t w2l = vld1q_s8(w + 64), w2h = vld1q_s8(w + 80);
        const int8x16_t w3l = vld1q_s8(w + 96), w3h = vld1q_s8(w + 112);
        for (int p = 0; p < P; ++p) {
            const int8x16_t xv = vld1q_s8(x[p]);
            x[p] += 16;
            lo[p] = vdotq_laneq_s32(lo[p], w0l, xv, 0);
            hi[p] = vdotq_laneq_s32(hi[p], w0h, xv, 0);
            lo[p] = vdotq_laneq_s32(lo[p], w1l, xv, 1);
            hi[p] = vdotq_laneq_s32(hi[p], w1h, xv, 1);
            lo[p] = vdotq_laneq_s32(lo[p], w2l, xv, 2);
            hi[p] = vdotq_laneq_s32(hi[p], w2h, xv, 2);
            lo[p] = vdotq_laneq_s32(lo[p], w3l, xv, 3);
            hi[p] = vdotq_laneq_s32(hi[p], w3h, xv, 3);
        }
    }
    if (blocks >= 2) {
        const int8x16_t w0l = vld1q_s8(w), w0h = vld1q_s8(w + 16);
        const int8x16_t w1l = vld1q_s8(w + 32), w1h = vld1q_s8(w + 48);
        for (int p = 0; p < P; ++p) {
            const int8x8_t xv = vld1_s8(x[p]);
            x[p] += 8;
            lo[p] = vdotq_lane_s32(lo[p], w0l, xv, 0);
            hi[p] = vdotq_lane_s32(hi[p], w0h, xv, 0);
            lo[p] = vdotq_lane_s32(lo[p], w1l, xv, 1);
            hi[p] = vdotq_lane_s32(hi[p], w1h, xv, 1);
        }
        blocks -= 2;
        w += 64;
    }
    if (blocks == 1) {
        const int8x16_t w0l = vld1q_s8(w), w0h = vld1q_s8(w + 16);
        for (int p = 0; p < P; ++p) {
            const int8x16_t xv = vreinterpretq_s8_s32(vdupq_n_s32(LoadWord(x[p])));
            lo[p] = vdotq_s32(lo[p], w0l, xv);
            hi[p] = vdotq_s32(hi[p], w0h, xv);
        }
        w += 32;
    }
    return w;
}

} // namespace

// src is the group's channels of pixel (0, 0) of the image, so no address
// outside the image is ever formed; P pixels, one block of 8 channels.
template<ECPUMicroArch Arch, int Bits, int P, bool Interior, bool KwFusedRuns>
struct ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch, CPUFeatureDotProd, Bits, P, 2, 1, Interior, KwFusedRuns> {
    static void Invoke(int g, int icb, int kh, int kw, int sw, int dh, int dw, int ih, int iw, int iy0, int ix0,
                       const int8_t* weights, const int32_t* oobRowSum, const int32_t* oobTapSum, const float* resScale,
                       const float* resBias, const int8_t* src, int8_t* dst, int dstStride) {
        const ptrdiff_t pixel = static_cast<ptrdiff_t>(g) * icb * 4;
        const int tapBytes = icb * 32;
        int32x4_t lo[P], hi[P];
        for (int p = 0; p < P; ++p) lo[p] = hi[p] = vdupq_n_s32(0);
        int32x4_t outsideLo = vdupq_n_s32(0), outsideHi = vdupq_n_s32(0);
        const int8_t* w = weights;
        for (int ky = 0; ky < kh; ++ky) {
            const int iy = iy0 + ky * dh;
            if (!Inside(iy, ih)) {
                outsideLo = vaddq_s32(outsideLo, vld1q_s32(oobRowSum + 8 * ky));
                outsideHi = vaddq_s32(outsideHi, vld1q_s32(oobRowSum + 8 * ky + 4));
                w += static_cast<ptrdiff_t>(kw) * tapBytes;
                continue;
            }
            const int8_t* row = src + static_cast<ptrdiff_t>(iy) * iw * pixel;
            if constexpr (KwFusedRuns) {
                const int8_t* x[P];
                for (int p = 0; p < P; ++p) x[p] = row + static_cast<ptrdiff_t>(ix0 + p * sw) * pixel;
                w = ReducePanels<P>(kw * icb, x, w, lo, hi);
            } else {
                for (int kx = 0; kx < kw; ++kx) {
                    const int ix = ix0 + kx * dw;
                    if (!Interior && !Inside(ix, iw)) {
                        const int32_t* tap = oobTapSum + 8 * (ky * kw + kx);
                        outsideLo = vaddq_s32(outsideLo, vld1q_s32(tap));
                        outsideHi = vaddq_s32(outsideHi, vld1q_s32(tap + 4));
                        w += tapBytes;
                        continue;
                    }
                    const int8_t* x[P];
                    for (int p = 0; p < P; ++p) x[p] = row + static_cast<ptrdiff_t>(ix + p * sw) * pixel;
                    w = ReducePanels<P>(icb, x, w, lo, hi);
                }
            }
        }
        for (int p = 0; p < P; ++p) {
            StoreEight<Bits>(dst + static_cast<ptrdiff_t>(p) * dstStride, vaddq_s32(lo[p], outsideLo),
                             vaddq_s32(hi[p], outsideHi), resScale, resBias);
        }
    }
};

namespace {

// The row walk of Invoke: left border, 8-column then 4-column interior
// tiles, then one pixel at a time to the end of the row.
template<int Bits, ECPUMicroArch Arch0, ECPUMicroArch Arch1>
void DotProdRow(const ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, Bits>& k, int oh, int ow, int ih,
                int iw, int padT, int padL, int n, int oy, const int8_t* packedWeights,
                const int8_t* packedWeightsKwFused, const int32_t* oobRowSum, const int32_t* oobTapSum,
                const float* resScale, const float* resBias, const int8_t* src, int8_t* dst) {
    constexpr ECPUFeature F = CPUFeatureDotProd;
    using Micro = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch0, F, Bits, 1, 2, 1, false, false>;
    using Tile4 = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch0, F, Bits, 4, 2, 1, true, false>;
    using Tile8 = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch0, F, Bits, 8, 2, 1, true, false>;
    using Tile4Fused = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch1, F, Bits, 4, 2, 1, true, true>;
    using Tile8Fused = ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch1, F, Bits, 8, 2, 1, true, true>;

    const int g = k.mG, icb = k.mIcb, ocb = k.mOcb, kh = k.mKh, kw = k.mKw, sw = k.mSw, dh = k.mDh, dw = k.mDw;
    const bool fused = g == 1 && dw == 1 && k.mIcpg <= 255;
    const int blocks = (ocb + 1) / 2;
    const bool halfLast = ocb % 2 != 0;
    const ptrdiff_t inPixel = static_cast<ptrdiff_t>(g) * icb * 4;
    const ptrdiff_t outPixel = static_cast<ptrdiff_t>(g) * ocb * 4;
    const ptrdiff_t blockWeights = static_cast<ptrdiff_t>(kh) * kw * icb * 32;
    const int8_t* image = src + static_cast<ptrdiff_t>(n) * ih * iw * inPixel;
    int8_t* outRow = dst + (static_cast<ptrdiff_t>(n) * oh + oy) * ow * outPixel;
    const int iy0 = oy * k.mSh - padT;
    int x0 = 0, x1 = 0;
    InteriorColumns(x0, x1, ow, iw, kw, padL, sw, dw);

    // Every group and block of the `pixels` columns starting at ox; the
    // pointers advance by one block's worth across groups and blocks.
    auto tile = [&](auto kernel, int pixels, const int8_t* weights, int ox) {
        using Kernel = decltype(kernel);
        for (int gi = 0; gi < g; ++gi) {
            for (int b = 0; b < blocks; ++b) {
                const ptrdiff_t block = static_cast<ptrdiff_t>(gi) * blocks + b;
                int8_t* out = outRow + ox * outPixel + static_cast<ptrdiff_t>(gi) * ocb * 4 + b * 8;
                const bool staged = halfLast && b == blocks - 1;
                alignas(16) int8_t stage[64];
                Kernel::Invoke(g, icb, kh, kw, sw, dh, dw, ih, iw, iy0, ox * sw - padL, weights + block * blockWeights,
                               oobRowSum + block * kh * 8, oobTapSum + block * kh * kw * 8, resScale + block * 8,
                               resBias + block * 8, image + static_cast<ptrdiff_t>(gi) * icb * 4, staged ? stage : out,
                               staged ? 8 : static_cast<int>(outPixel));
                // Only the group's own four channels leave the staging tile.
                if (staged)
                    ImplArmBLASGEMMUnpackingCBlock<8>::Invoke(stage, out, pixels, 4, static_cast<int>(outPixel));
            }
        }
    };
    WalkRow<8, 4>(
        ow, x0, x1, [&](int ox) { tile(Micro{}, 1, packedWeights, ox); },
        [&](int ox, auto width) {
            if constexpr (decltype(width)::value == 8) {
                if (fused) {
                    tile(Tile8Fused{}, 8, packedWeightsKwFused, ox);
                } else {
                    tile(Tile8{}, 8, packedWeights, ox);
                }
            } else {
                if (fused) {
                    tile(Tile4Fused{}, 4, packedWeightsKwFused, ox);
                } else {
                    tile(Tile4{}, 4, packedWeights, ox);
                }
            }
        });
}

} // namespace

// The kw-fused tiles read the per-tap panels: one copy serves both.
#define KOVA_S8_IMPLGEMM_DOTPROD_ROW(BITS)                                                                             \
    template<>                                                                                                         \
    template<>                                                                                                         \
    void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, BITS>::InvokeImpl<kConv2DImplGEMMDotProdArch,  \
                                                                                          kConv2DImplGEMMDotProdArch>( \
        int oh, int ow, int ih, int iw, int padT, int padL, int n, int oy, const int8_t* packedWeights,                \
        const int8_t* packedWeightsKwFused, const int32_t* oobRowSum, const int32_t* oobTapSum, const float* resScale, \
        const float* resBias, const int8_t* src, int8_t* dst) const {                                                  \
        DotProdRow<BITS, kConv2DImplGEMMDotProdArch, kConv2DImplGEMMDotProdArch>(                                      \
            *this, oh, ow, ih, iw, padT, padL, n, oy, packedWeights, packedWeightsKwFused, oobRowSum, oobTapSum,       \
            resScale, resBias, src, dst);                                                                              \
    }                                                                                                                  \
    template<>                                                                                                         \
    void ImplArmCNNConv2D_ImplGEMM_MacroKernel_NSCc4<CPUFeatureDotProd, BITS>::Invoke(                                 \
        ECPUMicroArch, int oh, int ow, int ih, int iw, int padT, int padL, int n, int oy, const int8_t* packedWeights, \
        const int8_t*, const int32_t* oobRowSum, const int32_t* oobTapSum, const float* resScale,                      \
        const float* resBias, const int8_t* src, int8_t* dst) const {                                                  \
        InvokeImpl<kConv2DImplGEMMDotProdArch, kConv2DImplGEMMDotProdArch>(oh, ow, ih, iw, padT, padL, n, oy,          \
                                                                           packedWeights, packedWeights, oobRowSum,    \
                                                                           oobTapSum, resScale, resBias, src, dst);    \
    }

KOVA_S8_IMPLGEMM_DOTPROD_ROW(8)
KOVA_S8_IMPLGEMM_DOTPROD_ROW(7)

#undef KOVA_S8_IMPLGEMM_DOTPROD_ROW

} // namespace s8
} // namespace uarm
} // namespace kova
