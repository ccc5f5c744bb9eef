#pragma once

// The products of the fp16 macro kernel (inline file of
// UArmBLASGEMM_h_fp16.cpp, built for the FP16 extension). Bands of 12 rows
// (24 accumulators of 8 halves: the whole register file with the A and B
// vectors), then of 4 rows, then single rows, each against 16-column panels
// of packed B. Every accumulator takes the depth steps in increasing order,
// one fused multiply-add by element each, and there is no wider accumulator.
//
// Internal linkage throughout: this file is built for the extension, so none
// of its helpers may be shared with a baseline object.

#include <cstddef>
#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"

namespace kova {
namespace uarm {
namespace fp16 {
namespace {

constexpr ECPUMicroArch kGenericArch = static_cast<ECPUMicroArch>(3146614);

inline const uint16_t* Bits(const Half* p) {
    return reinterpret_cast<const uint16_t*>(p);
}
inline uint16_t* Bits(Half* p) {
    return reinterpret_cast<uint16_t*>(p);
}
inline float16x8_t Load8(const uint16_t* p) {
    return vreinterpretq_f16_u16(vld1q_u16(p));
}
inline float16x4_t Load4(const uint16_t* p) {
    return vreinterpret_f16_u16(vld1_u16(p));
}
inline void Store8(uint16_t* p, float16x8_t v) {
    vst1q_u16(p, vreinterpretq_u16_f16(v));
}
inline void Prefetch(const void* p) {
    __builtin_prefetch(p, 0, 3);
}
// acc += b · lane `Lane` of a, one FMLA by element. On arm64 spelled as the
// instruction: through the intrinsic, g++ shares one DUP of the lane between
// a row's two multiply-adds (and splits a loaded A vector into one scalar
// load per lane), so the 12 A values take a register each beside the 24
// accumulators and the tile spills on every step.
template<int Lane>
inline float16x8_t FmaLane(float16x8_t acc, float16x8_t b, float16x8_t a) {
#if KOVA_NEON_NATIVE
    __asm__("fmla %0.8h, %1.8h, %2.h[%3]" : "+w"(acc) : "w"(b), "x"(a), "i"(Lane));
    return acc;
#else
    return vfmaq_laneq_f16(acc, b, a, Lane);
#endif
}
template<int Lane>
inline float16x8_t FmaLane(float16x8_t acc, float16x8_t b, float16x4_t a) {
#if KOVA_NEON_NATIVE
    __asm__("fmla %0.8h, %1.8h, %2.h[%3]" : "+w"(acc) : "w"(b), "x"(a), "i"(Lane));
    return acc;
#else
    return vfmaq_lane_f16(acc, b, a, Lane);
#endif
}

// Row Lane of a band (lanes 0-7 of the first A vector, 8-11 of the second):
// the row's two accumulators take B row p times the row's A value.
#define KOVA_FP16_ROW_Q(acc, b0, b1, a, lane)                                                                          \
    acc[lane][0] = FmaLane<lane>(acc[lane][0], b0, a);                                                                 \
    acc[lane][1] = FmaLane<lane>(acc[lane][1], b1, a)
#define KOVA_FP16_ROW_D(acc, row, b0, b1, a, lane)                                                                     \
    acc[row][0] = FmaLane<lane>(acc[row][0], b0, a);                                                                   \
    acc[row][1] = FmaLane<lane>(acc[row][1], b1, a)

// One depth step of the 12 x 16 tile: packed A holds the band's 12 values of
// depth p at a, packed B the panel's 16 values at b. On arm64 the step is
// two asm blocks of six rows each, the first also loading A and B: through
// the intrinsics, g++ hoists the loads of several steps and shares lane
// broadcasts between a row's two multiply-adds, and the 24 accumulators no
// longer fit in the register file. (An asm block takes at most 30 operands,
// an in-out one counting twice.) Volatile keeps the blocks in step order.
inline void Step12(float16x8_t (&acc)[12][2], const uint16_t* a, const uint16_t* b) {
#if KOVA_NEON_NATIVE
    float16x8_t a0, b0, b1;
    float16x4_t a1;
    __asm__ volatile(
        "ldr %q[a0], [%[a]]\n\t"
        "ldr %d[a1], [%[a], #16]\n\t"
        "ldp %q[b0], %q[b1], [%[b]]\n\t"
        "fmla %[c0].8h, %[b0].8h, %[a0].h[0]\n\t"
        "fmla %[c1].8h, %[b1].8h, %[a0].h[0]\n\t"
        "fmla %[c2].8h, %[b0].8h, %[a0].h[1]\n\t"
        "fmla %[c3].8h, %[b1].8h, %[a0].h[1]\n\t"
        "fmla %[c4].8h, %[b0].8h, %[a0].h[2]\n\t"
        "fmla %[c5].8h, %[b1].8h, %[a0].h[2]\n\t"
        "fmla %[c6].8h, %[b0].8h, %[a0].h[3]\n\t"
        "fmla %[c7].8h, %[b1].8h, %[a0].h[3]\n\t"
        "fmla %[c8].8h, %[b0].8h, %[a0].h[4]\n\t"
        "fmla %[c9].8h, %[b1].8h, %[a0].h[4]\n\t"
        "fmla %[c10].8h, %[b0].8h, %[a0].h[5]\n\t"
        "fmla %[c11].8h, %[b1].8h, %[a0].h[5]\n\t"
        : [c0] "+w"(acc[0][0]), [c1] "+w"(acc[0][1]), [c2] "+w"(acc[1][0]), [c3] "+w"(acc[1][1]), [c4] "+w"(acc[2][0]),
          [c5] "+w"(acc[2][1]), [c6] "+w"(acc[3][0]), [c7] "+w"(acc[3][1]), [c8] "+w"(acc[4][0]), [c9] "+w"(acc[4][1]),
          [c10] "+w"(acc[5][0]), [c11] "+w"(acc[5][1]), [a0] "=&x"(a0), [a1] "=&x"(a1), [b0] "=&w"(b0), [b1] "=&w"(b1)
        : [a] "r"(a), [b] "r"(b)
        : "memory");
    __asm__ volatile("fmla %[c0].8h, %[b0].8h, %[a0].h[6]\n\t"
                     "fmla %[c1].8h, %[b1].8h, %[a0].h[6]\n\t"
                     "fmla %[c2].8h, %[b0].8h, %[a0].h[7]\n\t"
                     "fmla %[c3].8h, %[b1].8h, %[a0].h[7]\n\t"
                     "fmla %[c4].8h, %[b0].8h, %[a1].h[0]\n\t"
                     "fmla %[c5].8h, %[b1].8h, %[a1].h[0]\n\t"
                     "fmla %[c6].8h, %[b0].8h, %[a1].h[1]\n\t"
                     "fmla %[c7].8h, %[b1].8h, %[a1].h[1]\n\t"
                     "fmla %[c8].8h, %[b0].8h, %[a1].h[2]\n\t"
                     "fmla %[c9].8h, %[b1].8h, %[a1].h[2]\n\t"
                     "fmla %[c10].8h, %[b0].8h, %[a1].h[3]\n\t"
                     "fmla %[c11].8h, %[b1].8h, %[a1].h[3]\n\t"
                     : [c0] "+w"(acc[6][0]), [c1] "+w"(acc[6][1]), [c2] "+w"(acc[7][0]), [c3] "+w"(acc[7][1]),
                       [c4] "+w"(acc[8][0]), [c5] "+w"(acc[8][1]), [c6] "+w"(acc[9][0]), [c7] "+w"(acc[9][1]),
                       [c8] "+w"(acc[10][0]), [c9] "+w"(acc[10][1]), [c10] "+w"(acc[11][0]), [c11] "+w"(acc[11][1])
                     : [a0] "x"(a0), [a1] "x"(a1), [b0] "w"(b0), [b1] "w"(b1));
#else
    const float16x8_t b0 = Load8(b), b1 = Load8(b + 8);
    const float16x8_t a0 = Load8(a);
    const float16x4_t a1 = Load4(a + 8);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 0);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 1);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 2);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 3);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 4);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 5);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 6);
    KOVA_FP16_ROW_Q(acc, b0, b1, a0, 7);
    KOVA_FP16_ROW_D(acc, 8, b0, b1, a1, 0);
    KOVA_FP16_ROW_D(acc, 9, b0, b1, a1, 1);
    KOVA_FP16_ROW_D(acc, 10, b0, b1, a1, 2);
    KOVA_FP16_ROW_D(acc, 11, b0, b1, a1, 3);
#endif
}

// One depth step of the 4 x 16 tile.
inline void Step4(float16x8_t (&acc)[4][2], const uint16_t* a, const uint16_t* b) {
    const float16x8_t b0 = Load8(b), b1 = Load8(b + 8);
    const float16x4_t a0 = Load4(a);
    KOVA_FP16_ROW_D(acc, 0, b0, b1, a0, 0);
    KOVA_FP16_ROW_D(acc, 1, b0, b1, a0, 1);
    KOVA_FP16_ROW_D(acc, 2, b0, b1, a0, 2);
    KOVA_FP16_ROW_D(acc, 3, b0, b1, a0, 3);
}

#undef KOVA_FP16_ROW_Q
#undef KOVA_FP16_ROW_D

// An R x 16 tile (R = 12 or 4): start from the bias or from C (row stride
// ldc), k depth steps, ReLU for Act 10, store. The row loops are unrolled
// completely so that the accumulators stay in registers; one out-of-line
// copy per band height serves the full panels and the partial one, whose
// register allocation then does not mix with the band's loop.
template<int R, int Act>
__attribute__((noinline)) void Tile(const uint16_t* a, const uint16_t* b, uint16_t* c, int ldc, int k,
                                    const uint16_t* bias) {
    float16x8_t acc[R][2];
    if (bias != nullptr) {
        const float16x8_t v0 = Load8(bias), v1 = Load8(bias + 8);
#pragma GCC unroll 12
        for (int i = 0; i < R; ++i) {
            acc[i][0] = v0;
            acc[i][1] = v1;
        }
    } else {
#pragma GCC unroll 12
        for (int i = 0; i < R; ++i) {
            acc[i][0] = Load8(c + static_cast<ptrdiff_t>(i) * ldc);
            acc[i][1] = Load8(c + static_cast<ptrdiff_t>(i) * ldc + 8);
        }
    }
    // (With no depth the operands may be null: nothing to fetch.)
    if (R == 12 && k > 0) {
        Prefetch(a);
        Prefetch(a + 32);
        Prefetch(a + 64);
        Prefetch(b);
        Prefetch(b + 32);
        Prefetch(b + 64);
        Prefetch(b + 96);
    }
    int p = 0;
    for (; p + 8 <= k; p += 8) {
        const uint16_t* ap = a + static_cast<ptrdiff_t>(R) * p;
        const uint16_t* bp = b + static_cast<ptrdiff_t>(16) * p;
        if (R == 12 && p + 16 <= k) {
            // The following turn's three A lines and four B lines.
            Prefetch(ap + 96);
            Prefetch(ap + 128);
            Prefetch(ap + 160);
            Prefetch(bp + 128);
            Prefetch(bp + 160);
            Prefetch(bp + 192);
            Prefetch(bp + 224);
        }
#pragma GCC unroll 8
        for (int s = 0; s < 8; ++s) {
            if constexpr (R == 12) {
                Step12(acc, ap + 12 * s, bp + 16 * s);
            } else {
                Step4(acc, ap + 4 * s, bp + 16 * s);
            }
        }
    }
    for (; p < k; ++p) {
        if constexpr (R == 12) {
            Step12(acc, a + 12 * static_cast<ptrdiff_t>(p), b + 16 * static_cast<ptrdiff_t>(p));
        } else {
            Step4(acc, a + 4 * static_cast<ptrdiff_t>(p), b + 16 * static_cast<ptrdiff_t>(p));
        }
    }
    if (Act == 10) {
        // FMAX with +0: -0 becomes +0, a NaN stays a NaN.
        const float16x8_t zero = vreinterpretq_f16_u16(vdupq_n_u16(0));
#pragma GCC unroll 12
        for (int i = 0; i < R; ++i) {
            acc[i][0] = vmaxq_f16(acc[i][0], zero);
            acc[i][1] = vmaxq_f16(acc[i][1], zero);
        }
    }
#pragma GCC unroll 12
    for (int i = 0; i < R; ++i) {
        Store8(c + static_cast<ptrdiff_t>(i) * ldc, acc[i][0]);
        Store8(c + static_cast<ptrdiff_t>(i) * ldc + 8, acc[i][1]);
    }
}

// One row against one panel (the edge kernel's body): the A row holds its k
// values in order.
template<int Act>
inline void Row(const uint16_t* a, const uint16_t* b, uint16_t* out, int k, const uint16_t* bias) {
    const uint16_t* start = bias != nullptr ? bias : out;
    float16x8_t acc0 = Load8(start), acc1 = Load8(start + 8);
    for (int p = 0; p < k; ++p) {
        const float16x8_t av = vreinterpretq_f16_u16(vdupq_n_u16(a[p]));
        acc0 = vfmaq_f16(acc0, Load8(b + 16 * static_cast<ptrdiff_t>(p)), av);
        acc1 = vfmaq_f16(acc1, Load8(b + 16 * static_cast<ptrdiff_t>(p) + 8), av);
    }
    if (Act == 10) {
        const float16x8_t zero = vreinterpretq_f16_u16(vdupq_n_u16(0));
        acc0 = vmaxq_f16(acc0, zero);
        acc1 = vmaxq_f16(acc1, zero);
    }
    Store8(out, acc0);
    Store8(out + 8, acc1);
}

// A band of R rows (12, 4 or 1) across the panels: full panels on C itself,
// the last partial one on the stack scratch block, of which only the first
// nr columns go back to C.
template<int R, int Act>
inline void Band(const uint16_t* a, const uint16_t* b, uint16_t* c, int ldc, int n, int k, const uint16_t* bias) {
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        if constexpr (R == 1) {
            ImplArmBLASGEMMMicroKernel_General<Act, 1, 16>::Invoke(
                k, reinterpret_cast<const Half*>(a), reinterpret_cast<const Half*>(b),
                reinterpret_cast<const Half*>(bias), reinterpret_cast<Half*>(c + j), ldc);
        } else {
            Tile<R, Act>(a, b, c + j, ldc, k, bias);
        }
        b += static_cast<ptrdiff_t>(16) * k;
        if (bias != nullptr) bias += 16;
    }
    const int nr = n - j;
    if (nr > 0) {
        // Zeroed so that the columns past nr hold numbers; they never reach C.
        alignas(64) uint16_t scratch[12 * 16] = {};
        Half* block = reinterpret_cast<Half*>(scratch);
        if (bias == nullptr)
            ImplArmBLASGEMMPackingCBlock<16>::Invoke(block, reinterpret_cast<Half*>(c + j), R, nr, ldc);
        if constexpr (R == 1) {
            ImplArmBLASGEMMMicroKernel_General<Act, 1, 16>::Invoke(k, reinterpret_cast<const Half*>(a),
                                                                   reinterpret_cast<const Half*>(b),
                                                                   reinterpret_cast<const Half*>(bias), block, 16);
        } else {
            Tile<R, Act>(a, b, scratch, 16, k, bias);
        }
        ImplArmBLASGEMMUnpackingCBlock<16>::Invoke(block, reinterpret_cast<Half*>(c + j), R, nr, ldc);
    }
}

template<int Act>
void Product(const uint16_t* a, const uint16_t* b, uint16_t* c, int ldc, int m, int n, int k, const uint16_t* bias) {
    if (m <= 0 || n <= 0) return;
    int r = 0;
    for (; r + 12 <= m; r += 12) {
        Band<12, Act>(a, b, c, ldc, n, k, bias);
        a += static_cast<ptrdiff_t>(12) * k;
        c += static_cast<ptrdiff_t>(12) * ldc;
    }
    for (; r + 4 <= m; r += 4) {
        Band<4, Act>(a, b, c, ldc, n, k, bias);
        a += static_cast<ptrdiff_t>(4) * k;
        c += static_cast<ptrdiff_t>(4) * ldc;
    }
    for (; r < m; ++r) {
        Band<1, Act>(a, b, c, ldc, n, k, bias);
        a += k;
        c += ldc;
    }
}

} // namespace

template<int Act>
void ImplArmBLASGEMMMicroKernel_General<Act, 1, 16>::Invoke(int k, const Half* a, const Half* b, const Half* bias,
                                                            Half* out, int /*ldc*/) {
    Row<Act>(Bits(a), Bits(b), Bits(out), k, Bits(bias));
}

template struct ImplArmBLASGEMMMicroKernel_General<0, 1, 16>;
template struct ImplArmBLASGEMMMicroKernel_General<10, 1, 16>;

template<ECPUMicroArch Arch, int Act>
void ImplArmBLASGEMMMacroKernel::InvokeImpl(const Half* packedA, const Half* packedB, Half* c, int ldc, int m, int n,
                                            int k, const Half* bias) const {
    static_assert(Arch == kGenericArch, "one tag instantiation");
    Product<Act>(Bits(packedA), Bits(packedB), Bits(c), ldc, m, n, k, Bits(bias));
}

template<int Act>
void ImplArmBLASGEMMMacroKernel::InvokeImpl(ECPUMicroArch, const Half* packedA, const Half* packedB, Half* c, int ldc,
                                            int m, int n, int k, const Half* bias) const {
    InvokeImpl<kGenericArch, Act>(packedA, packedB, c, ldc, m, n, k, bias);
}

template void ImplArmBLASGEMMMacroKernel::InvokeImpl<0>(ECPUMicroArch, const Half*, const Half*, Half*, int, int, int,
                                                        int, const Half*) const;
template void ImplArmBLASGEMMMacroKernel::InvokeImpl<10>(ECPUMicroArch, const Half*, const Half*, Half*, int, int, int,
                                                         int, const Half*) const;

void ImplArmBLASGEMMMacroKernel::Invoke(ECPUMicroArch arch, bool finalK, const Half* packedA, const Half* packedB,
                                        Half* c, int ldc, int m, int n, int k, const Half* bias, Half alpha, Half beta,
                                        const Half* actWeights, int perColumn) const {
    if (!finalK) {
        (this->*mOtherChunkProduct)(arch, packedA, packedB, c, ldc, m, n, k, bias);
        return;
    }
    (this->*mLastChunkProduct)(arch, packedA, packedB, c, ldc, m, n, k, bias);
    if (mEpilogue != nullptr) mEpilogue(m, n, c, ldc, alpha, beta, actWeights, perColumn);
}

} // namespace fp16
} // namespace uarm
} // namespace kova
