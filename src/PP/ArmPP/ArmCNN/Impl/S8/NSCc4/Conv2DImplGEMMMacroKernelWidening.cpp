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

// Registers: every step works pixel by pixel on the pixel's 4 accumulators.
// The 8-bit tile shares a step's weight rows between its 4 pixels: 16
// accumulators, 4 rows, the input, one int16 partial sum and the
// out-of-bounds sums, 23 vector registers. The 7-bit tile's steps of up to
// four runs (eight products per int16 lane) load the pixel's four input
// vectors and then, channel by channel, the rows of the four runs: 12
// accumulators, 4 inputs, a row, the partial sum and the out-of-bounds sums,
// 19. All of them are registers a call may clobber: no tile saves any. The
// int32 sums are exact, so the order of the products is free.
//
// On arm64 the loads of a step's shared rows are one asm block and a
// pixel's loads and multiplies another: the compilers can neither gather
// the pixels' inputs or rows into more live registers nor move the blocks
// past one another (volatile). Elsewhere the same operations through the
// NEON names.

#if KOVA_NEON_NATIVE
#define KOVA_S8_WIDEN_ACC [a0] "+w"(acc[0]), [a1] "+w"(acc[1]), [a2] "+w"(acc[2]), [a3] "+w"(acc[3])
// Channel c of a 16-channel run: two products per int16 lane, folded.
#define KOVA_S8_WIDEN_16(c)                                                                                            \
    "smull %[t].8h, %[v].8b, %[r" #c "].8b\n\t"                                                                        \
    "smlal2 %[t].8h, %[v].16b, %[r" #c "].16b\n\t"                                                                     \
    "sadalp %[a" #c "].4s, %[t].8h\n\t"
// Channel c of an 8-channel run: one product per int16 lane, folded.
#define KOVA_S8_WIDEN_8(c)                                                                                             \
    "smull %[t].8h, %[v].8b, %[r" #c "].8b\n\t"                                                                        \
    "sadalp %[a" #c "].4s, %[t].8h\n\t"
#endif

// The 4 rows of a 16-channel run (16 weights each) at w.
inline __attribute__((always_inline)) void LoadRows16(int8x16_t (&r)[4], const int8_t* w) {
#if KOVA_NEON_NATIVE
    __asm__ volatile("ldr %q[r0], [%[w]]\n\t"
                     "ldr %q[r1], [%[w], #16]\n\t"
                     "ldr %q[r2], [%[w], #32]\n\t"
                     "ldr %q[r3], [%[w], #48]"
                     : [r0] "=w"(r[0]), [r1] "=w"(r[1]), [r2] "=w"(r[2]), [r3] "=w"(r[3])
                     : [w] "r"(w)
                     : "memory");
#else
    for (int c = 0; c < 4; ++c) r[c] = vld1q_s8(w + 16 * c);
#endif
}

// One pixel's 16 input channels at x against the rows of a 16-channel run.
inline __attribute__((always_inline)) void Step16(int32x4_t (&acc)[4], const int8x16_t (&r)[4], const int8_t* x) {
#if KOVA_NEON_NATIVE
    int8x16_t v;
    int16x8_t t;
    __asm__ volatile("ldr %q[v], [%[x]]\n\t" KOVA_S8_WIDEN_16(0) KOVA_S8_WIDEN_16(1) KOVA_S8_WIDEN_16(2)
                         KOVA_S8_WIDEN_16(3)
                     : KOVA_S8_WIDEN_ACC, [v] "=&w"(v), [t] "=&w"(t)
                     : [x] "r"(x), [r0] "w"(r[0]), [r1] "w"(r[1]), [r2] "w"(r[2]), [r3] "w"(r[3])
                     : "memory");
#else
    const int8x16_t v = vld1q_s8(x);
    for (int c = 0; c < 4; ++c)
        acc[c] = vpadalq_s16(acc[c], vmlal_high_s8(vmull_s8(vget_low_s8(v), vget_low_s8(r[c])), v, r[c]));
#endif
}

#if KOVA_NEON_NATIVE
// Channel c of n 16-channel runs (inputs %[v0] …): the rows loaded one at a
// time, 2n products per int16 lane, then folded.
#define KOVA_S8_WIDEN_ROW(c, s, first)                                                                                 \
    "ldr %q[r], [%[w], #" #s "*64+" #c "*16]\n\t" first " %[t].8h, %[v" #s "].8b, %[r].8b\n\t"                         \
    "smlal2 %[t].8h, %[v" #s "].16b, %[r].16b\n\t"
#define KOVA_S8_WIDEN_GROUP1(c) KOVA_S8_WIDEN_ROW(c, 0, "smull") "sadalp %[a" #c "].4s, %[t].8h\n\t"
#define KOVA_S8_WIDEN_GROUP2(c)                                                                                        \
    KOVA_S8_WIDEN_ROW(c, 0, "smull") KOVA_S8_WIDEN_ROW(c, 1, "smlal") "sadalp %[a" #c "].4s, %[t].8h\n\t"
#define KOVA_S8_WIDEN_GROUP4(c)                                                                                        \
    KOVA_S8_WIDEN_ROW(c, 0, "smull")                                                                                   \
    KOVA_S8_WIDEN_ROW(c, 1, "smlal")                                                                                   \
    KOVA_S8_WIDEN_ROW(c, 2, "smlal") KOVA_S8_WIDEN_ROW(c, 3, "smlal") "sadalp %[a" #c "].4s, %[t].8h\n\t"
#define KOVA_S8_WIDEN_GROUP(n)                                                                                         \
    KOVA_S8_WIDEN_GROUP##n(0) KOVA_S8_WIDEN_GROUP##n(1) KOVA_S8_WIDEN_GROUP##n(2) KOVA_S8_WIDEN_GROUP##n(3)
#endif

// One pixel's n consecutive 16-channel runs (inputs at x, rows at w, 64
// bytes per run) into one partial sum per channel: 2n products per int16
// lane (n = 1, 2 or 4), then folded.
template<int n>
inline __attribute__((always_inline)) void Group16(int32x4_t (&acc)[4], const int8_t* w, const int8_t* x) {
#if KOVA_NEON_NATIVE
    int8x16_t r;
    int16x8_t t;
    if constexpr (n == 4) {
        int8x16_t v0, v1, v2, v3;
        __asm__ volatile("ldr %q[v0], [%[x]]\n\t"
                         "ldr %q[v1], [%[x], #16]\n\t"
                         "ldr %q[v2], [%[x], #32]\n\t"
                         "ldr %q[v3], [%[x], #48]\n\t" KOVA_S8_WIDEN_GROUP(4)
                         : KOVA_S8_WIDEN_ACC, [v0] "=&w"(v0), [v1] "=&w"(v1), [v2] "=&w"(v2), [v3] "=&w"(v3),
                           [r] "=&w"(r), [t] "=&w"(t)
                         : [x] "r"(x), [w] "r"(w)
                         : "memory");
    } else if constexpr (n == 2) {
        int8x16_t v0, v1;
        __asm__ volatile("ldr %q[v0], [%[x]]\n\t"
                         "ldr %q[v1], [%[x], #16]\n\t" KOVA_S8_WIDEN_GROUP(2)
                         : KOVA_S8_WIDEN_ACC, [v0] "=&w"(v0), [v1] "=&w"(v1), [r] "=&w"(r), [t] "=&w"(t)
                         : [x] "r"(x), [w] "r"(w)
                         : "memory");
    } else {
        int8x16_t v0;
        __asm__ volatile("ldr %q[v0], [%[x]]\n\t" KOVA_S8_WIDEN_GROUP(1)
                         : KOVA_S8_WIDEN_ACC, [v0] "=&w"(v0), [r] "=&w"(r), [t] "=&w"(t)
                         : [x] "r"(x), [w] "r"(w)
                         : "memory");
    }
#else
    for (int c = 0; c < 4; ++c) {
        int16x8_t t = vdupq_n_s16(0);
        for (int s = 0; s < n; ++s) {
            const int8x16_t v = vld1q_s8(x + 16 * s), r = vld1q_s8(w + 64 * s + 16 * c);
            t = vmlal_high_s8(vmlal_s8(t, vget_low_s8(v), vget_low_s8(r)), v, r);
        }
        acc[c] = vpadalq_s16(acc[c], t);
    }
#endif
}

// The 4 rows of an 8-channel run (8 weights each) at w.
inline __attribute__((always_inline)) void LoadRows8(int8x8_t (&r)[4], const int8_t* w) {
#if KOVA_NEON_NATIVE
    __asm__ volatile("ldr %d[r0], [%[w]]\n\t"
                     "ldr %d[r1], [%[w], #8]\n\t"
                     "ldr %d[r2], [%[w], #16]\n\t"
                     "ldr %d[r3], [%[w], #24]"
                     : [r0] "=w"(r[0]), [r1] "=w"(r[1]), [r2] "=w"(r[2]), [r3] "=w"(r[3])
                     : [w] "r"(w)
                     : "memory");
#else
    for (int c = 0; c < 4; ++c) r[c] = vld1_s8(w + 8 * c);
#endif
}

// One pixel's 8 input channels at x against the rows of an 8-channel run.
inline __attribute__((always_inline)) void Step8(int32x4_t (&acc)[4], const int8x8_t (&r)[4], const int8_t* x) {
#if KOVA_NEON_NATIVE
    int8x8_t v;
    int16x8_t t;
    __asm__ volatile("ldr %d[v], [%[x]]\n\t" KOVA_S8_WIDEN_8(0) KOVA_S8_WIDEN_8(1) KOVA_S8_WIDEN_8(2)
                         KOVA_S8_WIDEN_8(3)
                     : KOVA_S8_WIDEN_ACC, [v] "=&w"(v), [t] "=&w"(t)
                     : [x] "r"(x), [r0] "w"(r[0]), [r1] "w"(r[1]), [r2] "w"(r[2]), [r3] "w"(r[3])
                     : "memory");
#else
    const int8x8_t v = vld1_s8(x);
    for (int c = 0; c < 4; ++c) acc[c] = vpadalq_s16(acc[c], vmull_s8(v, r[c]));
#endif
}

// The 16 weights of a 4-channel run at w widened: rows 0 and 1 in w01, rows
// 2 and 3 in w23.
inline __attribute__((always_inline)) void LoadRows4(int16x8_t& w01, int16x8_t& w23, const int8_t* w) {
#if KOVA_NEON_NATIVE
    __asm__ volatile("ldr %q[w23], [%[w]]\n\t"
                     "sxtl %[w01].8h, %[w23].8b\n\t"
                     "sxtl2 %[w23].8h, %[w23].16b"
                     : [w01] "=&w"(w01), [w23] "=&w"(w23)
                     : [w] "r"(w)
                     : "memory");
#else
    const int8x16_t v = vld1q_s8(w);
    w01 = vmovl_s8(vget_low_s8(v));
    w23 = vmovl_high_s8(v);
#endif
}

// One pixel's 4 input channels at x, widened and taken twice, against the
// widened rows: one product per int32 lane.
inline __attribute__((always_inline)) void Step4(int32x4_t (&acc)[4], int16x8_t w01, int16x8_t w23, const int8_t* x) {
#if KOVA_NEON_NATIVE
    int16x8_t v;
    __asm__ volatile("ld1r {%[v].2s}, [%[x]]\n\t"
                     "sxtl %[v].8h, %[v].8b\n\t"
                     "smlal %[a0].4s, %[v].4h, %[w01].4h\n\t"
                     "smlal2 %[a1].4s, %[v].8h, %[w01].8h\n\t"
                     "smlal %[a2].4s, %[v].4h, %[w23].4h\n\t"
                     "smlal2 %[a3].4s, %[v].8h, %[w23].8h"
                     : KOVA_S8_WIDEN_ACC, [v] "=&w"(v)
                     : [x] "r"(x), [w01] "w"(w01), [w23] "w"(w23)
                     : "memory");
#else
    const int16x8_t v = vmovl_s8(vreinterpret_s8_s32(vdup_n_s32(LoadWord(x))));
    acc[0] = vmlal_s16(acc[0], vget_low_s16(v), vget_low_s16(w01));
    acc[1] = vmlal_high_s16(acc[1], v, w01);
    acc[2] = vmlal_s16(acc[2], vget_low_s16(v), vget_low_s16(w23));
    acc[3] = vmlal_high_s16(acc[3], v, w23);
#endif
}

// The reduction of `blocks` input blocks of P pixels (pixel p's at
// base + p · stride bytes)
// against the weight runs at w; returns the weights that follow. Group: the
// 16-channel runs one int16 partial sum may collect (1, or 4 on the 7-bit
// tiles). Runs of 4 blocks, then at most one of 2 and one of 1. The
// 16-channel runs are taken two per loop turn; the weights are prefetched
// `ahead` bytes past each run's.
template<int P, int Group, int ahead>
inline __attribute__((always_inline)) const int8_t* ReduceRuns(int blocks, const int8_t* base, ptrdiff_t stride,
                                                               const int8_t* w, int32x4_t (&acc)[P][4]) {
    const int8_t* in[P];
    ForEachIndex<P>([&](auto p) __attribute__((always_inline)) { in[p] = base + p * stride; });
    auto advance = [&](int bytes) __attribute__((always_inline)) {
        ForEachIndex<P>([&](auto p) __attribute__((always_inline)) {
            in[p] += bytes;
            KeepPointer(in[p]);
        });
    };
    int steps = blocks / 4;
    if constexpr (Group == 1) {
        int8x16_t r[4];
        auto run = [&](int offset) __attribute__((always_inline)) {
            __builtin_prefetch(w + offset + ahead, 0, 3);
            LoadRows16(r, w + offset);
            ForEachIndex<P>([&](auto p) __attribute__((always_inline)) { Step16(acc[p], r, in[p] + offset / 4); });
        };
        for (int pairs = steps / 2; pairs > 0; --pairs, w += 128) {
            run(0);
            run(64);
            advance(32);
        }
        if (steps & 1) {
            run(0);
            advance(16);
            w += 64;
        }
    } else {
        for (; steps > 0;) {
            const int n = steps >= Group ? Group : (steps >= 2 ? 2 : 1);
            for (int k = 0; k < 64 * n; k += 64) __builtin_prefetch(w + k + ahead, 0, 3);
            ForEachIndex<P>([&](auto p) __attribute__((always_inline)) {
                if (n == 4) {
                    Group16<4>(acc[p], w, in[p]);
                } else if (n == 2) {
                    Group16<2>(acc[p], w, in[p]);
                } else {
                    Group16<1>(acc[p], w, in[p]);
                }
            });
            advance(16 * n);
            w += 64 * n;
            steps -= n;
        }
    }
    if (blocks & 2) {
        int8x8_t r[4];
        LoadRows8(r, w);
        ForEachIndex<P>([&](auto p) __attribute__((always_inline)) { Step8(acc[p], r, in[p]); });
        advance(8);
        w += 32;
    }
    if (blocks & 1) {
        int16x8_t w01, w23;
        LoadRows4(w01, w23, w);
        ForEachIndex<P>([&](auto p) __attribute__((always_inline)) { Step4(acc[p], w01, w23, in[p]); });
        w += 16;
    }
    return w;
}

} // namespace

// src is the group's channels of pixel (0, 0) of the image, so no address
// outside the image is ever formed; P pixels, one block of 4 channels. Each
// instance is a function of its own, so that the row walk's bookkeeping
// never competes with the tile for registers.
template<ECPUMicroArch Arch, int Bits, int P, bool Interior, bool KwFusedRuns>
struct ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch, CPUFeatureNeon, Bits, P, 1, 4, Interior, KwFusedRuns> {
    __attribute__((noinline)) static void Invoke(int g, int icb, int kh, int kw, int sw, int dh, int dw, int ih,
                                                 int iw, int iy0, int ix0, const int8_t* weights,
                                                 const int32_t* oobRowSum, const int32_t* oobTapSum,
                                                 const float* resScale, const float* resBias, const int8_t* src,
                                                 int8_t* dst, int dstStride) {
        static_assert(P == 1 || Interior, "the tiles test no column");
        // Eight products per int16 lane only where every product stays below
        // 4096 and the tile is wide enough to need the registers' relief.
        constexpr int Group = Bits == 7 && Interior ? 4 : 1;
        constexpr int Ahead = Bits == 7 && Interior ? 512 : 384;
        const ptrdiff_t pixel = static_cast<ptrdiff_t>(g) * icb * 4;
        const ptrdiff_t stride = sw * pixel;
        const int tapBytes = icb * 16;
        int32x4_t acc[P][4];
        ForEachIndex<P>([&](auto p) __attribute__((always_inline)) {
            for (int c = 0; c < 4; ++c) acc[p][c] = vdupq_n_s32(0);
        });
        // The kernel rows inside the input are one run [kyBegin, kyEnd); a
        // row outside reads no input and adds its out-of-bounds sums.
        int kyBegin = 0, kyEnd = 0;
        InsideRows(kyBegin, kyEnd, iy0, ih, kh, dh);
        int32x4_t outside = vdupq_n_s32(0);
        for (int ky = 0; ky < kh; ++ky) {
            if (ky == kyBegin) ky = kyEnd;
            if (ky >= kh) break;
            outside = vaddq_s32(outside, vld1q_s32(oobRowSum + 4 * ky));
        }
        const int8_t* w = weights + static_cast<ptrdiff_t>(kyBegin) * kw * tapBytes;
        const int32_t* tapSums = oobTapSum + 4 * kw * kyBegin;
        // Rows by pointer: the first row inside, then one row step each.
        const int rows = kyEnd - kyBegin;
        const ptrdiff_t rowStep = static_cast<ptrdiff_t>(dh) * iw * pixel;
        // The wide tiles' windows lie inside the row: their row pointers
        // start at the first pixel's window, the one-pixel kernel's at the
        // row's first column.
        const int firstColumn = P > 1 ? ix0 : 0;
        const int8_t* firstRow =
            rows > 0 ? src + (static_cast<ptrdiff_t>(iy0 + kyBegin * dh) * iw + firstColumn) * pixel : src;
        const ptrdiff_t tapStep = static_cast<ptrdiff_t>(dw) * pixel;
        for (int r = 0; r < rows; ++r) {
            const int8_t* row = firstRow + r * rowStep;
            if constexpr (KwFusedRuns) {
                w = ReduceRuns<P, Group, Ahead>(kw * icb, row, stride, w, acc);
            } else if constexpr (Interior) {
                for (int kx = 0; kx < kw; ++kx)
                    w = ReduceRuns<P, Group, Ahead>(icb, row + kx * tapStep, stride, w, acc);
            } else {
                int ix = ix0;
                for (int kx = 0; kx < kw; ++kx, ix += dw, tapSums += 4) {
                    if (!Inside(ix, iw)) {
                        outside = vaddq_s32(outside, vld1q_s32(tapSums));
                        w += tapBytes;
                        continue;
                    }
                    w = ReduceRuns<1, Group, Ahead>(icb, row + ix * pixel, stride, w, acc);
                }
            }
        }
        ForEachIndex<P>([&](auto p) __attribute__((always_inline)) {
            KeepInOrder(acc[p][0], acc[p][1]);
            KeepInOrder(acc[p][2], acc[p][3]);
            const int32x4_t sums =
                vpaddq_s32(vpaddq_s32(acc[p][0], acc[p][1]), vpaddq_s32(acc[p][2], acc[p][3]));
            int8x8_t bytes = RequantizeFour<Bits>(vaddq_s32(sums, outside), resScale, resBias);
            KeepInOrder(bytes);
            StoreFour(dst + static_cast<ptrdiff_t>(p) * dstStride, bytes);
        });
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
#if KOVA_NEON_NATIVE
#undef KOVA_S8_WIDEN_ACC
#undef KOVA_S8_WIDEN_16
#undef KOVA_S8_WIDEN_8
#undef KOVA_S8_WIDEN_ROW
#undef KOVA_S8_WIDEN_GROUP1
#undef KOVA_S8_WIDEN_GROUP2
#undef KOVA_S8_WIDEN_GROUP4
#undef KOVA_S8_WIDEN_GROUP
#endif

} // namespace s8
} // namespace uarm
} // namespace kova
