#pragma once
// The one header NEON code includes. Kernels are written once against the
// arm_neon.h names: on arm64 this is <arm_neon.h> itself; elsewhere SIMDe
// provides the names and this header mends the places where SIMDe is missing
// an intrinsic or gives a result that differs from the Arm instruction.
//
// Every mended intrinsic keeps the Arm result bit for bit (the tests in
// tests/Foundation/Platform pin them on x86 and on arm64), except NaN
// payloads and the sign of the default NaN on x86 float32 arithmetic, which
// no kernel depends on. Mended on the host: fused FMA lane/scalar forms and
// unfused vmla/vmls; FMAX/FMIN families (signed zeros, NaNs, pairwise,
// across); FRECPE/FRSQRTE tables and fused FRECPS/FRSQRTS; pairwise
// vaddvq_f32; directed and unsigned float->int conversions; saturating
// doubling multiplies; shifts by register (rounding, saturating, unsigned);
// int32 multiplies and sums that wrap; int8 dot products and SMMLA/USDOT;
// FP16 arithmetic with one rounding per result. An intrinsic SIMDe lacks and
// this header does not add fails to compile, so a kernel cannot silently use
// something unchecked.
//
// fp16 data: SIMDe's float16_t is a struct under g++. Keep half data as
// uint16_t bits and go through vreinterpretq_f16_u16 / vreinterpretq_u16_f16.
// On the host the FP16 forms are lane loops (correct, not fast).
//
// On arm64, SMMLA/USDOT (vmmlaq_s32, vusdotq_s32) need the caller compiled
// for i8mm, e.g. __attribute__((target("+i8mm"))). g++ folds some reductions
// of constant vectors in its own order (vaddvq_f32 left to right, unlike
// FADDP): tests of such intrinsics load their inputs at run time.

#if defined(__aarch64__)

#include <arm_neon.h>

#define KOVA_NEON_NATIVE 1

#else // SIMDe on the host

#if !defined(__x86_64__) || !defined(__AVX2__) || !defined(__FMA__)
#error "KvNeon.h needs x86-64-v3 (AVX2 and FMA) on non-Arm hosts"
#endif

#ifndef SIMDE_ENABLE_NATIVE_ALIASES
#define SIMDE_ENABLE_NATIVE_ALIASES
#endif
#if defined(SIMDE_FAST_MATH) || defined(SIMDE_FAST_NANS) || defined(SIMDE_FAST_CONVERSION_RANGE)
#error "SIMDE_FAST_* flags change NaN and conversion results; Kova builds without them"
#endif
#include <simde/arm/neon.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#define KOVA_NEON_NATIVE 0

namespace kova {
namespace KvNeon {
namespace detail {

template<class To, class From>
inline To BitCast(const From& from) {
    static_assert(sizeof(To) == sizeof(From), "BitCast needs equal sizes");
    To to;
    std::memcpy(&to, &from, sizeof(To));
    return to;
}

// Arm's 8-bit reciprocal and reciprocal-square-root estimate tables (FRECPE,
// FRSQRTE), each entry already placed in the float32 mantissa (bits 22..15).
struct EstimateTables {
    uint32_t recipMantissa[256];     // index: input mantissa bits 22..15
    uint32_t recipSqrtMantissa[512]; // index: exponent parity (1 = odd) << 8 | mantissa bits 22..15
};
extern const EstimateTables kEstimateTables;

// Scalar FRECPE / FRSQRTE for the inputs the vector paths leave out (zero,
// denormal, tiny, huge, infinity, NaN, negative). Bits in, bits out.
uint32_t RecipEstimateBits(uint32_t x);
uint32_t RecipSqrtEstimateBits(uint32_t x);

// ---- Half precision scalars (bits) ----------------------------------------

inline bool HalfIsNaN(uint16_t h) {
    return (h & 0x7C00) == 0x7C00 && (h & 0x03FF) != 0;
}
inline bool HalfIsSignalingNaN(uint16_t h) {
    return HalfIsNaN(h) && (h & 0x0200) == 0;
}
inline uint16_t HalfQuiet(uint16_t h) {
    return uint16_t(h | 0x0200);
}
constexpr uint16_t kHalfDefaultNaN = 0x7E00;

inline double HalfToDouble(uint16_t h) {
    const int exponent = (h >> 10) & 0x1F;
    const int mantissa = h & 0x3FF;
    const bool negative = (h & 0x8000) != 0;
    if (exponent == 0x1F) {
        const uint64_t bits = (uint64_t(negative) << 63) | (uint64_t(0x7FF) << 52) | (uint64_t(mantissa) << 42);
        return BitCast<double>(bits);
    }
    const double magnitude =
        exponent == 0 ? std::ldexp(double(mantissa), -24) : std::ldexp(double(1024 + mantissa), exponent - 25);
    return negative ? -magnitude : magnitude;
}

// Rounds v to half precision, ties to even. `tail` is the sign of a residual
// far below one double ulp that the exact value carries beyond v (0 when v is
// exact): it only matters when v lies exactly half-way between two halves,
// which is how a fused multiply-add gets a single rounding from a double sum.
// NaNs keep their sign and top payload bits and come out quiet.
inline uint16_t HalfFromDouble(double v, int tail = 0) {
    const uint64_t bits = BitCast<uint64_t>(v);
    const uint16_t sign = uint16_t((bits >> 48) & 0x8000);
    if (std::isnan(v)) return uint16_t(sign | 0x7E00 | ((bits >> 42) & 0x3FF));
    if (std::isinf(v)) return uint16_t(sign | 0x7C00);
    if (sign) tail = -tail;
    const double a = std::fabs(v);
    const int exponent = a >= 0x1p-14 ? std::ilogb(a) : -14;
    if (exponent > 15) return uint16_t(sign | 0x7C00);
    const double scaled = std::ldexp(a, 10 - exponent); // < 2048, exact
    const double whole = std::floor(scaled);
    const double fraction = scaled - whole;
    uint32_t quanta = uint32_t(whole);
    if (fraction > 0.5 || (fraction == 0.5 && (tail > 0 || (tail == 0 && (quanta & 1))))) ++quanta;
    // A carry out of the mantissa moves into the exponent field; past the top
    // exponent it lands exactly on the infinity encoding.
    const uint32_t magnitude = (uint32_t(exponent + 14) << 10) + quanta;
    return uint16_t(sign | (magnitude >= 0x7C00 ? 0x7C00 : magnitude));
}

// Arm's choice of NaN result for a two-operand instruction: the first
// signalling NaN, else the first quiet NaN, quietened.
inline bool HalfPropagateNaN(uint16_t a, uint16_t b, uint16_t* result) {
    if (HalfIsSignalingNaN(a)) {
        *result = HalfQuiet(a);
        return true;
    }
    if (HalfIsSignalingNaN(b)) {
        *result = HalfQuiet(b);
        return true;
    }
    if (HalfIsNaN(a)) {
        *result = a;
        return true;
    }
    if (HalfIsNaN(b)) {
        *result = b;
        return true;
    }
    return false;
}

// One rounding of an exactly computed double (sum, difference or product of
// two halves) or of a correctly rounded double quotient or root (53 >= 2*11+2
// bits, so rounding twice gives the same half). A NaN produced by the
// operation itself is Arm's default NaN.
inline uint16_t HalfFromOperation(double v) {
    return std::isnan(v) ? kHalfDefaultNaN : HalfFromDouble(v);
}

inline uint16_t HalfAdd(uint16_t a, uint16_t b) {
    uint16_t nan;
    if (HalfPropagateNaN(a, b, &nan)) return nan;
    return HalfFromOperation(HalfToDouble(a) + HalfToDouble(b));
}
inline uint16_t HalfSub(uint16_t a, uint16_t b) {
    uint16_t nan;
    if (HalfPropagateNaN(a, b, &nan)) return nan;
    return HalfFromOperation(HalfToDouble(a) - HalfToDouble(b));
}
inline uint16_t HalfMul(uint16_t a, uint16_t b) {
    uint16_t nan;
    if (HalfPropagateNaN(a, b, &nan)) return nan;
    return HalfFromOperation(HalfToDouble(a) * HalfToDouble(b));
}
inline uint16_t HalfDiv(uint16_t a, uint16_t b) {
    uint16_t nan;
    if (HalfPropagateNaN(a, b, &nan)) return nan;
    return HalfFromOperation(HalfToDouble(a) / HalfToDouble(b));
}
inline uint16_t HalfSqrt(uint16_t a) {
    if (HalfIsNaN(a)) return HalfQuiet(a);
    return HalfFromOperation(std::sqrt(HalfToDouble(a)));
}

// addend + b * c with one rounding (FMLA). The product of two halves is exact
// in double; the sum's rounding error is recovered exactly (two-sum) and
// breaks the tie when the double sum sits half-way between two halves.
inline uint16_t HalfFma(uint16_t addend, uint16_t b, uint16_t c) {
    const double x = HalfToDouble(b), y = HalfToDouble(c);
    const bool invalidProduct = (std::isinf(x) && y == 0.0) || (x == 0.0 && std::isinf(y));
    if (HalfIsSignalingNaN(addend)) return HalfQuiet(addend);
    if (HalfIsSignalingNaN(b)) return HalfQuiet(b);
    if (HalfIsSignalingNaN(c)) return HalfQuiet(c);
    // A quiet-NaN addend with an invalid product still raises Invalid Operation.
    if (HalfIsNaN(addend)) return invalidProduct ? kHalfDefaultNaN : addend;
    if (HalfIsNaN(b)) return b;
    if (HalfIsNaN(c)) return c;
    const double a = HalfToDouble(addend);
    const double product = x * y;
    const double sum = a + product;
    if (std::isnan(sum)) return kHalfDefaultNaN;
    if (std::isinf(sum)) return HalfFromDouble(sum);
    const double bigger = std::fabs(a) >= std::fabs(product) ? a : product;
    const double smaller = std::fabs(a) >= std::fabs(product) ? product : a;
    const double error = smaller - (sum - bigger); // exact: a + product == sum + error
    return HalfFromDouble(sum, (error > 0) - (error < 0));
}

// FMAX / FMIN: NaNs propagate, and +0 is greater than -0.
inline uint16_t HalfMax(uint16_t a, uint16_t b) {
    uint16_t nan;
    if (HalfPropagateNaN(a, b, &nan)) return nan;
    const double x = HalfToDouble(a), y = HalfToDouble(b);
    if (x == y) return uint16_t(a & b);
    return x > y ? a : b;
}
inline uint16_t HalfMin(uint16_t a, uint16_t b) {
    uint16_t nan;
    if (HalfPropagateNaN(a, b, &nan)) return nan;
    const double x = HalfToDouble(a), y = HalfToDouble(b);
    if (x == y) return uint16_t(a | b);
    return x < y ? a : b;
}

// FMAXNM / FMINNM: a quiet NaN against a number gives the number.
inline uint16_t HalfMaxMinNum(uint16_t a, uint16_t b, bool isMax) {
    const bool quietA = HalfIsNaN(a) && !HalfIsSignalingNaN(a), quietB = HalfIsNaN(b) && !HalfIsSignalingNaN(b);
    if (quietA && !HalfIsNaN(b)) return b;
    if (quietB && !HalfIsNaN(a)) return a;
    return isMax ? HalfMax(a, b) : HalfMin(a, b);
}
inline uint16_t HalfMaxNum(uint16_t a, uint16_t b) {
    return HalfMaxMinNum(a, b, true);
}
inline uint16_t HalfMinNum(uint16_t a, uint16_t b) {
    return HalfMaxMinNum(a, b, false);
}
// FABD: |a - b| rounded once (the sign of a NaN is cleared too).
inline uint16_t HalfAbsDiff(uint16_t a, uint16_t b) {
    return uint16_t(HalfSub(a, b) & 0x7FFF);
}
// FRINTN: to the nearest integer, ties to even; every such integer is a half.
inline uint16_t HalfRoundToEven(uint16_t a) {
    if (HalfIsNaN(a)) return HalfQuiet(a);
    const double v = HalfToDouble(a);
    const double r = std::nearbyint(v); // the default rounding mode is nearest-even
    return HalfFromDouble(r == 0.0 ? std::copysign(0.0, v) : r);
}

// ---- Lane-wise helpers over half vectors -----------------------------------

struct Half8 {
    uint16_t lanes[8];
};
inline Half8 ToHalf8(float16x8_t v) {
    Half8 h;
    vst1q_u16(h.lanes, vreinterpretq_u16_f16(v));
    return h;
}
inline float16x8_t FromHalf8(const Half8& h) {
    return vreinterpretq_f16_u16(vld1q_u16(h.lanes));
}

template<class Op>
inline float16x8_t HalfMap(float16x8_t a, Op op) {
    Half8 x = ToHalf8(a);
    for (uint16_t& lane : x.lanes) lane = op(lane);
    return FromHalf8(x);
}
template<class Op>
inline float16x8_t HalfMap(float16x8_t a, float16x8_t b, Op op) {
    Half8 x = ToHalf8(a);
    const Half8 y = ToHalf8(b);
    for (int i = 0; i < 8; ++i) x.lanes[i] = op(x.lanes[i], y.lanes[i]);
    return FromHalf8(x);
}
template<class Compare>
inline uint16x8_t HalfCompare(float16x8_t a, float16x8_t b, Compare compare) {
    Half8 x = ToHalf8(a);
    const Half8 y = ToHalf8(b);
    for (int i = 0; i < 8; ++i) x.lanes[i] = compare(HalfToDouble(x.lanes[i]), HalfToDouble(y.lanes[i])) ? 0xFFFF : 0;
    return vld1q_u16(x.lanes);
}

// ---- float32 ------------------------------------------------------------------

inline __m128 X86(float32x4_t v) {
    return BitCast<__m128>(v);
}
inline __m128i X86(int32x4_t v) {
    return BitCast<__m128i>(v);
}
inline __m128i X86(int8x16_t v) {
    return BitCast<__m128i>(v);
}
inline __m128i X86(uint8x16_t v) {
    return BitCast<__m128i>(v);
}
inline float32x4_t NeonF32(__m128 v) {
    return BitCast<float32x4_t>(v);
}
inline int32x4_t NeonS32(__m128i v) {
    return BitCast<int32x4_t>(v);
}

inline float32x4_t Quad(float32x2_t v) {
    return vcombine_f32(v, v);
}

// FMAX/FMIN: +0 > -0 and NaNs propagate (x86 max/min return the second
// operand for equal values and for NaNs).
inline __m128 MaxPs(__m128 a, __m128 b, bool isMax) {
    __m128 r = isMax ? _mm_max_ps(a, b) : _mm_min_ps(a, b);
    const __m128 equal = _mm_cmpeq_ps(a, b);
    r = _mm_blendv_ps(r, isMax ? _mm_and_ps(a, b) : _mm_or_ps(a, b), equal);
    r = _mm_blendv_ps(r, a, _mm_cmpunord_ps(a, a));
    const __m128 quietBit = _mm_castsi128_ps(_mm_set1_epi32(0x00400000));
    return _mm_or_ps(r, _mm_and_ps(_mm_cmpunord_ps(a, b), quietBit));
}
// FMAXNM/FMINNM: a quiet NaN against a number gives the number; otherwise as
// FMAX/FMIN (signalling NaNs still give NaN).
inline __m128 MaxNumPs(__m128 a, __m128 b, bool isMax) {
    const __m128 quietBit = _mm_castsi128_ps(_mm_set1_epi32(0x00400000));
    const __m128 nanA = _mm_cmpunord_ps(a, a), nanB = _mm_cmpunord_ps(b, b);
    const __m128 quietA = _mm_and_ps(
        nanA, _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(_mm_and_ps(a, quietBit)), _mm_castps_si128(quietBit))));
    const __m128 quietB = _mm_and_ps(
        nanB, _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(_mm_and_ps(b, quietBit)), _mm_castps_si128(quietBit))));
    const __m128 a2 = _mm_blendv_ps(a, b, _mm_andnot_ps(nanB, quietA));
    const __m128 b2 = _mm_blendv_ps(b, a, _mm_andnot_ps(nanA, quietB));
    return MaxPs(a2, b2, isMax);
}
// Pairwise: {op(a0, a1), op(a2, a3), op(b0, b1), op(b2, b3)}.
template<class Op>
inline __m128 Pairwise(__m128 a, __m128 b, Op op) {
    return op(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
}
// Across the four lanes in Arm's reduction order, op(op(v0, v1), op(v2, v3))
// (it decides the result of FMAXNMV when a signalling NaN is present).
template<class Op>
inline float Across(__m128 v, Op op) {
    const __m128 pairs = op(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(op(pairs, _mm_movehl_ps(pairs, pairs)));
}
inline constexpr auto kMax = [](__m128 a, __m128 b) { return MaxPs(a, b, true); };
inline constexpr auto kMin = [](__m128 a, __m128 b) { return MaxPs(a, b, false); };
inline constexpr auto kMaxNum = [](__m128 a, __m128 b) { return MaxNumPs(a, b, true); };
inline constexpr auto kMinNum = [](__m128 a, __m128 b) { return MaxNumPs(a, b, false); };

// FRECPE / FRSQRTE: table lookups for the common exponents, the scalar
// transcription of Arm's procedure for the rest.
inline __m128i PatchLanes(__m128i x, __m128i r, __m128i special, uint32_t (*scalar)(uint32_t)) {
    if (_mm_testz_si128(special, special)) return r;
    alignas(16) uint32_t in[4], out[4], mask[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(in), x);
    _mm_store_si128(reinterpret_cast<__m128i*>(out), r);
    _mm_store_si128(reinterpret_cast<__m128i*>(mask), special);
    for (int i = 0; i < 4; ++i)
        if (mask[i]) out[i] = scalar(in[i]);
    return _mm_load_si128(reinterpret_cast<const __m128i*>(out));
}
inline float32x4_t RecipEstimateQ(float32x4_t v) {
    const __m128i x = BitCast<__m128i>(v);
    const __m128i exponent = _mm_and_si128(_mm_srli_epi32(x, 23), _mm_set1_epi32(0xFF));
    const __m128i index = _mm_and_si128(_mm_srli_epi32(x, 15), _mm_set1_epi32(0xFF));
    const __m128i mantissa = _mm_i32gather_epi32(reinterpret_cast<const int*>(kEstimateTables.recipMantissa), index, 4);
    const __m128i resultExponent = _mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(253), exponent), 23);
    const __m128i sign = _mm_and_si128(x, _mm_set1_epi32(int(0x80000000u)));
    const __m128i r = _mm_or_si128(_mm_or_si128(sign, resultExponent), mantissa);
    // Exponents 1..252 give a normal result; the others need the full procedure.
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()), _mm_cmpgt_epi32(exponent, _mm_set1_epi32(252)));
    return BitCast<float32x4_t>(PatchLanes(x, r, special, RecipEstimateBits));
}

inline float32x4_t RecipSqrtEstimateQ(float32x4_t v) {
    const __m128i x = BitCast<__m128i>(v);
    const __m128i exponent = _mm_srli_epi32(x, 23); // sign bit included: negatives are special
    const __m128i index = _mm_or_si128(_mm_slli_epi32(_mm_and_si128(exponent, _mm_set1_epi32(1)), 8),
                                       _mm_and_si128(_mm_srli_epi32(x, 15), _mm_set1_epi32(0xFF)));
    const __m128i mantissa =
        _mm_i32gather_epi32(reinterpret_cast<const int*>(kEstimateTables.recipSqrtMantissa), index, 4);
    const __m128i resultExponent = _mm_slli_epi32(_mm_srli_epi32(_mm_sub_epi32(_mm_set1_epi32(380), exponent), 1), 23);
    const __m128i r = _mm_or_si128(resultExponent, mantissa);
    // Positive normal inputs use the table; zero, denormals, infinity, NaN and
    // negatives go through the full procedure.
    const __m128i special =
        _mm_or_si128(_mm_cmpeq_epi32(exponent, _mm_setzero_si128()), _mm_cmpgt_epi32(exponent, _mm_set1_epi32(254)));
    return BitCast<float32x4_t>(PatchLanes(x, r, special, RecipSqrtEstimateBits));
}

inline __m128 InfTimesZero(__m128 a, __m128 b) {
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 absA = _mm_and_ps(a, absMask), absB = _mm_and_ps(b, absMask);
    const __m128 zero = _mm_setzero_ps();
    return _mm_or_ps(_mm_and_ps(_mm_cmpeq_ps(absA, inf), _mm_cmpeq_ps(absB, zero)),
                     _mm_and_ps(_mm_cmpeq_ps(absA, zero), _mm_cmpeq_ps(absB, inf)));
}

// FRECPS: 2 - a*b, fused; an infinity times a zero gives exactly 2.
inline float32x4_t RecipStepQ(float32x4_t av, float32x4_t bv) {
    const __m128 a = X86(av), b = X86(bv);
    const __m128 r = _mm_fnmadd_ps(a, b, _mm_set1_ps(2.0f));
    return NeonF32(_mm_blendv_ps(r, _mm_set1_ps(2.0f), InfTimesZero(a, b)));
}

// FRSQRTS: (3 - a*b) / 2 with one rounding; an infinity times a zero gives
// 1.5. Halving a first keeps the single rounding and avoids the overflow of
// 3 - a*b; when a is too small to halve exactly the product cannot overflow,
// so the sum is rounded first and halved exactly.
inline float32x4_t RecipSqrtStepQ(float32x4_t av, float32x4_t bv) {
    const __m128 a = X86(av), b = X86(bv);
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 halvedFirst = _mm_fnmadd_ps(_mm_mul_ps(a, half), b, _mm_set1_ps(1.5f));
    const __m128 halvedLast = _mm_mul_ps(_mm_fnmadd_ps(a, b, _mm_set1_ps(3.0f)), half);
    const __m128 absA = _mm_and_ps(a, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    __m128 r = _mm_blendv_ps(halvedLast, halvedFirst, _mm_cmpge_ps(absA, _mm_set1_ps(0x1p-125f)));
    // NaN inputs: halvedLast propagates the (negated) NaN of a or b as Arm does.
    r = _mm_blendv_ps(r, halvedLast, _mm_cmpunord_ps(a, a));
    return NeonF32(_mm_blendv_ps(r, _mm_set1_ps(1.5f), InfTimesZero(a, b)));
}

// Rounding shift left by the signed low byte of each lane (SRSHL/URSHL),
// without the overflow of adding the rounding constant first.
inline __m128i RoundingShiftLeft32(__m128i a, __m128i shift, bool isSigned, __m128i* overflow) {
    const __m128i s = _mm_srai_epi32(_mm_slli_epi32(shift, 24), 24);
    const __m128i left = _mm_sllv_epi32(a, s); // counts of 32 and more give 0
    const __m128i n = _mm_sub_epi32(_mm_setzero_si128(), s);
    const __m128i nMinus1 = _mm_sub_epi32(n, _mm_set1_epi32(1));
    // Right shift by n rounds to nearest: (a >> n) + bit n-1 of a. Counts of 32
    // and more fill with the sign (or zeros), as the infinitely wide shift does.
    const __m128i shifted = isSigned ? _mm_srav_epi32(a, n) : _mm_srlv_epi32(a, n);
    const __m128i roundBit =
        _mm_and_si128(isSigned ? _mm_srav_epi32(a, nMinus1) : _mm_srlv_epi32(a, nMinus1), _mm_set1_epi32(1));
    const __m128i right = _mm_add_epi32(shifted, roundBit);
    const __m128i isRight = _mm_cmpgt_epi32(_mm_setzero_si128(), s);
    if (overflow) *overflow = _mm_andnot_si128(isRight, _mm_xor_si128(_mm_srav_epi32(left, s), a));
    return _mm_blendv_epi8(left, right, isRight);
}

// Scalar shifts by register, lane by lane, for the forms SIMDe computes with
// left shifts of negative values (undefined behaviour in C++17). The shift
// is the signed low byte of the shift lane.
template<class Signed>
inline Signed ShiftBy(Signed a, int64_t shift, bool round, bool saturate) {
    using Unsigned = typename std::make_unsigned<Signed>::type;
    constexpr int kBits = int(sizeof(Signed)) * 8;
    const int s = int8_t(shift & 0xFF);
    if (s >= 0) {
        if (!saturate) return s >= kBits ? 0 : Signed(Unsigned(Unsigned(a) << s));
        if (a == 0) return 0;
        const Signed saturated = a < 0 ? std::numeric_limits<Signed>::min() : std::numeric_limits<Signed>::max();
        if (s >= kBits) return saturated;
        const __int128 wide = __int128(a) * (__int128(1) << s);
        return wide == __int128(Signed(wide)) ? Signed(wide) : saturated;
    }
    const int n = -s;
    if (!round) return n >= kBits ? Signed(a < 0 ? -1 : 0) : Signed(a >> n);
    if (n > kBits) return 0;
    return Signed((__int128(a) + (__int128(1) << (n - 1))) >> n);
}
inline uint64_t RoundingShiftLeftU64(uint64_t a, int64_t shift) {
    const int s = int8_t(shift & 0xFF);
    if (s >= 64) return 0;
    if (s >= 0) return a << s;
    if (s <= -66) return 0;
    using U128 = unsigned __int128;
    return uint64_t((U128(a) + (U128(1) << (-s - 1))) >> -s);
}

// UQSHL (register): shift left saturating to the maximum, or shift right
// (truncating) for a negative signed low byte.
template<class Unsigned>
inline Unsigned SaturatingShiftLeftUnsigned(Unsigned a, int64_t shift) {
    constexpr int kBits = int(sizeof(Unsigned)) * 8;
    const int s = int8_t(shift & 0xFF);
    if (s < 0) return -s >= kBits ? 0 : Unsigned(a >> -s);
    if (a == 0) return 0;
    if (s >= kBits) return std::numeric_limits<Unsigned>::max();
    const Unsigned r = Unsigned(a << s);
    return Unsigned(r >> s) == a ? r : std::numeric_limits<Unsigned>::max();
}

// Lane-by-lane fallback for the rarely used forms: op(lane of a, lane of b).
template<class Lane, class OtherLane, class Result, class Vector, class OtherVector, class Op>
inline Result MapLanePairs(Vector a, OtherVector b, Op op) {
    constexpr int kLanes = int(sizeof(Result) / sizeof(Lane));
    static_assert(sizeof(OtherVector) >= kLanes * sizeof(OtherLane), "second operand too small");
    Lane x[kLanes];
    OtherLane y[kLanes];
    std::memcpy(x, &a, sizeof x);
    std::memcpy(y, &b, sizeof y);
    for (int i = 0; i < kLanes; ++i) x[i] = op(x[i], y[i]);
    return BitCast<Result>(x);
}

// SQDMULL: 2ab widened; only INT_MIN * INT_MIN saturates.
inline int64_t DoublingMultiplyLongS32(int32_t a, int32_t b) {
    return a == INT32_MIN && b == INT32_MIN ? INT64_MAX : 2 * int64_t(a) * b;
}
inline int32_t DoublingMultiplyLongS16(int16_t a, int16_t b) {
    return a == INT16_MIN && b == INT16_MIN ? INT32_MAX : 2 * int32_t(a) * b;
}

// Saturating doubling multiplies high (SQDMULH, SQRDMULH): the high half of
// 2ab (+ rounding). The result never is INT_MIN (the most negative product,
// INT_MIN * INT_MAX, gives INT_MIN + 1), so an INT_MIN from the wrapping x86
// arithmetic is exactly the case that saturates to INT_MAX (INT_MIN * INT_MIN,
// and for 16-bit rounding also INT_MIN * (INT_MIN + 1)).
inline __m128i SaturateWrappedMin16(__m128i r) {
    return _mm_xor_si128(r, _mm_cmpeq_epi16(r, _mm_set1_epi16(INT16_MIN)));
}
inline __m128i SaturateWrappedMin32(__m128i r) {
    return _mm_xor_si128(r, _mm_cmpeq_epi32(r, _mm_set1_epi32(INT32_MIN)));
}
inline int16x8_t DoublingHighS16(int16x8_t av, int16x8_t bv, bool round) {
    const __m128i a = BitCast<__m128i>(av), b = BitCast<__m128i>(bv);
    // Rounding: (ab + 2^14) >> 15 is pmulhrsw. Plain: (ab >> 15) from the
    // high half shifted up and the top bit of the low half.
    const __m128i r =
        round ? _mm_mulhrs_epi16(a, b)
              : _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 1), _mm_srli_epi16(_mm_mullo_epi16(a, b), 15));
    return BitCast<int16x8_t>(SaturateWrappedMin16(r));
}
inline int32x4_t DoublingHighS32(int32x4_t av, int32x4_t bv, bool round) {
    const __m128i a = BitCast<__m128i>(av), b = BitCast<__m128i>(bv);
    const __m128i bias = round ? _mm_set1_epi64x(int64_t(1) << 30) : _mm_setzero_si128();
    // 64-bit products of the even lanes, then of the odd lanes; bits 31..62 of
    // ab + 2^30 are the result.
    const __m128i even = _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(a, b), bias), 31);
    const __m128i odd =
        _mm_srli_epi64(_mm_add_epi64(_mm_mul_epi32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32)), bias), 31);
    return NeonS32(SaturateWrappedMin32(_mm_blend_epi16(even, _mm_slli_epi64(odd, 32), 0xCC)));
}
template<class Element>
inline Element DoublingHighScalar(Element a, Element b, bool round) {
    constexpr int kBits = int(sizeof(Element)) * 8;
    const int64_t product = int64_t(a) * b + (round ? int64_t(1) << (kBits - 2) : 0);
    const int64_t high = product >> (kBits - 1);
    return high > std::numeric_limits<Element>::max() ? std::numeric_limits<Element>::max() : Element(high);
}

// Sums of four adjacent products per 32-bit lane (SDOT/UDOT/USDOT), widened
// to 16 bits and added in pairs by vpmaddwd, then in pairs again.
inline __m128i DotQuads(__m128i aLow, __m128i aHigh, __m128i bLow, __m128i bHigh) {
    return _mm_hadd_epi32(_mm_madd_epi16(aLow, bLow), _mm_madd_epi16(aHigh, bHigh));
}
inline __m128i WidenLowS8(__m128i v) {
    return _mm_cvtepi8_epi16(v);
}
inline __m128i WidenHighS8(__m128i v) {
    return _mm_cvtepi8_epi16(_mm_srli_si128(v, 8));
}
inline __m128i WidenLowU8(__m128i v) {
    return _mm_cvtepu8_epi16(v);
}
inline __m128i WidenHighU8(__m128i v) {
    return _mm_cvtepu8_epi16(_mm_srli_si128(v, 8));
}

inline int32x4_t DotS8(int32x4_t r, int8x16_t a, int8x16_t b) {
    const __m128i x = X86(a), y = X86(b);
    return NeonS32(_mm_add_epi32(X86(r), DotQuads(WidenLowS8(x), WidenHighS8(x), WidenLowS8(y), WidenHighS8(y))));
}
inline uint32x4_t DotU8(uint32x4_t r, uint8x16_t a, uint8x16_t b) {
    const __m128i x = X86(a), y = X86(b);
    const __m128i sum = DotQuads(WidenLowU8(x), WidenHighU8(x), WidenLowU8(y), WidenHighU8(y));
    return BitCast<uint32x4_t>(_mm_add_epi32(BitCast<__m128i>(r), sum));
}
inline int32x4_t DotU8S8(int32x4_t r, uint8x16_t a, int8x16_t b) {
    const __m128i x = X86(a), y = X86(b);
    return NeonS32(_mm_add_epi32(X86(r), DotQuads(WidenLowU8(x), WidenHighU8(x), WidenLowS8(y), WidenHighS8(y))));
}

// SMMLA: r (2x2, row-major) += A (2x8 rows of a) * B^T (2x8 rows of b).
inline int32x4_t MatMulS8(int32x4_t r, int8x16_t a, int8x16_t b) {
    const __m128i x = X86(a), y = X86(b);
    const __m128i a0 = WidenLowS8(x), a1 = WidenHighS8(x), b0 = WidenLowS8(y), b1 = WidenHighS8(y);
    const __m128i row0 = _mm_hadd_epi32(_mm_madd_epi16(a0, b0), _mm_madd_epi16(a0, b1));
    const __m128i row1 = _mm_hadd_epi32(_mm_madd_epi16(a1, b0), _mm_madd_epi16(a1, b1));
    return NeonS32(_mm_add_epi32(X86(r), _mm_hadd_epi32(row0, row1)));
}

} // namespace detail
} // namespace KvNeon
} // namespace kova

#define KOVA_NEON_INLINE inline __attribute__((always_inline))

// ---- Fused multiply-add: one rounding, as FMLA/FMLS ---------------------------

#undef vfmaq_f32
KOVA_NEON_INLINE float32x4_t vfmaq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_fmadd_ps(X86(b), X86(c), X86(a)));
}
#undef vfma_f32
KOVA_NEON_INLINE float32x2_t vfma_f32(float32x2_t a, float32x2_t b, float32x2_t c) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(vfmaq_f32(Quad(a), Quad(b), Quad(c)));
}
#undef vfmsq_f32
KOVA_NEON_INLINE float32x4_t vfmsq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_fnmadd_ps(X86(b), X86(c), X86(a)));
}
#undef vfms_f32
KOVA_NEON_INLINE float32x2_t vfms_f32(float32x2_t a, float32x2_t b, float32x2_t c) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(vfmsq_f32(Quad(a), Quad(b), Quad(c)));
}
#undef vfmaq_n_f32
KOVA_NEON_INLINE float32x4_t vfmaq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    return vfmaq_f32(a, b, vdupq_n_f32(n));
}
#undef vfma_n_f32
KOVA_NEON_INLINE float32x2_t vfma_n_f32(float32x2_t a, float32x2_t b, float32_t n) {
    return vfma_f32(a, b, vdup_n_f32(n));
}
#undef vfmsq_n_f32
KOVA_NEON_INLINE float32x4_t vfmsq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    return vfmsq_f32(a, b, vdupq_n_f32(n));
}
#undef vfmaq_lane_f32
#define vfmaq_lane_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vfmaq_laneq_f32
#define vfmaq_laneq_f32(a, b, v, lane) vfmaq_f32((a), (b), vdupq_laneq_f32((v), (lane)))
#undef vfma_lane_f32
#define vfma_lane_f32(a, b, v, lane) vfma_f32((a), (b), vdup_lane_f32((v), (lane)))
#undef vfma_laneq_f32
#define vfma_laneq_f32(a, b, v, lane) vfma_f32((a), (b), vdup_laneq_f32((v), (lane)))
#undef vfmsq_lane_f32
#define vfmsq_lane_f32(a, b, v, lane) vfmsq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vfmsq_laneq_f32
#define vfmsq_laneq_f32(a, b, v, lane) vfmsq_f32((a), (b), vdupq_laneq_f32((v), (lane)))

// Multiply-accumulate is not fused on Arm (FMUL then FADD); SIMDe fuses the
// 128-bit forms when the host has FMA.
#undef vmlaq_f32
KOVA_NEON_INLINE float32x4_t vmlaq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_add_ps(X86(a), _mm_mul_ps(X86(b), X86(c))));
}
#undef vmlsq_f32
KOVA_NEON_INLINE float32x4_t vmlsq_f32(float32x4_t a, float32x4_t b, float32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_sub_ps(X86(a), _mm_mul_ps(X86(b), X86(c))));
}
#undef vmlaq_f64
KOVA_NEON_INLINE float64x2_t vmlaq_f64(float64x2_t a, float64x2_t b, float64x2_t c) {
    using namespace kova::KvNeon::detail;
    return BitCast<float64x2_t>(_mm_add_pd(BitCast<__m128d>(a), _mm_mul_pd(BitCast<__m128d>(b), BitCast<__m128d>(c))));
}
#undef vmlsq_f64
KOVA_NEON_INLINE float64x2_t vmlsq_f64(float64x2_t a, float64x2_t b, float64x2_t c) {
    using namespace kova::KvNeon::detail;
    return BitCast<float64x2_t>(_mm_sub_pd(BitCast<__m128d>(a), _mm_mul_pd(BitCast<__m128d>(b), BitCast<__m128d>(c))));
}
#undef vmlaq_n_f32
KOVA_NEON_INLINE float32x4_t vmlaq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    return vmlaq_f32(a, b, vdupq_n_f32(n));
}
#undef vmlsq_n_f32
KOVA_NEON_INLINE float32x4_t vmlsq_n_f32(float32x4_t a, float32x4_t b, float32_t n) {
    return vmlsq_f32(a, b, vdupq_n_f32(n));
}
#undef vmlaq_lane_f32
#define vmlaq_lane_f32(a, b, v, lane) vmlaq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vmlaq_laneq_f32
#define vmlaq_laneq_f32(a, b, v, lane) vmlaq_f32((a), (b), vdupq_laneq_f32((v), (lane)))
#undef vmlsq_lane_f32
#define vmlsq_lane_f32(a, b, v, lane) vmlsq_f32((a), (b), vdupq_lane_f32((v), (lane)))
#undef vmlsq_laneq_f32
#define vmlsq_laneq_f32(a, b, v, lane) vmlsq_f32((a), (b), vdupq_laneq_f32((v), (lane)))

// ---- Division, square root, max/min ---------------------------------------------

#undef vdivq_f32
KOVA_NEON_INLINE float32x4_t vdivq_f32(float32x4_t a, float32x4_t b) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_div_ps(X86(a), X86(b)));
}
#undef vdiv_f32
KOVA_NEON_INLINE float32x2_t vdiv_f32(float32x2_t a, float32x2_t b) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(vdivq_f32(Quad(a), Quad(b)));
}
#undef vsqrtq_f32
KOVA_NEON_INLINE float32x4_t vsqrtq_f32(float32x4_t a) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_sqrt_ps(X86(a)));
}
#undef vsqrt_f32
KOVA_NEON_INLINE float32x2_t vsqrt_f32(float32x2_t a) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(vsqrtq_f32(Quad(a)));
}
#define KOVA_NEON_F32_MAX(name, op)                                                                                    \
    KOVA_NEON_INLINE float32x4_t name##q_f32(float32x4_t a, float32x4_t b) {                                           \
        using namespace kova::KvNeon::detail;                                                                          \
        return NeonF32(op(X86(a), X86(b)));                                                                            \
    }                                                                                                                  \
    KOVA_NEON_INLINE float32x2_t name##_f32(float32x2_t a, float32x2_t b) {                                            \
        using namespace kova::KvNeon::detail;                                                                          \
        return vget_low_f32(NeonF32(op(X86(Quad(a)), X86(Quad(b)))));                                                  \
    }
#define KOVA_NEON_F32_PAIRWISE(name, op)                                                                               \
    KOVA_NEON_INLINE float32x4_t name##q_f32(float32x4_t a, float32x4_t b) {                                           \
        using namespace kova::KvNeon::detail;                                                                          \
        return NeonF32(Pairwise(X86(a), X86(b), op));                                                                  \
    }                                                                                                                  \
    KOVA_NEON_INLINE float32x2_t name##_f32(float32x2_t a, float32x2_t b) {                                            \
        using namespace kova::KvNeon::detail;                                                                          \
        return vget_low_f32(NeonF32(Pairwise(X86(vcombine_f32(a, b)), X86(vcombine_f32(a, b)), op)));                  \
    }
#define KOVA_NEON_F32_ACROSS(name, op)                                                                                 \
    KOVA_NEON_INLINE float32_t name##q_f32(float32x4_t v) {                                                            \
        using namespace kova::KvNeon::detail;                                                                          \
        return Across(X86(v), op);                                                                                     \
    }                                                                                                                  \
    KOVA_NEON_INLINE float32_t name##_f32(float32x2_t v) {                                                             \
        using namespace kova::KvNeon::detail;                                                                          \
        const __m128 x = X86(Quad(v));                                                                                 \
        return _mm_cvtss_f32(op(x, _mm_shuffle_ps(x, x, _MM_SHUFFLE(1, 1, 1, 1))));                                    \
    }

#undef vmaxq_f32
#undef vmax_f32
KOVA_NEON_F32_MAX(vmax, kMax)
#undef vminq_f32
#undef vmin_f32
KOVA_NEON_F32_MAX(vmin, kMin)
#undef vmaxnmq_f32
#undef vmaxnm_f32
KOVA_NEON_F32_MAX(vmaxnm, kMaxNum)
#undef vminnmq_f32
#undef vminnm_f32
KOVA_NEON_F32_MAX(vminnm, kMinNum)
#undef vpmaxq_f32
#undef vpmax_f32
KOVA_NEON_F32_PAIRWISE(vpmax, kMax)
#undef vpminq_f32
#undef vpmin_f32
KOVA_NEON_F32_PAIRWISE(vpmin, kMin)
#undef vmaxvq_f32
#undef vmaxv_f32
KOVA_NEON_F32_ACROSS(vmaxv, kMax)
#undef vminvq_f32
#undef vminv_f32
KOVA_NEON_F32_ACROSS(vminv, kMin)
#undef vmaxnmvq_f32
#undef vmaxnmv_f32
KOVA_NEON_F32_ACROSS(vmaxnmv, kMaxNum)
#undef vminnmvq_f32
#undef vminnmv_f32
KOVA_NEON_F32_ACROSS(vminnmv, kMinNum)
#undef KOVA_NEON_F32_MAX
#undef KOVA_NEON_F32_PAIRWISE
#undef KOVA_NEON_F32_ACROSS

// ---- Directed float -> int32 conversions (saturating, NaN -> 0) -----------------

// float -> uint32 truncates toward zero and saturates (NaN -> 0); SIMDe
// returns 2^31 for inputs from 2^31 up.
#undef vcvtq_u32_f32
KOVA_NEON_INLINE uint32x4_t vcvtq_u32_f32(float32x4_t v) {
    using namespace kova::KvNeon::detail;
    const __m128 x = _mm_max_ps(X86(v), _mm_setzero_ps()); // NaN and negatives -> 0
    const __m128 two31 = _mm_set1_ps(0x1p31f);
    const __m128i low = _mm_cvttps_epi32(x);
    const __m128i high = _mm_xor_si128(_mm_cvttps_epi32(_mm_sub_ps(x, two31)), _mm_set1_epi32(int(0x80000000u)));
    __m128i r = _mm_blendv_epi8(low, high, _mm_castps_si128(_mm_cmpge_ps(x, two31)));
    r = _mm_or_si128(r, _mm_castps_si128(_mm_cmpge_ps(x, _mm_set1_ps(0x1p32f))));
    return BitCast<uint32x4_t>(r);
}
#undef vcvt_u32_f32
KOVA_NEON_INLINE uint32x2_t vcvt_u32_f32(float32x2_t v) {
    return vget_low_u32(vcvtq_u32_f32(kova::KvNeon::detail::Quad(v)));
}
#undef vrndaq_f32
// Round half away from zero: x - trunc(x) is exact, so its size decides.
KOVA_NEON_INLINE float32x4_t vrndaq_f32(float32x4_t v) {
    using namespace kova::KvNeon::detail;
    const __m128 x = X86(v);
    const __m128 truncated = _mm_round_ps(x, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m128 signMask = _mm_castsi128_ps(_mm_set1_epi32(int(0x80000000u)));
    const __m128 away = _mm_or_ps(_mm_set1_ps(1.0f), _mm_and_ps(x, signMask));
    const __m128 distance = _mm_andnot_ps(signMask, _mm_sub_ps(x, truncated));
    // Blend rather than add a zero bump: -0.3 must round to -0.
    return NeonF32(_mm_blendv_ps(truncated, _mm_add_ps(truncated, away), _mm_cmpge_ps(distance, _mm_set1_ps(0.5f))));
}
#undef vcvtnq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtnq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndnq_f32(v));
}
#undef vcvtaq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtaq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndaq_f32(v));
}
#undef vcvtmq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtmq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndmq_f32(v));
}
#undef vcvtpq_s32_f32
KOVA_NEON_INLINE int32x4_t vcvtpq_s32_f32(float32x4_t v) {
    return vcvtq_s32_f32(vrndpq_f32(v));
}
#undef vcvtnq_u32_f32
KOVA_NEON_INLINE uint32x4_t vcvtnq_u32_f32(float32x4_t v) {
    return vcvtq_u32_f32(vrndnq_f32(v));
}
#undef vcvtaq_u32_f32
KOVA_NEON_INLINE uint32x4_t vcvtaq_u32_f32(float32x4_t v) {
    return vcvtq_u32_f32(vrndaq_f32(v));
}

// ---- Reciprocal and reciprocal-square-root estimates and steps -----------------

#undef vrecpeq_f32
KOVA_NEON_INLINE float32x4_t vrecpeq_f32(float32x4_t a) {
    return kova::KvNeon::detail::RecipEstimateQ(a);
}
#undef vrecpe_f32
KOVA_NEON_INLINE float32x2_t vrecpe_f32(float32x2_t a) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(RecipEstimateQ(Quad(a)));
}
#undef vrsqrteq_f32
KOVA_NEON_INLINE float32x4_t vrsqrteq_f32(float32x4_t a) {
    return kova::KvNeon::detail::RecipSqrtEstimateQ(a);
}
#undef vrsqrte_f32
KOVA_NEON_INLINE float32x2_t vrsqrte_f32(float32x2_t a) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(RecipSqrtEstimateQ(Quad(a)));
}
#undef vrecpsq_f32
KOVA_NEON_INLINE float32x4_t vrecpsq_f32(float32x4_t a, float32x4_t b) {
    return kova::KvNeon::detail::RecipStepQ(a, b);
}
#undef vrecps_f32
KOVA_NEON_INLINE float32x2_t vrecps_f32(float32x2_t a, float32x2_t b) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(RecipStepQ(Quad(a), Quad(b)));
}
#undef vrsqrtsq_f32
KOVA_NEON_INLINE float32x4_t vrsqrtsq_f32(float32x4_t a, float32x4_t b) {
    return kova::KvNeon::detail::RecipSqrtStepQ(a, b);
}
#undef vrsqrts_f32
KOVA_NEON_INLINE float32x2_t vrsqrts_f32(float32x2_t a, float32x2_t b) {
    using namespace kova::KvNeon::detail;
    return vget_low_f32(RecipSqrtStepQ(Quad(a), Quad(b)));
}

// ---- Horizontal sum: FADDP order ((a0 + a1) + (a2 + a3)) ------------------------

#undef vaddvq_f32
KOVA_NEON_INLINE float32_t vaddvq_f32(float32x4_t v) {
    using namespace kova::KvNeon::detail;
    const __m128 pairs = _mm_hadd_ps(X86(v), X86(v));
    return _mm_cvtss_f32(_mm_hadd_ps(pairs, pairs));
}

// ---- Saturating doubling multiply high -------------------------------------------

#undef vqrdmulhq_s32
KOVA_NEON_INLINE int32x4_t vqrdmulhq_s32(int32x4_t a, int32x4_t b) {
    return kova::KvNeon::detail::DoublingHighS32(a, b, true);
}
#undef vqdmulhq_s32
KOVA_NEON_INLINE int32x4_t vqdmulhq_s32(int32x4_t a, int32x4_t b) {
    return kova::KvNeon::detail::DoublingHighS32(a, b, false);
}
#undef vqrdmulhq_s16
KOVA_NEON_INLINE int16x8_t vqrdmulhq_s16(int16x8_t a, int16x8_t b) {
    return kova::KvNeon::detail::DoublingHighS16(a, b, true);
}
#undef vqdmulhq_s16
KOVA_NEON_INLINE int16x8_t vqdmulhq_s16(int16x8_t a, int16x8_t b) {
    return kova::KvNeon::detail::DoublingHighS16(a, b, false);
}
#undef vqrdmulh_s32
KOVA_NEON_INLINE int32x2_t vqrdmulh_s32(int32x2_t a, int32x2_t b) {
    return vget_low_s32(vqrdmulhq_s32(vcombine_s32(a, a), vcombine_s32(b, b)));
}
#undef vqdmulh_s32
KOVA_NEON_INLINE int32x2_t vqdmulh_s32(int32x2_t a, int32x2_t b) {
    return vget_low_s32(vqdmulhq_s32(vcombine_s32(a, a), vcombine_s32(b, b)));
}
#undef vqrdmulh_s16
KOVA_NEON_INLINE int16x4_t vqrdmulh_s16(int16x4_t a, int16x4_t b) {
    return vget_low_s16(vqrdmulhq_s16(vcombine_s16(a, a), vcombine_s16(b, b)));
}
#undef vqdmulh_s16
KOVA_NEON_INLINE int16x4_t vqdmulh_s16(int16x4_t a, int16x4_t b) {
    return vget_low_s16(vqdmulhq_s16(vcombine_s16(a, a), vcombine_s16(b, b)));
}
#undef vqrdmulhs_s32
KOVA_NEON_INLINE int32_t vqrdmulhs_s32(int32_t a, int32_t b) {
    return kova::KvNeon::detail::DoublingHighScalar<int32_t>(a, b, true);
}
#undef vqrdmulhh_s16
KOVA_NEON_INLINE int16_t vqrdmulhh_s16(int16_t a, int16_t b) {
    return kova::KvNeon::detail::DoublingHighScalar<int16_t>(a, b, true);
}
#undef vqdmulhs_s32
KOVA_NEON_INLINE int32_t vqdmulhs_s32(int32_t a, int32_t b) {
    return kova::KvNeon::detail::DoublingHighScalar<int32_t>(a, b, false);
}

// The by-scalar and by-lane forms go through the mended vector forms.
#undef vqrdmulhq_n_s32
#define vqrdmulhq_n_s32(a, n) vqrdmulhq_s32((a), vdupq_n_s32(n))
#undef vqrdmulh_n_s32
#define vqrdmulh_n_s32(a, n) vqrdmulh_s32((a), vdup_n_s32(n))
#undef vqrdmulhq_n_s16
#define vqrdmulhq_n_s16(a, n) vqrdmulhq_s16((a), vdupq_n_s16(n))
#undef vqrdmulh_n_s16
#define vqrdmulh_n_s16(a, n) vqrdmulh_s16((a), vdup_n_s16(n))
#undef vqrdmulhq_lane_s32
#define vqrdmulhq_lane_s32(a, v, lane) vqrdmulhq_s32((a), vdupq_lane_s32((v), (lane)))
#undef vqrdmulhq_laneq_s32
#define vqrdmulhq_laneq_s32(a, v, lane) vqrdmulhq_s32((a), vdupq_laneq_s32((v), (lane)))
#undef vqrdmulh_lane_s32
#define vqrdmulh_lane_s32(a, v, lane) vqrdmulh_s32((a), vdup_lane_s32((v), (lane)))
#undef vqrdmulh_laneq_s32
#define vqrdmulh_laneq_s32(a, v, lane) vqrdmulh_s32((a), vdup_laneq_s32((v), (lane)))
#undef vqrdmulhq_lane_s16
#define vqrdmulhq_lane_s16(a, v, lane) vqrdmulhq_s16((a), vdupq_lane_s16((v), (lane)))
#undef vqrdmulhq_laneq_s16
#define vqrdmulhq_laneq_s16(a, v, lane) vqrdmulhq_s16((a), vdupq_laneq_s16((v), (lane)))
#undef vqrdmulh_lane_s16
#define vqrdmulh_lane_s16(a, v, lane) vqrdmulh_s16((a), vdup_lane_s16((v), (lane)))
#undef vqrdmulh_laneq_s16
#define vqrdmulh_laneq_s16(a, v, lane) vqrdmulh_s16((a), vdup_laneq_s16((v), (lane)))
#undef vqdmulhq_n_s32
#define vqdmulhq_n_s32(a, n) vqdmulhq_s32((a), vdupq_n_s32(n))
#undef vqdmulh_n_s32
#define vqdmulh_n_s32(a, n) vqdmulh_s32((a), vdup_n_s32(n))
#undef vqdmulhq_n_s16
#define vqdmulhq_n_s16(a, n) vqdmulhq_s16((a), vdupq_n_s16(n))
#undef vqdmulh_n_s16
#define vqdmulh_n_s16(a, n) vqdmulh_s16((a), vdup_n_s16(n))
#undef vqdmulhq_lane_s32
#define vqdmulhq_lane_s32(a, v, lane) vqdmulhq_s32((a), vdupq_lane_s32((v), (lane)))
#undef vqdmulhq_laneq_s32
#define vqdmulhq_laneq_s32(a, v, lane) vqdmulhq_s32((a), vdupq_laneq_s32((v), (lane)))
#undef vqdmulh_lane_s32
#define vqdmulh_lane_s32(a, v, lane) vqdmulh_s32((a), vdup_lane_s32((v), (lane)))

// ---- Rounding shifts ------------------------------------------------------------

#undef vrshlq_s32
KOVA_NEON_INLINE int32x4_t vrshlq_s32(int32x4_t a, int32x4_t shift) {
    using namespace kova::KvNeon::detail;
    return NeonS32(RoundingShiftLeft32(X86(a), X86(shift), true, nullptr));
}
#undef vrshl_s32
KOVA_NEON_INLINE int32x2_t vrshl_s32(int32x2_t a, int32x2_t shift) {
    return vget_low_s32(vrshlq_s32(vcombine_s32(a, a), vcombine_s32(shift, shift)));
}
// SQRSHL: as SRSHL, saturating when a left shift overflows.
#undef vqrshlq_s32
KOVA_NEON_INLINE int32x4_t vqrshlq_s32(int32x4_t a, int32x4_t shift) {
    using namespace kova::KvNeon::detail;
    const __m128i x = X86(a);
    __m128i overflow;
    const __m128i r = RoundingShiftLeft32(x, X86(shift), true, &overflow);
    const __m128i saturated = _mm_xor_si128(_mm_srai_epi32(x, 31), _mm_set1_epi32(0x7FFFFFFF));
    const __m128i overflowed = _mm_cmpeq_epi32(_mm_cmpeq_epi32(overflow, _mm_setzero_si128()), _mm_setzero_si128());
    return NeonS32(_mm_blendv_epi8(r, saturated, overflowed));
}
#undef vqrshl_s32
KOVA_NEON_INLINE int32x2_t vqrshl_s32(int32x2_t a, int32x2_t shift) {
    return vget_low_s32(vqrshlq_s32(vcombine_s32(a, a), vcombine_s32(shift, shift)));
}

#undef vrshlq_u32
KOVA_NEON_INLINE uint32x4_t vrshlq_u32(uint32x4_t a, int32x4_t shift) {
    using namespace kova::KvNeon::detail;
    return BitCast<uint32x4_t>(RoundingShiftLeft32(BitCast<__m128i>(a), X86(shift), false, nullptr));
}
#undef vrshl_u32
KOVA_NEON_INLINE uint32x2_t vrshl_u32(uint32x2_t a, int32x2_t shift) {
    return vget_low_u32(vrshlq_u32(vcombine_u32(a, a), vcombine_s32(shift, shift)));
}
#undef vrshlq_u64
KOVA_NEON_INLINE uint64x2_t vrshlq_u64(uint64x2_t a, int64x2_t shift) {
    using namespace kova::KvNeon::detail;
    return MapLanePairs<uint64_t, int64_t, uint64x2_t>(a, shift, RoundingShiftLeftU64);
}
#undef vrshl_u64
KOVA_NEON_INLINE uint64x1_t vrshl_u64(uint64x1_t a, int64x1_t shift) {
    using namespace kova::KvNeon::detail;
    return MapLanePairs<uint64_t, int64_t, uint64x1_t>(a, shift, RoundingShiftLeftU64);
}

// Unsigned saturating shifts by register: SIMDe clamps right shifts at 7 and
// saturates wrongly; these follow UQSHL lane by lane.
#define KOVA_NEON_UQSHL(name, Vector, ShiftVector, Lane, ShiftLane)                                                    \
    KOVA_NEON_INLINE Vector name(Vector a, ShiftVector shift) {                                                        \
        using namespace kova::KvNeon::detail;                                                                          \
        return MapLanePairs<Lane, ShiftLane, Vector>(a, shift, SaturatingShiftLeftUnsigned<Lane>);                     \
    }
#undef vqshlq_u8
KOVA_NEON_UQSHL(vqshlq_u8, uint8x16_t, int8x16_t, uint8_t, int8_t)
#undef vqshl_u8
KOVA_NEON_UQSHL(vqshl_u8, uint8x8_t, int8x8_t, uint8_t, int8_t)
#undef vqshlq_u16
KOVA_NEON_UQSHL(vqshlq_u16, uint16x8_t, int16x8_t, uint16_t, int16_t)
#undef vqshl_u16
KOVA_NEON_UQSHL(vqshl_u16, uint16x4_t, int16x4_t, uint16_t, int16_t)
#undef vqshlq_u32
KOVA_NEON_UQSHL(vqshlq_u32, uint32x4_t, int32x4_t, uint32_t, int32_t)
#undef vqshl_u32
KOVA_NEON_UQSHL(vqshl_u32, uint32x2_t, int32x2_t, uint32_t, int32_t)
#undef vqshlq_u64
KOVA_NEON_UQSHL(vqshlq_u64, uint64x2_t, int64x2_t, uint64_t, int64_t)
#undef vqshl_u64
KOVA_NEON_UQSHL(vqshl_u64, uint64x1_t, int64x1_t, uint64_t, int64_t)
#undef KOVA_NEON_UQSHL

// Signed shifts by register that SIMDe computes with undefined left shifts
// of negative values: SSHL, SRSHL and SQSHL lane by lane.
#define KOVA_NEON_SHIFT_BY(name, Vector, Lane, round, saturate)                                                        \
    KOVA_NEON_INLINE Vector name(Vector a, Vector shift) {                                                             \
        using namespace kova::KvNeon::detail;                                                                          \
        return MapLanePairs<Lane, Lane, Vector>(a, shift,                                                              \
                                                [](Lane x, Lane s) { return ShiftBy<Lane>(x, s, round, saturate); });  \
    }
#undef vshlq_s8
KOVA_NEON_SHIFT_BY(vshlq_s8, int8x16_t, int8_t, false, false)
#undef vshl_s8
KOVA_NEON_SHIFT_BY(vshl_s8, int8x8_t, int8_t, false, false)
#undef vrshlq_s8
KOVA_NEON_SHIFT_BY(vrshlq_s8, int8x16_t, int8_t, true, false)
#undef vrshl_s8
KOVA_NEON_SHIFT_BY(vrshl_s8, int8x8_t, int8_t, true, false)
#undef vqshlq_s8
KOVA_NEON_SHIFT_BY(vqshlq_s8, int8x16_t, int8_t, false, true)
#undef vqshl_s8
KOVA_NEON_SHIFT_BY(vqshl_s8, int8x8_t, int8_t, false, true)
#undef vqshlq_s16
KOVA_NEON_SHIFT_BY(vqshlq_s16, int16x8_t, int16_t, false, true)
#undef vqshl_s16
KOVA_NEON_SHIFT_BY(vqshl_s16, int16x4_t, int16_t, false, true)
#undef vqshlq_s32
KOVA_NEON_SHIFT_BY(vqshlq_s32, int32x4_t, int32_t, false, true)
#undef vqshl_s32
KOVA_NEON_SHIFT_BY(vqshl_s32, int32x2_t, int32_t, false, true)
#undef vrshlq_s64
KOVA_NEON_SHIFT_BY(vrshlq_s64, int64x2_t, int64_t, true, false)
#undef vrshl_s64
KOVA_NEON_SHIFT_BY(vrshl_s64, int64x1_t, int64_t, true, false)
#undef vqshlq_s64
KOVA_NEON_SHIFT_BY(vqshlq_s64, int64x2_t, int64_t, false, true)
#undef vqshl_s64
KOVA_NEON_SHIFT_BY(vqshl_s64, int64x1_t, int64_t, false, true)
#undef KOVA_NEON_SHIFT_BY

// Widening shifts by an immediate: SIMDe left-shifts negative values; widen
// first, then shift in the wider type.
#undef vshll_n_s8
#define vshll_n_s8(a, n) vshlq_n_s16(vmovl_s8(a), (n))
#undef vshll_n_s16
#define vshll_n_s16(a, n) vshlq_n_s32(vmovl_s16(a), (n))
#undef vshll_n_s32
#define vshll_n_s32(a, n) vshlq_n_s64(vmovl_s32(a), (n))
#undef vshll_high_n_s8
#define vshll_high_n_s8(a, n) vshlq_n_s16(vmovl_high_s8(a), (n))
#undef vshll_high_n_s16
#define vshll_high_n_s16(a, n) vshlq_n_s32(vmovl_high_s16(a), (n))
#undef vshll_high_n_s32
#define vshll_high_n_s32(a, n) vshlq_n_s64(vmovl_high_s32(a), (n))

// ---- Wrapping int32 multiplies and sums --------------------------------------------
// Arm wraps; SIMDe multiplies and adds in signed C++ arithmetic, whose
// overflow is undefined (the sanitizer leg stops on it).

#undef vmulq_s32
KOVA_NEON_INLINE int32x4_t vmulq_s32(int32x4_t a, int32x4_t b) {
    using namespace kova::KvNeon::detail;
    return NeonS32(_mm_mullo_epi32(X86(a), X86(b)));
}
#undef vmlaq_s32
KOVA_NEON_INLINE int32x4_t vmlaq_s32(int32x4_t a, int32x4_t b, int32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonS32(_mm_add_epi32(X86(a), _mm_mullo_epi32(X86(b), X86(c))));
}
#undef vmlsq_s32
KOVA_NEON_INLINE int32x4_t vmlsq_s32(int32x4_t a, int32x4_t b, int32x4_t c) {
    using namespace kova::KvNeon::detail;
    return NeonS32(_mm_sub_epi32(X86(a), _mm_mullo_epi32(X86(b), X86(c))));
}
#undef vmul_s32
KOVA_NEON_INLINE int32x2_t vmul_s32(int32x2_t a, int32x2_t b) {
    return vget_low_s32(vmulq_s32(vcombine_s32(a, a), vcombine_s32(b, b)));
}
#undef vmla_s32
KOVA_NEON_INLINE int32x2_t vmla_s32(int32x2_t a, int32x2_t b, int32x2_t c) {
    return vget_low_s32(vmlaq_s32(vcombine_s32(a, a), vcombine_s32(b, b), vcombine_s32(c, c)));
}
#undef vmls_s32
KOVA_NEON_INLINE int32x2_t vmls_s32(int32x2_t a, int32x2_t b, int32x2_t c) {
    return vget_low_s32(vmlsq_s32(vcombine_s32(a, a), vcombine_s32(b, b), vcombine_s32(c, c)));
}
#undef vmulq_n_s32
#define vmulq_n_s32(a, n) vmulq_s32((a), vdupq_n_s32(n))
#undef vmlaq_n_s32
#define vmlaq_n_s32(a, b, n) vmlaq_s32((a), (b), vdupq_n_s32(n))
#undef vmlsq_n_s32
#define vmlsq_n_s32(a, b, n) vmlsq_s32((a), (b), vdupq_n_s32(n))
#undef vmul_n_s32
#define vmul_n_s32(a, n) vmul_s32((a), vdup_n_s32(n))
#undef vmulq_lane_s32
#define vmulq_lane_s32(a, v, lane) vmulq_s32((a), vdupq_lane_s32((v), (lane)))
#undef vmulq_laneq_s32
#define vmulq_laneq_s32(a, v, lane) vmulq_s32((a), vdupq_laneq_s32((v), (lane)))
#undef vmlaq_lane_s32
#define vmlaq_lane_s32(a, b, v, lane) vmlaq_s32((a), (b), vdupq_lane_s32((v), (lane)))
#undef vmlaq_laneq_s32
#define vmlaq_laneq_s32(a, b, v, lane) vmlaq_s32((a), (b), vdupq_laneq_s32((v), (lane)))

#undef vaddvq_s32
KOVA_NEON_INLINE int32_t vaddvq_s32(int32x4_t v) {
    uint32_t lanes[4];
    vst1q_u32(lanes, vreinterpretq_u32_s32(v));
    return int32_t(lanes[0] + lanes[1] + lanes[2] + lanes[3]);
}
#undef vaddv_s32
KOVA_NEON_INLINE int32_t vaddv_s32(int32x2_t v) {
    return int32_t(uint32_t(vget_lane_s32(v, 0)) + uint32_t(vget_lane_s32(v, 1)));
}
#undef vaddvq_s64
KOVA_NEON_INLINE int64_t vaddvq_s64(int64x2_t v) {
    return int64_t(uint64_t(vgetq_lane_s64(v, 0)) + uint64_t(vgetq_lane_s64(v, 1)));
}

// ---- Saturating doubling multiply long ------------------------------------------

#undef vqdmull_s32
KOVA_NEON_INLINE int64x2_t vqdmull_s32(int32x2_t a, int32x2_t b) {
    using kova::KvNeon::detail::DoublingMultiplyLongS32;
    const int64_t r[2] = {DoublingMultiplyLongS32(vget_lane_s32(a, 0), vget_lane_s32(b, 0)),
                          DoublingMultiplyLongS32(vget_lane_s32(a, 1), vget_lane_s32(b, 1))};
    return vld1q_s64(r);
}
#undef vqdmull_s16
KOVA_NEON_INLINE int32x4_t vqdmull_s16(int16x4_t a, int16x4_t b) {
    int16_t x[4], y[4];
    vst1_s16(x, a);
    vst1_s16(y, b);
    int32_t r[4];
    for (int i = 0; i < 4; ++i) r[i] = kova::KvNeon::detail::DoublingMultiplyLongS16(x[i], y[i]);
    return vld1q_s32(r);
}
#undef vqdmull_high_s32
KOVA_NEON_INLINE int64x2_t vqdmull_high_s32(int32x4_t a, int32x4_t b) {
    return vqdmull_s32(vget_high_s32(a), vget_high_s32(b));
}

// ---- Dot products and int8 matrix multiply ------------------------------------

#undef vdotq_s32
KOVA_NEON_INLINE int32x4_t vdotq_s32(int32x4_t r, int8x16_t a, int8x16_t b) {
    return kova::KvNeon::detail::DotS8(r, a, b);
}
#undef vdot_s32
KOVA_NEON_INLINE int32x2_t vdot_s32(int32x2_t r, int8x8_t a, int8x8_t b) {
    return vget_low_s32(vdotq_s32(vcombine_s32(r, r), vcombine_s8(a, a), vcombine_s8(b, b)));
}
#undef vdotq_u32
KOVA_NEON_INLINE uint32x4_t vdotq_u32(uint32x4_t r, uint8x16_t a, uint8x16_t b) {
    return kova::KvNeon::detail::DotU8(r, a, b);
}
#undef vdotq_laneq_s32
#define vdotq_laneq_s32(r, a, b, lane)                                                                                 \
    vdotq_s32((r), (a), vreinterpretq_s8_s32(vdupq_laneq_s32(vreinterpretq_s32_s8(b), (lane))))
#undef vdotq_lane_s32
#define vdotq_lane_s32(r, a, b, lane)                                                                                  \
    vdotq_s32((r), (a), vreinterpretq_s8_s32(vdupq_lane_s32(vreinterpret_s32_s8(b), (lane))))
#undef vdotq_laneq_u32
#define vdotq_laneq_u32(r, a, b, lane)                                                                                 \
    vdotq_u32((r), (a), vreinterpretq_u8_u32(vdupq_laneq_u32(vreinterpretq_u32_u8(b), (lane))))

#undef vusdotq_s32
KOVA_NEON_INLINE int32x4_t vusdotq_s32(int32x4_t r, uint8x16_t a, int8x16_t b) {
    return kova::KvNeon::detail::DotU8S8(r, a, b);
}
#undef vusdotq_laneq_s32
#define vusdotq_laneq_s32(r, a, b, lane)                                                                               \
    vusdotq_s32((r), (a), vreinterpretq_s8_s32(vdupq_laneq_s32(vreinterpretq_s32_s8(b), (lane))))
#undef vmmlaq_s32
KOVA_NEON_INLINE int32x4_t vmmlaq_s32(int32x4_t r, int8x16_t a, int8x16_t b) {
    return kova::KvNeon::detail::MatMulS8(r, a, b);
}

// ---- Widening accumulates and multi-register stores --------------------------------

#undef vabal_s8
KOVA_NEON_INLINE int16x8_t vabal_s8(int16x8_t a, int8x8_t b, int8x8_t c) {
    return vaddq_s16(a, vabdl_s8(b, c));
}
#undef vabal_u8
KOVA_NEON_INLINE uint16x8_t vabal_u8(uint16x8_t a, uint8x8_t b, uint8x8_t c) {
    return vaddq_u16(a, vabdl_u8(b, c));
}
#undef vmlal_high_lane_s16
#define vmlal_high_lane_s16(a, b, v, lane) vmlal_lane_s16((a), vget_high_s16(b), (v), (lane))
#undef vmlal_high_laneq_s16
#define vmlal_high_laneq_s16(a, b, v, lane) vmlal_laneq_s16((a), vget_high_s16(b), (v), (lane))

#undef vst1q_f32_x2
KOVA_NEON_INLINE void vst1q_f32_x2(float32_t* p, float32x4x2_t v) {
    vst1q_f32(p, v.val[0]);
    vst1q_f32(p + 4, v.val[1]);
}
#undef vst1q_f32_x3
KOVA_NEON_INLINE void vst1q_f32_x3(float32_t* p, float32x4x3_t v) {
    vst1q_f32(p, v.val[0]);
    vst1q_f32(p + 4, v.val[1]);
    vst1q_f32(p + 8, v.val[2]);
}
#undef vst1q_f32_x4
KOVA_NEON_INLINE void vst1q_f32_x4(float32_t* p, float32x4x4_t v) {
    vst1q_f32(p, v.val[0]);
    vst1q_f32(p + 4, v.val[1]);
    vst1q_f32(p + 8, v.val[2]);
    vst1q_f32(p + 12, v.val[3]);
}

// ---- Half precision (ARMv8.2 FP16) ------------------------------------------------
// Lane loops over bits: each result is rounded once from the exact value,
// NaNs propagate as on Arm (first signalling, then first quiet operand).

typedef struct float16x8x2_t {
    float16x8_t val[2];
} float16x8x2_t;
typedef struct float16x8x4_t {
    float16x8_t val[4];
} float16x8x4_t;

#define KOVA_NEON_F16_BINARY(name, operation)                                                                          \
    KOVA_NEON_INLINE float16x8_t name(float16x8_t a, float16x8_t b) {                                                  \
        return kova::KvNeon::detail::HalfMap(a, b, kova::KvNeon::detail::operation);                                   \
    }
#undef vaddq_f16
KOVA_NEON_F16_BINARY(vaddq_f16, HalfAdd)
#undef vsubq_f16
KOVA_NEON_F16_BINARY(vsubq_f16, HalfSub)
#undef vmulq_f16
KOVA_NEON_F16_BINARY(vmulq_f16, HalfMul)
#undef vdivq_f16
KOVA_NEON_F16_BINARY(vdivq_f16, HalfDiv)
#undef vmaxq_f16
KOVA_NEON_F16_BINARY(vmaxq_f16, HalfMax)
#undef vminq_f16
KOVA_NEON_F16_BINARY(vminq_f16, HalfMin)
#undef vmaxnmq_f16
KOVA_NEON_F16_BINARY(vmaxnmq_f16, HalfMaxNum)
#undef vminnmq_f16
KOVA_NEON_F16_BINARY(vminnmq_f16, HalfMinNum)
#undef vabdq_f16
KOVA_NEON_F16_BINARY(vabdq_f16, HalfAbsDiff)
#undef KOVA_NEON_F16_BINARY
#undef vrndnq_f16
KOVA_NEON_INLINE float16x8_t vrndnq_f16(float16x8_t a) {
    return kova::KvNeon::detail::HalfMap(a, kova::KvNeon::detail::HalfRoundToEven);
}
#undef vsqrtq_f16
KOVA_NEON_INLINE float16x8_t vsqrtq_f16(float16x8_t a) {
    return kova::KvNeon::detail::HalfMap(a, kova::KvNeon::detail::HalfSqrt);
}
// FABS / FNEG touch only the sign bit, NaNs included.
#undef vabsq_f16
KOVA_NEON_INLINE float16x8_t vabsq_f16(float16x8_t a) {
    return vreinterpretq_f16_u16(vandq_u16(vreinterpretq_u16_f16(a), vdupq_n_u16(0x7FFF)));
}
#undef vnegq_f16
KOVA_NEON_INLINE float16x8_t vnegq_f16(float16x8_t a) {
    return vreinterpretq_f16_u16(veorq_u16(vreinterpretq_u16_f16(a), vdupq_n_u16(0x8000)));
}
#undef vfmaq_f16
KOVA_NEON_INLINE float16x8_t vfmaq_f16(float16x8_t a, float16x8_t b, float16x8_t c) {
    using namespace kova::KvNeon::detail;
    Half8 x = ToHalf8(a);
    const Half8 y = ToHalf8(b), z = ToHalf8(c);
    for (int i = 0; i < 8; ++i) x.lanes[i] = HalfFma(x.lanes[i], y.lanes[i], z.lanes[i]);
    return FromHalf8(x);
}
#undef vfmsq_f16
KOVA_NEON_INLINE float16x8_t vfmsq_f16(float16x8_t a, float16x8_t b, float16x8_t c) {
    return vfmaq_f16(a, vnegq_f16(b), c);
}

#undef vcgtq_f16
KOVA_NEON_INLINE uint16x8_t vcgtq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x > y; });
}
#undef vcgeq_f16
KOVA_NEON_INLINE uint16x8_t vcgeq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x >= y; });
}
#undef vcltq_f16
KOVA_NEON_INLINE uint16x8_t vcltq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x < y; });
}
#undef vcleq_f16
KOVA_NEON_INLINE uint16x8_t vcleq_f16(float16x8_t a, float16x8_t b) {
    return kova::KvNeon::detail::HalfCompare(a, b, [](double x, double y) { return x <= y; });
}

// Lane moves work on the bits.
#define KOVA_NEON_F16_FROM_U16(expr) vreinterpretq_f16_u16(expr)
#define KOVA_NEON_U16(v) vreinterpretq_u16_f16(v)

#undef vget_low_f16
KOVA_NEON_INLINE float16x4_t vget_low_f16(float16x8_t a) {
    return vreinterpret_f16_u16(vget_low_u16(KOVA_NEON_U16(a)));
}
#undef vget_high_f16
KOVA_NEON_INLINE float16x4_t vget_high_f16(float16x8_t a) {
    return vreinterpret_f16_u16(vget_high_u16(KOVA_NEON_U16(a)));
}
#undef vcombine_f16
KOVA_NEON_INLINE float16x8_t vcombine_f16(float16x4_t low, float16x4_t high) {
    return KOVA_NEON_F16_FROM_U16(vcombine_u16(vreinterpret_u16_f16(low), vreinterpret_u16_f16(high)));
}
// Conversions through F16C: SIMDe converts lane by lane and replaces every NaN
// by one canonical NaN; FCVT keeps the sign and top payload bits (quietened),
// as F16C does. Both round in the current rounding mode.
#undef vcvt_f16_f32
KOVA_NEON_INLINE float16x4_t vcvt_f16_f32(float32x4_t a) {
    using namespace kova::KvNeon::detail;
    return BitCast<float16x4_t>(_mm_cvtsi128_si64(_mm_cvtps_ph(X86(a), _MM_FROUND_CUR_DIRECTION)));
}
#undef vcvt_f32_f16
KOVA_NEON_INLINE float32x4_t vcvt_f32_f16(float16x4_t a) {
    using namespace kova::KvNeon::detail;
    return NeonF32(_mm_cvtph_ps(_mm_cvtsi64_si128(BitCast<int64_t>(a))));
}
#undef vcvt_high_f32_f16
KOVA_NEON_INLINE float32x4_t vcvt_high_f32_f16(float16x8_t a) {
    return vcvt_f32_f16(vget_high_f16(a));
}
#undef vcvt_high_f16_f32
KOVA_NEON_INLINE float16x8_t vcvt_high_f16_f32(float16x4_t low, float32x4_t a) {
    return vcombine_f16(low, vcvt_f16_f32(a));
}
#undef vgetq_lane_f16
#define vgetq_lane_f16(v, lane) simde_uint16_as_float16(vgetq_lane_u16(KOVA_NEON_U16(v), (lane)))
#undef vsetq_lane_f16
#define vsetq_lane_f16(x, v, lane)                                                                                     \
    KOVA_NEON_F16_FROM_U16(vsetq_lane_u16(simde_float16_as_uint16(x), KOVA_NEON_U16(v), (lane)))
#undef vdupq_laneq_f16
#define vdupq_laneq_f16(v, lane) KOVA_NEON_F16_FROM_U16(vdupq_laneq_u16(KOVA_NEON_U16(v), (lane)))
#undef vfmaq_laneq_f16
#define vfmaq_laneq_f16(a, b, v, lane) vfmaq_f16((a), (b), vdupq_laneq_f16((v), (lane)))

#undef vdupq_lane_f16
#define vdupq_lane_f16(v, lane) KOVA_NEON_F16_FROM_U16(vdupq_lane_u16(vreinterpret_u16_f16(v), (lane)))
#undef vfmaq_lane_f16
#define vfmaq_lane_f16(a, b, v, lane) vfmaq_f16((a), (b), vdupq_lane_f16((v), (lane)))
#undef vfmaq_n_f16
#define vfmaq_n_f16(a, b, n) vfmaq_f16((a), (b), vdupq_n_f16(n))
#undef vmulq_n_f16
#define vmulq_n_f16(a, n) vmulq_f16((a), vdupq_n_f16(n))
#undef vmulq_lane_f16
#define vmulq_lane_f16(a, v, lane) vmulq_f16((a), vdupq_lane_f16((v), (lane)))
#undef vmulq_laneq_f16
#define vmulq_laneq_f16(a, v, lane) vmulq_f16((a), vdupq_laneq_f16((v), (lane)))

// FADDP on halves: {a0+a1, a2+a3, a4+a5, a6+a7, b0+b1, ...}.
#undef vpaddq_f16
KOVA_NEON_INLINE float16x8_t vpaddq_f16(float16x8_t a, float16x8_t b) {
    return vaddq_f16(KOVA_NEON_F16_FROM_U16(vuzp1q_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b))),
                     KOVA_NEON_F16_FROM_U16(vuzp2q_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b))));
}

// Across the eight lanes in Arm's reduction order: adjacent pairs, then
// pairs of those.
#define KOVA_NEON_F16_ACROSS(name, operation)                                                                          \
    KOVA_NEON_INLINE float16_t name(float16x8_t v) {                                                                   \
        using namespace kova::KvNeon::detail;                                                                          \
        Half8 h = ToHalf8(v);                                                                                          \
        for (int width = 1; width < 8; width *= 2)                                                                     \
            for (int i = 0; i < 8; i += 2 * width) h.lanes[i] = operation(h.lanes[i], h.lanes[i + width]);             \
        return simde_uint16_as_float16(h.lanes[0]);                                                                    \
    }
#undef vmaxvq_f16
KOVA_NEON_F16_ACROSS(vmaxvq_f16, HalfMax)
#undef vminvq_f16
KOVA_NEON_F16_ACROSS(vminvq_f16, HalfMin)
#undef vmaxnmvq_f16
KOVA_NEON_F16_ACROSS(vmaxnmvq_f16, HalfMaxNum)
#undef vminnmvq_f16
KOVA_NEON_F16_ACROSS(vminnmvq_f16, HalfMinNum)
#undef KOVA_NEON_F16_ACROSS

// 64-bit forms: the 128-bit operation on the vector doubled, low half kept.
#define KOVA_NEON_F16_HALF_WIDTH(name, quad)                                                                           \
    KOVA_NEON_INLINE float16x4_t name(float16x4_t a, float16x4_t b) {                                                  \
        return vget_low_f16(quad(vcombine_f16(a, a), vcombine_f16(b, b)));                                             \
    }
#define KOVA_NEON_F16_HALF_WIDTH_COMPARE(name, quad)                                                                   \
    KOVA_NEON_INLINE uint16x4_t name(float16x4_t a, float16x4_t b) {                                                   \
        return vget_low_u16(quad(vcombine_f16(a, a), vcombine_f16(b, b)));                                             \
    }
#undef vadd_f16
KOVA_NEON_F16_HALF_WIDTH(vadd_f16, vaddq_f16)
#undef vsub_f16
KOVA_NEON_F16_HALF_WIDTH(vsub_f16, vsubq_f16)
#undef vmul_f16
KOVA_NEON_F16_HALF_WIDTH(vmul_f16, vmulq_f16)
#undef vdiv_f16
KOVA_NEON_F16_HALF_WIDTH(vdiv_f16, vdivq_f16)
#undef vmax_f16
KOVA_NEON_F16_HALF_WIDTH(vmax_f16, vmaxq_f16)
#undef vmin_f16
KOVA_NEON_F16_HALF_WIDTH(vmin_f16, vminq_f16)
#undef vmaxnm_f16
KOVA_NEON_F16_HALF_WIDTH(vmaxnm_f16, vmaxnmq_f16)
#undef vminnm_f16
KOVA_NEON_F16_HALF_WIDTH(vminnm_f16, vminnmq_f16)
#undef vabd_f16
KOVA_NEON_F16_HALF_WIDTH(vabd_f16, vabdq_f16)
#undef vcgt_f16
KOVA_NEON_F16_HALF_WIDTH_COMPARE(vcgt_f16, vcgtq_f16)
#undef vcge_f16
KOVA_NEON_F16_HALF_WIDTH_COMPARE(vcge_f16, vcgeq_f16)
#undef vclt_f16
KOVA_NEON_F16_HALF_WIDTH_COMPARE(vclt_f16, vcltq_f16)
#undef vcle_f16
KOVA_NEON_F16_HALF_WIDTH_COMPARE(vcle_f16, vcleq_f16)
#undef KOVA_NEON_F16_HALF_WIDTH
#undef KOVA_NEON_F16_HALF_WIDTH_COMPARE
#undef vfma_f16
KOVA_NEON_INLINE float16x4_t vfma_f16(float16x4_t a, float16x4_t b, float16x4_t c) {
    return vget_low_f16(vfmaq_f16(vcombine_f16(a, a), vcombine_f16(b, b), vcombine_f16(c, c)));
}
#undef vfms_f16
KOVA_NEON_INLINE float16x4_t vfms_f16(float16x4_t a, float16x4_t b, float16x4_t c) {
    return vget_low_f16(vfmsq_f16(vcombine_f16(a, a), vcombine_f16(b, b), vcombine_f16(c, c)));
}
#undef vabs_f16
KOVA_NEON_INLINE float16x4_t vabs_f16(float16x4_t a) {
    return vget_low_f16(vabsq_f16(vcombine_f16(a, a)));
}
#undef vneg_f16
KOVA_NEON_INLINE float16x4_t vneg_f16(float16x4_t a) {
    return vget_low_f16(vnegq_f16(vcombine_f16(a, a)));
}
#undef vsqrt_f16
KOVA_NEON_INLINE float16x4_t vsqrt_f16(float16x4_t a) {
    return vget_low_f16(vsqrtq_f16(vcombine_f16(a, a)));
}

#define KOVA_NEON_F16_PERMUTE(name)                                                                                    \
    KOVA_NEON_INLINE float16x8_t name##_f16(float16x8_t a, float16x8_t b) {                                            \
        return KOVA_NEON_F16_FROM_U16(name##_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b)));                                 \
    }
#undef vzip1q_f16
KOVA_NEON_F16_PERMUTE(vzip1q)
#undef vzip2q_f16
KOVA_NEON_F16_PERMUTE(vzip2q)
#undef vuzp1q_f16
KOVA_NEON_F16_PERMUTE(vuzp1q)
#undef vuzp2q_f16
KOVA_NEON_F16_PERMUTE(vuzp2q)
#undef vtrn1q_f16
KOVA_NEON_F16_PERMUTE(vtrn1q)
#undef vtrn2q_f16
KOVA_NEON_F16_PERMUTE(vtrn2q)
#undef KOVA_NEON_F16_PERMUTE

#define KOVA_NEON_F16_PERMUTE_PAIR(name, first, second)                                                                \
    KOVA_NEON_INLINE float16x8x2_t name##_f16(float16x8_t a, float16x8_t b) {                                          \
        return float16x8x2_t{{first##_f16(a, b), second##_f16(a, b)}};                                                 \
    }
#undef vzipq_f16
KOVA_NEON_F16_PERMUTE_PAIR(vzipq, vzip1q, vzip2q)
#undef vuzpq_f16
KOVA_NEON_F16_PERMUTE_PAIR(vuzpq, vuzp1q, vuzp2q)
#undef vtrnq_f16
KOVA_NEON_F16_PERMUTE_PAIR(vtrnq, vtrn1q, vtrn2q)
#undef KOVA_NEON_F16_PERMUTE_PAIR

#undef vextq_f16
#define vextq_f16(a, b, n) KOVA_NEON_F16_FROM_U16(vextq_u16(KOVA_NEON_U16(a), KOVA_NEON_U16(b), (n)))

#undef vld4q_f16
KOVA_NEON_INLINE float16x8x4_t vld4q_f16(const float16_t* p) {
    const uint16x8x4_t bits = vld4q_u16(reinterpret_cast<const uint16_t*>(p));
    return float16x8x4_t{{KOVA_NEON_F16_FROM_U16(bits.val[0]), KOVA_NEON_F16_FROM_U16(bits.val[1]),
                          KOVA_NEON_F16_FROM_U16(bits.val[2]), KOVA_NEON_F16_FROM_U16(bits.val[3])}};
}

#endif // SIMDe on the host
