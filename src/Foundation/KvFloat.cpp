#include "Foundation/KvFloat.h"

#if defined(__aarch64__)
#include "Foundation/Platform/ARM/KvFloatArm.h"
#endif

namespace kova {
namespace KvFloat {

namespace impl {

namespace {

enum ERounding { RoundingNearestEven, RoundingDown, RoundingUp, RoundingTowardZero };

ERounding RoundingFromMode(int mode) {
    switch (mode) {
    case FE_DOWNWARD: return RoundingDown;
    case FE_UPWARD: return RoundingUp;
    case FE_TOWARDZERO: return RoundingTowardZero;
    default: return RoundingNearestEven;
    }
}

int HighestBit(uint64_t v) {
    return 63 - __builtin_clzll(v);
}

// Rounds the magnitude mant * 2^exp2 (mant != 0) to a half and returns the
// half's bits without the sign. Every bit of mant takes part in rounding.
uint16_t RoundMagnitudeToHalf(bool negative, uint64_t mant, int exp2, ERounding rounding) {
    constexpr uint16_t Infinity = 0x7C00;
    constexpr uint16_t MaxFinite = 0x7BFF;
    // Overflow: IEEE 754 gives infinity in the modes that round away from zero
    // for this sign, the largest finite value otherwise.
    const bool overflowToInfinity = rounding == RoundingNearestEven || (rounding == RoundingUp && !negative) ||
                                    (rounding == RoundingDown && negative);
    const uint16_t overflowBits = overflowToInfinity ? Infinity : MaxFinite;

    const int e = HighestBit(mant) + exp2; // value in [2^e, 2^(e+1))
    if (e > 15) {
        return overflowBits;
    }
    // Exponent of the half's unit in the last place at this magnitude.
    const int ulpExp = (e < -14 ? -14 : e) - 10;
    const int shift = ulpExp - exp2; // low bits of mant below the half's ulp

    uint64_t n;
    bool above = false; // remainder more than half an ulp
    bool tie = false;   // remainder exactly half an ulp
    bool inexact = false;
    if (shift <= 0) {
        n = mant << -shift; // exact (n < 2^11)
    } else if (shift > 64) {
        n = 0;
        inexact = true;
    } else {
        const uint64_t rem = shift == 64 ? mant : mant & ((uint64_t{1} << shift) - 1);
        const uint64_t halfUlp = uint64_t{1} << (shift - 1);
        n = shift == 64 ? 0 : mant >> shift;
        inexact = rem != 0;
        above = rem > halfUlp;
        tie = rem == halfUlp;
    }

    bool roundUp = false;
    switch (rounding) {
    case RoundingNearestEven: roundUp = above || (tie && (n & 1) != 0); break;
    case RoundingUp: roundUp = inexact && !negative; break;
    case RoundingDown: roundUp = inexact && negative; break;
    case RoundingTowardZero: break;
    }
    n += roundUp ? 1 : 0;

    // Subnormal halves are n ulps of 2^-24; normal ones carry the exponent
    // above the leading bit. A carry out of the fraction moves into the
    // exponent, up to infinity.
    const uint64_t bits = e < -14 ? n : (static_cast<uint64_t>(e + 14) << 10) + n;
    return bits >= Infinity ? overflowBits : static_cast<uint16_t>(bits);
}

// A NaN's half: the top ten payload bits, made quiet the way the conversion
// instructions do, or kept as they are but never all zero (it stays a NaN).
uint16_t HalfNaN(uint16_t sign, uint16_t top10, bool quiet) {
    if (quiet) {
        top10 |= 0x0200u;
    } else if (top10 == 0) {
        top10 = 1;
    }
    return sign | 0x7C00u | top10;
}

uint16_t Float32Bits2HalfWith(uint32_t x, ERounding rounding, bool quietNaN) {
    const uint16_t sign = static_cast<uint16_t>((x >> 16) & 0x8000u);
    const uint32_t exponent = (x >> 23) & 0xFFu;
    const uint32_t fraction = x & 0x7FFFFFu;
    if (exponent == 0xFFu) {
        return fraction == 0 ? (sign | 0x7C00u) : HalfNaN(sign, static_cast<uint16_t>(fraction >> 13), quietNaN);
    }
    if (exponent == 0 && fraction == 0) {
        return sign;
    }
    const uint64_t mant = exponent == 0 ? fraction : (fraction | 0x800000u);
    const int exp2 = exponent == 0 ? -149 : static_cast<int>(exponent) - 150;
    return sign | RoundMagnitudeToHalf(sign != 0, mant, exp2, rounding);
}

uint16_t Double64Bits2HalfWith(uint64_t x, ERounding rounding, bool quietNaN) {
    const uint16_t sign = static_cast<uint16_t>((x >> 48) & 0x8000u);
    const uint32_t exponent = static_cast<uint32_t>((x >> 52) & 0x7FFu);
    const uint64_t fraction = x & 0xFFFFFFFFFFFFFull;
    if (exponent == 0x7FFu) {
        return fraction == 0 ? (sign | 0x7C00u) : HalfNaN(sign, static_cast<uint16_t>(fraction >> 42), quietNaN);
    }
    if (exponent == 0 && fraction == 0) {
        return sign;
    }
    const uint64_t mant = exponent == 0 ? fraction : (fraction | (uint64_t{1} << 52));
    const int exp2 = exponent == 0 ? -1074 : static_cast<int>(exponent) - 1075;
    return sign | RoundMagnitudeToHalf(sign != 0, mant, exp2, rounding);
}

} // namespace

uint32_t Half2Float32Bits(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000u) << 16;
    const uint32_t exponent = (h >> 10) & 0x1Fu;
    uint32_t fraction = h & 0x3FFu;
    if (exponent == 0x1Fu) {
        return sign | 0x7F800000u | (fraction << 13);
    }
    if (exponent != 0) {
        return sign | ((exponent + 112) << 23) | (fraction << 13);
    }
    if (fraction == 0) {
        return sign;
    }
    uint32_t shifts = 0;
    while ((fraction & 0x200u) == 0) {
        fraction <<= 1;
        ++shifts;
    }
    // The leading bit now stands at bit 9; drop it (bit 10 after one more shift).
    return sign | ((112 - shifts) << 23) | ((fraction & 0x1FFu) << 14);
}

uint64_t Half2Double64Bits(uint16_t h) {
    // Every half is a normal float (or zero, infinity, NaN), so the float's
    // fields carry over with the double's exponent bias; NaN payloads stay.
    const uint64_t f = Half2Float32Bits(h);
    const uint64_t sign = (f & 0x80000000u) << 32;
    const uint64_t exponent = (f >> 23) & 0xFFu;
    const uint64_t fraction = (f & 0x7FFFFFu) << 29;
    if (exponent == 0) {
        return sign;
    }
    return sign | ((exponent == 0xFFu ? 0x7FFu : exponent + 896) << 52) | fraction;
}

uint16_t Float32Bits2Half(uint32_t x) {
    return Float32Bits2HalfWith(x, RoundingNearestEven, false);
}

uint16_t Double64Bits2Half(uint64_t x) {
    return Double64Bits2HalfWith(x, RoundingNearestEven, false);
}

uint16_t PortableFloat32Bits2Half(uint32_t x, int roundingMode) {
    return Float32Bits2HalfWith(x, RoundingFromMode(roundingMode), true);
}

uint16_t PortableDouble64Bits2Half(uint64_t x, int roundingMode) {
    return Double64Bits2HalfWith(x, RoundingFromMode(roundingMode), true);
}

uint32_t PortableHalf2Float32Bits(uint16_t h) {
    uint32_t bits = Half2Float32Bits(h);
    if ((h & 0x7C00u) == 0x7C00u && (h & 0x3FFu) != 0) {
        bits |= 0x00400000u;
    }
    return bits;
}

} // namespace impl

void ConvertFloatToHalf(const float* src, Float16* dst, size_t count) {
    size_t i = 0;
#if defined(__aarch64__)
    i = impl::ConvertFloatToHalfArm(src, reinterpret_cast<uint16_t*>(dst), count);
#elif defined(__F16C__) && defined(__AVX__)
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm256_cvtps_ph(_mm256_loadu_ps(src + i), _MM_FROUND_CUR_DIRECTION);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), h);
    }
#endif
    for (; i < count; ++i) {
        dst[i] = Float16(src[i]);
    }
}

void ConvertHalfToFloat(const Float16* src, float* dst, size_t count) {
    size_t i = 0;
#if defined(__aarch64__)
    i = impl::ConvertHalfToFloatArm(reinterpret_cast<const uint16_t*>(src), dst, count);
#elif defined(__F16C__) && defined(__AVX__)
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        _mm256_storeu_ps(dst + i, _mm256_cvtph_ps(h));
    }
#endif
    for (; i < count; ++i) {
        dst[i] = src[i].ToFloat();
    }
}

FPEnvironment FPEnvironment::Get() {
    return FPEnvironment(static_cast<unsigned>(std::fegetround()), true, false);
}

void FPEnvironment::Set(const FPEnvironment& environment) {
    std::fesetround(static_cast<int>(environment.GetCastMode()));
    if (!environment.IsFPExceptEnabled()) {
        std::feclearexcept(FE_ALL_EXCEPT);
        std::fenv_t discarded;
        std::feholdexcept(&discarded);
    }
}

ScopedFPCastMode::ScopedFPCastMode(unsigned mode) : mSavedMode(std::fegetround()) {
    std::fesetround(static_cast<int>(mode));
}

ScopedFPCastMode::~ScopedFPCastMode() {
    std::fesetround(mSavedMode);
}

} // namespace KvFloat
} // namespace kova
