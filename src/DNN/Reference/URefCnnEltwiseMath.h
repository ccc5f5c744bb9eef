#pragma once

// Scalar arithmetic shared by the reference element-wise algorithms: the
// per-kind binary operations, IEEE maxNum/minNum, saturating truncation and a
// correctly rounded half-precision fused multiply-add. Header-only so every
// loop inlines the operation it runs.

#include "DNN/DnnOpParams.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvMath.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

namespace kova {
namespace uref {
namespace eltwise {

// Half-precision arithmetic, each operation rounded to half as NumPy's
// float16 does. g++ 12 offers _Float16 arithmetic in C++ only on x86; arm64's
// __fp16 computes in float and rounds only when stored, so a chain such as
// (x * c) * y would round once. This type rounds after every operation on
// both. Float has more than 2 x 11 + 2 significant bits, so one float
// operation on two halves followed by rounding is the correctly rounded half
// operation. Same bits as Float16 and the native half type.
class Half {
public:
    Half() = default;
    explicit Half(float v) : mBits(KvFloat::FloatToHalfBits(v)) {}
    static Half FromBits(uint16_t bits) {
        Half h;
        h.mBits = bits;
        return h;
    }
    float F() const { return KvFloat::HalfBitsToFloat(mBits); }
    uint16_t Bits() const { return mBits; }

    friend Half operator+(Half a, Half b) { return Half(a.F() + b.F()); }
    friend Half operator-(Half a, Half b) { return Half(a.F() - b.F()); }
    friend Half operator*(Half a, Half b) { return Half(a.F() * b.F()); }
    friend Half operator/(Half a, Half b) { return Half(a.F() / b.F()); }
    friend Half operator-(Half a) { return FromBits(static_cast<uint16_t>(a.mBits ^ 0x8000u)); }
    friend bool operator==(Half a, Half b) { return a.F() == b.F(); }
    friend bool operator!=(Half a, Half b) { return a.F() != b.F(); }
    friend bool operator<(Half a, Half b) { return a.F() < b.F(); }
    friend bool operator<=(Half a, Half b) { return a.F() <= b.F(); }
    friend bool operator>(Half a, Half b) { return a.F() > b.F(); }
    friend bool operator>=(Half a, Half b) { return a.F() >= b.F(); }

private:
    uint16_t mBits;
};
static_assert(sizeof(Half) == 2 && std::is_trivially_copyable<Half>::value, "Half is read in place from fp16 tensors");

// The type an element routine computes in: the native half type (the
// routines' template argument for fp16) maps to Half, every other type to
// itself.
template<typename T>
struct ComputeTypeOf {
    using Type = T;
};
template<>
struct ComputeTypeOf<KvFloat::NativeFloat16> {
    using Type = Half;
};
template<typename T>
using ComputeOf = typename ComputeTypeOf<T>::Type;

// A value of a routine's element type in its compute type.
inline float ToCompute(float v) {
    return v;
}
inline Half ToCompute(KvFloat::NativeFloat16 v) {
    uint16_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return Half::FromBits(bits);
}

template<typename T>
constexpr bool IsFloat = std::is_same<T, float>::value || std::is_same<T, Half>::value;

// Literal constants in the compute type.
template<typename T>
inline T Const(float v) {
    return static_cast<T>(v);
}
template<>
inline Half Const<Half>(float v) {
    return Half(v);
}

// A single-precision library function; half values are widened for it and
// the result rounded once.
inline float LibCall(float (*fn)(float), float x) {
    return fn(x);
}
inline Half LibCall(float (*fn)(float), Half x) {
    return Half(fn(x.F()));
}

inline float Abs(float x) {
    return std::fabs(x);
}
inline Half Abs(Half x) {
    return Half::FromBits(static_cast<uint16_t>(x.Bits() & 0x7FFFu));
}

// IEEE 754 maxNum / minNum: a NaN operand yields the other operand.
template<typename T>
inline T MaxNum(T x, T y) {
    if (x != x) return y;
    if (y != y) return x;
    return x < y ? y : x;
}
template<typename T>
inline T MinNum(T x, T y) {
    if (x != x) return y;
    if (y != y) return x;
    return y < x ? y : x;
}

// Truncates toward zero into I, saturating at its limits; NaN gives 0. One
// function for the reference and the ARM kernels.
using KvMath::SaturatingTrunc;

// fma(x, y, z) in half precision with a single rounding. The product of two
// halves is exact in double; the sum is made round-to-odd in double (53 bits,
// far more than the 11 + 2 that make a second rounding to half harmless).
inline Half FmaHalf(Half x, Half y, Half z) {
    const double p = static_cast<double>(x.F()) * static_cast<double>(y.F());
    const double zd = static_cast<double>(z.F());
    double s = p + zd;
    if (std::isfinite(s)) {
        const double bv = s - p;
        const double err = (p - (s - bv)) + (zd - bv);
        if (err != 0) {
            uint64_t bits;
            std::memcpy(&bits, &s, sizeof(bits));
            if ((bits & 1) == 0) s = std::nextafter(s, err > 0 ? HUGE_VAL : -HUGE_VAL);
        }
    }
    return Half::FromBits(KvFloat::DoubleToHalfBits(s));
}

inline float Fma(float x, float y, float z) {
    return std::fma(x, y, z);
}
inline Half Fma(Half x, Half y, Half z) {
    return FmaHalf(x, y, z);
}

// The binary kinds by family: arithmetic 0 ... 7, bitwise 8 ... 12,
// comparison 13 ... 18.
constexpr int kAdd = dnn::BinaryKindAdd, kSub = dnn::BinaryKindSub, kMul = dnn::BinaryKindMul,
              kDiv = dnn::BinaryKindDiv, kPow = dnn::BinaryKindPow, kMax = dnn::BinaryKindMax,
              kMin = dnn::BinaryKindMin, kMean = dnn::BinaryKindMean, kAnd = dnn::BinaryKindAnd,
              kOr = dnn::BinaryKindOr, kXor = dnn::BinaryKindXor, kShl = dnn::BinaryKindBitShiftLeft,
              kShr = dnn::BinaryKindBitShiftRight, kEqual = dnn::BinaryKindEqual, kNotEqual = dnn::BinaryKindNotEqual,
              kGreater = dnn::BinaryKindGreater, kGreaterEqual = dnn::BinaryKindGreaterEqual,
              kLess = dnn::BinaryKindLess, kLessEqual = dnn::BinaryKindLessEqual;

inline bool IsArithmeticKind(int kind) {
    return kind >= kAdd && kind <= kMean;
}
inline bool IsBitwiseKind(int kind) {
    return kind >= kAnd && kind <= kShr;
}
inline bool IsCompareKind(int kind) {
    return kind >= kEqual && kind <= kLessEqual;
}

// Arithmetic on the integer types wraps in two's complement, so it is done on
// the unsigned twin (signed overflow would be undefined in C++).
template<typename T>
inline T WrapAdd(T x, T y) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(x) + static_cast<U>(y));
}
template<typename T>
inline T WrapSub(T x, T y) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(x) - static_cast<U>(y));
}
template<typename T>
inline T WrapMul(T x, T y) {
    using U = std::make_unsigned_t<T>;
    return static_cast<T>(static_cast<U>(x) * static_cast<U>(y));
}

// Integer division truncated toward zero; a zero divisor gives 0 (there is
// no trap to raise on the device), and MIN / -1 keeps MIN.
template<typename T>
inline T IntDiv(T x, T y) {
    if (y == 0) return 0;
    if (y == -1) return WrapSub(static_cast<T>(0), x);
    return x / y;
}

// x to the integer power y, saturated to the type: exact in integers for
// y >= 0, the double-precision power for y < 0 (KvMath::SaturatingIntPow,
// shared with the ARM kernels).
inline int IntPow(int x, int y) {
    return KvMath::SaturatingIntPow<int>(x, y);
}
inline long long IntPow(long long x, long long y) {
    return KvMath::SaturatingIntPow<long long>(x, y);
}

// The integer mean: the exact midpoint truncated toward zero, formed in a
// wider type so that it always lies between its operands (Mean(2^31 - 1, 1)
// is 2^30, not half of a wrapped sum).
inline int IntMean(int x, int y) {
    return static_cast<int>((static_cast<int64_t>(x) + y) / 2);
}
inline long long IntMean(long long x, long long y) {
    return static_cast<long long>((static_cast<__int128>(x) + y) / 2);
}

template<int K, typename T>
struct ArithOp;

template<typename T>
struct ArithOp<kAdd, T> {
    static T Apply(T x, T y) {
        if constexpr (IsFloat<T>)
            return x + y;
        else
            return WrapAdd(x, y);
    }
};
template<typename T>
struct ArithOp<kSub, T> {
    static T Apply(T x, T y) {
        if constexpr (IsFloat<T>)
            return x - y;
        else
            return WrapSub(x, y);
    }
};
template<typename T>
struct ArithOp<kMul, T> {
    static T Apply(T x, T y) {
        if constexpr (IsFloat<T>)
            return x * y;
        else
            return WrapMul(x, y);
    }
};
template<typename T>
struct ArithOp<kDiv, T> {
    static T Apply(T x, T y) {
        if constexpr (IsFloat<T>)
            return x / y;
        else
            return IntDiv(x, y);
    }
};
template<typename T>
struct ArithOp<kPow, T> {
    static T Apply(T x, T y) {
        if constexpr (std::is_same<T, float>::value)
            return std::pow(x, y);
        else if constexpr (std::is_same<T, Half>::value)
            return Half(std::pow(x.F(), y.F()));
        else
            return IntPow(x, y);
    }
};
template<typename T>
struct ArithOp<kMax, T> {
    static T Apply(T x, T y) {
        if constexpr (IsFloat<T>)
            return MaxNum(x, y);
        else
            return x < y ? y : x;
    }
};
template<typename T>
struct ArithOp<kMin, T> {
    static T Apply(T x, T y) {
        if constexpr (IsFloat<T>)
            return MinNum(x, y);
        else
            return y < x ? y : x;
    }
};
template<typename T>
struct ArithOp<kMean, T> {
    static T Apply(T x, T y) {
        // The sum is rounded (or wrapped) in T before halving: fp16 Mean of two
        // values near 65504 overflows, as NumPy's float16 does.
        if constexpr (IsFloat<T>) {
            const T sum = x + y;
            return sum * Const<T>(0.5f);
        } else {
            return IntMean(x, y);
        }
    }
};

template<int K, typename T>
struct BitwiseOp;
template<typename T>
struct BitwiseOp<kAnd, T> {
    static T Apply(T x, T y) { return x & y; }
};
template<typename T>
struct BitwiseOp<kOr, T> {
    static T Apply(T x, T y) { return x | y; }
};
template<typename T>
struct BitwiseOp<kXor, T> {
    static T Apply(T x, T y) { return x ^ y; }
};
// A shift count of the element width or more shifts every bit out, both
// ways (NumPy's rule for unsigned shifts; a C++ shift by that much is
// undefined, and taking the count modulo 32 or 64 kept bits that should go).
template<typename T>
struct BitwiseOp<kShl, T> {
    static T Apply(T x, T y) {
        if (y >= 8 * sizeof(T)) return T(0);
        return static_cast<T>(static_cast<uint64_t>(x) << y);
    }
};
template<typename T>
struct BitwiseOp<kShr, T> {
    static T Apply(T x, T y) {
        if (y >= 8 * sizeof(T)) return T(0);
        return static_cast<T>(x >> y);
    }
};

// Comparisons follow IEEE rules: every ordered comparison with a NaN is
// false, NotEqual is true.
template<int K>
struct CompareOp;
template<>
struct CompareOp<kEqual> {
    template<typename T>
    static uint8_t Apply(T x, T y) {
        return x == y;
    }
};
template<>
struct CompareOp<kNotEqual> {
    template<typename T>
    static uint8_t Apply(T x, T y) {
        return !(x == y);
    }
};
template<>
struct CompareOp<kGreater> {
    template<typename T>
    static uint8_t Apply(T x, T y) {
        return x > y;
    }
};
template<>
struct CompareOp<kGreaterEqual> {
    template<typename T>
    static uint8_t Apply(T x, T y) {
        return x >= y;
    }
};
template<>
struct CompareOp<kLess> {
    template<typename T>
    static uint8_t Apply(T x, T y) {
        return x < y;
    }
};
template<>
struct CompareOp<kLessEqual> {
    template<typename T>
    static uint8_t Apply(T x, T y) {
        return x <= y;
    }
};

// Calls fn(ArithOp-like type) for the kind's operation; false for a kind
// outside the family. One switch per call, so the loops inside see a fixed
// operation.
template<typename T, typename Fn>
inline bool DispatchArith(int kind, Fn&& fn) {
    switch (kind) {
    case kAdd: fn(ArithOp<kAdd, T>()); return true;
    case kSub: fn(ArithOp<kSub, T>()); return true;
    case kMul: fn(ArithOp<kMul, T>()); return true;
    case kDiv: fn(ArithOp<kDiv, T>()); return true;
    case kPow: fn(ArithOp<kPow, T>()); return true;
    case kMax: fn(ArithOp<kMax, T>()); return true;
    case kMin: fn(ArithOp<kMin, T>()); return true;
    case kMean: fn(ArithOp<kMean, T>()); return true;
    default: return false;
    }
}
template<typename T, typename Fn>
inline bool DispatchBitwise(int kind, Fn&& fn) {
    switch (kind) {
    case kAnd: fn(BitwiseOp<kAnd, T>()); return true;
    case kOr: fn(BitwiseOp<kOr, T>()); return true;
    case kXor: fn(BitwiseOp<kXor, T>()); return true;
    case kShl: fn(BitwiseOp<kShl, T>()); return true;
    case kShr: fn(BitwiseOp<kShr, T>()); return true;
    default: return false;
    }
}
template<typename Fn>
inline bool DispatchCompare(int kind, Fn&& fn) {
    switch (kind) {
    case kEqual: fn(CompareOp<kEqual>()); return true;
    case kNotEqual: fn(CompareOp<kNotEqual>()); return true;
    case kGreater: fn(CompareOp<kGreater>()); return true;
    case kGreaterEqual: fn(CompareOp<kGreaterEqual>()); return true;
    case kLess: fn(CompareOp<kLess>()); return true;
    case kLessEqual: fn(CompareOp<kLessEqual>()); return true;
    default: return false;
    }
}

enum class BinaryFamily { Arith, Compare, Bitwise };

// Comparisons write u8; the other families write the operands' type.
template<BinaryFamily F, typename T>
using BinaryOutType = std::conditional_t<F == BinaryFamily::Compare, uint8_t, T>;

template<BinaryFamily F>
inline bool InFamily(int kind) {
    if constexpr (F == BinaryFamily::Arith)
        return IsArithmeticKind(kind);
    else if constexpr (F == BinaryFamily::Compare)
        return IsCompareKind(kind);
    else
        return IsBitwiseKind(kind);
}

template<BinaryFamily F, typename T, typename Fn>
inline bool DispatchFamily(int kind, Fn&& fn) {
    if constexpr (F == BinaryFamily::Arith)
        return DispatchArith<T>(kind, fn);
    else if constexpr (F == BinaryFamily::Compare)
        return DispatchCompare(kind, fn);
    else
        return DispatchBitwise<T>(kind, fn);
}

// Returns fn(family), the family of `kind` passed as a
// std::integral_constant, when operands of type T take that family: the
// bitwise kinds take unsigned T only; every other kind value (comparisons,
// arithmetic and out-of-range values, which the routines then refuse) takes
// the signed and floating-point T. False for any other pairing.
template<typename T, typename Fn>
inline bool WithFamilyOf(int kind, Fn&& fn) {
    if (IsBitwiseKind(kind)) {
        if constexpr (std::is_unsigned<T>::value) {
            return fn(std::integral_constant<BinaryFamily, BinaryFamily::Bitwise>());
        }
        return false;
    }
    if constexpr (std::is_unsigned<T>::value) {
        return false;
    } else if (IsCompareKind(kind)) {
        return fn(std::integral_constant<BinaryFamily, BinaryFamily::Compare>());
    } else {
        return fn(std::integral_constant<BinaryFamily, BinaryFamily::Arith>());
    }
}

} // namespace eltwise
} // namespace uref
} // namespace kova
