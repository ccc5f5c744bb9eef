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

// The reductions. A step takes n input blocks of each pixel (n = 4, 2 or 1):
// for each block k the pixel's low accumulator (channels 8b .. 8b + 3) adds
// the dot products of the low half of panel k with the block's four bytes,
// the high accumulator those of the high half. The int32 sums are exact, so
// the order of the dot products is free.
//
// Registers: the 4-pixel tile keeps the 8 half panels of a 4-block step
// beside its 8 accumulators; the 8-pixel tile takes a step as two steps of
// 2 blocks, 4 half panels beside its 16 accumulators (the 8 of a whole step
// would not fit), each pixel's input loaded once per 2 blocks; the one-pixel
// kernel sums even and odd blocks in accumulators of their own, so that its
// dot products do not wait for one another. At most 22 vector registers,
// all of them ones a call may clobber: no tile saves any.
//
// On arm64 the loads of the half panels are one asm block and the loads and
// dot products of (up to) 4 pixels another; the pixels' inputs lie at a
// base and the base plus 1, 2 and 3 strides, addressed in the block. The
// compilers can neither rearrange the steps into more live registers nor
// move the blocks past one another (volatile). Elsewhere the same
// operations through the NEON names.

// The 2n half panels of n blocks at w: r[2k] the low half of block k, at
// w + 32k, r[2k + 1] its high half.
template<int n>
inline __attribute__((always_inline)) void LoadPanels(int8x16_t (&r)[8], const int8_t* w) {
#if KOVA_NEON_NATIVE
    if constexpr (n == 4) {
        __asm__ volatile("ldr %q[r0], [%[w]]\n\t"
                         "ldr %q[r1], [%[w], #16]\n\t"
                         "ldr %q[r2], [%[w], #32]\n\t"
                         "ldr %q[r3], [%[w], #48]\n\t"
                         "ldr %q[r4], [%[w], #64]\n\t"
                         "ldr %q[r5], [%[w], #80]\n\t"
                         "ldr %q[r6], [%[w], #96]\n\t"
                         "ldr %q[r7], [%[w], #112]"
                         : [r0] "=w"(r[0]), [r1] "=w"(r[1]), [r2] "=w"(r[2]), [r3] "=w"(r[3]), [r4] "=w"(r[4]),
                           [r5] "=w"(r[5]), [r6] "=w"(r[6]), [r7] "=w"(r[7])
                         : [w] "r"(w)
                         : "memory");
    } else if constexpr (n == 2) {
        __asm__ volatile("ldr %q[r0], [%[w]]\n\t"
                         "ldr %q[r1], [%[w], #16]\n\t"
                         "ldr %q[r2], [%[w], #32]\n\t"
                         "ldr %q[r3], [%[w], #48]"
                         : [r0] "=w"(r[0]), [r1] "=w"(r[1]), [r2] "=w"(r[2]), [r3] "=w"(r[3])
                         : [w] "r"(w)
                         : "memory");
    } else {
        __asm__ volatile("ldr %q[r0], [%[w]]\n\t"
                         "ldr %q[r1], [%[w], #16]"
                         : [r0] "=w"(r[0]), [r1] "=w"(r[1])
                         : [w] "r"(w)
                         : "memory");
    }
#else
    for (int k = 0; k < 2 * n; ++k) r[k] = vld1q_s8(w + 16 * k);
#endif
}

// Where the inputs of a step lie: pixel p of a group of four at
// base + p · stride (offsets o1, o2, o3 = 1, 2, 3 strides, in bytes).
struct PixelInputs {
    const int8_t* base;
    ptrdiff_t o1, o2, o3;
};

#if KOVA_NEON_NATIVE
#define KOVA_S8_IMPLGEMM_AT0 "[%[b]]"
#define KOVA_S8_IMPLGEMM_AT1 "[%[b], %[o1]]"
#define KOVA_S8_IMPLGEMM_AT2 "[%[b], %[o2]]"
#define KOVA_S8_IMPLGEMM_AT3 "[%[b], %[o3]]"
// Block k (lane k of %[v]) into the accumulators of pixel p.
#define KOVA_S8_IMPLGEMM_DOT(p, k)                                                                                     \
    "sdot %[l" #p "].4s, %[r" #k "l].16b, %[v].4b[" #k "]\n\t"                                                         \
    "sdot %[h" #p "].4s, %[r" #k "h].16b, %[v].4b[" #k "]\n\t"
#define KOVA_S8_IMPLGEMM_BLOCKS4(p, q)                                                                                 \
    KOVA_S8_IMPLGEMM_DOT(p, 0) KOVA_S8_IMPLGEMM_DOT(q, 1) KOVA_S8_IMPLGEMM_DOT(p, 2) KOVA_S8_IMPLGEMM_DOT(q, 3)
#define KOVA_S8_IMPLGEMM_BLOCKS2(p, q) KOVA_S8_IMPLGEMM_DOT(p, 0) KOVA_S8_IMPLGEMM_DOT(q, 1)
#define KOVA_S8_IMPLGEMM_BLOCKS1(p, q) KOVA_S8_IMPLGEMM_DOT(p, 0)
#define KOVA_S8_IMPLGEMM_LOAD4 "ldr %q[v], "
#define KOVA_S8_IMPLGEMM_LOAD2 "ldr %d[v], "
#define KOVA_S8_IMPLGEMM_LOAD1 "ldr %s[v], "
// Pixel p's n blocks into its own accumulators.
#define KOVA_S8_IMPLGEMM_PIXEL(n, p) KOVA_S8_IMPLGEMM_LOAD##n KOVA_S8_IMPLGEMM_AT##p "\n\t" KOVA_S8_IMPLGEMM_BLOCKS##n(p, p)
#define KOVA_S8_IMPLGEMM_FOUR(n)                                                                                       \
    KOVA_S8_IMPLGEMM_PIXEL(n, 0) KOVA_S8_IMPLGEMM_PIXEL(n, 1) KOVA_S8_IMPLGEMM_PIXEL(n, 2) KOVA_S8_IMPLGEMM_PIXEL(n, 3)
// One pixel, even blocks into accumulators 0, odd ones into 1.
#define KOVA_S8_IMPLGEMM_SPLIT(n) KOVA_S8_IMPLGEMM_LOAD##n KOVA_S8_IMPLGEMM_AT0 "\n\t" KOVA_S8_IMPLGEMM_BLOCKS##n(0, 1)
#define KOVA_S8_IMPLGEMM_ACC(p, i) [l##p] "+w"(lo[i]), [h##p] "+w"(hi[i])
#define KOVA_S8_IMPLGEMM_ACC4(i)                                                                                       \
    KOVA_S8_IMPLGEMM_ACC(0, i), KOVA_S8_IMPLGEMM_ACC(1, i + 1), KOVA_S8_IMPLGEMM_ACC(2, i + 2),                        \
        KOVA_S8_IMPLGEMM_ACC(3, i + 3)
#define KOVA_S8_IMPLGEMM_PANELS1 [r0l] "w"(r[0]), [r0h] "w"(r[1])
#define KOVA_S8_IMPLGEMM_PANELS2 KOVA_S8_IMPLGEMM_PANELS1, [r1l] "w"(r[2]), [r1h] "w"(r[3])
#define KOVA_S8_IMPLGEMM_PANELS4 KOVA_S8_IMPLGEMM_PANELS2, [r2l] "w"(r[4]), [r2h] "w"(r[5]), [r3l] "w"(r[6]), [r3h] "w"(r[7])
#define KOVA_S8_IMPLGEMM_INPUTS(x) [b] "r"(x.base), [o1] "r"(x.o1), [o2] "r"(x.o2), [o3] "r"(x.o3)
#endif

// Four pixels (accumulators i … i + 3) take n blocks each against the half
// panels r.
template<int n, int P>
inline __attribute__((always_inline)) void FourPixels(int32x4_t (&lo)[P], int32x4_t (&hi)[P], int i,
                                                      const int8x16_t (&r)[8], PixelInputs x) {
#if KOVA_NEON_NATIVE
    int8x16_t v;
    if (i == 0) {
        if constexpr (n == 4) {
            __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR(4)
                             : KOVA_S8_IMPLGEMM_ACC4(0), [v] "=&w"(v)
                             : KOVA_S8_IMPLGEMM_INPUTS(x), KOVA_S8_IMPLGEMM_PANELS4
                             : "memory");
        } else if constexpr (n == 2) {
            __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR(2)
                             : KOVA_S8_IMPLGEMM_ACC4(0), [v] "=&w"(v)
                             : KOVA_S8_IMPLGEMM_INPUTS(x), KOVA_S8_IMPLGEMM_PANELS2
                             : "memory");
        } else {
            __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR(1)
                             : KOVA_S8_IMPLGEMM_ACC4(0), [v] "=&w"(v)
                             : KOVA_S8_IMPLGEMM_INPUTS(x), KOVA_S8_IMPLGEMM_PANELS1
                             : "memory");
        }
    } else if constexpr (P == 8) {
        static_assert(n != 4, "the 8-pixel tile takes 2 blocks at a time");
        if constexpr (n == 2) {
            __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR(2)
                             : KOVA_S8_IMPLGEMM_ACC4(4), [v] "=&w"(v)
                             : KOVA_S8_IMPLGEMM_INPUTS(x), KOVA_S8_IMPLGEMM_PANELS2
                             : "memory");
        } else {
            __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR(1)
                             : KOVA_S8_IMPLGEMM_ACC4(4), [v] "=&w"(v)
                             : KOVA_S8_IMPLGEMM_INPUTS(x), KOVA_S8_IMPLGEMM_PANELS1
                             : "memory");
        }
    }
#else
    const ptrdiff_t offset[4] = {0, x.o1, x.o2, x.o3};
    for (int p = 0; p < 4; ++p) {
        const int8_t* at = x.base + offset[p];
        int32x4_t& l = lo[i + p];
        int32x4_t& h = hi[i + p];
        if (n == 4) {
            const int8x16_t v = vld1q_s8(at);
            l = vdotq_laneq_s32(l, r[0], v, 0);
            h = vdotq_laneq_s32(h, r[1], v, 0);
            l = vdotq_laneq_s32(l, r[2], v, 1);
            h = vdotq_laneq_s32(h, r[3], v, 1);
            l = vdotq_laneq_s32(l, r[4], v, 2);
            h = vdotq_laneq_s32(h, r[5], v, 2);
            l = vdotq_laneq_s32(l, r[6], v, 3);
            h = vdotq_laneq_s32(h, r[7], v, 3);
        } else if (n == 2) {
            const int8x8_t v = vld1_s8(at);
            l = vdotq_lane_s32(l, r[0], v, 0);
            h = vdotq_lane_s32(h, r[1], v, 0);
            l = vdotq_lane_s32(l, r[2], v, 1);
            h = vdotq_lane_s32(h, r[3], v, 1);
        } else {
            const int8x16_t v = vreinterpretq_s8_s32(vdupq_n_s32(LoadWord(at)));
            l = vdotq_s32(l, r[0], v);
            h = vdotq_s32(h, r[1], v);
        }
    }
#endif
}

#if KOVA_NEON_NATIVE
#define KOVA_S8_IMPLGEMM_PIXEL_AT(n, p, offset)                                                                        \
    KOVA_S8_IMPLGEMM_LOAD##n "[%[p" #p "], #" #offset "]\n\t" KOVA_S8_IMPLGEMM_BLOCKS##n(p, p)
#define KOVA_S8_IMPLGEMM_FOUR_AT(n, offset)                                                                            \
    KOVA_S8_IMPLGEMM_PIXEL_AT(n, 0, offset) KOVA_S8_IMPLGEMM_PIXEL_AT(n, 1, offset)                                    \
        KOVA_S8_IMPLGEMM_PIXEL_AT(n, 2, offset) KOVA_S8_IMPLGEMM_PIXEL_AT(n, 3, offset)
#define KOVA_S8_IMPLGEMM_POINTERS [p0] "r"(px[0]), [p1] "r"(px[1]), [p2] "r"(px[2]), [p3] "r"(px[3])
#endif

// The 4-pixel tile's step: pixel p's n blocks at px[p] + offset bytes.
template<int n, int offset>
inline __attribute__((always_inline)) void FourPixelsAt(int32x4_t (&lo)[4], int32x4_t (&hi)[4],
                                                        const int8x16_t (&r)[8], const int8_t* const (&px)[4]) {
#if KOVA_NEON_NATIVE
    int8x16_t v;
    static_assert(offset == 0 || (n == 4 && offset == 16), "a second step follows the first");
    if constexpr (n == 4 && offset == 16) {
        __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR_AT(4, 16)
                         : KOVA_S8_IMPLGEMM_ACC4(0), [v] "=&w"(v)
                         : KOVA_S8_IMPLGEMM_POINTERS, KOVA_S8_IMPLGEMM_PANELS4
                         : "memory");
    } else if constexpr (n == 4) {
        __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR_AT(4, 0)
                         : KOVA_S8_IMPLGEMM_ACC4(0), [v] "=&w"(v)
                         : KOVA_S8_IMPLGEMM_POINTERS, KOVA_S8_IMPLGEMM_PANELS4
                         : "memory");
    } else if constexpr (n == 2) {
        __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR_AT(2, 0)
                         : KOVA_S8_IMPLGEMM_ACC4(0), [v] "=&w"(v)
                         : KOVA_S8_IMPLGEMM_POINTERS, KOVA_S8_IMPLGEMM_PANELS2
                         : "memory");
    } else {
        __asm__ volatile(KOVA_S8_IMPLGEMM_FOUR_AT(1, 0)
                         : KOVA_S8_IMPLGEMM_ACC4(0), [v] "=&w"(v)
                         : KOVA_S8_IMPLGEMM_POINTERS, KOVA_S8_IMPLGEMM_PANELS1
                         : "memory");
    }
#else
    const int8_t* const at[4] = {px[0] + offset, px[1] + offset, px[2] + offset, px[3] + offset};
    FourPixels<n>(lo, hi, 0, r, PixelInputs{at[0], at[1] - at[0], at[2] - at[0], at[3] - at[0]});
#endif
}

// One pixel takes n blocks: even blocks into accumulators 0, odd ones into 1.
template<int n>
inline __attribute__((always_inline)) void OnePixel(int32x4_t (&lo)[2], int32x4_t (&hi)[2], const int8x16_t (&r)[8],
                                                    const int8_t* at) {
#if KOVA_NEON_NATIVE
    int8x16_t v;
    const PixelInputs x{at, 0, 0, 0};
    if constexpr (n == 4) {
        __asm__ volatile(KOVA_S8_IMPLGEMM_SPLIT(4)
                         : KOVA_S8_IMPLGEMM_ACC(0, 0), KOVA_S8_IMPLGEMM_ACC(1, 1), [v] "=&w"(v)
                         : [b] "r"(x.base), KOVA_S8_IMPLGEMM_PANELS4
                         : "memory");
    } else if constexpr (n == 2) {
        __asm__ volatile(KOVA_S8_IMPLGEMM_SPLIT(2)
                         : KOVA_S8_IMPLGEMM_ACC(0, 0), KOVA_S8_IMPLGEMM_ACC(1, 1), [v] "=&w"(v)
                         : [b] "r"(x.base), KOVA_S8_IMPLGEMM_PANELS2
                         : "memory");
    } else {
        __asm__ volatile(KOVA_S8_IMPLGEMM_SPLIT(1)
                         : KOVA_S8_IMPLGEMM_ACC(0, 0), [v] "=&w"(v)
                         : [b] "r"(x.base), KOVA_S8_IMPLGEMM_PANELS1
                         : "memory");
    }
#else
    if (n == 4) {
        const int8x16_t v = vld1q_s8(at);
        lo[0] = vdotq_laneq_s32(lo[0], r[0], v, 0);
        hi[0] = vdotq_laneq_s32(hi[0], r[1], v, 0);
        lo[1] = vdotq_laneq_s32(lo[1], r[2], v, 1);
        hi[1] = vdotq_laneq_s32(hi[1], r[3], v, 1);
        lo[0] = vdotq_laneq_s32(lo[0], r[4], v, 2);
        hi[0] = vdotq_laneq_s32(hi[0], r[5], v, 2);
        lo[1] = vdotq_laneq_s32(lo[1], r[6], v, 3);
        hi[1] = vdotq_laneq_s32(hi[1], r[7], v, 3);
    } else if (n == 2) {
        const int8x8_t v = vld1_s8(at);
        lo[0] = vdotq_lane_s32(lo[0], r[0], v, 0);
        hi[0] = vdotq_lane_s32(hi[0], r[1], v, 0);
        lo[1] = vdotq_lane_s32(lo[1], r[2], v, 1);
        hi[1] = vdotq_lane_s32(hi[1], r[3], v, 1);
    } else {
        const int8x16_t v = vreinterpretq_s8_s32(vdupq_n_s32(LoadWord(at)));
        lo[0] = vdotq_s32(lo[0], r[0], v);
        hi[0] = vdotq_s32(hi[0], r[1], v);
    }
#endif
}

// One step of n blocks of every pixel against the panels at w.
// Accumulators: P pixels, or (P == 1) the even and odd blocks' pair.
template<int n, int P, int A>
inline __attribute__((always_inline)) void DotStep(int32x4_t (&lo)[A], int32x4_t (&hi)[A], const int8_t* w,
                                                   PixelInputs x, const int8_t* x4) {
    int8x16_t r[8];
    if constexpr (P == 1) {
        LoadPanels<n>(r, w);
        OnePixel<n>(lo, hi, r, x.base);
    } else if constexpr (P == 4 || n == 1) {
        LoadPanels<n>(r, w);
        FourPixels<n>(lo, hi, 0, r, x);
        if constexpr (P == 8) FourPixels<n>(lo, hi, 4, r, PixelInputs{x4, x.o1, x.o2, x.o3});
    } else {
        // Two blocks at a time.
        for (int k = 0; k < n; k += 2) {
            LoadPanels<2>(r, w + 32 * k);
            FourPixels<2>(lo, hi, 0, r, PixelInputs{x.base + 4 * k, x.o1, x.o2, x.o3});
            FourPixels<2>(lo, hi, 4, r, PixelInputs{x4 + 4 * k, x.o1, x.o2, x.o3});
        }
    }
}

// The reduction of `blocks` input blocks of P pixels (pixel p's at
// base + p · stride bytes) against the panels at w; returns the panels that
// follow. Steps of four blocks (the 4-pixel tile's two at a time), then one
// of two, then one of one. The 4- and 8-pixel tiles prefetch the panel line
// 512 bytes past each 4-block step's.
template<int P, int A>
inline __attribute__((always_inline)) const int8_t* ReducePanels(int blocks, const int8_t* base, ptrdiff_t stride,
                                                                 const int8_t* w, int32x4_t (&lo)[A],
                                                                 int32x4_t (&hi)[A]) {
    int8x16_t r[8];
    if constexpr (P == 4) {
        // Four pointers: the loads take an immediate offset, so that a step
        // needs no address arithmetic and two steps share one advance.
        const int8_t* px[4] = {base, base + stride, base + 2 * stride, base + 3 * stride};
        auto advance = [&](int bytes) __attribute__((always_inline)) {
            ForEachIndex<4>([&](auto p) __attribute__((always_inline)) {
                px[p] += bytes;
                KeepPointer(px[p]);
            });
        };
        for (int pairs = blocks / 8; pairs > 0; --pairs, w += 256) {
            __builtin_prefetch(w + 512, 0, 3);
            LoadPanels<4>(r, w);
            FourPixelsAt<4, 0>(lo, hi, r, px);
            __builtin_prefetch(w + 640, 0, 3);
            LoadPanels<4>(r, w + 128);
            FourPixelsAt<4, 16>(lo, hi, r, px);
            advance(32);
        }
        if (blocks & 4) {
            __builtin_prefetch(w + 512, 0, 3);
            LoadPanels<4>(r, w);
            FourPixelsAt<4, 0>(lo, hi, r, px);
            advance(16);
            w += 128;
        }
        if (blocks & 2) {
            LoadPanels<2>(r, w);
            FourPixelsAt<2, 0>(lo, hi, r, px);
            advance(8);
            w += 64;
        }
        if (blocks & 1) {
            LoadPanels<1>(r, w);
            FourPixelsAt<1, 0>(lo, hi, r, px);
            w += 32;
        }
        return w;
    }
    PixelInputs x{base, stride, 2 * stride, 3 * stride};
    // The second group of four pixels (8-pixel tile only).
    const int8_t* x4 = P == 8 ? base + 4 * stride : base;
    for (; blocks >= 4; blocks -= 4, x.base += 16, x4 += 16, w += 128) {
        if constexpr (P > 1) __builtin_prefetch(w + 512, 0, 3);
        DotStep<4, P>(lo, hi, w, x, x4);
    }
    if (blocks >= 2) {
        DotStep<2, P>(lo, hi, w, x, x4);
        blocks -= 2;
        x.base += 8;
        x4 += 8;
        w += 64;
    }
    if (blocks == 1) {
        DotStep<1, P>(lo, hi, w, x, x4);
        w += 32;
    }
    (void)r;
    return w;
}

} // namespace

// src is the group's channels of pixel (0, 0) of the image, so no address
// outside the image is ever formed; P pixels, one block of 8 channels. Each
// instance is a function of its own, so that the row walk's bookkeeping
// never competes with the tile for registers.
template<ECPUMicroArch Arch, int Bits, int P, bool Interior, bool KwFusedRuns>
struct ImplArmCNNConv2D_ImplGEMM_MicroKernel_NSCc4<Arch, CPUFeatureDotProd, Bits, P, 2, 1, Interior, KwFusedRuns> {
    __attribute__((noinline)) static void Invoke(int g, int icb, int kh, int kw, int sw, int dh, int dw, int ih,
                                                 int iw, int iy0, int ix0, const int8_t* weights,
                                                 const int32_t* oobRowSum, const int32_t* oobTapSum,
                                                 const float* resScale, const float* resBias, const int8_t* src,
                                                 int8_t* dst, int dstStride) {
        static_assert(P == 1 || Interior, "the wide tiles test no column");
        const ptrdiff_t pixel = static_cast<ptrdiff_t>(g) * icb * 4;
        const ptrdiff_t stride = sw * pixel;
        const int tapBytes = icb * 32;
        // One pixel sums its even and odd blocks apart (A = 2), the tiles one
        // pair of accumulators per pixel.
        constexpr int A = P == 1 ? 2 : P;
        int32x4_t lo[A], hi[A];
        ForEachIndex<A>([&](auto p) __attribute__((always_inline)) { lo[p] = hi[p] = vdupq_n_s32(0); });
        // The kernel rows inside the input are one run [kyBegin, kyEnd) (rows
        // move down with ky). A row outside reads no input: its
        // out-of-bounds sums go into every pixel's accumulators (exact int32
        // sums, in any order).
        int kyBegin = 0, kyEnd = 0;
        InsideRows(kyBegin, kyEnd, iy0, ih, kh, dh);
        for (int ky = 0; ky < kh; ++ky) {
            if (ky == kyBegin) ky = kyEnd;
            if (ky >= kh) break;
            const int32x4_t rowLo = vld1q_s32(oobRowSum + 8 * ky), rowHi = vld1q_s32(oobRowSum + 8 * ky + 4);
            ForEachIndex<P>([&](auto p) __attribute__((always_inline)) {
                lo[p] = vaddq_s32(lo[p], rowLo);
                hi[p] = vaddq_s32(hi[p], rowHi);
            });
        }
        const int8_t* w = weights + static_cast<ptrdiff_t>(kyBegin) * kw * tapBytes;
        const int32_t* tapSums = oobTapSum + 8 * kw * kyBegin;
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
                w = ReducePanels<P, A>(kw * icb, row, stride, w, lo, hi);
            } else if constexpr (Interior) {
                for (int kx = 0; kx < kw; ++kx)
                    w = ReducePanels<P, A>(icb, row + kx * tapStep, stride, w, lo, hi);
            } else {
                int ix = ix0;
                for (int kx = 0; kx < kw; ++kx, ix += dw, tapSums += 8) {
                    if (!Inside(ix, iw)) {
                        lo[0] = vaddq_s32(lo[0], vld1q_s32(tapSums));
                        hi[0] = vaddq_s32(hi[0], vld1q_s32(tapSums + 4));
                        w += tapBytes;
                        continue;
                    }
                    w = ReducePanels<P, A>(icb, row + ix * pixel, stride, w, lo, hi);
                }
            }
        }
        if constexpr (P == 1) {
            lo[0] = vaddq_s32(lo[0], lo[1]);
            hi[0] = vaddq_s32(hi[0], hi[1]);
        }
        ForEachIndex<P>([&](auto p) __attribute__((always_inline)) {
            KeepInOrder(lo[p], hi[p]);
            int8x8_t bytes = RequantizeEight<Bits>(lo[p], hi[p], resScale, resBias);
            KeepInOrder(bytes);
            vst1_s8(dst + static_cast<ptrdiff_t>(p) * dstStride, bytes);
        });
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
#if KOVA_NEON_NATIVE
#undef KOVA_S8_IMPLGEMM_AT0
#undef KOVA_S8_IMPLGEMM_AT1
#undef KOVA_S8_IMPLGEMM_AT2
#undef KOVA_S8_IMPLGEMM_AT3
#undef KOVA_S8_IMPLGEMM_DOT
#undef KOVA_S8_IMPLGEMM_BLOCKS4
#undef KOVA_S8_IMPLGEMM_BLOCKS2
#undef KOVA_S8_IMPLGEMM_BLOCKS1
#undef KOVA_S8_IMPLGEMM_LOAD4
#undef KOVA_S8_IMPLGEMM_LOAD2
#undef KOVA_S8_IMPLGEMM_LOAD1
#undef KOVA_S8_IMPLGEMM_PIXEL
#undef KOVA_S8_IMPLGEMM_FOUR
#undef KOVA_S8_IMPLGEMM_SPLIT
#undef KOVA_S8_IMPLGEMM_ACC
#undef KOVA_S8_IMPLGEMM_ACC4
#undef KOVA_S8_IMPLGEMM_PANELS1
#undef KOVA_S8_IMPLGEMM_PANELS2
#undef KOVA_S8_IMPLGEMM_PANELS4
#undef KOVA_S8_IMPLGEMM_INPUTS
#undef KOVA_S8_IMPLGEMM_PIXEL_AT
#undef KOVA_S8_IMPLGEMM_FOUR_AT
#undef KOVA_S8_IMPLGEMM_POINTERS
#endif

} // namespace s8
} // namespace uarm
} // namespace kova
