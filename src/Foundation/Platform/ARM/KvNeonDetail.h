#pragma once

// Host (SIMDe) half of KvNeon.h: Scalar and lane helpers of the host mends: half-precision rounding, Arm NaN
// rules, float32 max/min and estimate tables, saturating and dot-product
// arithmetic, shared by the intrinsic families below.
// Included only by KvNeon.h, after SIMDe.

#if !defined(KOVA_NEON_NATIVE) || KOVA_NEON_NATIVE
#error "Include Foundation/Platform/ARM/KvNeon.h, the one NEON header"
#endif

#include <simde/arm/neon.h>

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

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
// Kept out of line: inlined, the eight emulated lanes of every half operation
// make the unrolled kernels large enough to take minutes to compile, while a
// call per vector costs little beside the lane emulation itself.
#define KOVA_NEON_HALF_LANES __attribute__((noinline))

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
KOVA_NEON_HALF_LANES float16x8_t HalfMap(float16x8_t a, Op op) {
    Half8 x = ToHalf8(a);
    for (uint16_t& lane : x.lanes) lane = op(lane);
    return FromHalf8(x);
}
template<class Op>
KOVA_NEON_HALF_LANES float16x8_t HalfMap(float16x8_t a, float16x8_t b, Op op) {
    Half8 x = ToHalf8(a);
    const Half8 y = ToHalf8(b);
    for (int i = 0; i < 8; ++i) x.lanes[i] = op(x.lanes[i], y.lanes[i]);
    return FromHalf8(x);
}
template<class Compare>
KOVA_NEON_HALF_LANES uint16x8_t HalfCompare(float16x8_t a, float16x8_t b, Compare compare) {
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

// 64-bit forms run as their 128-bit form: each operand doubled into both
// halves (Quad), the low half of the result kept (Low). Lane-wise operations
// give the low lanes exactly as the 64-bit instruction would.
inline float32x4_t Quad(float32x2_t v) {
    return vcombine_f32(v, v);
}
inline int32x4_t Quad(int32x2_t v) {
    return vcombine_s32(v, v);
}
inline uint32x4_t Quad(uint32x2_t v) {
    return vcombine_u32(v, v);
}
inline int16x8_t Quad(int16x4_t v) {
    return vcombine_s16(v, v);
}
inline int8x16_t Quad(int8x8_t v) {
    return vcombine_s8(v, v);
}
// Half data through its bits (SIMDe has no vcombine_f16 / vget_low_f16).
inline float16x8_t Quad(float16x4_t v) {
    const uint16x4_t bits = vreinterpret_u16_f16(v);
    return vreinterpretq_f16_u16(vcombine_u16(bits, bits));
}
inline float32x2_t Low(float32x4_t v) {
    return vget_low_f32(v);
}
inline int32x2_t Low(int32x4_t v) {
    return vget_low_s32(v);
}
inline uint32x2_t Low(uint32x4_t v) {
    return vget_low_u32(v);
}
inline int16x4_t Low(int16x8_t v) {
    return vget_low_s16(v);
}
inline uint16x4_t Low(uint16x8_t v) {
    return vget_low_u16(v);
}
inline float16x4_t Low(float16x8_t v) {
    return vreinterpret_f16_u16(vget_low_u16(vreinterpretq_u16_f16(v)));
}
// quadForm(Quad(operands)...), low half: the one body of every 64-bit form
// that goes through its 128-bit form.
// quadForm is a lambda, never a function pointer: the forms are
// always_inline, and below -O2 GCC cannot inline a call through a pointer.
template<typename QuadForm, typename... Operands>
inline auto HalfWidth(QuadForm quadForm, Operands... operands) {
    return Low(quadForm(Quad(operands)...));
}
#define KOVA_NEON_HALF_WIDTH(quadForm, ...)                                                                            \
    kova::KvNeon::detail::HalfWidth([](auto... quad) { return (quadForm)(quad...); }, __VA_ARGS__)

// FMAX/FMIN: +0 > -0 and NaNs propagate. x86 max/min return their second
// operand for equal values and for NaNs. Taken both ways round and combined
// bitwise (AND for the maximum, OR for the minimum), equal zeros give the sign
// FMAX/FMIN give and other equal values are the same bits. A lane with a NaN
// takes the sum, a quiet NaN carrying an operand's payload. Six instructions
// in place of the ten of a compare-and-blend form.
inline __m128 MaxPs(__m128 a, __m128 b, bool isMax) {
    const __m128 r = isMax ? _mm_and_ps(_mm_max_ps(a, b), _mm_max_ps(b, a))
                           : _mm_or_ps(_mm_min_ps(a, b), _mm_min_ps(b, a));
    return _mm_blendv_ps(r, _mm_add_ps(a, b), _mm_cmpunord_ps(a, b));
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
