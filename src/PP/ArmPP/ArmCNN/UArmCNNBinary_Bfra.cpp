#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace kova {
namespace uarm {
namespace any {

EBinaryKernelShape ChooseBinaryKernelShape(int rank, const int* extentsA, const int* extentsB, int& block) {
    block = 1;
    int k = rank - 1;
    while (k >= 0 && extentsA[k] == extentsB[k]) {
        block *= extentsA[k];
        --k;
    }
    bool bRepeats = true;
    for (int j = 0; j <= k; ++j) bRepeats = bRepeats && extentsB[j] == 1;
    if (bRepeats) return block == 1 ? BinaryKernelShapeRhsScalar : BinaryKernelShapeRhsBlock;
    return rank <= 5 ? BinaryKernelShape5D : BinaryKernelShapeNone;
}

// ---- rows in groups of 8 --------------------------------------------------------------

// Row loops of the comparison, bitwise and shift instances. A group policy G
// gives one operand's group of G::kGroup elements (8, or 16 for u8, whose
// 8-byte groups would leave half of every register idle) (G::Vec, loaded from memory or
// filled with one value), the group operation (G::Group, which also stores
// the 8 results) and the one-element form of the tails (G::One). The two
// forms give the same result for every input, so no element depends on
// where a row, chunk or thread boundary puts it.
template<typename G, typename T, typename Out>
struct GroupedBinaryLanes {
    static_assert(G::kGroup % 8 == 0, "groups are whole multiples of 8 elements");
    static void RowRhsScalar(int n, const T* a, T b, Out* out) {
        const typename G::Vec bv = G::Dup(b);
        int i = 0;
#pragma GCC unroll 4
        for (; i + G::kGroup <= n; i += G::kGroup) G::Group(G::Load(a + i), bv, out + i);
        for (; i < n; ++i) out[i] = G::One(a[i], b);
    }
    static void RowLhsScalar(int n, T a, const T* b, Out* out) {
        const typename G::Vec av = G::Dup(a);
        int i = 0;
#pragma GCC unroll 4
        for (; i + G::kGroup <= n; i += G::kGroup) G::Group(av, G::Load(b + i), out + i);
        for (; i < n; ++i) out[i] = G::One(a, b[i]);
    }
    static void Row(int n, const T* a, const T* b, Out* out) {
        int i = 0;
#pragma GCC unroll 4
        for (; i + G::kGroup <= n; i += G::kGroup) G::Group(G::Load(a + i), G::Load(b + i), out + i);
        for (; i < n; ++i) out[i] = G::One(a[i], b[i]);
    }
};

// ---- comparisons ----------------------------------------------------------------------

// One element: IEEE comparisons for float (every relation with a NaN is
// false, NotEqual true), signed 64-bit comparisons for long long.
template<int K, typename T>
unsigned char CompareOne(T a, T b) {
    static_assert(K >= 13 && K <= 18, "comparison kinds are 13 ... 18");
    if constexpr (K == 13)
        return a == b;
    else if constexpr (K == 14)
        return !(a == b);
    else if constexpr (K == 15)
        return a > b;
    else if constexpr (K == 16)
        return a >= b;
    else if constexpr (K == 17)
        return a < b;
    else
        return a <= b;
}

// The 16-bit lanes of a group's masks (all ones or 0) to 8 flag bytes.
template<int K>
void StoreCompareFlags(uint16x8_t masks, unsigned char* out) {
    uint8x8_t flags = vand_u8(vmovn_u16(masks), vdup_n_u8(1));
    if constexpr (K == 14) flags = veor_u8(flags, vdup_n_u8(1));
    vst1_u8(out, flags);
}

// fp32: two 4-lane halves. The relations are the ordered ones in both
// halves (Less is FCMGT with the operands exchanged, LessEqual FCMGE), so a
// NaN operand gives 0 for every kind but NotEqual, in groups as in tails.
template<int K>
struct F32CompareGroup {
    static constexpr int kGroup = 8;
    struct Vec {
        float32x4_t lo, hi;
    };
    static Vec Load(const float* p) { return {vld1q_f32(p), vld1q_f32(p + 4)}; }
    static Vec Dup(float v) { return {vdupq_n_f32(v), vdupq_n_f32(v)}; }
    static uint32x4_t Mask(float32x4_t a, float32x4_t b) {
        if constexpr (K == 13 || K == 14)
            return vceqq_f32(a, b);
        else if constexpr (K == 15)
            return vcgtq_f32(a, b);
        else if constexpr (K == 16)
            return vcgeq_f32(a, b);
        else if constexpr (K == 17)
            return vcgtq_f32(b, a);
        else
            return vcgeq_f32(b, a);
    }
    static void Group(const Vec& a, const Vec& b, unsigned char* out) {
        StoreCompareFlags<K>(vcombine_u16(vmovn_u32(Mask(a.lo, b.lo)), vmovn_u32(Mask(a.hi, b.hi))), out);
    }
    static unsigned char One(float a, float b) { return CompareOne<K>(a, b); }
};

// int64: four 2-lane registers, compared signed.
template<int K>
struct S64CompareGroup {
    static constexpr int kGroup = 8;
    struct Vec {
        int64x2_t r[4];
    };
    static Vec Load(const long long* p) {
        const int64_t* q = reinterpret_cast<const int64_t*>(p);
        return {{vld1q_s64(q), vld1q_s64(q + 2), vld1q_s64(q + 4), vld1q_s64(q + 6)}};
    }
    static Vec Dup(long long v) {
        const int64x2_t d = vdupq_n_s64(v);
        return {{d, d, d, d}};
    }
    static uint64x2_t Mask(int64x2_t a, int64x2_t b) {
        if constexpr (K == 13 || K == 14)
            return vceqq_s64(a, b);
        else if constexpr (K == 15)
            return vcgtq_s64(a, b);
        else if constexpr (K == 16)
            return vcgeq_s64(a, b);
        else if constexpr (K == 17)
            return vcgtq_s64(b, a);
        else
            return vcgeq_s64(b, a);
    }
    static void Group(const Vec& a, const Vec& b, unsigned char* out) {
        const uint32x4_t m01 = vcombine_u32(vmovn_u64(Mask(a.r[0], b.r[0])), vmovn_u64(Mask(a.r[1], b.r[1])));
        const uint32x4_t m23 = vcombine_u32(vmovn_u64(Mask(a.r[2], b.r[2])), vmovn_u64(Mask(a.r[3], b.r[3])));
        StoreCompareFlags<K>(vcombine_u16(vmovn_u32(m01), vmovn_u32(m23)), out);
    }
    static unsigned char One(long long a, long long b) { return CompareOne<K>(a, b); }
};

template<int K>
struct BinaryLanes<ApplyBinaryCompare<K>, float, unsigned char>
    : GroupedBinaryLanes<F32CompareGroup<K>, float, unsigned char> {};
template<int K>
struct BinaryLanes<ApplyBinaryCompare<K>, long long, unsigned char>
    : GroupedBinaryLanes<S64CompareGroup<K>, long long, unsigned char> {};

// ---- bitwise logic and shifts -----------------------------------------------------------

// The registers of one unsigned element type: a group is kRegs registers of
// kLanes lanes (16 u8 elements, 8 u32 or u64 elements). Shifts go through USHL (a negative count
// shifts right); counts of the element width or more give 0 (see ShiftOne).
template<typename T>
struct UIntRegs;
template<>
struct UIntRegs<unsigned char> {
    using Reg = uint8x16_t;
    static constexpr int kRegs = 1, kLanes = 16;
    static Reg Load(const unsigned char* p) { return vld1q_u8(p); }
    static Reg Dup(unsigned char v) { return vdupq_n_u8(v); }
    static void Store(unsigned char* p, Reg r) { vst1q_u8(p, r); }
    static Reg And(Reg a, Reg b) { return vandq_u8(a, b); }
    static Reg Or(Reg a, Reg b) { return vorrq_u8(a, b); }
    static Reg Xor(Reg a, Reg b) { return veorq_u8(a, b); }
    static Reg Shl(Reg a, Reg c) { return vbicq_u8(vshlq_u8(a, vreinterpretq_s8_u8(c)), vcgeq_u8(c, vdupq_n_u8(8))); }
    static Reg Shr(Reg a, Reg c) {
        return vbicq_u8(vshlq_u8(a, vnegq_s8(vreinterpretq_s8_u8(c))), vcgeq_u8(c, vdupq_n_u8(8)));
    }
};
template<>
struct UIntRegs<unsigned int> {
    using Reg = uint32x4_t;
    static constexpr int kRegs = 2, kLanes = 4;
    static Reg Load(const unsigned int* p) { return vld1q_u32(reinterpret_cast<const uint32_t*>(p)); }
    static Reg Dup(unsigned int v) { return vdupq_n_u32(v); }
    static void Store(unsigned int* p, Reg r) { vst1q_u32(reinterpret_cast<uint32_t*>(p), r); }
    static Reg And(Reg a, Reg b) { return vandq_u32(a, b); }
    static Reg Or(Reg a, Reg b) { return vorrq_u32(a, b); }
    static Reg Xor(Reg a, Reg b) { return veorq_u32(a, b); }
    static Reg Shl(Reg a, Reg c) {
        return vbicq_u32(vshlq_u32(a, vreinterpretq_s32_u32(c)), vcgeq_u32(c, vdupq_n_u32(32)));
    }
    static Reg Shr(Reg a, Reg c) {
        return vbicq_u32(vshlq_u32(a, vnegq_s32(vreinterpretq_s32_u32(c))), vcgeq_u32(c, vdupq_n_u32(32)));
    }
};
template<>
struct UIntRegs<unsigned long long> {
    using Reg = uint64x2_t;
    static constexpr int kRegs = 4, kLanes = 2;
    static Reg Load(const unsigned long long* p) { return vld1q_u64(reinterpret_cast<const uint64_t*>(p)); }
    static Reg Dup(unsigned long long v) { return vdupq_n_u64(v); }
    static void Store(unsigned long long* p, Reg r) { vst1q_u64(reinterpret_cast<uint64_t*>(p), r); }
    static Reg And(Reg a, Reg b) { return vandq_u64(a, b); }
    static Reg Or(Reg a, Reg b) { return vorrq_u64(a, b); }
    static Reg Xor(Reg a, Reg b) { return veorq_u64(a, b); }
    static Reg Shl(Reg a, Reg c) {
        return vbicq_u64(vshlq_u64(a, vreinterpretq_s64_u64(c)), vcgeq_u64(c, vdupq_n_u64(64)));
    }
    static Reg Shr(Reg a, Reg c) {
        return vbicq_u64(vshlq_u64(a, vnegq_s64(vreinterpretq_s64_u64(c))), vcgeq_u64(c, vdupq_n_u64(64)));
    }
};

// One element. A count of the element width or more shifts every bit out
// (NumPy's rule for unsigned shifts), in groups as in tails: USHL alone
// would read only the count's low byte and the C++ shift is undefined there.
template<int K, typename T>
T BitwiseOne(T a, T b) {
    static_assert(K >= 8 && K <= 12, "bitwise kinds are 8 ... 12");
    constexpr unsigned long long kWidth = 8 * sizeof(T);
    if constexpr (K == 8)
        return static_cast<T>(a & b);
    else if constexpr (K == 9)
        return static_cast<T>(a | b);
    else if constexpr (K == 10)
        return static_cast<T>(a ^ b);
    else if constexpr (K == 11)
        return b >= kWidth ? T(0) : static_cast<T>(static_cast<unsigned long long>(a) << b);
    else
        return b >= kWidth ? T(0) : static_cast<T>(a >> b);
}

template<int K, typename T>
struct BitwiseGroup {
    using R = UIntRegs<T>;
    static constexpr int kGroup = R::kRegs * R::kLanes;
    struct Vec {
        typename R::Reg r[R::kRegs];
    };
    static Vec Load(const T* p) {
        Vec v;
        for (int j = 0; j < R::kRegs; ++j) v.r[j] = R::Load(p + j * R::kLanes);
        return v;
    }
    static Vec Dup(T x) {
        Vec v;
        for (int j = 0; j < R::kRegs; ++j) v.r[j] = R::Dup(x);
        return v;
    }
    static typename R::Reg Apply(typename R::Reg a, typename R::Reg b) {
        if constexpr (K == 8)
            return R::And(a, b);
        else if constexpr (K == 9)
            return R::Or(a, b);
        else if constexpr (K == 10)
            return R::Xor(a, b);
        else if constexpr (K == 11)
            return R::Shl(a, b);
        else
            return R::Shr(a, b);
    }
    static void Group(const Vec& a, const Vec& b, T* out) {
        for (int j = 0; j < R::kRegs; ++j) R::Store(out + j * R::kLanes, Apply(a.r[j], b.r[j]));
    }
    static T One(T a, T b) { return BitwiseOne<K, T>(a, b); }
};

template<int K, typename T>
struct BinaryLanes<ApplyBinaryBitwise<K>, T, T> : GroupedBinaryLanes<BitwiseGroup<K, T>, T, T> {};

// ---- fp32 power ---------------------------------------------------------------------------

// Groups compute exp(b * ln a) with the Cephes polynomials of NeonMathF32.h
// (their steps are the power kernel's, bit for bit); the tails call powf.
// The polynomials only hold for a normal positive finite base, a finite
// exponent and b * ln a inside the exponential's clamps; every other lane of
// a group (a <= 0, a subnormal or not finite, b not finite, a result past
// the clamps) is recomputed with powf, so (-2)^5 is -32, 0^-1 is +inf and
// 10^40 is +inf wherever the element falls. Ordinary lanes keep the
// polynomial's last-bit results (10^2 is 100.000008 in a group, 100 in a
// tail) and give +0 where the true result is subnormal.
struct F32PowLanes {
    KOVA_VMATH_INLINE static uint32x4_t SpecialBase(float32x4_t a) {
        return vmvnq_u32(vandq_u32(vcgeq_f32(a, vdupq_n_f32(FLT_MIN)), vcleq_f32(a, vdupq_n_f32(FLT_MAX))));
    }
    KOVA_VMATH_INLINE static uint32x4_t SpecialExponent(float32x4_t b) {
        return vmvnq_u32(vcleq_f32(fp32::NeonAbsF32(b), vdupq_n_f32(FLT_MAX)));
    }
    // One half group from the base's logarithm; `special` gains the lanes
    // whose argument of the exponential lies past its clamps.
    KOVA_VMATH_INLINE static float32x4_t FromLog(float32x4_t logA, float32x4_t b, uint32x4_t& special) {
        const float32x4_t v = vmulq_f32(logA, b);
        special = vorrq_u32(special, vcagtq_f32(v, fp32::NeonConstF32(0x42B0C0A5u))); // 88.3762589
        return fp32::NeonExpF32(v);
    }
    // Stores a group; lanes flagged special are recomputed from the operands.
    KOVA_VMATH_INLINE static void Store(float32x4_t lo, float32x4_t hi, uint32x4_t specialLo, uint32x4_t specialHi,
                                        float32x4_t aLo, float32x4_t aHi, float32x4_t bLo, float32x4_t bHi,
                                        float* out) {
        vst1q_f32(out, lo);
        vst1q_f32(out + 4, hi);
        if (vmaxvq_u32(vorrq_u32(specialLo, specialHi)) == 0) return;
        float a[8], b[8];
        uint32_t s[8];
        vst1q_f32(a, aLo);
        vst1q_f32(a + 4, aHi);
        vst1q_f32(b, bLo);
        vst1q_f32(b + 4, bHi);
        vst1q_u32(s, specialLo);
        vst1q_u32(s + 4, specialHi);
        for (int j = 0; j < 8; ++j) {
            if (s[j] != 0) out[j] = std::pow(a[j], b[j]);
        }
    }
    // `bSpecialLo/Hi` are SpecialExponent of b's halves, formed once per row
    // where b is one value.
    KOVA_VMATH_INLINE static void Group(float32x4_t aLo, float32x4_t aHi, float32x4_t bLo, float32x4_t bHi,
                                        uint32x4_t bSpecialLo, uint32x4_t bSpecialHi, float* out) {
        uint32x4_t sLo = vorrq_u32(SpecialBase(aLo), bSpecialLo);
        uint32x4_t sHi = vorrq_u32(SpecialBase(aHi), bSpecialHi);
        const float32x4_t lo = FromLog(fp32::NeonLogF32(aLo), bLo, sLo);
        const float32x4_t hi = FromLog(fp32::NeonLogF32(aHi), bHi, sHi);
        Store(lo, hi, sLo, sHi, aLo, aHi, bLo, bHi, out);
    }
};

template<>
struct BinaryLanes<ApplyBinaryCompute<4>, float, float> {
    using P = F32PowLanes;
    static void RowRhsScalar(int n, const float* a, float b, float* out) {
        const float32x4_t bv = vdupq_n_f32(b);
        const uint32x4_t bSpecial = P::SpecialExponent(bv);
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8)
            P::Group(vld1q_f32(a + i), vld1q_f32(a + i + 4), bv, bv, bSpecial, bSpecial, out + i);
        for (; i < n; ++i) out[i] = std::pow(a[i], b);
    }
    // A broadcast base: its logarithm once for the row.
    static void RowLhsScalar(int n, float a, const float* b, float* out) {
        const float32x4_t av = vdupq_n_f32(a);
        const float32x4_t logA = fp32::NeonLogF32(av);
        const uint32x4_t baseSpecial = P::SpecialBase(av);
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8) {
            const float32x4_t bLo = vld1q_f32(b + i), bHi = vld1q_f32(b + i + 4);
            uint32x4_t sLo = vorrq_u32(baseSpecial, P::SpecialExponent(bLo));
            uint32x4_t sHi = vorrq_u32(baseSpecial, P::SpecialExponent(bHi));
            const float32x4_t lo = P::FromLog(logA, bLo, sLo);
            const float32x4_t hi = P::FromLog(logA, bHi, sHi);
            P::Store(lo, hi, sLo, sHi, av, av, bLo, bHi, out + i);
        }
        for (; i < n; ++i) out[i] = std::pow(a, b[i]);
    }
    static void Row(int n, const float* a, const float* b, float* out) {
        int i = 0;
#pragma GCC unroll 4
        for (; i + 8 <= n; i += 8) {
            const float32x4_t bLo = vld1q_f32(b + i), bHi = vld1q_f32(b + i + 4);
            P::Group(vld1q_f32(a + i), vld1q_f32(a + i + 4), bLo, bHi, P::SpecialExponent(bLo), P::SpecialExponent(bHi),
                     out + i);
        }
        for (; i < n; ++i) out[i] = std::pow(a[i], b[i]);
    }
};

// ---- dispatchers ----------------------------------------------------------------------------

namespace {

// Calls fn(ApplyBinaryCompute<k>{}) for the arithmetic kind k that the fp32
// kernels compute; false for every kind outside 0 … 7.
template<typename F>
bool WithF32ComputeTag(int kind, const F& fn) {
    switch (kind) {
    case 0: return fn(ApplyBinaryCompute<0>());
    case 1: return fn(ApplyBinaryCompute<1>());
    case 2: return fn(ApplyBinaryCompute<2>());
    case 3: return fn(ApplyBinaryCompute<3>());
    case 4: return fn(ApplyBinaryCompute<4>());
    case 5: return fn(ApplyBinaryCompute<5>());
    case 6: return fn(ApplyBinaryCompute<6>());
    case 7: return fn(ApplyBinaryCompute<7>());
    default: return false;
    }
}

template<typename F>
bool WithCompareTag(int kind, const F& fn) {
    switch (kind) {
    case 13: return fn(ApplyBinaryCompare<13>());
    case 14: return fn(ApplyBinaryCompare<14>());
    case 15: return fn(ApplyBinaryCompare<15>());
    case 16: return fn(ApplyBinaryCompare<16>());
    case 17: return fn(ApplyBinaryCompare<17>());
    case 18: return fn(ApplyBinaryCompare<18>());
    default: return false;
    }
}

template<typename F>
bool WithBitwiseTag(int kind, const F& fn) {
    switch (kind) {
    case 8: return fn(ApplyBinaryBitwise<8>());
    case 9: return fn(ApplyBinaryBitwise<9>());
    case 10: return fn(ApplyBinaryBitwise<10>());
    case 11: return fn(ApplyBinaryBitwise<11>());
    case 12: return fn(ApplyBinaryBitwise<12>());
    default: return false;
    }
}

// Pow by one value 2, 3 or 0.5: a square, cube or square root of a. False
// when b is not one of those single values.
bool TryF32PowFastPath(int total, int rank, const int* extentsB, const float* a, const float* b, float* out,
                       int threads) {
    int64_t bCount = 1;
    for (int j = 0; j < rank; ++j) bCount *= extentsB[j];
    if (bCount != 1) return false;
    const float v = b[0];
    if (v == 2.0f) return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqr>::Invoke(total, a, out, threads);
    if (v == 3.0f) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarCube>::Invoke(total, a, out, threads);
    }
    if (v == 0.5f) {
        return ImplArmCNNBinaryBfrRhsScalar<ImplArmCNNBinaryBfrRhsScalarSqrt>::Invoke(total, a, out, threads);
    }
    return false;
}

} // namespace

template<>
bool ArmCNNBinaryBfrDispatchCompute<float, float>(int kind, int total, int rank, const int* outExtents,
                                                  const int* extentsA, const int* stridesA, const int* extentsB,
                                                  const int* stridesB, const float* a, const float* b, float* out,
                                                  int threads) {
    if (static_cast<unsigned>(kind) > 7u) return false;
    if (kind == 4 && total > 0 && TryF32PowFastPath(total, rank, extentsB, a, b, out, threads)) return true;
    return WithF32ComputeTag(kind, [&](auto tag) {
        return RunBinaryKernelShape<decltype(tag), float, float>(total, rank, outExtents, extentsA, stridesA, extentsB,
                                                                 stridesB, a, b, out, threads);
    });
}

#define KOVA_ARM_BINARY_COMPARE(T)                                                                                     \
    template<>                                                                                                         \
    bool ArmCNNBinaryBfrDispatchCompare<T>(int kind, int total, int rank, const int* outExtents, const int* extentsA,  \
                                           const int* stridesA, const int* extentsB, const int* stridesB, const T* a,  \
                                           const T* b, unsigned char* out, int threads) {                              \
        return WithCompareTag(kind, [&](auto tag) {                                                                    \
            return RunBinaryKernelShape<decltype(tag), T, unsigned char>(total, rank, outExtents, extentsA, stridesA,  \
                                                                         extentsB, stridesB, a, b, out, threads);      \
        });                                                                                                            \
    }
KOVA_ARM_BINARY_COMPARE(float)
KOVA_ARM_BINARY_COMPARE(long long)
#undef KOVA_ARM_BINARY_COMPARE

#define KOVA_ARM_BINARY_BITWISE(T)                                                                                     \
    template<>                                                                                                         \
    bool ArmCNNBinaryBfrDispatchBitwise<T, T>(int kind, int total, int rank, const int* outExtents,                    \
                                              const int* extentsA, const int* stridesA, const int* extentsB,           \
                                              const int* stridesB, const T* a, const T* b, T* out, int threads) {      \
        return WithBitwiseTag(kind, [&](auto tag) {                                                                    \
            return RunBinaryKernelShape<decltype(tag), T, T>(total, rank, outExtents, extentsA, stridesA, extentsB,    \
                                                             stridesB, a, b, out, threads);                            \
        });                                                                                                            \
    }
KOVA_ARM_BINARY_BITWISE(unsigned char)
KOVA_ARM_BINARY_BITWISE(unsigned int)
KOVA_ARM_BINARY_BITWISE(unsigned long long)
#undef KOVA_ARM_BINARY_BITWISE

// The integer and half-precision arithmetic and the half-precision
// comparisons have no kernels in this family: their dispatchers refuse, and
// the caller computes the operation with the reference kernel.
#define KOVA_ARM_BINARY_REFUSE(Dispatcher, T, Out)                                                                     \
    template<>                                                                                                         \
    bool Dispatcher(int, int, int, const int*, const int*, const int*, const int*, const int*, const T*, const T*,     \
                    Out*, int) {                                                                                       \
        return false;                                                                                                  \
    }

using Half = KvFloat::Float16;
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompute, signed char, signed char)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompute, int, int)
KOVA_ARM_BINARY_REFUSE(ArmCNNBinaryBfrDispatchCompute, long long, long long)
#undef KOVA_ARM_BINARY_REFUSE

} // namespace any
} // namespace uarm
} // namespace kova
