#pragma once

#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#if defined(__aarch64__)
// Conversions through the processor's FCVT instructions (below).
#elif defined(__SSE2__)
#include <immintrin.h>
#endif

// Half-precision values and the floating-point environment.
//
// Float16 converts through the processor's conversion instructions (F16C on
// x86, FCVT on arm64), so conversions to half honour the calling thread's
// rounding mode (round to nearest, ties to even, by default). Builds without
// such instructions use impl::PortableFloat32Bits2Half and friends, which
// give the same bits in every rounding mode.

namespace kova {
namespace KvFloat {

// The compiler's native half type, same bit layout as Float16. g++ 12 offers
// _Float16 in C++ on x86 only; on arm64 the type is __fp16 (arm_neon.h's
// float16_t), whose arithmetic is done in float and rounded on storing.
#if defined(__aarch64__)
using NativeFloat16 = __fp16;
#elif defined(__FLT16_MAX__)
using NativeFloat16 = _Float16;
#else
// No native half on this compiler and target (clang before 15 on x86, which
// builds the fuzzing targets): a class with _Float16's arithmetic, defined
// below once the conversions are.
#define KOVA_EMULATED_FLOAT16 1
class EmulatedFloat16;
using NativeFloat16 = EmulatedFloat16;
#endif

namespace impl {

// Exact widening; NaNs keep their payload (a signalling NaN stays signalling).
uint32_t Half2Float32Bits(uint16_t h);
uint64_t Half2Double64Bits(uint16_t h);

// Narrowing with round to nearest, ties to even. A NaN keeps the top ten
// bits of its payload, and becomes 0x7C01 (with its sign) when they are all
// zero. These are NumPy's float16 conversions, bit for bit.
uint16_t Float32Bits2Half(uint32_t x);
uint16_t Double64Bits2Half(uint64_t x);

// Narrowing in a C rounding mode (FE_TONEAREST, FE_DOWNWARD, FE_UPWARD,
// FE_TOWARDZERO) with the conversion instructions' NaN rule: NaNs come out
// quiet (bit 9 set) with the top bits of their payload. Overflow gives
// infinity or the largest finite half as IEEE 754 says for the mode.
uint16_t PortableFloat32Bits2Half(uint32_t x, int roundingMode);
uint16_t PortableDouble64Bits2Half(uint64_t x, int roundingMode);

// Widening with the conversion instructions' NaN rule (signalling NaNs come
// out quiet); otherwise the same as Half2Float32Bits.
uint32_t PortableHalf2Float32Bits(uint16_t h);

inline uint32_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return bits;
}
inline float BitsFloat(uint32_t bits) {
    float v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}
inline uint64_t DoubleBits(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof(bits));
    return bits;
}
inline double BitsDouble(uint64_t bits) {
    double v;
    std::memcpy(&v, &bits, sizeof(v));
    return v;
}

// The bits of a native half (defined below, after the emulated type).
inline uint16_t NativeBits(NativeFloat16 h);

} // namespace impl

// float -> half bits in the current rounding mode.
inline uint16_t FloatToHalfBits(float v) {
#if defined(__aarch64__)
    // Volatile: the result depends on the rounding mode, which the compiler
    // does not see; the conversion must stay where the code puts it.
    NativeFloat16 h;
    __asm__ __volatile__("fcvt %h0, %s1" : "=w"(h) : "w"(v));
    return impl::NativeBits(h);
#elif defined(__F16C__)
    // The same on x86 (vcvtps2ph, immediate 4: the MXCSR rounding mode):
    // through the intrinsic, clang folds a constant's conversion in the
    // default mode or reuses one across a change of mode.
    __m128i half;
    __asm__ __volatile__("vcvtps2ph $4, %1, %0" : "=x"(half) : "x"(_mm_set_ss(v)));
    return static_cast<uint16_t>(_mm_cvtsi128_si32(half));
#else
    return impl::PortableFloat32Bits2Half(impl::FloatBits(v), std::fegetround());
#endif
}

// double -> half bits in the current rounding mode, rounded once (not
// through float, which could round twice).
inline uint16_t DoubleToHalfBits(double v) {
#if defined(__aarch64__)
    NativeFloat16 h;
    __asm__ __volatile__("fcvt %h0, %d1" : "=w"(h) : "w"(v));
    return impl::NativeBits(h);
#elif defined(__SSE2__)
    // x86 has no double -> half instruction below AVX512-FP16; follow the SSE
    // rounding mode, which the float conversion uses too.
    static constexpr int RoundingModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
    return impl::PortableDouble64Bits2Half(impl::DoubleBits(v), RoundingModes[(_mm_getcsr() >> 13) & 3u]);
#else
    return impl::PortableDouble64Bits2Half(impl::DoubleBits(v), std::fegetround());
#endif
}

// half bits -> float (exact).
inline float HalfBitsToFloat(uint16_t bits) {
#if defined(__aarch64__)
    NativeFloat16 h;
    std::memcpy(&h, &bits, sizeof(bits));
    float v;
    __asm__("fcvt %s0, %h1" : "=w"(v) : "w"(h));
    return v;
#elif defined(__F16C__)
    return _cvtsh_ss(bits);
#else
    return impl::BitsFloat(impl::PortableHalf2Float32Bits(bits));
#endif
}

// Mirrors _Float16: half op half rounds each result to half; mixing with
// float or double converts the half and computes in the wider type. The
// native half type where the compiler has none.
class EmulatedFloat16 {
public:
    EmulatedFloat16() = default;
    EmulatedFloat16(float v) : mBits(FloatToHalfBits(v)) {}
    EmulatedFloat16(double v) : mBits(DoubleToHalfBits(v)) {}
    template<typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    EmulatedFloat16(T v) : mBits(DoubleToHalfBits(static_cast<double>(v))) {}
    operator float() const { return HalfBitsToFloat(mBits); }

    // Templates so that a half mixed with a float takes the built-in float
    // operator (as _Float16 does) instead of being ambiguous.
    template<typename T, typename = std::enable_if_t<std::is_same_v<T, EmulatedFloat16>>>
    friend T operator+(T a, T b) {
        return T(float(a) + float(b));
    }
    template<typename T, typename = std::enable_if_t<std::is_same_v<T, EmulatedFloat16>>>
    friend T operator-(T a, T b) {
        return T(float(a) - float(b));
    }
    template<typename T, typename = std::enable_if_t<std::is_same_v<T, EmulatedFloat16>>>
    friend T operator*(T a, T b) {
        return T(float(a) * float(b));
    }
    template<typename T, typename = std::enable_if_t<std::is_same_v<T, EmulatedFloat16>>>
    friend T operator/(T a, T b) {
        return T(float(a) / float(b));
    }
    EmulatedFloat16 operator-() const { return FromBits(static_cast<uint16_t>(mBits ^ 0x8000u)); }
    EmulatedFloat16 operator+() const { return *this; }

    EmulatedFloat16& operator+=(float v) { return *this = EmulatedFloat16(float(*this) + v); }
    EmulatedFloat16& operator-=(float v) { return *this = EmulatedFloat16(float(*this) - v); }
    EmulatedFloat16& operator*=(float v) { return *this = EmulatedFloat16(float(*this) * v); }
    EmulatedFloat16& operator/=(float v) { return *this = EmulatedFloat16(float(*this) / v); }

    static EmulatedFloat16 FromBits(uint16_t bits) {
        EmulatedFloat16 h;
        h.mBits = bits;
        return h;
    }

private:
    uint16_t mBits = 0;
};

namespace impl {
inline uint16_t NativeBits(NativeFloat16 h) {
    uint16_t bits;
    std::memcpy(&bits, &h, sizeof(bits));
    return bits;
}
} // namespace impl

// IEEE 754 binary16 value, stored as its 16 bits. Arithmetic goes through
// float; inner loops may use NativeFloat16 instead, which
// has the same bit layout.
class Float16 {
public:
    Float16() = default;
    Float16(float v) : mBits(FloatToHalfBits(v)) {}
    Float16(double v) : mBits(DoubleToHalfBits(v)) {}
    template<typename T, typename = std::enable_if_t<std::is_integral_v<T>>>
    Float16(T v) : mBits(DoubleToHalfBits(static_cast<double>(v))) {}

    static Float16 FromBits(uint16_t bits) {
        Float16 h;
        h.mBits = bits;
        return h;
    }
    static Float16 FromNative(NativeFloat16 v) { return FromBits(impl::NativeBits(v)); }

    uint16_t Bits() const { return mBits; }
    float ToFloat() const { return HalfBitsToFloat(mBits); }
    double ToDouble() const { return static_cast<double>(HalfBitsToFloat(mBits)); }
    NativeFloat16 ToNative() const {
        NativeFloat16 v;
        std::memcpy(&v, &mBits, sizeof(v));
        return v;
    }
    operator float() const { return ToFloat(); }

    bool IsNaN() const { return (mBits & 0x7C00u) == 0x7C00u && (mBits & 0x03FFu) != 0; }
    bool IsInf() const { return (mBits & 0x7FFFu) == 0x7C00u; }

    Float16& operator+=(float v) { return *this = ToFloat() + v; }
    Float16& operator-=(float v) { return *this = ToFloat() - v; }
    Float16& operator*=(float v) { return *this = ToFloat() * v; }
    Float16& operator/=(float v) { return *this = ToFloat() / v; }

private:
    uint16_t mBits = 0;
};

static_assert(sizeof(Float16) == 2, "Float16 is stored as its 16 bits");

// Bulk conversions with the same bits as Float16's, several values per
// instruction (8 with F16C, 4 with NEON). `count` may be any size.
void ConvertFloatToHalf(const float* src, Float16* dst, size_t count);
void ConvertHalfToFloat(const Float16* src, float* dst, size_t count);
static_assert(std::is_trivially_copyable_v<Float16>, "Float16 tensors are copied as bytes");
static_assert(sizeof(NativeFloat16) == 2, "the native half type has the binary16 layout");

// The floating-point state of one run: the rounding mode used by float to
// integer and float to half conversions (the cast mode, a C rounding-mode
// value: FE_TONEAREST is 0), and two flags.
class FPEnvironment {
public:
    FPEnvironment() = default;
    FPEnvironment(unsigned castMode, bool denormalEnabled, bool fpExceptEnabled)
        : mCastMode(castMode), mDenormalEnabled(denormalEnabled), mFPExceptEnabled(fpExceptEnabled) {}

    // The calling thread's rounding mode; denormals reported enabled and
    // exceptions disabled whatever the processor state.
    static FPEnvironment Get();

    // Sets the calling thread's rounding mode; with exceptions disabled, also
    // clears the raised exception flags and enters non-stop mode. The denormal
    // flag is carried only (results stay IEEE: no flush to zero).
    static void Set(const FPEnvironment& environment);

    void SetCastMode(unsigned mode) { mCastMode = mode; }
    unsigned GetCastMode() const { return mCastMode; }
    void SetDenormalEnabled(bool enabled) { mDenormalEnabled = enabled; }
    bool IsDenormalEnabled() const { return mDenormalEnabled; }
    void SetFPExceptEnabled(bool enabled) { mFPExceptEnabled = enabled; }
    bool IsFPExceptEnabled() const { return mFPExceptEnabled; }

private:
    unsigned mCastMode = FE_TONEAREST;
    bool mDenormalEnabled = true;
    bool mFPExceptEnabled = false;
};

// Sets the calling thread's rounding mode for its lifetime; restores the mode
// that was current when it was made.
class ScopedFPCastMode {
public:
    explicit ScopedFPCastMode(unsigned mode);
    ~ScopedFPCastMode();
    ScopedFPCastMode(const ScopedFPCastMode&) = delete;
    ScopedFPCastMode& operator=(const ScopedFPCastMode&) = delete;

private:
    int mSavedMode;
};

} // namespace KvFloat
} // namespace kova
