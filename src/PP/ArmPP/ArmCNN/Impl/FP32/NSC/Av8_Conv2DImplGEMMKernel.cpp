// Kernels of the channel-last fp32 implicit-GEMM convolution: the macro
// kernels with their in-place 8 × 8 tile, and the 8 × 8 border and 1 × 8 micro
// kernels (order and contracts in Av8_Conv2DImplGEMMKernel.h).

#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Av8_Conv2DImplGEMMKernel.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NSC/Conv2DImplGEMM.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace {

// Output channels of one chunk: one panel of packed weights, two vectors.
constexpr int kChunk = 8;

// The activation's two constants as bits. They arrive in vector registers
// and are needed only after the reduction; as bits in a general register
// (pinned there on arm64) they take none of the tile's vector registers
// meanwhile.
struct ActivationConstants {
    uint32_t alpha, beta;
};

inline ActivationConstants KeepConstants(float actAlpha, float actBeta) {
    ActivationConstants k;
    std::memcpy(&k.alpha, &actAlpha, sizeof actAlpha);
    std::memcpy(&k.beta, &actBeta, sizeof actBeta);
#if KOVA_NEON_NATIVE
    __asm__("" : "+r"(k.alpha), "+r"(k.beta));
#endif
    return k;
}

// The fused activation of one 8-channel chunk, constants and slopes in
// registers.
template<int kind>
struct ChunkActivation {
    float32x4_t zero, alpha, beta, slope0, slope1;

    ChunkActivation(int c, ActivationConstants k, int actWeightCount, const float* actSlopes)
        : zero(vdupq_n_f32(0.0f)), alpha(vreinterpretq_f32_u32(vdupq_n_u32(k.alpha))),
          beta(vreinterpretq_f32_u32(vdupq_n_u32(k.beta))), slope0(zero), slope1(zero) {
        if (kind == 9) {
            if (actWeightCount == 1) {
                slope0 = slope1 = vdupq_n_f32(actSlopes[0]);
            } else {
                slope0 = vld1q_f32(actSlopes + c);
                slope1 = vld1q_f32(actSlopes + c + 4);
            }
        }
    }

    inline float32x4_t Apply(float32x4_t v, float32x4_t slope) const {
        if (kind == 10) return vmaxq_f32(v, zero); // FMAX: a NaN stays NaN
        // v >= 0 is false for NaN: ReLUN and PReLU give NaN times the multiplier.
        if (kind == 11) return vbslq_f32(vcgeq_f32(v, zero), vminq_f32(v, beta), vmulq_f32(v, alpha));
        if (kind == 9) return vbslq_f32(vcgeq_f32(v, zero), v, vmulq_f32(v, slope));
        return v;
    }
    inline float32x4_t Low(float32x4_t v) const { return Apply(v, slope0); }
    inline float32x4_t High(float32x4_t v) const { return Apply(v, slope1); }
};

// The accumulators of every register tile are named by compile-time pixel
// indices only (ForEachPixel below) and every helper is inlined into its
// tile, so that both compilers keep the tile in registers. A helper taking
// the accumulator arrays by reference that stays a call of its own makes
// them live in memory.
#define KOVA_IMPLGEMM_NSC_INLINE inline __attribute__((always_inline))

// f(p) for p = 0 … P − 1, p a compile-time constant.
template<typename F, int... p>
KOVA_IMPLGEMM_NSC_INLINE void ForEachPixelOf(const F& f, std::integer_sequence<int, p...>) {
    (f(std::integral_constant<int, p>{}), ...);
}
template<int P, typename F>
KOVA_IMPLGEMM_NSC_INLINE void ForEachPixel(const F& f) {
    ForEachPixelOf(f, std::make_integer_sequence<int, P>{});
}

// Writes the first m (1 … 8) channels of one pixel: 8 at once, else 4, 2, 1.
KOVA_IMPLGEMM_NSC_INLINE void StoreChannels(float* out, float32x4_t v0, float32x4_t v1, int m) {
    if (m >= kChunk) {
        vst1q_f32(out, v0);
        vst1q_f32(out + 4, v1);
        return;
    }
    float32x4_t rest = v0;
    int at = 0;
    if (m & 4) {
        vst1q_f32(out, v0);
        rest = v1;
        at = 4;
    }
    if (m & 2) {
        vst1_f32(out + at, vget_low_f32(rest));
        rest = vextq_f32(rest, rest, 2);
        at += 2;
    }
    if (m & 1) vst1q_lane_f32(out + at, rest, 0);
}

// The steps of a reduction. A step multiplies n input floats of each pixel
// (n = 4, 2 or 1) by n panel rows, lane by lane, into the pixel's two
// accumulators: channels 0 … 3 of the chunk (the rows' low halves) and
// 4 … 7 (their high halves). Each accumulator takes the n floats in order,
// whichever form the step has.
//
// On arm64 the step goes one half after the other, each half asm: the rows'
// loads one block, the 8 pixels' loads and multiply-adds another (their
// input addresses a base and a stride apart, computed in the block: two
// general registers instead of eight). Beside the 16 accumulators of 8
// pixels live the 4 rows of one half and one input vector: 21 vector
// registers, all of them ones a call may clobber, so the tile saves none;
// each pixel's floats are loaded once for each half. The compilers can
// neither merge the halves (8 rows and 8 input vectors beside the
// accumulators need 32 registers) nor move the blocks past one another
// (volatile).
//
// Elsewhere (SIMDe on the host) the whole chunk is one step: the 2n rows
// loaded once, each pixel's floats loaded and each lane broadcast once for
// both halves. The halves would load every input twice and broadcast every
// lane twice, which the host pays for in full (a third of its time).

#if KOVA_NEON_NATIVE
// The n rows of one half at w, w + 8, w + 16, w + 24 (w at the half).
template<int n>
KOVA_IMPLGEMM_NSC_INLINE void LoadRows(float32x4_t (&r)[4], const float* w) {
    if constexpr (n == 4) {
        __asm__ volatile("ldr %q[r0], [%[w]]\n\t"
                         "ldr %q[r1], [%[w], #32]\n\t"
                         "ldr %q[r2], [%[w], #64]\n\t"
                         "ldr %q[r3], [%[w], #96]"
                         : [r0] "=w"(r[0]), [r1] "=w"(r[1]), [r2] "=w"(r[2]), [r3] "=w"(r[3])
                         : [w] "r"(w)
                         : "memory");
    } else if constexpr (n == 2) {
        __asm__ volatile("ldr %q[r0], [%[w]]\n\t"
                         "ldr %q[r1], [%[w], #32]"
                         : [r0] "=w"(r[0]), [r1] "=w"(r[1])
                         : [w] "r"(w)
                         : "memory");
    } else {
        __asm__ volatile("ldr %q[r0], [%[w]]" : [r0] "=w"(r[0]) : [w] "r"(w) : "memory");
    }
}

// The asm text of one pixel: the n floats at %[t] into %[v], then the
// accumulator a<p> times the rows, lane by lane.
#define KOVA_IMPLGEMM_NSC_FMA4(p)                                                                                      \
    "ldr %q[v], [%[t]]\n\t"                                                                                            \
    "fmla %[a" #p "].4s, %[r0].4s, %[v].s[0]\n\t"                                                                      \
    "fmla %[a" #p "].4s, %[r1].4s, %[v].s[1]\n\t"                                                                      \
    "fmla %[a" #p "].4s, %[r2].4s, %[v].s[2]\n\t"                                                                      \
    "fmla %[a" #p "].4s, %[r3].4s, %[v].s[3]\n\t"
#define KOVA_IMPLGEMM_NSC_FMA4_PREFETCH(p)                                                                             \
    KOVA_IMPLGEMM_NSC_FMA4(p)                                                                                          \
    "prfm pldl1keep, [%[t], #80]\n\t"
#define KOVA_IMPLGEMM_NSC_FMA2(p)                                                                                      \
    "ldr %d[v], [%[t]]\n\t"                                                                                            \
    "fmla %[a" #p "].4s, %[r0].4s, %[v].s[0]\n\t"                                                                      \
    "fmla %[a" #p "].4s, %[r1].4s, %[v].s[1]\n\t"
#define KOVA_IMPLGEMM_NSC_FMA1(p)                                                                                      \
    "ldr %s[v], [%[t]]\n\t"                                                                                            \
    "fmla %[a" #p "].4s, %[r0].4s, %[v].s[0]\n\t"
#define KOVA_IMPLGEMM_NSC_NEXT "add %[t], %[t], %[s]\n\t"
#define KOVA_IMPLGEMM_NSC_EIGHT(F)                                                                                     \
    "mov %[t], %[b]\n\t" F(0) KOVA_IMPLGEMM_NSC_NEXT F(1) KOVA_IMPLGEMM_NSC_NEXT F(2) KOVA_IMPLGEMM_NSC_NEXT F(3)       \
        KOVA_IMPLGEMM_NSC_NEXT F(4) KOVA_IMPLGEMM_NSC_NEXT F(5) KOVA_IMPLGEMM_NSC_NEXT F(6)                            \
            KOVA_IMPLGEMM_NSC_NEXT F(7)
#define KOVA_IMPLGEMM_NSC_ACC8                                                                                         \
    [a0] "+w"(a[0]), [a1] "+w"(a[1]), [a2] "+w"(a[2]), [a3] "+w"(a[3]), [a4] "+w"(a[4]), [a5] "+w"(a[5]),             \
        [a6] "+w"(a[6]), [a7] "+w"(a[7]), [t] "=&r"(t), [v] "=&w"(v)

// One half step of the 8 pixels whose floats lie at base + p · stride:
// a[p] + the n floats times the rows, lane by lane. With prefetch, each
// pixel's input 64 bytes past the 4 floats is fetched.
template<int n, bool prefetch>
KOVA_IMPLGEMM_NSC_INLINE void HalfStep8(float32x4_t (&a)[8], const float32x4_t (&r)[4], const float* base,
                                        ptrdiff_t stride) {
    const ptrdiff_t strideBytes = stride * static_cast<ptrdiff_t>(sizeof(float));
    const float* t;
    float32x4_t v;
    if constexpr (n == 4 && prefetch) {
        __asm__ volatile(KOVA_IMPLGEMM_NSC_EIGHT(KOVA_IMPLGEMM_NSC_FMA4_PREFETCH)
                         : KOVA_IMPLGEMM_NSC_ACC8
                         : [b] "r"(base), [s] "r"(strideBytes), [r0] "w"(r[0]), [r1] "w"(r[1]), [r2] "w"(r[2]),
                           [r3] "w"(r[3])
                         : "memory");
    } else if constexpr (n == 4) {
        __asm__ volatile(KOVA_IMPLGEMM_NSC_EIGHT(KOVA_IMPLGEMM_NSC_FMA4)
                         : KOVA_IMPLGEMM_NSC_ACC8
                         : [b] "r"(base), [s] "r"(strideBytes), [r0] "w"(r[0]), [r1] "w"(r[1]), [r2] "w"(r[2]),
                           [r3] "w"(r[3])
                         : "memory");
    } else if constexpr (n == 2) {
        __asm__ volatile(KOVA_IMPLGEMM_NSC_EIGHT(KOVA_IMPLGEMM_NSC_FMA2)
                         : KOVA_IMPLGEMM_NSC_ACC8
                         : [b] "r"(base), [s] "r"(strideBytes), [r0] "w"(r[0]), [r1] "w"(r[1])
                         : "memory");
    } else {
        __asm__ volatile(KOVA_IMPLGEMM_NSC_EIGHT(KOVA_IMPLGEMM_NSC_FMA1)
                         : KOVA_IMPLGEMM_NSC_ACC8
                         : [b] "r"(base), [s] "r"(strideBytes), [r0] "w"(r[0])
                         : "memory");
    }
}

// The same for one pixel, its floats at x.
template<int n>
KOVA_IMPLGEMM_NSC_INLINE float32x4_t HalfStep1(float32x4_t a, const float32x4_t (&r)[4], const float* x) {
    float32x4_t v;
    const float* t = x;
    if constexpr (n == 4) {
        __asm__ volatile(KOVA_IMPLGEMM_NSC_FMA4(0)
                         : [a0] "+w"(a), [v] "=&w"(v)
                         : [t] "r"(t), [r0] "w"(r[0]), [r1] "w"(r[1]), [r2] "w"(r[2]), [r3] "w"(r[3])
                         : "memory");
    } else {
        static_assert(n == 1, "one pixel takes steps of 4 and 1");
        __asm__ volatile(KOVA_IMPLGEMM_NSC_FMA1(0) : [a0] "+w"(a), [v] "=&w"(v) : [t] "r"(t), [r0] "w"(r[0])
                         : "memory");
    }
    return a;
}
#else
// The n panel rows at w, w + 8, … whole: row k's low half in r[2k], its
// high half in r[2k + 1].
template<int n>
KOVA_IMPLGEMM_NSC_INLINE void LoadChunkRows(float32x4_t (&r)[8], const float* w) {
    for (int k = 0; k < n; ++k) {
        r[2 * k] = vld1q_f32(w + kChunk * k);
        r[2 * k + 1] = vld1q_f32(w + kChunk * k + 4);
    }
}

// The whole-chunk step of one pixel: its n floats at x loaded once, each
// lane broadcast once for accumulator lo (times the rows' low halves) and hi
// (their high halves).
template<int n>
KOVA_IMPLGEMM_NSC_INLINE void ChunkFma(float32x4_t& lo, float32x4_t& hi, const float32x4_t (&r)[8], const float* x) {
    if constexpr (n == 4) {
        const float32x4_t v = vld1q_f32(x);
        lo = vfmaq_laneq_f32(lo, r[0], v, 0);
        hi = vfmaq_laneq_f32(hi, r[1], v, 0);
        lo = vfmaq_laneq_f32(lo, r[2], v, 1);
        hi = vfmaq_laneq_f32(hi, r[3], v, 1);
        lo = vfmaq_laneq_f32(lo, r[4], v, 2);
        hi = vfmaq_laneq_f32(hi, r[5], v, 2);
        lo = vfmaq_laneq_f32(lo, r[6], v, 3);
        hi = vfmaq_laneq_f32(hi, r[7], v, 3);
    } else if constexpr (n == 2) {
        const float32x2_t v = vld1_f32(x);
        lo = vfmaq_lane_f32(lo, r[0], v, 0);
        hi = vfmaq_lane_f32(hi, r[1], v, 0);
        lo = vfmaq_lane_f32(lo, r[2], v, 1);
        hi = vfmaq_lane_f32(hi, r[3], v, 1);
    } else {
        const float32x4_t v = vld1q_dup_f32(x);
        lo = vfmaq_f32(lo, r[0], v);
        hi = vfmaq_f32(hi, r[1], v);
    }
}
#endif

// The vector registers of a step's rows, which the reductions keep: on arm64
// one half's (n of them, taken by the halves in turn), elsewhere both
// halves' (2n).
#if KOVA_NEON_NATIVE
using StepRows = float32x4_t[4];
#else
using StepRows = float32x4_t[8];
#endif

#if !KOVA_NEON_NATIVE
// One whole-chunk step of the 8 pixels whose floats lie at base + p · stride
// against the n panel rows at w, the rows in r. With prefetch, each pixel's
// input 64 bytes past the 4 floats is fetched.
template<int n, bool prefetch>
KOVA_IMPLGEMM_NSC_INLINE void ChunkStep8(float32x4_t (&a0)[8], float32x4_t (&a1)[8], StepRows& r, const float* base,
                                         ptrdiff_t stride, const float* w) {
    LoadChunkRows<n>(r, w);
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) {
        const float* x = base + p * stride;
        if (prefetch) __builtin_prefetch(x + 20, 0, 3);
        ChunkFma<n>(a0[p], a1[p], r, x);
    }
}
#endif

// A step of the reductions below (their a0, a1, r, base, stride and w): n
// floats of each of the 8 pixels (STEP8), or of the one pixel at x (STEP1).
// Macros, so that on arm64 the halves' calls stand in the reduction itself:
// a wrapper inlined around them changes how g++ allocates the tile's
// registers.
#if KOVA_NEON_NATIVE
#define KOVA_IMPLGEMM_NSC_STEP8(n, prefetch)                                                                           \
    do {                                                                                                               \
        LoadRows<n>(r, w);                                                                                             \
        HalfStep8<n, prefetch>(a0, r, base, stride);                                                                   \
        LoadRows<n>(r, w + 4);                                                                                         \
        HalfStep8<n, false>(a1, r, base, stride);                                                                      \
    } while (0)
#define KOVA_IMPLGEMM_NSC_STEP1(n, x)                                                                                  \
    do {                                                                                                               \
        LoadRows<n>(r, w);                                                                                             \
        a0 = HalfStep1<n>(a0, r, x);                                                                                   \
        LoadRows<n>(r, w + 4);                                                                                         \
        a1 = HalfStep1<n>(a1, r, x);                                                                                   \
    } while (0)
#else
#define KOVA_IMPLGEMM_NSC_STEP8(n, prefetch) ChunkStep8<n, prefetch>(a0, a1, r, base, stride, w)
#define KOVA_IMPLGEMM_NSC_STEP1(n, x)                                                                                  \
    do {                                                                                                               \
        LoadChunkRows<n>(r, w);                                                                                        \
        ChunkFma<n>(a0, a1, r, x);                                                                                     \
    } while (0)
#endif

// Reduces a run of `length` consecutive floats of each of the 8 pixels
// (pixel p's at base + p · stride) against the panel rows at w (advanced
// past them), in order: steps of 4, then (pairs) one step of 2 when two or
// three remain and one of 1 when one remains, or (without pairs) single
// floats.
template<bool pairs>
KOVA_IMPLGEMM_NSC_INLINE void Reduce8(float32x4_t (&a0)[8], float32x4_t (&a1)[8], const float* base, ptrdiff_t stride,
                                      const float*& w, int length) {
    StepRows r;
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        KOVA_IMPLGEMM_NSC_STEP8(4, true);
        base += 4;
        w += 4 * kChunk;
    }
    if (pairs) {
        const int rest = length - i;
        if (rest >= 2) {
            KOVA_IMPLGEMM_NSC_STEP8(2, false);
            base += 2;
            w += 2 * kChunk;
        }
        if (rest & 1) {
            KOVA_IMPLGEMM_NSC_STEP8(1, false);
            w += kChunk;
        }
        return;
    }
    // At most three single floats: not worth unrolling.
#pragma GCC unroll 1
    for (; i < length; ++i) {
        KOVA_IMPLGEMM_NSC_STEP8(1, false);
        base += 1;
        w += kChunk;
    }
}

// Reduces a run of `length` consecutive floats of one pixel at x against the
// panel rows at w (advanced past them), in order: steps of 4 while 4 remain,
// then single floats; the input 16 bytes past the current 4 floats is
// fetched once every 16 floats.
KOVA_IMPLGEMM_NSC_INLINE void Reduce1(float32x4_t& a0, float32x4_t& a1, const float* x, const float*& w, int length) {
    StepRows r;
    int i = 0;
    for (; i + 4 <= length; i += 4) {
        if ((i & 15) == 0) __builtin_prefetch(x + i + 8, 0, 3);
        KOVA_IMPLGEMM_NSC_STEP1(4, x + i);
        w += 4 * kChunk;
    }
#pragma GCC unroll 1
    for (; i < length; ++i) {
        KOVA_IMPLGEMM_NSC_STEP1(1, x + i);
        w += kChunk;
    }
}

// Activation and store of P pixels, m channels each, one pixel after the
// other: on arm64 each pixel's accumulators enter and its results leave
// through empty volatile asm, so that the compilers cannot spread the
// activations of all pixels at once over the registers.
template<int P, int kind>
KOVA_IMPLGEMM_NSC_INLINE void Finish(float32x4_t (&a0)[P], float32x4_t (&a1)[P], const ChunkActivation<kind>& act,
                                     float* out, int outPixelStride, int m) {
    ForEachPixel<P>([&](auto p) __attribute__((always_inline)) {
#if KOVA_NEON_NATIVE
        __asm__ volatile("" : "+w"(a0[p]), "+w"(a1[p]));
#endif
        float32x4_t v0 = act.Low(a0[p]), v1 = act.High(a1[p]);
#if KOVA_NEON_NATIVE
        __asm__ volatile("" : "+w"(v0), "+w"(v1));
#endif
        StoreChannels(out + static_cast<ptrdiff_t>(p) * outPixelStride, v0, v1, m);
    });
}

template<int P>
KOVA_IMPLGEMM_NSC_INLINE void StartFromBias(float32x4_t (&a0)[P], float32x4_t (&a1)[P], const float* bias, float* out,
                                            int outPixelStride) {
    const float32x4_t b0 = vld1q_f32(bias), b1 = vld1q_f32(bias + 4);
    ForEachPixel<P>([&](auto p) __attribute__((always_inline)) {
        a0[p] = b0;
        a1[p] = b1;
        __builtin_prefetch(out + static_cast<ptrdiff_t>(p) * outPixelStride, 1, 3);
    });
}

// The in-place tile of an interior 8-pixel group: every tap of the 8 pixels
// lies inside the input horizontally, so only kernel rows are tested. With
// dw_1 a kernel row of a pixel is one run of kw · ic floats. A function of
// its own (a call per 8 pixels × 8 channels × K products), so that the
// macro kernel's bookkeeping never competes with the tile for registers.
template<int kind, bool dw_1>
__attribute__((noinline)) void InteriorTile(int n, int oy, int ox, int c, int c1, int ih, int iw, int ic, int kh,
                                            int kw, int padT, int padL, int sh, int sw, int dh, int dw,
                                            const float* src, const float* packedWeights, const float* paddedBias,
                                            float actAlpha, float actBeta, int actWeightCount, const float* actSlopes,
                                            float* out, int outPixelStride) {
    const ActivationConstants constants = KeepConstants(actAlpha, actBeta);
    const int rowLength = kw * ic;
    const ptrdiff_t pixelStep = static_cast<ptrdiff_t>(sw) * ic, tapStep = static_cast<ptrdiff_t>(dw) * ic;
    const float* w = packedWeights + static_cast<ptrdiff_t>(c) * kh * rowLength;
    float32x4_t a0[8], a1[8];
    StartFromBias<8>(a0, a1, paddedBias + c, out, outPixelStride);
    // The kernel rows inside the input: ky in [kyBegin, kyEnd) (rows move
    // down with ky), so that the loop carries no row test.
    const int iy0 = oy * sh - padT;
    const int kyBegin = iy0 >= 0 ? 0 : (-iy0 + dh - 1) / dh;
    const int kyEnd = iy0 >= ih ? 0 : (ih - iy0 + dh - 1) / dh;
    w += static_cast<ptrdiff_t>(kyBegin) * rowLength * kChunk;
    if (kyBegin < kyEnd && kyBegin < kh) {
        const ptrdiff_t rowStep = static_cast<ptrdiff_t>(dh) * iw * ic;
        const float* rowFirst =
            src + ((static_cast<ptrdiff_t>(n) * ih + iy0 + kyBegin * dh) * iw + ox * sw - padL) * ic;
        const int rows = (kyEnd < kh ? kyEnd : kh) - kyBegin;
        for (int r = 0; r < rows; ++r, rowFirst += rowStep) {
            if (dw_1) {
                Reduce8<true>(a0, a1, rowFirst, pixelStep, w, rowLength);
            } else {
                const float* tap = rowFirst;
                for (int kx = 0; kx < kw; ++kx, tap += tapStep) Reduce8<true>(a0, a1, tap, pixelStep, w, ic);
            }
        }
    }
    Finish<8, kind>(a0, a1, ChunkActivation<kind>(c, constants, actWeightCount, actSlopes), out, outPixelStride,
                    c1 - c < kChunk ? c1 - c : kChunk);
}

} // namespace

// Each micro kernel is a function of its own, like the in-place tile.
template<ECPUMicroArch arch, int P, int C, int kind, bool interior, bool dw_1>
__attribute__((noinline)) void ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, P, C, kind, interior, dw_1>::Invoke(
    int n, int oy, int ox, int c, int c1, int /*oh*/, int /*ow*/, int /*oc*/, int ih, int iw, int ic, int kh, int kw,
    int padT, int padL, int sh, int sw, int dh, int dw, const float* src, const float* packedWeights,
    const float* paddedBias, float actAlpha, float actBeta, int actWeightCount, const float* actSlopes, float* out,
    int outPixelStride) {
    static_assert(C == kChunk, "one panel of 8 output channels per call");
    static_assert(P == 1 || (P == 8 && !interior), "interior 8-pixel groups are the macro kernel's own");
    KV_CHECK(dw == 1 || !dw_1);
    const ActivationConstants constants = KeepConstants(actAlpha, actBeta);
    const float* w = packedWeights + static_cast<ptrdiff_t>(c) * kh * kw * ic;
    const ptrdiff_t pixelStep = static_cast<ptrdiff_t>(sw) * ic;
    float32x4_t a0[P], a1[P];
    StartFromBias<P>(a0, a1, paddedBias + c, out, outPixelStride);
    int iy = oy * sh - padT;
    const float* image = src + static_cast<ptrdiff_t>(n) * ih * iw * ic;
    for (int ky = 0; ky < kh; ++ky, iy += dh) {
        if (static_cast<unsigned>(iy) >= static_cast<unsigned>(ih)) {
            w += static_cast<ptrdiff_t>(kw) * ic * kChunk;
            continue;
        }
        const float* row = image + static_cast<ptrdiff_t>(iy) * iw * ic;
        int ix0 = ox * sw - padL;
        for (int kx = 0; kx < kw; ++kx, ix0 += dw) {
            if constexpr (P == 1) {
                if (interior || static_cast<unsigned>(ix0) < static_cast<unsigned>(iw)) {
                    Reduce1(a0[0], a1[0], row + static_cast<ptrdiff_t>(ix0) * ic, w, ic);
                } else {
                    w += static_cast<ptrdiff_t>(ic) * kChunk; // a tap outside adds nothing
                }
            } else {
                // The pixels whose column of this tap lies inside the input:
                // all of them, none, or a run (columns grow with the pixel).
                const int last = ix0 + (P - 1) * sw;
                if (ix0 >= 0 && last < iw) {
                    Reduce8<false>(a0, a1, row + static_cast<ptrdiff_t>(ix0) * ic, pixelStep, w, ic);
                    continue;
                }
                ForEachPixel<P>([&](auto p) __attribute__((always_inline)) {
                    const int ix = ix0 + p * sw;
                    if (static_cast<unsigned>(ix) >= static_cast<unsigned>(iw)) return;
                    const float* wp = w;
                    Reduce1(a0[p], a1[p], row + static_cast<ptrdiff_t>(ix) * ic, wp, ic);
                });
                w += static_cast<ptrdiff_t>(ic) * kChunk;
            }
        }
    }
    Finish<P, kind>(a0, a1, ChunkActivation<kind>(c, constants, actWeightCount, actSlopes), out, outPixelStride,
                    c1 - c < kChunk ? c1 - c : kChunk);
}

template<int kind, bool dw_1>
void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl(int ih, int iw, int oh, int ow, int padT, int padL,
                                                          const float* src, float* dst, int n, int oy0, int oy1,
                                                          int ox0, int ox1, int oc0, int oc1) const {
    InvokeMacroKernelImpl<kConv2DImplGEMMNSCArch, kind, dw_1>(ih, iw, oh, ow, padT, padL, src, dst, n, oy0, oy1, ox0,
                                                              ox1, oc0, oc1);
}

template<ECPUMicroArch arch, int kind, bool dw_1>
void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl(int ih, int iw, int oh, int ow, int padT, int padL,
                                                          const float* src, float* dst, int n, int oy0, int oy1,
                                                          int ox0, int ox1, int oc0, int oc1) const {
    using Border8 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, 8, kChunk, kind, false, dw_1>;
    using Interior1 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, 1, kChunk, kind, true, dw_1>;
    using Border1 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<arch, 1, kChunk, kind, false, dw_1>;
    const int ic = mIc, oc = mOc, kh = mKh, kw = mKw, sh = mSh, sw = mSw, dh = mDh, dw = mDw;
    const float* w = mPackedWeights.data();
    const float* bias = mPaddedBias.data();
    const float* slopes = mActSlopes.data();
    const float alpha = mConstA, beta = mConstB;
    const int slopeCount = mActWeightCount;
    // Horizontal reach of a window beyond its first column.
    const int64_t reach = static_cast<int64_t>(kw - 1) * dw;
    for (int oy = oy0; oy < oy1; ++oy) {
        float* rowOut = dst + (static_cast<ptrdiff_t>(n) * oh + oy) * ow * oc;
        int ox = ox0;
        for (; ox + 8 <= ox1; ox += 8) {
            const int64_t first = static_cast<int64_t>(ox) * sw - padL;
            const int64_t last = static_cast<int64_t>(ox + 7) * sw - padL + reach;
            const bool interior = first >= 0 && last < iw;
            for (int c = oc0; c < oc1; c += kChunk) {
                float* out = rowOut + static_cast<ptrdiff_t>(ox) * oc + c;
                if (interior)
                    InteriorTile<kind, dw_1>(n, oy, ox, c, oc1, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw, src, w,
                                             bias, alpha, beta, slopeCount, slopes, out, oc);
                else
                    Border8::Invoke(n, oy, ox, c, oc1, oh, ow, oc, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw, src,
                                    w, bias, alpha, beta, slopeCount, slopes, out, oc);
            }
        }
        for (; ox < ox1; ++ox) {
            const int64_t first = static_cast<int64_t>(ox) * sw - padL;
            const bool interior = first >= 0 && first + reach < iw;
            for (int c = oc0; c < oc1; c += kChunk) {
                float* out = rowOut + static_cast<ptrdiff_t>(ox) * oc + c;
                if (interior)
                    Interior1::Invoke(n, oy, ox, c, oc1, oh, ow, oc, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw,
                                      src, w, bias, alpha, beta, slopeCount, slopes, out, oc);
                else
                    Border1::Invoke(n, oy, ox, c, oc1, oh, ow, oc, ih, iw, ic, kh, kw, padT, padL, sh, sw, dh, dw, src,
                                    w, bias, alpha, beta, slopeCount, slopes, out, oc);
            }
        }
    }
}

template<int kind>
void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl(const float* panel, float* out, int p0, int p1, int oc0,
                                                             int oc1) const {
    // The panel as a one-row image of p1 pixels convolved 1x1 at stride 1:
    // every pixel is interior, so 8 pixels take the in-place tile.
    using Interior1 = ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 1, kChunk, kind, true, true>;
    const int ic = mIc, oc = mOc;
    const float* w = mPackedWeights.data();
    const float* bias = mPaddedBias.data();
    const float* slopes = mActSlopes.data();
    const float alpha = mConstA, beta = mConstB;
    const int slopeCount = mActWeightCount;
    int p = p0;
    for (; p + 8 <= p1; p += 8) {
        for (int c = oc0; c < oc1; c += kChunk)
            InteriorTile<kind, true>(0, 0, p, c, oc1, 1, p1, ic, 1, 1, 0, 0, 1, 1, 1, 1, panel, w, bias, alpha, beta,
                                     slopeCount, slopes, out + static_cast<ptrdiff_t>(p) * oc + c, oc);
    }
    for (; p < p1; ++p) {
        for (int c = oc0; c < oc1; c += kChunk)
            Interior1::Invoke(0, 0, p, c, oc1, 1, p1, oc, 1, p1, ic, 1, 1, 0, 0, 1, 1, 1, 1, panel, w, bias, alpha,
                              beta, slopeCount, slopes, out + static_cast<ptrdiff_t>(p) * oc + c, oc);
    }
}

// Kinds 0, 10, 11, 9, each with and without horizontal dilation 1; the
// gathered kernel of each kind.
#define KOVA_IMPLGEMM_NSC_INSTANCES(kind, dw_1)                                                                        \
    template struct ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 8, 8, kind, false, dw_1>;     \
    template struct ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 1, 8, kind, true, dw_1>;      \
    template struct ImplArmCNNConv2DKernel_ImplGEMM_NSC_WithNeon<kConv2DImplGEMMNSCArch, 1, 8, kind, false, dw_1>;     \
    template void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<kind, dw_1>(                                    \
        int, int, int, int, int, int, const float*, float*, int, int, int, int, int, int, int) const;                  \
    template void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeMacroKernelImpl<kConv2DImplGEMMNSCArch, kind, dw_1>(            \
        int, int, int, int, int, int, const float*, float*, int, int, int, int, int, int, int) const;

KOVA_IMPLGEMM_NSC_INSTANCES(0, true)
KOVA_IMPLGEMM_NSC_INSTANCES(0, false)
KOVA_IMPLGEMM_NSC_INSTANCES(10, true)
KOVA_IMPLGEMM_NSC_INSTANCES(10, false)
KOVA_IMPLGEMM_NSC_INSTANCES(11, true)
KOVA_IMPLGEMM_NSC_INSTANCES(11, false)
KOVA_IMPLGEMM_NSC_INSTANCES(9, true)
KOVA_IMPLGEMM_NSC_INSTANCES(9, false)

#define KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(kind)                                                                      \
    template void ImplArmCNNConv2D_ImplGEMM_NSC::InvokeGatheredKernelImpl<kind>(const float*, float*, int, int, int,   \
                                                                                int) const;

KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(0)
KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(10)
KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(11)
KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE(9)

#undef KOVA_IMPLGEMM_NSC_GATHERED_INSTANCE
#undef KOVA_IMPLGEMM_NSC_INSTANCES
#undef KOVA_IMPLGEMM_NSC_INLINE
#undef KOVA_IMPLGEMM_NSC_STEP8
#undef KOVA_IMPLGEMM_NSC_STEP1
#if KOVA_NEON_NATIVE
#undef KOVA_IMPLGEMM_NSC_FMA4
#undef KOVA_IMPLGEMM_NSC_FMA4_PREFETCH
#undef KOVA_IMPLGEMM_NSC_FMA2
#undef KOVA_IMPLGEMM_NSC_FMA1
#undef KOVA_IMPLGEMM_NSC_NEXT
#undef KOVA_IMPLGEMM_NSC_EIGHT
#undef KOVA_IMPLGEMM_NSC_ACC8
#endif

} // namespace fp32
} // namespace uarm
} // namespace kova
