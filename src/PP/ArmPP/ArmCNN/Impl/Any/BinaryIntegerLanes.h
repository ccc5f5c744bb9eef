#pragma once

// The plain-layout binary rows of the integer element types, shared by the
// plain kernels (UArmCNNBinary_Bfra.cpp) and the channel-blocked generic loop
// (UArmCNNBinary_NCScBa.cpp): the group loop every NEON row runs, the int64
// comparisons, the u8/u32/u64 bitwise and shift rows, and the int8, int32
// and int64 arithmetic of kinds 0 ... 7.
//
// Integer arithmetic wraps in two's complement (the low 8, 32 or 64 bits);
// division truncates toward zero, x / 0 is 0 and MIN / -1 is MIN, by guards
// rather than the processor's (x86 traps); Pow is KvMath::SaturatingIntPow
// (int8 keeps the low byte of the int32 result); Max and Min compare signed;
// Mean is the exact midpoint truncated toward zero.

#include "Foundation/KvMath.h"
#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNBinary_Bfra.h"

#include <cstdint>
#include <type_traits>

namespace kova {
namespace uarm {
namespace any {

// ---- rows in groups of 8 --------------------------------------------------------------

// Row loops of the integer, comparison, bitwise and shift instances. A group policy G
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

// A group policy for GroupedBinaryLanes over one register set R (UIntRegs or
// SIntRegs below: kRegs registers of kLanes lanes of T): loads, fills and
// stores the registers; Op (the derived policy) gives the operation on one
// register pair (Op::Apply) and on one element (Op::One).
template<typename Op, typename R, typename T>
struct RegisterGroup {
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
    static void Group(const Vec& a, const Vec& b, T* out) {
        for (int j = 0; j < R::kRegs; ++j) R::Store(out + j * R::kLanes, Op::Apply(a.r[j], b.r[j]));
    }
};

// ---- int64 comparisons ------------------------------------------------------------------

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

// The 16-bit lanes of a group's masks (all ones or 0) to 8 flag bytes. The
// masks narrow with UZP1 (the even, low halves), which is what XTN does; on
// Arm the two cost the same, the host's NEON header runs UZP1 as one
// shuffle and XTN as seven instructions.
inline uint16x8_t NarrowMasks(uint32x4_t low, uint32x4_t high) {
    return vuzp1q_u16(vreinterpretq_u16_u32(low), vreinterpretq_u16_u32(high));
}
template<int K>
void StoreCompareFlags(uint16x8_t masks, unsigned char* out) {
    const uint8x16_t bytes = vreinterpretq_u8_u16(masks);
    uint8x8_t flags = vand_u8(vget_low_u8(vuzp1q_u8(bytes, bytes)), vdup_n_u8(1));
    if constexpr (K == 14) flags = veor_u8(flags, vdup_n_u8(1));
    vst1_u8(out, flags);
}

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
        const uint32x4_t m01 = vuzp1q_u32(vreinterpretq_u32_u64(Mask(a.r[0], b.r[0])),
                                          vreinterpretq_u32_u64(Mask(a.r[1], b.r[1])));
        const uint32x4_t m23 = vuzp1q_u32(vreinterpretq_u32_u64(Mask(a.r[2], b.r[2])),
                                          vreinterpretq_u32_u64(Mask(a.r[3], b.r[3])));
        StoreCompareFlags<K>(NarrowMasks(m01, m23), out);
    }
    static unsigned char One(long long a, long long b) { return CompareOne<K>(a, b); }
};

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
struct BitwiseGroup : RegisterGroup<BitwiseGroup<K, T>, UIntRegs<T>, T> {
    using R = UIntRegs<T>;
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
    static T One(T a, T b) { return BitwiseOne<K, T>(a, b); }
};

template<int K, typename T>
struct BinaryLanes<ApplyBinaryBitwise<K>, T, T> : GroupedBinaryLanes<BitwiseGroup<K, T>, T, T> {};

// ---- integer arithmetic -------------------------------------------------------------------

// One element of kind K on T = signed char, int or long long. Sums,
// differences and products wrap through the unsigned twin (a signed
// overflow would be undefined); an int8 product goes through int, whose low
// byte is the wrapped one.
template<int K, typename T>
T IntComputeOne(T x, T y) {
    static_assert(K >= 0 && K <= 7, "arithmetic kinds are 0 ... 7");
    using U = std::make_unsigned_t<T>;
    if constexpr (K == 0) {
        return static_cast<T>(static_cast<U>(static_cast<U>(x) + static_cast<U>(y)));
    } else if constexpr (K == 1) {
        return static_cast<T>(static_cast<U>(static_cast<U>(x) - static_cast<U>(y)));
    } else if constexpr (K == 2) {
        if constexpr (sizeof(T) == 1)
            return static_cast<T>(static_cast<U>(static_cast<unsigned>(x) * static_cast<unsigned>(y)));
        else
            return static_cast<T>(static_cast<U>(x) * static_cast<U>(y));
    } else if constexpr (K == 3) {
        // The two quotients the division instruction may trap on.
        if (y == 0) return T(0);
        if (y == -1) return static_cast<T>(static_cast<U>(U(0) - static_cast<U>(x)));
        return static_cast<T>(x / y);
    } else if constexpr (K == 4) {
        if constexpr (sizeof(T) == 8)
            return KvMath::SaturatingIntPow<long long>(x, y);
        else if constexpr (sizeof(T) == 4)
            return KvMath::SaturatingIntPow<int>(x, y);
        else // the int32 power's low byte
            return static_cast<T>(static_cast<uint8_t>(static_cast<uint32_t>(KvMath::SaturatingIntPow<int>(x, y))));
    } else if constexpr (K == 5) {
        return y < x ? x : y;
    } else if constexpr (K == 6) {
        return x < y ? x : y;
    } else {
        // floor((x + y) / 2) without overflow, then + 1 where the sum is
        // negative and odd: the midpoint truncated toward zero.
        const T floorHalf = static_cast<T>((x >> 1) + (y >> 1) + (x & y & 1));
        return static_cast<T>(floorHalf + ((floorHalf < 0) & ((x ^ y) & 1)));
    }
}

// The registers of one signed element type: a group is kRegs registers of
// kLanes lanes (16 int8, 8 int32 or int64 elements).
template<typename T>
struct SIntRegs;
template<>
struct SIntRegs<signed char> {
    using Reg = int8x16_t;
    static constexpr int kRegs = 1, kLanes = 16;
    static Reg Load(const signed char* p) { return vld1q_s8(reinterpret_cast<const int8_t*>(p)); }
    static Reg Dup(signed char v) { return vdupq_n_s8(v); }
    static void Store(signed char* p, Reg r) { vst1q_s8(reinterpret_cast<int8_t*>(p), r); }
    static Reg Add(Reg a, Reg b) { return vaddq_s8(a, b); }
    static Reg Sub(Reg a, Reg b) { return vsubq_s8(a, b); }
    static Reg Mul(Reg a, Reg b) { return vmulq_s8(a, b); }
    static Reg Max(Reg a, Reg b) { return vmaxq_s8(a, b); }
    static Reg Min(Reg a, Reg b) { return vminq_s8(a, b); }
    // SHADD halves without overflow (rounding down); the sign bit of that
    // half, anded with the odd bit of the sum, moves it toward zero.
    static Reg Mean(Reg a, Reg b) {
        const int8x16_t f = vhaddq_s8(a, b);
        const uint8x16_t up = vandq_u8(vshrq_n_u8(vreinterpretq_u8_s8(f), 7), vreinterpretq_u8_s8(veorq_s8(a, b)));
        return vaddq_s8(f, vreinterpretq_s8_u8(up));
    }
};
template<>
struct SIntRegs<int> {
    using Reg = int32x4_t;
    static constexpr int kRegs = 2, kLanes = 4;
    static Reg Load(const int* p) { return vld1q_s32(reinterpret_cast<const int32_t*>(p)); }
    static Reg Dup(int v) { return vdupq_n_s32(v); }
    static void Store(int* p, Reg r) { vst1q_s32(reinterpret_cast<int32_t*>(p), r); }
    static Reg Add(Reg a, Reg b) { return vaddq_s32(a, b); }
    static Reg Sub(Reg a, Reg b) { return vsubq_s32(a, b); }
    static Reg Mul(Reg a, Reg b) { return vmulq_s32(a, b); }
    static Reg Max(Reg a, Reg b) { return vmaxq_s32(a, b); }
    static Reg Min(Reg a, Reg b) { return vminq_s32(a, b); }
    static Reg Mean(Reg a, Reg b) {
        const int32x4_t f = vhaddq_s32(a, b);
        const uint32x4_t up =
            vandq_u32(vshrq_n_u32(vreinterpretq_u32_s32(f), 31), vreinterpretq_u32_s32(veorq_s32(a, b)));
        return vaddq_s32(f, vreinterpretq_s32_u32(up));
    }
};
// int64 has no lane multiply (its Mul is element by element), no SMAX /
// SMIN (a CMGT and a select) and no halving add (both halves shifted, plus
// the carry of the two low bits).
template<>
struct SIntRegs<long long> {
    using Reg = int64x2_t;
    static constexpr int kRegs = 4, kLanes = 2;
    static Reg Load(const long long* p) { return vld1q_s64(reinterpret_cast<const int64_t*>(p)); }
    static Reg Dup(long long v) { return vdupq_n_s64(v); }
    static void Store(long long* p, Reg r) { vst1q_s64(reinterpret_cast<int64_t*>(p), r); }
    static Reg Add(Reg a, Reg b) { return vaddq_s64(a, b); }
    static Reg Sub(Reg a, Reg b) { return vsubq_s64(a, b); }
    static Reg Max(Reg a, Reg b) { return vbslq_s64(vcgtq_s64(a, b), a, b); }
    static Reg Min(Reg a, Reg b) { return vbslq_s64(vcgtq_s64(b, a), a, b); }
    static Reg Mean(Reg a, Reg b) {
        const int64x2_t f =
            vaddq_s64(vaddq_s64(vshrq_n_s64(a, 1), vshrq_n_s64(b, 1)), vandq_s64(vandq_s64(a, b), vdupq_n_s64(1)));
        const uint64x2_t up =
            vandq_u64(vshrq_n_u64(vreinterpretq_u64_s64(f), 63), vreinterpretq_u64_s64(veorq_s64(a, b)));
        return vaddq_s64(f, vreinterpretq_s64_u64(up));
    }
};

template<int K, typename T>
struct IntComputeGroup : RegisterGroup<IntComputeGroup<K, T>, SIntRegs<T>, T> {
    using R = SIntRegs<T>;
    static typename R::Reg Apply(typename R::Reg a, typename R::Reg b) {
        if constexpr (K == 0)
            return R::Add(a, b);
        else if constexpr (K == 1)
            return R::Sub(a, b);
        else if constexpr (K == 2)
            return R::Mul(a, b);
        else if constexpr (K == 5)
            return R::Max(a, b);
        else if constexpr (K == 6)
            return R::Min(a, b);
        else
            return R::Mean(a, b);
    }
    static T One(T a, T b) { return IntComputeOne<K, T>(a, b); }
};

// The kinds with no lane instruction, element by element: Div and Pow on
// every type, and int64 Mul.
template<int K, typename T>
struct IntComputeElementwise {
    static void RowRhsScalar(int n, const T* a, T b, T* out) {
        for (int i = 0; i < n; ++i) out[i] = IntComputeOne<K, T>(a[i], b);
    }
    static void RowLhsScalar(int n, T a, const T* b, T* out) {
        for (int i = 0; i < n; ++i) out[i] = IntComputeOne<K, T>(a, b[i]);
    }
    static void Row(int n, const T* a, const T* b, T* out) {
        for (int i = 0; i < n; ++i) out[i] = IntComputeOne<K, T>(a[i], b[i]);
    }
};

template<int K, typename T>
constexpr bool kIntComputeHasLanes = K != 3 && K != 4 && !(K == 2 && sizeof(T) == 8);

template<int K, typename T>
using IntComputeLanes = std::conditional_t<kIntComputeHasLanes<K, T>, GroupedBinaryLanes<IntComputeGroup<K, T>, T, T>,
                                           IntComputeElementwise<K, T>>;

template<int K>
struct BinaryLanes<ApplyBinaryCompute<K>, signed char, signed char> : IntComputeLanes<K, signed char> {};
template<int K>
struct BinaryLanes<ApplyBinaryCompute<K>, int, int> : IntComputeLanes<K, int> {};
template<int K>
struct BinaryLanes<ApplyBinaryCompute<K>, long long, long long> : IntComputeLanes<K, long long> {};

} // namespace any
} // namespace uarm
} // namespace kova
