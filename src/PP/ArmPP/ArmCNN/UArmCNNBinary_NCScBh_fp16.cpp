// The half-precision channel-blocked binary kernels (see UArmCNNBinary_NCScBh.h).
// Built for the FP16 extension; reached only through a channel-blocked binary
// primitive created with CPUFeatureFP16.

#include "PP/ArmPP/ArmCNN/UArmCNNBinary_NCScBh.h"

#include "Foundation/KvUtilities.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryHalfLanes.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/BinaryPowLanesF32.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/Binary.h"
#include "PP/ArmPP/ArmCNN/Impl/Any/NCScB/BinaryFixedB.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfrh.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_NCScBa.h"

#include <type_traits>

namespace kova {
namespace uarm {
namespace any {

using Half = KvFloat::Float16;

// Lane traits shared by the compute and compare kernels: eight half lanes per block, whole-block
// loads, one-value broadcasts and a tail mask; the result-side members come from the structs
// derived from it.
struct NCScBF16Lanes {
    using T = Half;
    // Eight lanes per block, which matches the dispatchers' fatal check that outShape[5] is 8.
    static constexpr int kB = 8;
    // Both operands of one channel: the right-broadcast form.
    static constexpr bool kLeftFirst = false;
    using Vec = float16x8_t;
    using LaneMask = uint16x8_t;
    static Vec Load(const Half* p) { return LoadHalf8(p); }
    // Lane l is kept (all ones) when l < valid, and lane 0 is always kept: valid 3 keeps lanes 0
    // to 2 and clears 3 to 7, while valid 0 or below still keeps lane 0.
    static LaneMask MakeMask(int valid) {
        uint16_t lanes[8];
        for (int l = 0; l < 8; ++l) lanes[l] = l == 0 || l < valid ? 0xFFFFu : 0u;
        return vld1q_u16(lanes);
    }
    static Vec Dup(Half v) { return DupHalf8(ScalarOf(v)); }
};

// Adds the half result type; Masked works on the bit patterns, so a cleared lane stores bits 0,
// which is +0.0, whatever the operation produced there (inf and NaN included).
struct NCScBF16Results : NCScBF16Lanes {
    using Res = float16x8_t;
    static Res Masked(Res r, LaneMask mask) { return vreinterpretq_f16_u16(vandq_u16(vreinterpretq_u16_f16(r), mask)); }
    static void Store(Half* out, Res r) { StoreHalf8(out, r); }
};

// One vector operation per kind, specialised only for kinds 0, 1, 2, 5, 6 and 7; Div (3) and Pow
// (4) specialise the Apply struct instead and use no Op.
template<int K>
struct NCScBF16Op;
template<>
struct NCScBF16Op<0> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vaddq_f16(a, b); }
};
template<>
struct NCScBF16Op<1> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vsubq_f16(a, b); }
};
template<>
struct NCScBF16Op<2> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vmulq_f16(a, b); }
};
template<>
struct NCScBF16Op<5> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vmaxq_f16(a, b); }
};
template<>
struct NCScBF16Op<6> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) { return vminq_f16(a, b); }
};
template<>
struct NCScBF16Op<7> {
    static float16x8_t Vec(float16x8_t a, float16x8_t b) {
        return vmulq_f16(vaddq_f16(a, b), DupHalf8(ScalarOf(kHalfPointFive)));
    }
};

// The generic kind: Two takes both operands as blocks, Left and Right broadcast one operand's
// single value, and Scalar takes the value Prepare built, so a right operand that is one value for
// the whole call is broadcast only once.
template<int K>
struct ApplyBinaryNCScBFixedBComputeF16 : NCScBF16Results {
    using Op = NCScBF16Op<K>;
    using Prepared = float16x8_t;
    static Res Two(Vec a, Vec b) { return Op::Vec(a, b); }
    static Res Left(Half a0, Vec b) { return Op::Vec(Dup(a0), b); }
    static Res Right(Vec a, Half b0) { return Op::Vec(a, Dup(b0)); }
    static Prepared Prepare(Half b0) { return Dup(b0); }
    static Res Scalar(Vec a, Prepared p) { return Op::Vec(a, p); }
};

// Div specialisation: Two and Left always divide, and only the right-scalar paths may multiply by
// a reciprocal.
template<>
struct ApplyBinaryNCScBFixedBComputeF16<3> : NCScBF16Results {
    // The divisor, or its half reciprocal where that is a normal half.
    struct Prepared {
        float16x8_t value;
        bool multiply;
    };
    // The reciprocal is one scalar half division. For b0 = 3 it rounds to a normal half, so lanes
    // are multiplied. For b0 = 60000, 1 / 60000 is about 1.7e-5, below the smallest normal half
    // 2^-14, so lanes are divided. For b0 = 0 it is inf, so lanes are divided as well.
    static Prepared Prepare(Half b0) {
        const float16_t r = vdivh_f16(ScalarOf(kHalfOne), ScalarOf(b0));
        return IsNormalHalf(r) ? Prepared{DupHalf8(r), true} : Prepared{Dup(b0), false};
    }
    // The flag is fixed by Prepare, so every block of one right value takes the same path.
    static Res Scalar(Vec a, const Prepared& p) { return p.multiply ? vmulq_f16(a, p.value) : vdivq_f16(a, p.value); }
    static Res Two(Vec a, Vec b) { return vdivq_f16(a, b); }
    static Res Left(Half a0, Vec b) { return vdivq_f16(Dup(a0), b); }
    // A fresh Prepared for each call, so a one-channel right operand follows the same reciprocal
    // rule as a whole-call right scalar.
    static Res Right(Vec a, Half b0) { return Scalar(a, Prepare(b0)); }
};

// Pow: both halves of the block widened exactly, the fp32 power, one
// narrowing.
template<>
struct ApplyBinaryNCScBFixedBComputeF16<4> : NCScBF16Results {
    using Prepared = float32x4_t;
    // Lanes 0 to 3 come from lo and lanes 4 to 7 from hi; each value is rounded once from fp32 to
    // half, and powers beyond the half range become inf.
    static Res Join(float32x4_t lo, float32x4_t hi) { return vcvt_high_f16_f32(vcvt_f16_f32(lo), hi); }
    // Widening half to fp32 is exact, so all rounding happens in the fp32 power and in Join.
    static float32x4_t Low(Vec v) { return vcvt_f32_f16(vget_low_f16(v)); }
    static float32x4_t High(Vec v) { return vcvt_high_f32_f16(v); }
    static Res Two(Vec a, Vec b) {
        return Join(F32PowLanes::Block(Low(a), Low(b)), F32PowLanes::Block(High(a), High(b)));
    }
    static Res Left(Half a0, Vec b) {
        // The left value is widened once and shared by both four-lane halves.
        const float32x4_t a = vdupq_n_f32(WidenOne(a0));
        return Join(F32PowLanes::Block(a, Low(b)), F32PowLanes::Block(a, High(b)));
    }
    static Res Right(Vec a, Half b0) { return Scalar(a, Prepare(b0)); }
    // The fp32 broadcast is built once; Scalar reuses it for the low and high halves of every
    // block.
    static Prepared Prepare(Half b0) { return vdupq_n_f32(WidenOne(b0)); }
    static Res Scalar(Vec a, Prepared p) { return Join(F32PowLanes::Block(Low(a), p), F32PowLanes::Block(High(a), p)); }
};

// All-ones lanes where the relation holds. NotEqual is the complement of Equal, so NaN lanes give
// all ones. Less (17) and LessEqual (18) swap the operands of greater and greater-or-equal.
template<int K>
KOVA_VMATH_INLINE uint16x8_t NCScBF16CompareMask(float16x8_t a, float16x8_t b) {
    static_assert(K >= 13 && K <= 18, "comparison kinds are 13 ... 18");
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

// The results are 16-bit lane masks, not halves. Masked clears the tail lanes to 0.
template<int K>
struct ApplyBinaryNCScBFixedBCompareF16 : NCScBF16Lanes {
    using Res = uint16x8_t;
    using Prepared = float16x8_t;
    static Res Two(Vec a, Vec b) { return NCScBF16CompareMask<K>(a, b); }
    static Res Left(Half a0, Vec b) { return NCScBF16CompareMask<K>(Dup(a0), b); }
    static Res Right(Vec a, Half b0) { return NCScBF16CompareMask<K>(a, Dup(b0)); }
    static Prepared Prepare(Half b0) { return Dup(b0); }
    static Res Scalar(Vec a, Prepared p) { return NCScBF16CompareMask<K>(a, p); }
    // Store narrows each 0xFFFF or 0 mask to a byte and ANDs it with 1, writing eight bytes per
    // block.
    static Res Masked(Res r, LaneMask mask) { return vandq_u16(r, mask); }
    // Eight bytes, 0 or 1.
    static void Store(unsigned char* out, Res r) { vst1_u8(out, vand_u8(vmovn_u16(r), vdup_n_u8(1))); }
};

// extentsA is not read. The result is whatever the chosen loop's Invoke returns.
template<typename Op, typename Out>
bool ImplBinaryNCScBFixedB(int channelsA, int channelsB, const int* outShape, const int* /*extentsA*/,
                           const int* extentsB, const int* outStrides, const int* stridesA, const int* stridesB,
                           const Half* a, const Half* b, Out* out, int threads) {
    // Either side may be broadcast over channels, so the loops run over the larger count:
    // channelsA 1 with channelsB 16 gives 16.
    const int channels = channelsA > channelsB ? channelsA : channelsB;
    if (NCScBRhsIsOneValue(channelsB, extentsB)) {
        return ImplBinaryNCScBFixedB6DRhsScalar<Op, Out>::Invoke(channels, outShape, outStrides, stridesA, stridesB, a,
                                                                 b, out, threads);
    }
    return ImplBinaryNCScBFixedB6D<Op, Out>::Invoke(channels, outShape, outStrides, stridesA, stridesB, a, b, out,
                                                    threads);
}

// Explicit instantiations of the chooser for exactly the kinds the dispatchers below can select:
// compute kinds 0 to 7 writing halves and compare kinds 13 to 18 writing bytes.
#define KOVA_NCSCB_HALF_CHOOSER(Op, Out)                                                                               \
    template bool ImplBinaryNCScBFixedB<Op, Out>(int, int, const int*, const int*, const int*, const int*, const int*, \
                                                 const int*, const Half*, const Half*, Out*, int);
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<0>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<1>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<2>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<3>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<4>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<5>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<6>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBComputeF16<7>, Half)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBCompareF16<13>, unsigned char)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBCompareF16<14>, unsigned char)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBCompareF16<15>, unsigned char)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBCompareF16<16>, unsigned char)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBCompareF16<17>, unsigned char)
KOVA_NCSCB_HALF_CHOOSER(ApplyBinaryNCScBFixedBCompareF16<18>, unsigned char)
#undef KOVA_NCSCB_HALF_CHOOSER

namespace {

// Turns the runtime kind into a compile-time constant so fn can name the matching Apply
// specialisation. Any kind outside 0 to 7 returns false without calling fn.
template<typename F>
bool WithHalfComputeKind(int kind, const F& fn) {
    switch (kind) {
    case 0: return fn(std::integral_constant<int, 0>());
    case 1: return fn(std::integral_constant<int, 1>());
    case 2: return fn(std::integral_constant<int, 2>());
    case 3: return fn(std::integral_constant<int, 3>());
    case 4: return fn(std::integral_constant<int, 4>());
    case 5: return fn(std::integral_constant<int, 5>());
    case 6: return fn(std::integral_constant<int, 6>());
    case 7: return fn(std::integral_constant<int, 7>());
    default: return false;
    }
}

// Same for the comparisons: only 13 to 18 reach fn, and every other kind returns false.
template<typename F>
bool WithHalfCompareKind(int kind, const F& fn) {
    switch (kind) {
    case 13: return fn(std::integral_constant<int, 13>());
    case 14: return fn(std::integral_constant<int, 14>());
    case 15: return fn(std::integral_constant<int, 15>());
    case 16: return fn(std::integral_constant<int, 16>());
    case 17: return fn(std::integral_constant<int, 17>());
    case 18: return fn(std::integral_constant<int, 18>());
    default: return false;
    }
}

} // namespace

template<>
bool ArmCNNBinaryNCScBDispatchCompute<Half, Half>(int kind, int channelsA, int channelsB, const int* outShape,
                                                  const int* extentsA, const int* extentsB, const int* outStrides,
                                                  const int* stridesA, const int* stridesB, const Half* a,
                                                  const Half* b, Half* out, int threads) {
    const int B = outShape[5];
    KV_CHECK(B == 8);
    // The unsigned cast rejects negative kinds along with those above 7. For example, kind -1
    // becomes 4294967295 and returns false before any work is done.
    if (static_cast<unsigned>(kind) > 7u) return false;
    // The Pow shortcuts apply only when the whole right operand is one value, so b[0] is read only
    // then.
    if (kind == 4 && NCScBRhsIsOneValue(channelsB, extentsB)) {
        // Exactly 2, 3 or 0.5, compared as halves (a NaN matches none).
        const float16_t exponent = ScalarOf(b[0]);
        // Five outer dimensions of eight-lane blocks: outShape {1, 2, 3, 4, 5, 8} gives 120
        // blocks, or 960 lanes.
        const int blocks = outShape[0] * outShape[1] * outShape[2] * outShape[3] * outShape[4];
        // vceqh_f16 yields all ones on equality, hence the nonzero test. A NaN exponent matches
        // none of the three values and falls through to the widened fp32 power.
        if (vceqh_f16(exponent, ScalarOf(kHalfTwo)) != 0) {
            ImplArmCNNBinaryNCScBRhsScalar<ImplArmCNNBinaryNCScBRhsScalarSqr>::Invoke(blocks, a, out, threads);
            return true;
        }
        if (vceqh_f16(exponent, ScalarOf(kHalfThree)) != 0) {
            ImplArmCNNBinaryNCScBRhsScalar<ImplArmCNNBinaryNCScBRhsScalarCube>::Invoke(blocks, a, out, threads);
            return true;
        }
        if (vceqh_f16(exponent, ScalarOf(kHalfPointFive)) != 0) {
            ImplArmCNNBinaryNCScBRhsScalar<ImplArmCNNBinaryNCScBRhsScalarSqrt>::Invoke(blocks, a, out, threads);
            return true;
        }
    }
    // Every other compute case, including Pow by any other single value, goes through the chooser;
    // an unsupported kind was already refused above.
    return WithHalfComputeKind(kind, [&](auto k) {
        return ImplBinaryNCScBFixedB<ApplyBinaryNCScBFixedBComputeF16<decltype(k)::value>, Half>(
            channelsA, channelsB, outShape, extentsA, extentsB, outStrides, stridesA, stridesB, a, b, out, threads);
    });
}

template<>
bool ArmCNNBinaryNCScBDispatchCompare<Half>(int kind, int channelsA, int channelsB, const int* outShape,
                                            const int* extentsA, const int* extentsB, const int* outStrides,
                                            const int* stridesA, const int* stridesB, const Half* a, const Half* b,
                                            unsigned char* out, int threads) {
    const int B = outShape[5];
    KV_CHECK(B == 8);
    // Kinds 8 to 12 and any other non-comparison kind return false here.
    return WithHalfCompareKind(kind, [&](auto k) {
        return ImplBinaryNCScBFixedB<ApplyBinaryNCScBFixedBCompareF16<decltype(k)::value>, unsigned char>(
            channelsA, channelsB, outShape, extentsA, extentsB, outStrides, stridesA, stridesB, a, b, out, threads);
    });
}

} // namespace any
} // namespace uarm
} // namespace kova
