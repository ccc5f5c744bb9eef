#pragma once

// The 4x16x4 fp32 macro kernel (inline file of UArmBLASGEMM_f.cpp). A tile
// of 4 rows x 16 columns lives in 16 vector accumulators; each depth index
// adds A[r][d]·B[d][4g..4g+3] with one fused multiply-add by lane, in
// increasing depth order, whether A and C are packed or not. One out-of-line
// routine per tile (packed A, or A in place) keeps the tile's registers apart
// from the walk over the tiles and the activation passes.

#include <algorithm>
#include <cstdint>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmBLAS/Impl/FP32/Av8_GEMMPacking.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_f.h"

namespace kova {
namespace uarm {
namespace fp32 {
namespace macro_kernel {

constexpr ECPUMicroArch kGenericArch = static_cast<ECPUMicroArch>(3146583);

inline void Prefetch(const float* p, int bytes) {
    __builtin_prefetch(reinterpret_cast<const char*>(p) + bytes, 0, 3);
}

// Where a tile's C rows are (row r at crow[r], 16 floats each), and how far
// ahead of them, in bytes, the lines of the C tile after next lie: 512 for a
// packed tile (rows 64 bytes apart, so row r's line is line r of that tile),
// 128 (two column blocks) for rows of C.
struct TileC {
    float* crow[4];
    int nextCBytes;
};

// p when keep is set, else q, by a mask rather than a branch (a branch in a
// tile's tail lets the compilers lay it out past the function's end).
inline const float* Pick(bool keep, const float* p, const float* q) {
    const uintptr_t mask = uintptr_t(0) - uintptr_t(keep);
    return reinterpret_cast<const float*>((reinterpret_cast<uintptr_t>(p) & mask) |
                                          (reinterpret_cast<uintptr_t>(q) & ~mask));
}

// The tile's registers on arm64, named and pinned: accumulator c<r><g> (in
// v16-v31) holds row r, columns 4g .. 4g + 3; b<g> (v0-v3) the B vector of
// column group g of the current depth row; the A vectors from v4. The depth
// steps are asm: through intrinsics g++ hoists the loads of the next depth
// row above the multiply-adds and spills the tile, however the source orders
// them; clang reaches the same rate either way, in fewer instructions with
// the asm (93 against 108 a depth block of packed A).
//
// A step loads relative to one base pointer with immediate offsets (row and
// column group, in bytes), and may be guarded: a guarded step runs only when
// its flag `on` is nonzero. The asm block tests the flag itself and branches
// over its own instructions, so that the compilers see no branch in the
// tile's tail; a skipped block leaves its registers as they were.
#if KOVA_NEON_NATIVE
#define KOVA_F32_REG(name, reg) register float32x4_t name asm(reg)
#define KOVA_F32_ACCUMULATORS(X)                                                                                       \
    X(0, 0, "v16") X(0, 1, "v17") X(0, 2, "v18") X(0, 3, "v19")                                                        \
    X(1, 0, "v20") X(1, 1, "v21") X(1, 2, "v22") X(1, 3, "v23")                                                        \
    X(2, 0, "v24") X(2, 1, "v25") X(2, 2, "v26") X(2, 3, "v27")                                                        \
    X(3, 0, "v28") X(3, 1, "v29") X(3, 2, "v30") X(3, 3, "v31")
#define KOVA_F32_DECLARE(r, g, reg) KOVA_F32_REG(c##r##g, reg);
#define KOVA_F32_FROM_BIAS(r, g, reg) c##r##g = s##g;
#define KOVA_F32_FROM_C(r, g, reg) c##r##g = vld1q_f32(crow##r + 4 * g);
#define KOVA_F32_RELU(r, g, reg) c##r##g = vmaxq_f32(c##r##g, zero);
#define KOVA_F32_STORE(r, g, reg) vst1q_f32(crow##r + 4 * g, c##r##g);

// Half a depth index: column groups g and h of the four rows take B vectors
// b<g> and b<h> times lane L<r> of A vector X<r> of row r; with Load 1 each B
// vector then takes its group of the next depth row (at base + row bytes)
// right after its last use, so that those loads run under the multiply-adds.
#define KOVA_F32_GUARD_ALWAYS ""
#define KOVA_F32_FI_ALWAYS ""
#define KOVA_F32_GUARD_IFSET "cbz %w[on], 1f\n\t"
#define KOVA_F32_FI_IFSET "1:\n\t"
#define KOVA_F32_FLAG_ALWAYS(flag)
#define KOVA_F32_FLAG_IFSET(flag) , [on] "r"(flag)
#define KOVA_F32_LOAD_1(v, row, offset) "ldr %q[" #v "], [%[nb], #(" #row " + " #offset ")]\n\t"
#define KOVA_F32_LOAD_0(v, row, offset) ""
#define KOVA_F32_FMLA4(c, b, L0, L1, L2, L3)                                                                           \
    "fmla %[" #c "0].4s, %[" #b "].4s, %[x0].s[" #L0 "]\n\t"                                                           \
    "fmla %[" #c "1].4s, %[" #b "].4s, %[x1].s[" #L1 "]\n\t"                                                           \
    "fmla %[" #c "2].4s, %[" #b "].4s, %[x2].s[" #L2 "]\n\t"                                                           \
    "fmla %[" #c "3].4s, %[" #b "].4s, %[x3].s[" #L3 "]\n\t"
#define KOVA_F32_HALF(g, h, og, oh, X0, X1, X2, X3, L0, L1, L2, L3, base, row, Load, guard, on)                        \
    __asm__ volatile(KOVA_F32_GUARD_##guard KOVA_F32_FMLA4(p, bp, L0, L1, L2, L3)                                      \
                         KOVA_F32_LOAD_##Load(bp, row, og) KOVA_F32_FMLA4(q, bq, L0, L1, L2, L3)                       \
                             KOVA_F32_LOAD_##Load(bq, row, oh) KOVA_F32_FI_##guard                                     \
                     : [p0] "+w"(c0##g), [p1] "+w"(c1##g), [p2] "+w"(c2##g), [p3] "+w"(c3##g), [q0] "+w"(c0##h),       \
                       [q1] "+w"(c1##h), [q2] "+w"(c2##h), [q3] "+w"(c3##h), [bp] "+w"(b##g), [bq] "+w"(b##h)          \
                     : [x0] "w"(X0), [x1] "w"(X1), [x2] "w"(X2), [x3] "w"(X3),                                         \
                       [nb] "r"(base) KOVA_F32_FLAG_##guard(on)                                                        \
                     : "memory")
// An A vector (at base + offset bytes), in step order with the asm steps.
#define KOVA_F32_LOAD_A(x, base, offset)                                                                               \
    __asm__ volatile("ldr %q[v], [%[a], #" #offset "]" : [v] "=w"(x) : [a] "r"(base) : "memory")
// One depth index: the four column groups, in two halves.
#define KOVA_F32_STEP(X0, X1, X2, X3, L0, L1, L2, L3, base, row, Load, guard, on)                                      \
    KOVA_F32_HALF(0, 1, 0, 16, X0, X1, X2, X3, L0, L1, L2, L3, base, row, Load, guard, on);                            \
    KOVA_F32_HALF(2, 3, 32, 48, X0, X1, X2, X3, L0, L1, L2, L3, base, row, Load, guard, on)
// Packed A: one vector x holds the four rows' values of the depth index.
#define KOVA_F32_PACKED_STEP(x, base, row, Load) KOVA_F32_STEP(x, x, x, x, 0, 1, 2, 3, base, row, Load, ALWAYS, 0)
// A in place: row r's vector v<r> holds 4 depths, lane l for this depth index.
#define KOVA_F32_ROWS_STEP(v, l, base, row, Load, guard, on)                                                           \
    KOVA_F32_STEP(v##0, v##1, v##2, v##3, l, l, l, l, base, row, Load, guard, on)

// The tile's start: the bias of its 16 columns in every row, with C's lines
// fetched as C is about to be written (for a packed tile its four lines are
// the rows'), or C itself.
#define KOVA_F32_START_TILE()                                                                                          \
    float* const crow0 = tc.crow[0];                                                                                   \
    float* const crow1 = tc.crow[1];                                                                                   \
    float* const crow2 = tc.crow[2];                                                                                   \
    float* const crow3 = tc.crow[3];                                                                                   \
    const int nextCBytes = tc.nextCBytes;                                                                              \
    KOVA_F32_ACCUMULATORS(KOVA_F32_DECLARE)                                                                            \
    if (bias != nullptr) {                                                                                             \
        const float32x4_t s0 = vld1q_f32(bias), s1 = vld1q_f32(bias + 4);                                              \
        const float32x4_t s2 = vld1q_f32(bias + 8), s3 = vld1q_f32(bias + 12);                                         \
        KOVA_F32_ACCUMULATORS(KOVA_F32_FROM_BIAS)                                                                      \
        Prefetch(crow0, 0);                                                                                            \
        Prefetch(crow1, 0);                                                                                            \
        Prefetch(crow2, 0);                                                                                            \
        Prefetch(crow3, 0);                                                                                            \
    } else {                                                                                                           \
        KOVA_F32_ACCUMULATORS(KOVA_F32_FROM_C)                                                                         \
    }
// At the last depth block: the lines of the C tile after next.
#define KOVA_F32_PREFETCH_NEXT_C()                                                                                     \
    Prefetch(crow0, nextCBytes);                                                                                       \
    Prefetch(crow1, nextCBytes);                                                                                       \
    Prefetch(crow2, nextCBytes);                                                                                       \
    Prefetch(crow3, nextCBytes)
// ReLU (max with +0: -0 becomes +0) for kind 10, then the store.
#define KOVA_F32_STORE_TILE()                                                                                          \
    if (Relu) {                                                                                                        \
        const float32x4_t zero = vdupq_n_f32(0.0f);                                                                    \
        KOVA_F32_ACCUMULATORS(KOVA_F32_RELU)                                                                           \
    }                                                                                                                  \
    KOVA_F32_ACCUMULATORS(KOVA_F32_STORE)

// The tile with packed A (one vector of the four rows per depth index, 64
// bytes per depth block): 16 accumulators, the 4 B vectors of one depth row
// and 2 alternating A vectors. The first A vector and B row are loaded before
// the loop; each depth index loads the next one's while it multiplies; the
// last depth block is peeled, so that nothing past the panels is read.
template<bool Relu>
__attribute__((noinline)) void TilePackedA(const float* ap, const float* bp, const TileC& tc, const float* bias,
                                           int kBlockCount) {
    KOVA_F32_START_TILE()
    for (int line = 1; line <= 4; ++line) Prefetch(ap, 64 * line);
    for (int line = 1; line <= 7; ++line) Prefetch(bp, 64 * line);
    KOVA_F32_REG(b0, "v0") = vld1q_f32(bp);
    KOVA_F32_REG(b1, "v1") = vld1q_f32(bp + 4);
    KOVA_F32_REG(b2, "v2") = vld1q_f32(bp + 8);
    KOVA_F32_REG(b3, "v3") = vld1q_f32(bp + 12);
    KOVA_F32_REG(x, "v4") = vld1q_f32(ap);
    KOVA_F32_REG(y, "v5");
    for (int kb = 1; kb < kBlockCount; ++kb, ap += 16, bp += 64) {
        Prefetch(ap, 320);
        for (int line = 8; line < 12; ++line) Prefetch(bp, 64 * line);
        KOVA_F32_LOAD_A(y, ap, 16);
        KOVA_F32_PACKED_STEP(x, bp, 64, 1);
        KOVA_F32_LOAD_A(x, ap, 32);
        KOVA_F32_PACKED_STEP(y, bp, 128, 1);
        KOVA_F32_LOAD_A(y, ap, 48);
        KOVA_F32_PACKED_STEP(x, bp, 192, 1);
        KOVA_F32_LOAD_A(x, ap, 64);
        KOVA_F32_PACKED_STEP(y, bp, 256, 1);
    }
    Prefetch(ap, 320);
    for (int line = 8; line < 12; ++line) Prefetch(bp, 64 * line);
    KOVA_F32_PREFETCH_NEXT_C();
    KOVA_F32_LOAD_A(y, ap, 16);
    KOVA_F32_PACKED_STEP(x, bp, 64, 1);
    KOVA_F32_LOAD_A(x, ap, 32);
    KOVA_F32_PACKED_STEP(y, bp, 128, 1);
    KOVA_F32_LOAD_A(y, ap, 48);
    KOVA_F32_PACKED_STEP(x, bp, 192, 1);
    KOVA_F32_PACKED_STEP(y, bp, 0, 0);
    KOVA_F32_STORE_TILE()
}

// The tile with A read in place (row r at arow[r], 4 depths per vector): the
// loop takes two depth blocks per turn with 8 A vectors, f<r> for the first
// block and s<r> for the second; each is loaded ahead of its first use, right
// after the last use of the vector it replaces. The last one or two depth
// blocks follow the loop, peeled: the second runs only when there is one
// (its steps guarded), and the loads that would fetch it otherwise read what
// is already there instead of past the rows and panels.
template<bool Relu>
__attribute__((noinline)) void TileRowsA(const float* const* arow, const float* bp, const TileC& tc,
                                         const float* bias, int kBlockCount) {
    KOVA_F32_START_TILE()
    const float* a0 = arow[0];
    const float* a1 = arow[1];
    const float* a2 = arow[2];
    const float* a3 = arow[3];
    Prefetch(a0, 64);
    Prefetch(a1, 64);
    Prefetch(a2, 64);
    Prefetch(a3, 64);
    for (int line = 1; line <= 7; ++line) Prefetch(bp, 64 * line);
    KOVA_F32_REG(b0, "v0") = vld1q_f32(bp);
    KOVA_F32_REG(b1, "v1") = vld1q_f32(bp + 4);
    KOVA_F32_REG(b2, "v2") = vld1q_f32(bp + 8);
    KOVA_F32_REG(b3, "v3") = vld1q_f32(bp + 12);
    KOVA_F32_REG(f0, "v4") = vld1q_f32(a0);
    KOVA_F32_REG(f1, "v5") = vld1q_f32(a1);
    KOVA_F32_REG(f2, "v6") = vld1q_f32(a2);
    KOVA_F32_REG(f3, "v7") = vld1q_f32(a3);
    KOVA_F32_REG(s0, "v8");
    KOVA_F32_REG(s1, "v9");
    KOVA_F32_REG(s2, "v10");
    KOVA_F32_REG(s3, "v11");
    // Turns of two depth blocks while a depth block follows them; d is the
    // turn's first depth index. (The exit sits after the prefetches that
    // every turn and the last blocks share: with no path around the loop,
    // g++ needs no block out of line to enter the last blocks directly.)
    int d = 0;
    for (;; d += 8, bp += 128) {
        Prefetch(a0 + d, 128);
        Prefetch(a1 + d, 128);
        Prefetch(a2 + d, 128);
        Prefetch(a3 + d, 128);
        for (int line = 8; line < 16; ++line) Prefetch(bp, 64 * line);
        if (d + 8 >= 4 * kBlockCount) break;
        KOVA_F32_LOAD_A(s0, a0 + d, 16);
        KOVA_F32_ROWS_STEP(f, 0, bp, 64, 1, ALWAYS, 0);
        KOVA_F32_LOAD_A(s1, a1 + d, 16);
        KOVA_F32_ROWS_STEP(f, 1, bp, 128, 1, ALWAYS, 0);
        KOVA_F32_LOAD_A(s2, a2 + d, 16);
        KOVA_F32_ROWS_STEP(f, 2, bp, 192, 1, ALWAYS, 0);
        KOVA_F32_LOAD_A(s3, a3 + d, 16);
        KOVA_F32_ROWS_STEP(f, 3, bp, 256, 1, ALWAYS, 0);
        KOVA_F32_LOAD_A(f0, a0 + d, 32);
        KOVA_F32_ROWS_STEP(s, 0, bp, 320, 1, ALWAYS, 0);
        KOVA_F32_LOAD_A(f1, a1 + d, 32);
        KOVA_F32_ROWS_STEP(s, 1, bp, 384, 1, ALWAYS, 0);
        KOVA_F32_LOAD_A(f2, a2 + d, 32);
        KOVA_F32_ROWS_STEP(s, 2, bp, 448, 1, ALWAYS, 0);
        KOVA_F32_LOAD_A(f3, a3 + d, 32);
        KOVA_F32_ROWS_STEP(s, 3, bp, 512, 1, ALWAYS, 0);
    }
    KOVA_F32_PREFETCH_NEXT_C();
    // Two depth blocks left, or one: then the second block's A vectors come
    // from the first's place and the B row after the block is its first.
    // (Arithmetic, not a branch, so that g++ keeps the tail in one run.)
    const int two = (kBlockCount & 1) ^ 1;
    const int second = d - 4 + 4 * two;
    KOVA_F32_LOAD_A(s0, a0 + second, 16);
    KOVA_F32_ROWS_STEP(f, 0, bp, 64, 1, ALWAYS, 0);
    KOVA_F32_LOAD_A(s1, a1 + second, 16);
    KOVA_F32_ROWS_STEP(f, 1, bp, 128, 1, ALWAYS, 0);
    KOVA_F32_LOAD_A(s2, a2 + second, 16);
    KOVA_F32_ROWS_STEP(f, 2, bp, 192, 1, ALWAYS, 0);
    KOVA_F32_LOAD_A(s3, a3 + second, 16);
    KOVA_F32_ROWS_STEP(f, 3, Pick(two, bp, bp - 64), 256, 1, ALWAYS, 0);
    KOVA_F32_ROWS_STEP(s, 0, bp, 320, 1, IFSET, two);
    KOVA_F32_ROWS_STEP(s, 1, bp, 384, 1, IFSET, two);
    KOVA_F32_ROWS_STEP(s, 2, bp, 448, 1, IFSET, two);
    KOVA_F32_ROWS_STEP(s, 3, bp, 0, 0, IFSET, two);
    KOVA_F32_STORE_TILE()
}

#undef KOVA_F32_REG
#undef KOVA_F32_ACCUMULATORS
#undef KOVA_F32_DECLARE
#undef KOVA_F32_FROM_BIAS
#undef KOVA_F32_FROM_C
#undef KOVA_F32_RELU
#undef KOVA_F32_STORE
#undef KOVA_F32_GUARD_ALWAYS
#undef KOVA_F32_FI_ALWAYS
#undef KOVA_F32_GUARD_IFSET
#undef KOVA_F32_FI_IFSET
#undef KOVA_F32_FLAG_ALWAYS
#undef KOVA_F32_FLAG_IFSET
#undef KOVA_F32_ON_ALWAYS
#undef KOVA_F32_ON_IFSET
#undef KOVA_F32_LOAD_1
#undef KOVA_F32_LOAD_0
#undef KOVA_F32_FMLA4
#undef KOVA_F32_HALF
#undef KOVA_F32_LOAD_A
#undef KOVA_F32_STEP
#undef KOVA_F32_PACKED_STEP
#undef KOVA_F32_ROWS_STEP
#undef KOVA_F32_START_TILE
#undef KOVA_F32_PREFETCH_NEXT_C
#undef KOVA_F32_STORE_TILE

#else // the portable form

// On hosts running NEON through SIMDe (16 vector registers) holding the next
// depth row beside the tile only adds spills: each depth index loads its B
// row and then multiplies, in the same order per accumulator.
template<int L0, int L1, int L2, int L3>
inline void PortableStep(float32x4_t (&acc)[4][4], const float* brow, float32x4_t a0, float32x4_t a1,
                         float32x4_t a2, float32x4_t a3) {
    for (int g = 0; g < 4; ++g) {
        const float32x4_t b = vld1q_f32(brow + 4 * g);
        acc[0][g] = vfmaq_laneq_f32(acc[0][g], b, a0, L0);
        acc[1][g] = vfmaq_laneq_f32(acc[1][g], b, a1, L1);
        acc[2][g] = vfmaq_laneq_f32(acc[2][g], b, a2, L2);
        acc[3][g] = vfmaq_laneq_f32(acc[3][g], b, a3, L3);
    }
}

inline void PortableStart(float32x4_t (&acc)[4][4], const TileC& tc, const float* bias) {
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g)
            acc[r][g] = vld1q_f32(bias != nullptr ? bias + 4 * g : tc.crow[r] + 4 * g);
}

template<bool Relu>
inline void PortableStore(float32x4_t (&acc)[4][4], const TileC& tc) {
    const float32x4_t zero = vdupq_n_f32(0.0f);
    for (int r = 0; r < 4; ++r)
        for (int g = 0; g < 4; ++g) vst1q_f32(tc.crow[r] + 4 * g, Relu ? vmaxq_f32(acc[r][g], zero) : acc[r][g]);
}

template<bool Relu>
__attribute__((noinline)) void TilePackedA(const float* ap, const float* bp, const TileC& tc, const float* bias,
                                           int kBlockCount) {
    float32x4_t acc[4][4];
    PortableStart(acc, tc, bias);
    for (int d = 0; d < 4 * kBlockCount; ++d) {
        const float32x4_t a = vld1q_f32(ap + 4 * d);
        PortableStep<0, 1, 2, 3>(acc, bp + 16 * d, a, a, a, a);
    }
    PortableStore<Relu>(acc, tc);
}

template<bool Relu>
__attribute__((noinline)) void TileRowsA(const float* const* arow, const float* bp, const TileC& tc,
                                         const float* bias, int kBlockCount) {
    float32x4_t acc[4][4];
    PortableStart(acc, tc, bias);
    for (int d = 0; d < 4 * kBlockCount; d += 4, bp += 64) {
        const float32x4_t a0 = vld1q_f32(arow[0] + d), a1 = vld1q_f32(arow[1] + d);
        const float32x4_t a2 = vld1q_f32(arow[2] + d), a3 = vld1q_f32(arow[3] + d);
        PortableStep<0, 0, 0, 0>(acc, bp, a0, a1, a2, a3);
        PortableStep<1, 1, 1, 1>(acc, bp + 16, a0, a1, a2, a3);
        PortableStep<2, 2, 2, 2>(acc, bp + 32, a0, a1, a2, a3);
        PortableStep<3, 3, 3, 3>(acc, bp + 48, a0, a1, a2, a3);
    }
    PortableStore<Relu>(acc, tc);
}

#endif

// Kind 0 and 10 act on the accumulators before the store; 9 (PReLU) and 11
// (ReLUN) in a pass over the stored valid rows.
template<ECPUMicroArch Arch, int Kind>
void InvokeTiles(const float* a, int lda, bool aPacked, const float* b, float* c, int ldc, bool cPacked,
                 int mBlockCount, int nBlockCount, int kBlockCount, int m, const float* bias, float alpha, float beta,
                 int actWeightCount, const float* actWeights) {
    static_assert(Arch == kGenericArch, "one tag instantiation");
    if (mBlockCount < 1 || nBlockCount < 1) return;
    constexpr bool kRelu = Kind == 10;
    // Loads and stores of rows past m when C is not packed.
    alignas(16) float scratchRow[16] = {};
    const ptrdiff_t panelB = static_cast<ptrdiff_t>(64) * kBlockCount;
    const float32x4_t zero = vdupq_n_f32(0.0f);
    const float32x4_t alphaV = vdupq_n_f32(alpha), betaV = vdupq_n_f32(beta);
    for (int i = 0; i < mBlockCount; ++i) {
        const int valid = std::min(4, m - 4 * i);
        const float* arow[4] = {};
        if (!aPacked) {
            for (int r = 0; r < 4; ++r) arow[r] = a + static_cast<ptrdiff_t>(4 * i + (r < valid ? r : 0)) * lda;
        }
        const float* apanel = a + static_cast<ptrdiff_t>(16) * kBlockCount * i;
        for (int j = 0; j < nBlockCount; ++j) {
            TileC tc;
            tc.nextCBytes = cPacked ? 512 : 128;
            ptrdiff_t cStride;
            if (cPacked) {
                float* tile = c + 64 * (static_cast<ptrdiff_t>(i) * nBlockCount + j);
                for (int r = 0; r < 4; ++r) tc.crow[r] = tile + 16 * r;
                cStride = 16;
            } else {
                for (int r = 0; r < 4; ++r)
                    tc.crow[r] = r < valid ? c + static_cast<ptrdiff_t>(4 * i + r) * ldc + 16 * j : scratchRow;
                cStride = ldc;
            }
            const float* bp = b + panelB * j;
            const float* tileBias = bias != nullptr ? bias + 16 * j : nullptr;
            if (aPacked) {
                TilePackedA<kRelu>(apanel, bp, tc, tileBias, kBlockCount);
            } else {
                TileRowsA<kRelu>(arow, bp, tc, tileBias, kBlockCount);
            }
            if (Kind == 9 || Kind == 11) {
                float32x4_t slope[4];
                if (Kind == 9) {
                    for (int g = 0; g < 4; ++g)
                        slope[g] =
                            actWeightCount > 1 ? vld1q_f32(actWeights + 16 * j + 4 * g) : vdupq_n_f32(actWeights[0]);
                }
                float* row0 = cPacked ? tc.crow[0] : c + static_cast<ptrdiff_t>(4 * i) * ldc + 16 * j;
                for (int r = 0; r < valid; ++r) {
                    float* row = row0 + r * cStride;
                    for (int g = 0; g < 4; ++g) {
                        const float32x4_t x = vld1q_f32(row + 4 * g);
                        // Ordered x >= 0: false for NaN, true for -0.
                        const uint32x4_t nonNegative = vcgeq_f32(x, zero);
                        float32x4_t y;
                        if (Kind == 9) {
                            y = vbslq_f32(nonNegative, x, vmulq_f32(x, slope[g]));
                        } else {
                            y = vbslq_f32(nonNegative, vminq_f32(x, betaV), vmulq_f32(alphaV, x));
                        }
                        vst1q_f32(row + 4 * g, y);
                    }
                }
            }
        }
    }
}

} // namespace macro_kernel

bool ImplArmBLASGEMMMacroKernel<4, 16, 4>::Initialize(int actKind) {
    InvokeImplFn act = nullptr;
    switch (actKind) {
    case 0: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActFused<0>; break;
    case 9: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActUnfused<9>; break;
    case 10: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActFused<10>; break;
    case 11: act = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActUnfused<11>; break;
    default: return false;
    }
    mActImpl = act;
    mPlainImpl = &ImplArmBLASGEMMMacroKernel::InvokeImpl_ActFused<0>;
    return true;
}

bool ImplArmBLASGEMMMacroKernel<4, 16, 4>::ShouldPackA(ECPUMicroArch, int, int n, int) const {
    return n >= 1024;
}

bool ImplArmBLASGEMMMacroKernel<4, 16, 4>::ShouldPackC(ECPUMicroArch, int, int, int k) const {
    return k >= 1024;
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::PackA(float* dst, int mBlockCount, int kBlockCount, const float* a, int m,
                                                 int k, int lda) const {
    ImplArmBLASGEMMPackingA<4, 4>::Invoke(dst, mBlockCount, kBlockCount, a, m, k, lda);
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::PackB(float* dst, int kBlockCount, int nBlockCount, const float* b, int k,
                                                 int n, int ldb) const {
    ImplArmBLASGEMMPackingB<4, 16>::Invoke(dst, kBlockCount, nBlockCount, b, k, n, ldb);
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::UnpackC(const float* src, int mBlockCount, int nBlockCount, float* c, int m,
                                                   int n, int ldc, float* tmp, int tmpSize) const {
    ImplArmBLASGEMMUnpackingC<4, 16>::Invoke(src, mBlockCount, nBlockCount, c, m, n, ldc, tmp, tmpSize);
}

void ImplArmBLASGEMMMacroKernel<4, 16, 4>::Invoke(ECPUMicroArch arch, const float* a, int lda, bool aPacked,
                                                  const float* b, float* c, int ldc, bool cPacked, int mBlockCount,
                                                  int nBlockCount, int kBlockCount, int m, bool firstK,
                                                  const float* bias, bool finalK, float alpha, float beta,
                                                  int actWeightCount, const float* actWeights) const {
    // Every chunk but the last runs the plain routine: the activation sees
    // the complete sum, once.
    const InvokeImplFn impl = finalK ? mActImpl : mPlainImpl;
    (this->*impl)(arch, a, lda, aPacked, b, c, ldc, cPacked, mBlockCount, nBlockCount, kBlockCount, m, firstK, bias,
                  alpha, beta, actWeightCount, actWeights);
}

template<int Kind>
void ImplArmBLASGEMMMacroKernel<4, 16, 4>::InvokeImpl_ActFused(ECPUMicroArch, const float* a, int lda, bool aPacked,
                                                               const float* b, float* c, int ldc, bool cPacked,
                                                               int mBlockCount, int nBlockCount, int kBlockCount, int m,
                                                               bool, const float* bias, float alpha, float beta,
                                                               int actWeightCount, const float* actWeights) const {
    macro_kernel::InvokeTiles<macro_kernel::kGenericArch, Kind>(a, lda, aPacked, b, c, ldc, cPacked, mBlockCount,
                                                                nBlockCount, kBlockCount, m, bias, alpha, beta,
                                                                actWeightCount, actWeights);
}

template<int Kind>
void ImplArmBLASGEMMMacroKernel<4, 16, 4>::InvokeImpl_ActUnfused(ECPUMicroArch, const float* a, int lda, bool aPacked,
                                                                 const float* b, float* c, int ldc, bool cPacked,
                                                                 int mBlockCount, int nBlockCount, int kBlockCount,
                                                                 int m, bool, const float* bias, float alpha,
                                                                 float beta, int actWeightCount,
                                                                 const float* actWeights) const {
    macro_kernel::InvokeTiles<macro_kernel::kGenericArch, Kind>(a, lda, aPacked, b, c, ldc, cPacked, mBlockCount,
                                                                nBlockCount, kBlockCount, m, bias, alpha, beta,
                                                                actWeightCount, actWeights);
}

} // namespace fp32
} // namespace uarm
} // namespace kova
