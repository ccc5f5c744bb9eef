// The half-precision broadcast binary kernels and their dispatchers (see
// UArmCNNBinary_Bfrh.h). Built for the FP16 extension; reached only through
// a binary primitive created with CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfrh.h"

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryHalfLanes.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace kova {
namespace uarm {
namespace any {

using Half = KvFloat::Float16;

namespace {

// ---- row loops ----------------------------------------------------------------------

// Row loops over a group policy G: G::Group(a, b, out) computes and stores
// eight elements from two 8-lane operands, G::One(a, b) one element from two
// scalar halves. Groups of eight from the start of the run, then the tail.
template<typename G, typename Out>
struct HalfRowLoops {
    // The right value is converted and copied into all eight lanes once, so every group reuses the
    // same vector. For n = 19, groups cover elements 0..15 and the scalar tail covers 16, 17 and
    // 18. For n < 8 only the tail runs, and for n <= 0 nothing is written.
    static void RowRhsScalar(int n, const Half* a, Half b, Out* out) {
        const float16_t bs = ScalarOf(b);
        const float16x8_t bv = DupHalf8(bs);
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8) G::Group(LoadHalf8(a + i), bv, out + i);
        for (; i < n; ++i) out[i] = G::One(ScalarOf(a[i]), bs);
    }
    // This is the same shape with the broadcast on the left. The element order a op b is kept,
    // which matters for Sub, Div and the ordered comparisons.
    static void RowLhsScalar(int n, Half a, const Half* b, Out* out) {
        const float16_t as = ScalarOf(a);
        const float16x8_t av = DupHalf8(as);
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8) G::Group(av, LoadHalf8(b + i), out + i);
        for (; i < n; ++i) out[i] = G::One(as, ScalarOf(b[i]));
    }
    // Both operands advance together, so a, b and out must each hold n elements.
    static void Row(int n, const Half* a, const Half* b, Out* out) {
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8) G::Group(LoadHalf8(a + i), LoadHalf8(b + i), out + i);
        for (; i < n; ++i) out[i] = G::One(ScalarOf(a[i]), ScalarOf(b[i]));
    }
};

// ---- arithmetic ---------------------------------------------------------------------

template<int K>
struct HalfArithmeticOp;

// Each specialization pairs an eight-lane instruction with the one-element instruction of the same
// operation, so groups and tails of a row give the same element results. Kind 4 (Pow) has no
// specialization here; it has its own BinaryLanes further down.
template<>
struct HalfArithmeticOp<0> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vaddq_f16(a, b); }
    static float16_t One(float16_t a, float16_t b) { return vaddh_f16(a, b); }
};
template<>
struct HalfArithmeticOp<1> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vsubq_f16(a, b); }
    static float16_t One(float16_t a, float16_t b) { return vsubh_f16(a, b); }
};
template<>
struct HalfArithmeticOp<2> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vmulq_f16(a, b); }
    static float16_t One(float16_t a, float16_t b) { return vmulh_f16(a, b); }
};
template<>
struct HalfArithmeticOp<3> {
    // Both forms are true half divisions. The reciprocal shortcut for a broadcast divisor lives
    // only in the BinaryLanes specialization below.
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vdivq_f16(a, b); }
    static float16_t One(float16_t a, float16_t b) { return vdivh_f16(a, b); }
};
// maxNum / minNum in groups and tails alike (FMAXNM, FMINNM).
template<>
struct HalfArithmeticOp<5> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vmaxnmq_f16(a, b); }
    static float16_t One(float16_t a, float16_t b) { return vmaxnmh_f16(a, b); }
};
template<>
struct HalfArithmeticOp<6> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vminnmq_f16(a, b); }
    static float16_t One(float16_t a, float16_t b) { return vminnmh_f16(a, b); }
};
// The sum is rounded to half first, then halved.
template<>
struct HalfArithmeticOp<7> {
    // The add rounds to half before the multiply, so a sum past the half range is already
    // infinite. For example, 60000 + 60000 gives +inf, not 60000.
    static float16x8_t Vec(float16x8_t a, float16x8_t b) {
        return vmulq_f16(vaddq_f16(a, b), DupHalf8(ScalarOf(kHalfPointFive)));
    }
    static float16_t One(float16_t a, float16_t b) { return vmulh_f16(vaddh_f16(a, b), ScalarOf(kHalfPointFive)); }
};

// This adapts one operation to the HalfRowLoops policy. Group stores its eight results directly;
// One returns its element as Half through HalfOf.
template<typename Op>
struct HalfArithmeticGroup {
    static void Group(float16x8_t a, float16x8_t b, Half* out) { StoreHalf8(out, Op::Vec(a, b)); }
    static Half One(float16_t a, float16_t b) { return HalfOf(Op::One(a, b)); }
};

// These are the complete row loops of arithmetic kind K. The BinaryLanes specialization below
// inherits them, and for Div it borrows the Mul loops (kind 2).
template<int K>
using HalfArithmeticRows = HalfRowLoops<HalfArithmeticGroup<HalfArithmeticOp<K>>, Half>;

// ---- comparisons --------------------------------------------------------------------

template<int K>
struct HalfCompareGroup {
    // The six comparison kinds share one template; any other K fails to compile.
    static_assert(K >= 13 && K <= 18, "comparison kinds are 13 ... 18");
    // Lane masks: the ordered relations, Less and LessEqual with the operands
    // exchanged, NotEqual the inverse of Equal.
    static uint16x8_t Mask(float16x8_t a, float16x8_t b) {
        if constexpr (K == 13)
            return vceqq_f16(a, b);
        else if constexpr (K == 14)
            return vmvnq_u16(vceqq_f16(a, b));
        else if constexpr (K == 15)
            return vcgtq_f16(a, b);
        else if constexpr (K == 16)
            return vcgeq_f16(a, b);
        else if constexpr (K == 17)
            return vcgtq_f16(b, a);
        else
            return vcgeq_f16(b, a);
    }
    // Each 16-bit lane mask is all ones or all zeros. Narrowing keeps its low byte (0xFF or 0),
    // and the AND with 1 turns that into 0/1 bytes. One store writes eight bytes, so out needs
    // room for eight.
    static void Group(float16x8_t a, float16x8_t b, unsigned char* out) {
        vst1_u8(out, vand_u8(vmovn_u16(Mask(a, b)), vdup_n_u8(1)));
    }
    // The scalar forms use the less-than and less-equal compares directly, not the swapped
    // operands of Mask, which is the same relation. NotEqual is the complement of Equal, so with a
    // NaN Equal gives 0 and NotEqual gives 1.
    static unsigned char One(float16_t a, float16_t b) {
        uint16_t mask;
        if constexpr (K == 13)
            mask = vceqh_f16(a, b);
        else if constexpr (K == 14)
            mask = static_cast<uint16_t>(~vceqh_f16(a, b));
        else if constexpr (K == 15)
            mask = vcgth_f16(a, b);
        else if constexpr (K == 16)
            mask = vcgeh_f16(a, b);
        else if constexpr (K == 17)
            mask = vclth_f16(a, b);
        else
            mask = vcleh_f16(a, b);
        // The mask is all ones or zero; its low bit is the 0/1 result.
        return static_cast<unsigned char>(mask & 1u);
    }
};

// ---- power ------------------------------------------------------------------------------

// A group widens its eight bases and exponents exactly to two fp32 halves,
// evaluates exp(b * ln a) with the fp32 kernels' polynomials and narrows
// once. Lanes outside the polynomials' range (base not a positive finite
// normal fp32 value, which every finite positive half is; exponent not
// finite; |b * ln a| past the exponential's clamp) are recomputed with powf
// before narrowing, so they do not depend on the element's position.
struct HalfPowLanes {
    // A lane is special unless FLT_MIN <= a <= FLT_MAX. This catches zero, negatives and +inf, and
    // also NaN, because both compares are false for it.
    KOVA_VMATH_INLINE static uint32x4_t SpecialBase(float32x4_t a) {
        return vmvnq_u32(vandq_u32(vcgeq_f32(a, vdupq_n_f32(FLT_MIN)), vcleq_f32(a, vdupq_n_f32(FLT_MAX))));
    }
    KOVA_VMATH_INLINE static uint32x4_t SpecialExponent(float32x4_t b) {
        // NaN fails the <= test, so it is flagged along with both infinities.
        return vmvnq_u32(vcleq_f32(fp32::NeonAbsF32(b), vdupq_n_f32(FLT_MAX)));
    }
    // The exponential is evaluated for every lane. vcagtq compares magnitudes, so both overflow (b
    // ln a large) and underflow (large negative) are flagged. Store later replaces every flagged
    // lane.
    KOVA_VMATH_INLINE static float32x4_t FromLog(float32x4_t logA, float32x4_t b, uint32x4_t& special) {
        const float32x4_t v = vmulq_f32(logA, b);
        special = vorrq_u32(special, vcagtq_f32(v, fp32::NeonConstF32(0x42B0C0A5u))); // 88.3762589
        return fp32::NeonExpF32(v);
    }
    static void Store(float32x4_t lo, float32x4_t hi, uint32x4_t specialLo, uint32x4_t specialHi, float32x4_t aLo,
                      float32x4_t aHi, float32x4_t bLo, float32x4_t bHi, Half* out) {
        // The fix-up runs only when at least one of the eight lanes is flagged. Unflagged groups
        // narrow straight from the polynomial results.
        if (vmaxvq_u32(vorrq_u32(specialLo, specialHi)) != 0) {
            float r[8], a[8], b[8];
            uint32_t s[8];
            vst1q_f32(r, lo);
            vst1q_f32(r + 4, hi);
            vst1q_f32(a, aLo);
            vst1q_f32(a + 4, aHi);
            vst1q_f32(b, bLo);
            vst1q_f32(b + 4, bHi);
            vst1q_u32(s, specialLo);
            vst1q_u32(s + 4, specialHi);
            for (int j = 0; j < 8; ++j) {
                // This recomputes in fp32 from the widened base and exponent. For example, base -2
                // with exponent 3 is flagged by SpecialBase and becomes std::pow(-2, 3) = -8
                // before narrowing.
                if (s[j] != 0) r[j] = std::pow(a[j], b[j]);
            }
            lo = vld1q_f32(r);
            hi = vld1q_f32(r + 4);
        }
        // Narrowing happens once, after any fix-up. Results above the half range become infinity
        // here.
        StoreHalf8(out, vcvt_high_f16_f32(vcvt_f16_f32(lo), hi));
    }
    // Only the base is widened here. The exponent halves and their special masks come from the
    // caller, so a broadcast exponent is widened and tested once per row, not once per group.
    static void Group(float16x8_t a, float32x4_t bLo, float32x4_t bHi, uint32x4_t bSpecialLo, uint32x4_t bSpecialHi,
                      Half* out) {
        const float32x4_t aLo = vcvt_f32_f16(vget_low_f16(a));
        const float32x4_t aHi = vcvt_high_f32_f16(a);
        uint32x4_t sLo = vorrq_u32(SpecialBase(aLo), bSpecialLo);
        uint32x4_t sHi = vorrq_u32(SpecialBase(aHi), bSpecialHi);
        const float32x4_t lo = FromLog(fp32::NeonLogF32(aLo), bLo, sLo);
        const float32x4_t hi = FromLog(fp32::NeonLogF32(aHi), bHi, sHi);
        Store(lo, hi, sLo, sHi, aLo, aHi, bLo, bHi, out);
    }
    // A tail element is std::pow on the widened base, narrowed once.
    static Half One(Half a, float b) { return NarrowOne(std::pow(WidenOne(a), b)); }
};

// ---- fast paths of Pow by one value -----------------------------------------------------

template<typename Op>
void ApplyHalfUnary(int begin, int end, const Half* a, Half* out) {
    // Groups start at begin, so a chunk that starts inside the array reads and writes only within
    // [begin, end).
    int i = begin;
#pragma GCC unroll 4
    for (; i + 8 <= end; i += 8) StoreHalf8(out + i, Op::Vec(LoadHalf8(a + i)));
    for (; i < end; ++i) out[i] = HalfOf(Op::One(ScalarOf(a[i])));
}

struct HalfSquare {
    // For example, 300 squared is 90000, which is past the half range, so the result is +inf.
    static float16x8_t Vec(float16x8_t x) { return vmulq_f16(x, x); }
    static float16_t One(float16_t x) { return vmulh_f16(x, x); }
};
struct HalfCube {
    // The result is rounded after each product, and the sign of a negative base is kept: (-2)^3 =
    // -8.
    static float16x8_t Vec(float16x8_t x) { return vmulq_f16(vmulq_f16(x, x), x); }
    static float16_t One(float16_t x) { return vmulh_f16(vmulh_f16(x, x), x); }
};
// powf's square root: (-0)^0.5 is +0 (the added +0 clears the sign the
// root keeps) and (-inf)^0.5 is +inf.
constexpr uint16_t kHalfMinusInfinity = 0xFC00;
constexpr uint16_t kHalfInfinity = 0x7C00;
// Finite negative inputs give NaN from the root, as powf(x, 0.5) does for them.
struct HalfSquareRoot {
    static float16x8_t Vec(float16x8_t x) {
        // Adding +0 turns a -0 root into +0 and leaves every other value unchanged.
        const float16x8_t root = vaddq_f16(vsqrtq_f16(x), vreinterpretq_f16_u16(vdupq_n_u16(0)));
        // The root of -inf would be NaN, so -inf lanes are found by bit pattern, and the select
        // puts +inf there.
        const uint16x8_t minusInf = vceqq_u16(vreinterpretq_u16_f16(x), vdupq_n_u16(kHalfMinusInfinity));
        return vbslq_f16(minusInf, vreinterpretq_f16_u16(vdupq_n_u16(kHalfInfinity)), root);
    }
    static float16_t One(float16_t x) {
        // The -inf test must come before the root for the same reason.
        if (BitsOf(x) == kHalfMinusInfinity) return ScalarOf(kHalfInfinity);
        return vaddh_f16(vsqrth_f16(x), ScalarOf(uint16_t{0}));
    }
};

} // namespace

// ---- element rows of the shared kernel shapes ----------------------------------------------

template<int K>
struct BinaryLanes<ApplyBinaryCompute<K>, Half, Half> : HalfArithmeticRows<K> {
    // Only the right-broadcast row is overridden; Row and RowLhsScalar come from
    // HalfArithmeticRows<K> unchanged.
    static void RowRhsScalar(int n, const Half* a, Half b, Half* out) {
        if constexpr (K == 3) {
            // Division by one value: multiply by its half reciprocal, formed
            // once per call or row, where that reciprocal is a normal half.
            const float16_t r = vdivh_f16(ScalarOf(kHalfOne), ScalarOf(b));
            // For example, b = 4 gives the reciprocal 0.25, so a / 4 becomes a * 0.25. For b = 0
            // the reciprocal is infinite, so the row falls through to true division.
            if (IsNormalHalf(r)) {
                // The Mul loops run with the reciprocal as the broadcast right value.
                HalfArithmeticRows<2>::RowRhsScalar(n, a, HalfOf(r), out);
                return;
            }
        }
        // This serves every kind other than Div, and Div rows whose reciprocal was rejected.
        HalfArithmeticRows<K>::RowRhsScalar(n, a, b, out);
    }
};

// Comparisons write one byte per element through the same row loops, with Out = unsigned char.
template<int K>
struct BinaryLanes<ApplyBinaryCompare<K>, Half, unsigned char> : HalfRowLoops<HalfCompareGroup<K>, unsigned char> {};

// Pow needs its own rows: the evaluation runs in fp32, so operands are widened, and special
// exponents are tested before Group.
template<>
struct BinaryLanes<ApplyBinaryCompute<4>, Half, Half> {
    using P = HalfPowLanes;
    static void RowRhsScalar(int n, const Half* a, Half b, Half* out) {
        const float bf = WidenOne(b);
        const float32x4_t bv = vdupq_n_f32(bf);
        // For a broadcast exponent the special mask is the same for every lane, so it is computed
        // once and passed as both halves.
        const uint32x4_t bSpecial = P::SpecialExponent(bv);
        int i = 0;
        for (; i + 8 <= n; i += 8) P::Group(LoadHalf8(a + i), bv, bv, bSpecial, bSpecial, out + i);
        for (; i < n; ++i) out[i] = P::One(a[i], bf);
    }
    // A broadcast base: its logarithm once for the row.
    static void RowLhsScalar(int n, Half a, const Half* b, Half* out) {
        const float af = WidenOne(a);
        const float32x4_t av = vdupq_n_f32(af);
        const float32x4_t logA = fp32::NeonLogF32(av);
        // The base's special mask covers every lane. av is passed as both aLo and aHi, so the
        // fix-up recomputes flagged lanes with the same base.
        const uint32x4_t baseSpecial = P::SpecialBase(av);
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const float16x8_t bh = LoadHalf8(b + i);
            const float32x4_t bLo = vcvt_f32_f16(vget_low_f16(bh)), bHi = vcvt_high_f32_f16(bh);
            uint32x4_t sLo = vorrq_u32(baseSpecial, P::SpecialExponent(bLo));
            uint32x4_t sHi = vorrq_u32(baseSpecial, P::SpecialExponent(bHi));
            const float32x4_t lo = P::FromLog(logA, bLo, sLo);
            const float32x4_t hi = P::FromLog(logA, bHi, sHi);
            P::Store(lo, hi, sLo, sHi, av, av, bLo, bHi, out + i);
        }
        // The tail passes the base as a Half, and One widens it.
        for (; i < n; ++i) out[i] = P::One(a, WidenOne(b[i]));
    }
    static void Row(int n, const Half* a, const Half* b, Half* out) {
        int i = 0;
        for (; i + 8 <= n; i += 8) {
            const float16x8_t bh = LoadHalf8(b + i);
            const float32x4_t bLo = vcvt_f32_f16(vget_low_f16(bh)), bHi = vcvt_high_f32_f16(bh);
            // Both operands vary here: exponents are widened and tested in this loop, and the base
            // inside Group.
            P::Group(LoadHalf8(a + i), bLo, bHi, P::SpecialExponent(bLo), P::SpecialExponent(bHi), out + i);
        }
        for (; i < n; ++i) out[i] = P::One(a[i], WidenOne(b[i]));
    }
};

// ---- Pow by one value 2, 3 or 0.5 ------------------------------------------------------------

void ImplArmCNNBinaryBfrRhsScalarSqr::Apply(int begin, int end, const Half* a, Half* out) {
    ApplyHalfUnary<HalfSquare>(begin, end, a, out);
}
void ImplArmCNNBinaryBfrRhsScalarCube::Apply(int begin, int end, const Half* a, Half* out) {
    ApplyHalfUnary<HalfCube>(begin, end, a, out);
}
void ImplArmCNNBinaryBfrRhsScalarSqrt::Apply(int begin, int end, const Half* a, Half* out) {
    ApplyHalfUnary<HalfSquareRoot>(begin, end, a, out);
}

// Two bytes read and two written per element; steps of whole groups of 8.
template<typename Policy>
bool ImplArmCNNBinaryBfrRhsScalar<Policy>::Invoke(int count, const Half* a, Half* out, int threads) {
    // No elements means nothing is written, and the call still reports success.
    if (count <= 0) return true;
    // The thread count comes from the bytes moved, four per element. For example, count 1000 gives
    // 4000 bytes.
    const int t = BinaryThreadCount(int64_t{4} * count, threads);
    if (t < 2) {
        // With fewer than two threads, the calling thread runs the whole range.
        Policy::Apply(0, count, a, out);
        return true;
    }
    const int step = BinaryStep(count, t, 8);
    // Each chunk [i, i + step) is clipped at count, so the last chunk may be shorter.
    KvParallel::ParallelFor(t, KvParallel::SchedulingKindGrain, 0, 0, count, step,
                            [&](int i) { Policy::Apply(i, i + step < count ? i + step : count, a, out); });
    return true;
}

// The channel-blocked Pow by 2, 3 or 0.5 runs these passes too
// (UArmCNNBinary_NCScBh_fp16.cpp).
template bool ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqr>::Invoke(int, const Half*, Half*, int);
template bool ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarCube>::Invoke(int, const Half*, Half*, int);
template bool ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqrt>::Invoke(int, const Half*, Half*, int);

// ---- selectors and dispatchers -------------------------------------------------------------

// The kernel shape for the instance (Op, Float16, Out): one value, one
// repeated block, or the 5-D broadcast (false above rank 5).
template<typename Op, typename Out>
bool ArmCNNImplBinary(int count, int rank, const int* outExtents, const int* extentsA, const int* stridesA,
                      const int* extentsB, const int* stridesB, const Half* a, const Half* b, Out* out, int threads) {
    // This forwards to the shared shape selection with T fixed to Half.
    return RunBinaryKernelShape<Op, Half, Out>(count, rank, outExtents, extentsA, stridesA, extentsB, stridesB, a, b,
                                               out, threads);
}

namespace {

// Pow by b = one value equal to 2, 3 or 0.5 (compared as halves: a NaN or
// any other bit pattern matches none); false otherwise.
bool TryHalfPowFastPath(int count, int rank, const int* extentsB, const Half* a, const Half* b, Half* out,
                        int threads) {
    // The product of b's extents is kept in int64. For rank 0 it stays 1.
    int64_t bCount = 1;
    for (int j = 0; j < rank; ++j) bCount *= extentsB[j];
    // Any b that is not exactly one element falls back to the general kernel, and that includes an
    // empty b (product 0).
    if (bCount != 1) return false;
    const float16_t v = ScalarOf(b[0]);
    // The compare is done on half values. For example, b = 2 runs the square pass over all count
    // elements.
    if (vceqh_f16(v, ScalarOf(kHalfTwo)) != 0) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqr>::Invoke(count, a, out, threads);
    }
    if (vceqh_f16(v, ScalarOf(kHalfThree)) != 0) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarCube>::Invoke(count, a, out, threads);
    }
    if (vceqh_f16(v, ScalarOf(kHalfPointFive)) != 0) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqrt>::Invoke(count, a, out, threads);
    }
    // Other exponents, such as 1 or -1, take the general Pow kernel.
    return false;
}

} // namespace

// The kind is cast to unsigned, so a negative kind reaches default and returns false. Kinds 0 to 7
// are handled; 8 and above return false.
template<>
bool ArmCNNBinaryBfrDispatchCompute<Half, Half>(int kind, int count, int rank, const int* outExtents,
                                                const int* extentsA, const int* stridesA, const int* extentsB,
                                                const int* stridesB, const Half* a, const Half* b, Half* out,
                                                int threads) {
#define KOVA_HALF_COMPUTE(K)                                                                                           \
    case K:                                                                                                            \
        return ArmCNNImplBinary<ApplyBinaryCompute<K>, Half>(count, rank, outExtents, extentsA, stridesA, extentsB,    \
                                                             stridesB, a, b, out, threads)
    switch (static_cast<unsigned>(kind)) {
        KOVA_HALF_COMPUTE(0);
        KOVA_HALF_COMPUTE(1);
        KOVA_HALF_COMPUTE(2);
        KOVA_HALF_COMPUTE(3);
    case 4:
        // The fast path is tried only for a non-empty output, and b[0] is read only after b is
        // known to hold one element.
        if (count > 0 && TryHalfPowFastPath(count, rank, extentsB, a, b, out, threads)) return true;
        return ArmCNNImplBinary<ApplyBinaryCompute<4>, Half>(count, rank, outExtents, extentsA, stridesA, extentsB,
                                                             stridesB, a, b, out, threads);
        KOVA_HALF_COMPUTE(5);
        KOVA_HALF_COMPUTE(6);
        KOVA_HALF_COMPUTE(7);
    default: return false;
    }
#undef KOVA_HALF_COMPUTE
}

template<>
bool ArmCNNBinaryBfrDispatchCompare<Half>(int kind, int count, int rank, const int* outExtents, const int* extentsA,
                                          const int* stridesA, const int* extentsB, const int* stridesB, const Half* a,
                                          const Half* b, unsigned char* out, int threads) {
#define KOVA_HALF_COMPARE(K)                                                                                           \
    case K:                                                                                                            \
        return ArmCNNImplBinary<ApplyBinaryCompare<K>, unsigned char>(count, rank, outExtents, extentsA, stridesA,     \
                                                                      extentsB, stridesB, a, b, out, threads)
    // Only kinds 13 to 18 are comparisons; any other kind returns false.
    switch (kind) {
        KOVA_HALF_COMPARE(13);
        KOVA_HALF_COMPARE(14);
        KOVA_HALF_COMPARE(15);
        KOVA_HALF_COMPARE(16);
        KOVA_HALF_COMPARE(17);
        KOVA_HALF_COMPARE(18);
    default: return false;
    }
#undef KOVA_HALF_COMPARE
}

} // namespace any
} // namespace uarm
} // namespace kova
