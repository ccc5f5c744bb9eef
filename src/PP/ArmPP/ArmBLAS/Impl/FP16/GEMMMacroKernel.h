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
#include <type_traits>
#include <utility>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP16/FmaLane.h"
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
// f(integral constant i) for i = I..., in order.
template<typename F, int... I>
inline __attribute__((always_inline)) void ForEachIndex(F&& f, std::integer_sequence<int, I...>) {
    (f(std::integral_constant<int, I>{}), ...);
}
// Row Lane of a band (lanes 0-7 of the first A vector, 8-11 of the second):
// the row's two accumulators take B row p times the row's A value.
#define KOVA_FP16_ROW(acc, row, b0, b1, a, lane)                                                                       \
    acc[row][0] = FmaLane<lane>(acc[row][0], b0, a);                                                                   \
    acc[row][1] = FmaLane<lane>(acc[row][1], b1, a)

#if !KOVA_NEON_NATIVE
// One depth step of the 12 x 16 tile: packed A holds the band's 12 values of
// depth p at a, packed B the panel's 16 values at b.
inline void Step12(float16x8_t (&acc)[12][2], const uint16_t* a, const uint16_t* b) {
    const float16x8_t b0 = Load8(b), b1 = Load8(b + 8);
    const float16x8_t a0 = Load8(a);
    const float16x4_t a1 = Load4(a + 8);
    KOVA_FP16_ROW(acc, 0, b0, b1, a0, 0);
    KOVA_FP16_ROW(acc, 1, b0, b1, a0, 1);
    KOVA_FP16_ROW(acc, 2, b0, b1, a0, 2);
    KOVA_FP16_ROW(acc, 3, b0, b1, a0, 3);
    KOVA_FP16_ROW(acc, 4, b0, b1, a0, 4);
    KOVA_FP16_ROW(acc, 5, b0, b1, a0, 5);
    KOVA_FP16_ROW(acc, 6, b0, b1, a0, 6);
    KOVA_FP16_ROW(acc, 7, b0, b1, a0, 7);
    KOVA_FP16_ROW(acc, 8, b0, b1, a1, 0);
    KOVA_FP16_ROW(acc, 9, b0, b1, a1, 1);
    KOVA_FP16_ROW(acc, 10, b0, b1, a1, 2);
    KOVA_FP16_ROW(acc, 11, b0, b1, a1, 3);
}
#endif

// One depth step of the 4 x 16 tile with the band's 4 A values in lanes
// L to L + 3 of a: two steps share one loaded A vector.
template<int L>
inline void Step4(float16x8_t (&acc)[4][2], float16x8_t a, const uint16_t* b) {
    const float16x8_t b0 = Load8(b), b1 = Load8(b + 8);
    KOVA_FP16_ROW(acc, 0, b0, b1, a, L + 0);
    KOVA_FP16_ROW(acc, 1, b0, b1, a, L + 1);
    KOVA_FP16_ROW(acc, 2, b0, b1, a, L + 2);
    KOVA_FP16_ROW(acc, 3, b0, b1, a, L + 3);
}
// The same with the 4 A values alone in a 4-lane vector (the last step of an
// odd depth, where no second step follows to fill a whole vector).
inline void Step4(float16x8_t (&acc)[4][2], float16x4_t a, const uint16_t* b) {
    const float16x8_t b0 = Load8(b), b1 = Load8(b + 8);
    KOVA_FP16_ROW(acc, 0, b0, b1, a, 0);
    KOVA_FP16_ROW(acc, 1, b0, b1, a, 1);
    KOVA_FP16_ROW(acc, 2, b0, b1, a, 2);
    KOVA_FP16_ROW(acc, 3, b0, b1, a, 3);
}

#undef KOVA_FP16_ROW

template<int R>
inline void StartTile(float16x8_t (&acc)[R][2], const uint16_t* c, int ldc, const uint16_t* bias) {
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
}

template<int R, int Act>
inline void StoreTile(float16x8_t (&acc)[R][2], uint16_t* c, int ldc) {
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

// p when keep is set, else q, by a mask rather than a branch.
inline const uint16_t* Pick(bool keep, const uint16_t* p, const uint16_t* q) {
    const uintptr_t mask = uintptr_t(0) - uintptr_t(keep);
    return reinterpret_cast<const uint16_t*>((reinterpret_cast<uintptr_t>(p) & mask) |
                                             (reinterpret_cast<uintptr_t>(q) & ~mask));
}

// The following turn's three A lines and four B lines, into the first-level
// cache; at a tile's start, those of its first turn.
inline void PrefetchTurn12(const uint16_t* a, const uint16_t* b) {
    Prefetch(a);
    Prefetch(a + 32);
    Prefetch(a + 64);
    Prefetch(b);
    Prefetch(b + 32);
    Prefetch(b + 64);
    Prefetch(b + 96);
}

#if KOVA_NEON_NATIVE
// One depth step of the 12 x 16 tile on operand set S (the band's 12 A values
// in lanes 0-7 of S##a0 and 0-3 of S##a1, the panel's 16 B values in S##b0
// and S##b1), loading the next step's operands (packed A at pa, packed B at
// pb) into set N while the multiply-adds run: three asm blocks of four rows,
// each issuing one of the loads. An asm block takes at most 30 operands, an
// in-out one counting twice; volatile keeps the blocks in step order.
//
// The steps after the turns of 8 run only when their bit of k is set. Each
// asm block tests the bit itself and branches over its own instructions
// (guard "tbz k, #bit" ... "1:"), so the compilers see no branch in the tail
// of the tile: branches there let them lay the groups out past the
// function's end, from where they jump back across the store and the restore
// of the callee-saved registers. A skipped block leaves its registers as
// they were, which the pinned registers make exact: a skipped step loads
// nothing into set N, and set N is then not used either.
#define KOVA_FP16_FMLA4(l0, l1, l2, l3)                                                                                \
    "fmla %[c0].8h, %[b0].8h, %[av].h[" #l0 "]\n\t"                                                                   \
    "fmla %[c1].8h, %[b1].8h, %[av].h[" #l0 "]\n\t"                                                                   \
    "fmla %[c2].8h, %[b0].8h, %[av].h[" #l1 "]\n\t"                                                                   \
    "fmla %[c3].8h, %[b1].8h, %[av].h[" #l1 "]\n\t"                                                                   \
    "fmla %[c4].8h, %[b0].8h, %[av].h[" #l2 "]\n\t"                                                                   \
    "fmla %[c5].8h, %[b1].8h, %[av].h[" #l2 "]\n\t"                                                                   \
    "fmla %[c6].8h, %[b0].8h, %[av].h[" #l3 "]\n\t"                                                                   \
    "fmla %[c7].8h, %[b1].8h, %[av].h[" #l3 "]\n\t"
#define KOVA_FP16_ACC4(r0, r1, r2, r3)                                                                                 \
    [c0] "+w"(c##r0##a), [c1] "+w"(c##r0##b), [c2] "+w"(c##r1##a), [c3] "+w"(c##r1##b), [c4] "+w"(c##r2##a),          \
        [c5] "+w"(c##r2##b), [c6] "+w"(c##r3##a), [c7] "+w"(c##r3##b)
// Guards: always, or only when bit `bit` of k is set.
#define KOVA_FP16_ALWAYS ""
#define KOVA_FP16_DONE ""
#define KOVA_FP16_IF_BIT(bit) "tbz %w[k], #" #bit ", 1f\n\t"
#define KOVA_FP16_FI "1:\n\t"
#define KOVA_FP16_GUARDED_STEP12(S, N, pa, pb, guard, done)                                                            \
    __asm__ volatile(guard "ldr %q[n], [%[a]]\n\t" KOVA_FP16_FMLA4(0, 1, 2, 3) done                                   \
                     : KOVA_FP16_ACC4(0, 1, 2, 3), [n] "=&x"(N##a0)                                                    \
                     : [av] "x"(S##a0), [b0] "w"(S##b0), [b1] "w"(S##b1), [a] "r"(pa), [k] "r"(k)                      \
                     : "memory");                                                                                      \
    __asm__ volatile(guard "ldr %d[n], [%[a], #16]\n\t" KOVA_FP16_FMLA4(4, 5, 6, 7) done                              \
                     : KOVA_FP16_ACC4(4, 5, 6, 7), [n] "=&x"(N##a1)                                                    \
                     : [av] "x"(S##a0), [b0] "w"(S##b0), [b1] "w"(S##b1), [a] "r"(pa), [k] "r"(k)                      \
                     : "memory");                                                                                      \
    __asm__ volatile(guard "ldp %q[n0], %q[n1], [%[b]]\n\t" KOVA_FP16_FMLA4(0, 1, 2, 3) done                          \
                     : KOVA_FP16_ACC4(8, 9, 10, 11), [n0] "=&w"(N##b0), [n1] "=&w"(N##b1)                              \
                     : [av] "x"(S##a1), [b0] "w"(S##b0), [b1] "w"(S##b1), [b] "r"(pb), [k] "r"(k)                      \
                     : "memory")
#define KOVA_FP16_STEP12(S, N, pa, pb) KOVA_FP16_GUARDED_STEP12(S, N, pa, pb, KOVA_FP16_ALWAYS, KOVA_FP16_DONE)
// The tile's last step, when bit 0 of k is set: nothing to load.
#define KOVA_FP16_ODD_LAST12(S)                                                                                        \
    __asm__ volatile(KOVA_FP16_IF_BIT(0) KOVA_FP16_FMLA4(0, 1, 2, 3) KOVA_FP16_FI                                     \
                     : KOVA_FP16_ACC4(0, 1, 2, 3)                                                                      \
                     : [av] "x"(S##a0), [b0] "w"(S##b0), [b1] "w"(S##b1), [k] "r"(k));                                 \
    __asm__ volatile(KOVA_FP16_IF_BIT(0) KOVA_FP16_FMLA4(4, 5, 6, 7) KOVA_FP16_FI                                     \
                     : KOVA_FP16_ACC4(4, 5, 6, 7)                                                                      \
                     : [av] "x"(S##a0), [b0] "w"(S##b0), [b1] "w"(S##b1), [k] "r"(k));                                 \
    __asm__ volatile(KOVA_FP16_IF_BIT(0) KOVA_FP16_FMLA4(0, 1, 2, 3) KOVA_FP16_FI                                     \
                     : KOVA_FP16_ACC4(8, 9, 10, 11)                                                                    \
                     : [av] "x"(S##a1), [b0] "w"(S##b0), [b1] "w"(S##b1), [k] "r"(k))
// A step that loads the following one's operands, then moves on to them.
#define KOVA_FP16_NEXT12(S, N)                                                                                         \
    KOVA_FP16_STEP12(S, N, pa, pb);                                                                                    \
    pa += 12;                                                                                                          \
    pb += 16
// The 24 accumulators, two per row, pinned to v8-v31: the lane operands of
// FMLA by element take v0-v7.
#define KOVA_FP16_ACCUMULATORS(X)                                                                                      \
    X(0, "v8", "v9")                                                                                                   \
    X(1, "v10", "v11")                                                                                                 \
    X(2, "v12", "v13")                                                                                                 \
    X(3, "v14", "v15")                                                                                                 \
    X(4, "v16", "v17")                                                                                                 \
    X(5, "v18", "v19")                                                                                                 \
    X(6, "v20", "v21")                                                                                                 \
    X(7, "v22", "v23")                                                                                                 \
    X(8, "v24", "v25")                                                                                                 \
    X(9, "v26", "v27")                                                                                                 \
    X(10, "v28", "v29")                                                                                                \
    X(11, "v30", "v31")
#define KOVA_FP16_DECLARE(i, r0, r1)                                                                                   \
    register float16x8_t c##i##a asm(r0);                                                                              \
    register float16x8_t c##i##b asm(r1);
#define KOVA_FP16_FROM_BIAS(i, r0, r1)                                                                                 \
    c##i##a = s0;                                                                                                      \
    c##i##b = s1;
#define KOVA_FP16_FROM_C(i, r0, r1)                                                                                    \
    c##i##a = Load8(c + static_cast<ptrdiff_t>(i) * ldc);                                                              \
    c##i##b = Load8(c + static_cast<ptrdiff_t>(i) * ldc + 8);
#define KOVA_FP16_RELU(i, r0, r1)                                                                                      \
    c##i##a = vmaxq_f16(c##i##a, zero);                                                                                \
    c##i##b = vmaxq_f16(c##i##b, zero);
#define KOVA_FP16_STORE(i, r0, r1)                                                                                     \
    Store8(c + static_cast<ptrdiff_t>(i) * ldc, c##i##a);                                                              \
    Store8(c + static_cast<ptrdiff_t>(i) * ldc + 8, c##i##b);
#endif

// The 12 x 16 tile: start from the bias or from C (row stride ldc), k depth
// steps, ReLU for Act 10, store. Turns of 8 steps with the following turn's
// lines fetched into the first-level cache, then 4, 2 and 1 steps by the
// bits of k mod 8. On arm64 the steps are software pipelined: two operand
// sets of two A and two B vectors, one used by a step's multiply-adds while
// the next step's operands are loaded into the other, so the 24 accumulators
// and the two sets fill the 32 vector registers. The accumulators live in
// their pinned registers from the start values to the store: left to
// itself, g++ spills them around every step, and even an array copied in
// and out of the pinned registers went through the stack. One out-of-line
// copy serves the full panels and the partial one, whose register
// allocation then does not mix with the band's loop.
template<int Act>
__attribute__((noinline)) void Tile12(const uint16_t* a, const uint16_t* b, uint16_t* c, int ldc, int k,
                                      const uint16_t* bias) {
#if KOVA_NEON_NATIVE
    KOVA_FP16_ACCUMULATORS(KOVA_FP16_DECLARE)
    if (bias != nullptr) {
        const float16x8_t s0 = Load8(bias), s1 = Load8(bias + 8);
        KOVA_FP16_ACCUMULATORS(KOVA_FP16_FROM_BIAS)
    } else {
        KOVA_FP16_ACCUMULATORS(KOVA_FP16_FROM_C)
    }
    // (With no depth the operands may be null: nothing to fetch or load.)
    if (k > 0) {
        PrefetchTurn12(a, b);
        // The lane operands in v0-v7, as FMLA by element wants them.
        register float16x8_t xa0 asm("v0") = Load8(a);
        register float16x4_t xa1 asm("v1") = Load4(a + 8);
        register float16x8_t xb0 asm("v4") = Load8(b);
        register float16x8_t xb1 asm("v5") = Load8(b + 8);
        register float16x8_t ya0 asm("v2");
        register float16x4_t ya1 asm("v3");
        register float16x8_t yb0 asm("v6");
        register float16x8_t yb1 asm("v7");
        const uint16_t* pa = a + 12;
        const uint16_t* pb = b + 16;
        int p = 0;
        for (; p + 8 <= k; p += 8) {
            if (p + 16 <= k) PrefetchTurn12(pa + 84, pb + 112);
            KOVA_FP16_NEXT12(x, y);
            KOVA_FP16_NEXT12(y, x);
            KOVA_FP16_NEXT12(x, y);
            KOVA_FP16_NEXT12(y, x);
            KOVA_FP16_NEXT12(x, y);
            KOVA_FP16_NEXT12(y, x);
            KOVA_FP16_NEXT12(x, y);
            // The turn's last step loads the following turn's first
            // operands, or, after the tile's last step, its first ones
            // again (a harmless load, picked without a branch) rather than
            // reading past the end of the panels.
            KOVA_FP16_STEP12(y, x, Pick(p + 8 < k, pa, a), Pick(p + 8 < k, pb, b));
            pa += 12;
            pb += 16;
        }
        // 4 steps, then 2, then 1, by the bits of k mod 8, the last one
        // loading nothing past the end as above.
        KOVA_FP16_GUARDED_STEP12(x, y, pa, pb, KOVA_FP16_IF_BIT(2), KOVA_FP16_FI);
        KOVA_FP16_GUARDED_STEP12(y, x, pa + 12, pb + 16, KOVA_FP16_IF_BIT(2), KOVA_FP16_FI);
        KOVA_FP16_GUARDED_STEP12(x, y, pa + 24, pb + 32, KOVA_FP16_IF_BIT(2), KOVA_FP16_FI);
        KOVA_FP16_GUARDED_STEP12(y, x, Pick(k & 3, pa + 36, a), Pick(k & 3, pb + 48, b), KOVA_FP16_IF_BIT(2),
                                 KOVA_FP16_FI);
        pa += 12 * (k & 4);
        pb += 16 * (k & 4);
        KOVA_FP16_GUARDED_STEP12(x, y, pa, pb, KOVA_FP16_IF_BIT(1), KOVA_FP16_FI);
        KOVA_FP16_GUARDED_STEP12(y, x, Pick(k & 1, pa + 12, a), Pick(k & 1, pb + 16, b), KOVA_FP16_IF_BIT(1),
                                 KOVA_FP16_FI);
        KOVA_FP16_ODD_LAST12(x);
    }
    if (Act == 10) {
        // FMAX with +0: -0 becomes +0, a NaN stays a NaN.
        const float16x8_t zero = vreinterpretq_f16_u16(vdupq_n_u16(0));
        KOVA_FP16_ACCUMULATORS(KOVA_FP16_RELU)
    }
    KOVA_FP16_ACCUMULATORS(KOVA_FP16_STORE)
#else
    float16x8_t acc[12][2];
    StartTile<12>(acc, c, ldc, bias);
    if (k > 0) {
        PrefetchTurn12(a, b);
        int p = 0;
        for (; p + 8 <= k; p += 8) {
            const uint16_t* ap = a + static_cast<ptrdiff_t>(12) * p;
            const uint16_t* bp = b + static_cast<ptrdiff_t>(16) * p;
            if (p + 16 <= k) PrefetchTurn12(ap + 96, bp + 128);
            for (int s = 0; s < 8; ++s) Step12(acc, ap + 12 * s, bp + 16 * s);
        }
        for (int group : {4, 2, 1}) {
            if ((k & group) == 0) continue;
            for (int s = 0; s < group; ++s, ++p)
                Step12(acc, a + static_cast<ptrdiff_t>(12) * p, b + static_cast<ptrdiff_t>(16) * p);
        }
    }
    StoreTile<12, Act>(acc, c, ldc);
#endif
}

#if KOVA_NEON_NATIVE
#undef KOVA_FP16_FMLA4
#undef KOVA_FP16_ACC4
#undef KOVA_FP16_ALWAYS
#undef KOVA_FP16_DONE
#undef KOVA_FP16_IF_BIT
#undef KOVA_FP16_FI
#undef KOVA_FP16_GUARDED_STEP12
#undef KOVA_FP16_STEP12
#undef KOVA_FP16_ODD_LAST12
#undef KOVA_FP16_NEXT12
#undef KOVA_FP16_ACCUMULATORS
#undef KOVA_FP16_DECLARE
#undef KOVA_FP16_FROM_BIAS
#undef KOVA_FP16_FROM_C
#undef KOVA_FP16_RELU
#undef KOVA_FP16_STORE
#endif

#if KOVA_NEON_NATIVE
// One step of the 4 x 16 tile in asm: the 4 rows' accumulators take B
// vectors x and y times lanes l0 to l3 of A vector a.
#define KOVA_FP16_TILE4_FMLA(x, y, a, l0, l1, l2, l3)                                                                 \
    "fmla %[c0].8h, %[" #x "].8h, %[" #a "].h[" #l0 "]\n\t"                                                          \
    "fmla %[c1].8h, %[" #y "].8h, %[" #a "].h[" #l0 "]\n\t"                                                          \
    "fmla %[c2].8h, %[" #x "].8h, %[" #a "].h[" #l1 "]\n\t"                                                          \
    "fmla %[c3].8h, %[" #y "].8h, %[" #a "].h[" #l1 "]\n\t"                                                          \
    "fmla %[c4].8h, %[" #x "].8h, %[" #a "].h[" #l2 "]\n\t"                                                          \
    "fmla %[c5].8h, %[" #y "].8h, %[" #a "].h[" #l2 "]\n\t"                                                          \
    "fmla %[c6].8h, %[" #x "].8h, %[" #a "].h[" #l3 "]\n\t"                                                          \
    "fmla %[c7].8h, %[" #y "].8h, %[" #a "].h[" #l3 "]\n\t"
#endif

// The 4 x 16 tile: turns of 4 steps, then 2 and 1 by the bits of k mod 4;
// no prefetch. Packed A holds 4 values a step, so one 8-lane vector serves
// two steps: a turn loads its 16 A values as two vectors.
template<int Act>
__attribute__((noinline)) void Tile4(const uint16_t* a, const uint16_t* b, uint16_t* c, int ldc, int k,
                                     const uint16_t* bias) {
    float16x8_t acc[4][2];
    StartTile<4>(acc, c, ldc, bias);
    int p = 0;
    for (; p + 4 <= k; p += 4) {
        const uint16_t* ap = a + 4 * static_cast<ptrdiff_t>(p);
        const uint16_t* bp = b + 16 * static_cast<ptrdiff_t>(p);
#if KOVA_NEON_NATIVE
        // The turn as one block: single-register loads with an offset
        // (clang pairs intrinsic loads into LDP, a micro-op dearer on the
        // big cores), each B row loaded one step ahead of its use. The A
        // vectors are pinned to v0 and v1: left to choose among v0-v15 after
        // the accumulators, g++ takes the callee-saved v8 and v9.
        register float16x8_t a01 asm("v0");
        register float16x8_t a23 asm("v1");
        float16x8_t b0, b1, b2, b3, b4, b5, b6, b7;
        __asm__ volatile("ldr %q[a01], [%[ap]]\n\t"
                         "ldr %q[b0], [%[bp]]\n\t"
                         "ldr %q[b1], [%[bp], #16]\n\t"
                         "ldr %q[b2], [%[bp], #32]\n\t"
                         "ldr %q[b3], [%[bp], #48]\n\t"
                         KOVA_FP16_TILE4_FMLA(b0, b1, a01, 0, 1, 2, 3)
                         "ldr %q[b4], [%[bp], #64]\n\t"
                         "ldr %q[b5], [%[bp], #80]\n\t"
                         KOVA_FP16_TILE4_FMLA(b2, b3, a01, 4, 5, 6, 7)
                         "ldr %q[a23], [%[ap], #16]\n\t"
                         "ldr %q[b6], [%[bp], #96]\n\t"
                         "ldr %q[b7], [%[bp], #112]\n\t"
                         KOVA_FP16_TILE4_FMLA(b4, b5, a23, 0, 1, 2, 3)
                         KOVA_FP16_TILE4_FMLA(b6, b7, a23, 4, 5, 6, 7)
                         : [c0] "+w"(acc[0][0]), [c1] "+w"(acc[0][1]), [c2] "+w"(acc[1][0]), [c3] "+w"(acc[1][1]),
                           [c4] "+w"(acc[2][0]), [c5] "+w"(acc[2][1]), [c6] "+w"(acc[3][0]), [c7] "+w"(acc[3][1]),
                           [a01] "=&x"(a01), [a23] "=&x"(a23), [b0] "=&w"(b0), [b1] "=&w"(b1), [b2] "=&w"(b2),
                           [b3] "=&w"(b3), [b4] "=&w"(b4), [b5] "=&w"(b5), [b6] "=&w"(b6), [b7] "=&w"(b7)
                         : [ap] "r"(ap), [bp] "r"(bp)
                         : "memory");
#else
        const float16x8_t a01 = Load8(ap), a23 = Load8(ap + 8);
        Step4<0>(acc, a01, bp);
        Step4<4>(acc, a01, bp + 16);
        Step4<0>(acc, a23, bp + 32);
        Step4<4>(acc, a23, bp + 48);
#endif
    }
    if (k & 2) {
        const float16x8_t a01 = Load8(a + 4 * static_cast<ptrdiff_t>(p));
        Step4<0>(acc, a01, b + 16 * static_cast<ptrdiff_t>(p));
        Step4<4>(acc, a01, b + 16 * static_cast<ptrdiff_t>(p + 1));
        p += 2;
    }
    if (k & 1) Step4(acc, Load4(a + 4 * static_cast<ptrdiff_t>(p)), b + 16 * static_cast<ptrdiff_t>(p));
    StoreTile<4, Act>(acc, c, ldc);
}

#if KOVA_NEON_NATIVE
#undef KOVA_FP16_TILE4_FMLA
#endif

template<int R, int Act>
inline void Tile(const uint16_t* a, const uint16_t* b, uint16_t* c, int ldc, int k, const uint16_t* bias) {
    if constexpr (R == 12) {
        Tile12<Act>(a, b, c, ldc, k, bias);
    } else {
        Tile4<Act>(a, b, c, ldc, k, bias);
    }
}

// Steps p .. p + N - 1 of the edge kernel: the row's N values of A as one
// vector (N = 8 or 4) or one by one, each a fused multiply-add by element.
template<int N>
inline void RowSteps(float16x8_t& acc0, float16x8_t& acc1, const uint16_t* a, const uint16_t* b) {
    auto step = [&](auto lane, auto av) {
        constexpr int l = decltype(lane)::value;
        acc0 = FmaLane<l>(acc0, Load8(b + 16 * l), av);
        acc1 = FmaLane<l>(acc1, Load8(b + 16 * l + 8), av);
    };
    if constexpr (N == 8) {
        const float16x8_t av = Load8(a);
        ForEachIndex([&](auto lane) { step(lane, av); }, std::make_integer_sequence<int, 8>{});
    } else if constexpr (N == 4) {
        const float16x4_t av = Load4(a);
        ForEachIndex([&](auto lane) { step(lane, av); }, std::make_integer_sequence<int, 4>{});
    } else {
        for (int s = 0; s < N; ++s) {
            const float16x4_t av = vreinterpret_f16_u16(vdup_n_u16(a[s]));
            acc0 = FmaLane<0>(acc0, Load8(b + 16 * s), av);
            acc1 = FmaLane<0>(acc1, Load8(b + 16 * s + 8), av);
        }
    }
}

// The edge kernel: one row against one panel; the A row holds its k values
// in order. Groups of 8 steps, two a loop turn while 16 remain, then one of
// 8, 4, 2 and 1 as the remainder requires.
template<int Act>
inline void Row(const uint16_t* a, const uint16_t* b, uint16_t* out, int k, const uint16_t* bias) {
    const uint16_t* start = bias != nullptr ? bias : out;
    float16x8_t acc0 = Load8(start), acc1 = Load8(start + 8);
    int p = 0;
    for (; p + 16 <= k; p += 16) {
        RowSteps<8>(acc0, acc1, a + p, b + 16 * static_cast<ptrdiff_t>(p));
        RowSteps<8>(acc0, acc1, a + p + 8, b + 16 * static_cast<ptrdiff_t>(p + 8));
    }
    if (p + 8 <= k) {
        RowSteps<8>(acc0, acc1, a + p, b + 16 * static_cast<ptrdiff_t>(p));
        p += 8;
    }
    if (k & 4) {
        RowSteps<4>(acc0, acc1, a + p, b + 16 * static_cast<ptrdiff_t>(p));
        p += 4;
    }
    if (k & 2) {
        RowSteps<2>(acc0, acc1, a + p, b + 16 * static_cast<ptrdiff_t>(p));
        p += 2;
    }
    if (k & 1) RowSteps<1>(acc0, acc1, a + p, b + 16 * static_cast<ptrdiff_t>(p));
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
