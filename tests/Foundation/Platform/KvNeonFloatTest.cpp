// float32 intrinsics whose x86 emulation needed mending: each pinned to the
// result of the Arm instruction (the aarch64 leg runs these natively).
#include "KvNeonTestLanes.h"
#include "Support/KvTestRandom.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace kova {
namespace neontest {
namespace kv_neon_float_test {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Same bits, or both NaN (NaN payloads and signs are not pinned).
::testing::AssertionResult SameFloat(float expected, float actual) {
    if (std::isnan(expected) && std::isnan(actual)) return ::testing::AssertionSuccess();
    // Comparing bits makes +0 and -0 differ, though they compare equal with ==.
    if (FloatBits(expected) == FloatBits(actual)) return ::testing::AssertionSuccess();
    char text[96];
    // %a prints the exact hex float and the bracketed hex shows the raw bits; 96 bytes hold both
    // pairs.
    std::snprintf(text, sizeof text, "expected %a (0x%08x), got %a (0x%08x)", double(expected),
                  unsigned(FloatBits(expected)), double(actual), unsigned(FloatBits(actual)));
    return ::testing::AssertionFailure() << text;
}

// ---- Fused multiply-add ----------------------------------------------------------

// b * c = 1 - 2^-46 exactly: fused with -1 gives -2^-46, multiply-then-add 0.
const float kB = 1.0f + 0x1p-23f;
// Floats just below 1 are 2^-24 apart, so an unfused product of 1 - 2^-46 rounds to exactly 1.
const float kC = 1.0f - 0x1p-23f;

TEST(KvNeonFma, LaneAndScalarFormsAreFused) {
    const float fused = std::fma(kB, kC, -1.0f);
    // Guards the host std::fma used as the reference before any intrinsic is judged against it.
    ASSERT_EQ(fused, -0x1p-46f);
    const float32x4_t a = vdupq_n_f32(-1.0f), b = vdupq_n_f32(kB);
    // kC sits only in lane 1 of cq and cd, matching the lane index passed below; reading any other
    // lane would give -1 instead of the fused result.
    const float32x4_t cq = {0.0f, kC, 0.0f, 0.0f};
    const float32x2_t cd = {0.0f, kC};
    const float32x2_t a2 = vdup_n_f32(-1.0f), b2 = vdup_n_f32(kB);
    for (float r : Lanes(vfmaq_f32(a, b, vdupq_n_f32(kC)))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfmaq_lane_f32(a, b, cd, 1))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfmaq_laneq_f32(a, b, cq, 1))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfmaq_n_f32(a, b, kC))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfma_f32(a2, b2, vdup_n_f32(kC)))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfma_lane_f32(a2, b2, cd, 1))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfma_laneq_f32(a2, b2, cq, 1))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfma_n_f32(a2, b2, kC))) EXPECT_TRUE(SameFloat(fused, r));
}

TEST(KvNeonFma, SubtractFormsAreFused) {
    // 1 - b*c = 2^-46 exactly when fused.
    const float fused = std::fma(-kB, kC, 1.0f);
    ASSERT_EQ(fused, 0x1p-46f);
    const float32x4_t a = vdupq_n_f32(1.0f), b = vdupq_n_f32(kB);
    // kC sits in lane 2 of cq and lane 0 of cd, matching the indices used below.
    const float32x4_t cq = {0.0f, 0.0f, kC, 0.0f};
    const float32x2_t cd = {kC, 0.0f};
    for (float r : Lanes(vfmsq_f32(a, b, vdupq_n_f32(kC)))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfmsq_lane_f32(a, b, cd, 0))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfmsq_laneq_f32(a, b, cq, 2))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfmsq_n_f32(a, b, kC))) EXPECT_TRUE(SameFloat(fused, r));
    for (float r : Lanes(vfms_f32(vdup_n_f32(1.0f), vdup_n_f32(kB), vdup_n_f32(kC)))) EXPECT_TRUE(SameFloat(fused, r));
}

TEST(KvNeonFma, MultiplyAccumulateRoundsTwice) {
    // vmla/vmls are FMUL then FADD/FSUB: the product rounds to 1 first, so the
    // result is 0, where a fused operation gives 2^-46.
    const float32x4_t a = vdupq_n_f32(-1.0f), one = vdupq_n_f32(1.0f), b = vdupq_n_f32(kB);
    // kC sits in lane 3 of cq and lane 0 of cd, matching the indices used below.
    const float32x4_t cq = {0.0f, 0.0f, 0.0f, kC};
    const float32x2_t cd = {kC, 0.0f};
    for (float r : Lanes(vmlaq_f32(a, b, vdupq_n_f32(kC)))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmlaq_n_f32(a, b, kC))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmlaq_lane_f32(a, b, cd, 0))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmlaq_laneq_f32(a, b, cq, 3))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmlsq_f32(one, b, vdupq_n_f32(kC)))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmlsq_n_f32(one, b, kC))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmlsq_lane_f32(one, b, cd, 0))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmlsq_laneq_f32(one, b, cq, 3))) EXPECT_TRUE(SameFloat(0.0f, r));
    for (float r : Lanes(vmla_f32(vdup_n_f32(-1.0f), vdup_n_f32(kB), vdup_n_f32(kC)))) EXPECT_TRUE(SameFloat(0.0f, r));
    // The same case in double: x*y = 1 - 2^-104 rounds to 1, so -1 + 1 and 1 - 1 are both 0.
    const double x = 1.0 + 0x1p-52, y = 1.0 - 0x1p-52;
    const auto wide = vmlaq_f64(vdupq_n_f64(-1.0), vdupq_n_f64(x), vdupq_n_f64(y));
    EXPECT_EQ(0.0, vgetq_lane_f64(wide, 0));
    EXPECT_EQ(0.0, vgetq_lane_f64(vmlsq_f64(vdupq_n_f64(1.0), vdupq_n_f64(x), vdupq_n_f64(y)), 1));
}

// ---- Division, square root, max/min ---------------------------------------------

TEST(KvNeonArithmetic, DivideAndSquareRootAreCorrectlyRounded) {
    // A fixed seed keeps the sampled inputs the same on every run.
    std::mt19937 rng(7);
    kova::test::UniformFloat mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-140, 120);
    for (int i = 0; i < 2000; ++i) {
        // x spans exponents down to -140, reaching float subnormals; y's exponent range is halved.
        const float x = std::ldexp(mantissa(rng), exponent(rng)), y = std::ldexp(mantissa(rng), exponent(rng) / 2);
        const float32x4_t vx = vdupq_n_f32(x), vy = vdupq_n_f32(y);
        // Host float division and std::sqrt are correctly rounded, so each lane must match bit for
        // bit; different lanes are read to cover them.
        EXPECT_TRUE(SameFloat(x / y, Lanes(vdivq_f32(vx, vy))[0]));
        EXPECT_TRUE(SameFloat(std::sqrt(x), Lanes(vsqrtq_f32(vx))[1]));
        EXPECT_TRUE(SameFloat(x / y, Lanes(vdiv_f32(vdup_n_f32(x), vdup_n_f32(y)))[1]));
        EXPECT_TRUE(SameFloat(std::sqrt(x), Lanes(vsqrt_f32(vdup_n_f32(x)))[0]));
    }
    const float32x4_t specials = {0.0f, -0.0f, kInf, -1.0f};
    const auto roots = Lanes(vsqrtq_f32(specials));
    EXPECT_TRUE(SameFloat(0.0f, roots[0]));
    EXPECT_TRUE(SameFloat(-0.0f, roots[1]));
    EXPECT_TRUE(SameFloat(kInf, roots[2]));
    EXPECT_TRUE(std::isnan(roots[3]));
    // 0/0 is NaN, inf/0 is inf and -1/0 is -inf.
    const auto quotients = Lanes(vdivq_f32(specials, vdupq_n_f32(0.0f)));
    EXPECT_TRUE(std::isnan(quotients[0]));
    EXPECT_TRUE(SameFloat(kInf, quotients[2]));
    EXPECT_TRUE(SameFloat(-kInf, quotients[3]));
}

TEST(KvNeonArithmetic, MaxMinOrderSignedZerosAndPropagateNaN) {
    // FMAX/FMIN order -0 < +0 (a ReLU of -0 gives +0) and return NaN for any NaN.
    const float32x4_t a = {0.0f, -0.0f, kNaN, 1.0f};
    const float32x4_t b = {-0.0f, 0.0f, 1.0f, kNaN};
    const auto mx = Lanes(vmaxq_f32(a, b)), mn = Lanes(vminq_f32(a, b));
    EXPECT_TRUE(SameFloat(0.0f, mx[0]));
    EXPECT_TRUE(SameFloat(0.0f, mx[1]));
    EXPECT_TRUE(SameFloat(-0.0f, mn[0]));
    EXPECT_TRUE(SameFloat(-0.0f, mn[1]));
    for (int i : {2, 3}) {
        EXPECT_TRUE(std::isnan(mx[i])) << i;
        EXPECT_TRUE(std::isnan(mn[i])) << i;
    }
    const auto relu = Lanes(vmaxq_f32(vdupq_n_f32(-0.0f), vdupq_n_f32(0.0f)));
    EXPECT_TRUE(SameFloat(0.0f, relu[0]));
    const float32x2_t a2 = {-0.0f, 3.0f}, b2 = {0.0f, -2.0f};
    const auto mx2 = Lanes(vmax_f32(a2, b2)), mn2 = Lanes(vmin_f32(a2, b2));
    EXPECT_TRUE(SameFloat(0.0f, mx2[0]));
    EXPECT_TRUE(SameFloat(3.0f, mx2[1]));
    EXPECT_TRUE(SameFloat(-0.0f, mn2[0]));
    EXPECT_TRUE(SameFloat(-2.0f, mn2[1]));
}

// Arm FMAX/FMIN: any NaN gives NaN, and -0 < +0. FMAXNM/FMINNM: a quiet NaN
// against a number gives the number.
float ReferenceMax(float a, float b, bool isMax) {
    // Any NaN returns kNaN; SameFloat ignores payload and sign, so which NaN comes back is not
    // checked.
    if (std::isnan(a) || std::isnan(b)) return kNaN;
    if (a == 0 && b == 0) {
        // Max is -0 only when both zeros are negative; min is -0 when either is.
        const bool negative = isMax ? (std::signbit(a) && std::signbit(b)) : (std::signbit(a) || std::signbit(b));
        return negative ? -0.0f : 0.0f;
    }
    return isMax ? (a > b ? a : b) : (a < b ? a : b);
}
bool IsQuietNaN(float f) {
    // The quiet bit is the top fraction bit.
    return std::isnan(f) && (FloatBits(f) & 0x00400000u);
}
float ReferenceMaxNum(float a, float b, bool isMax) {
    // A signalling NaN falls through to ReferenceMax and yields NaN even against a number.
    if (IsQuietNaN(a) && !std::isnan(b)) return b;
    if (IsQuietNaN(b) && !std::isnan(a)) return a;
    return ReferenceMax(a, b, isMax);
}

TEST(KvNeonArithmetic, MaxMinFamilyMatchesArm) {
    // All-ones exponent with only the lowest fraction bit set: a NaN with the quiet bit clear.
    const float signalling = BitsFloat(0x7F800001u);
    // Ten values give 100 ordered pairs, a multiple of four, so every vld1q_f32 below reads a
    // whole vector.
    const std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, kNaN, signalling, kInf, -kInf, 2.5f, 0x1p-140f};
    std::vector<float> a, b;
    for (float x : values)
        for (float y : values) {
            a.push_back(x);
            b.push_back(y);
        }
    for (size_t i = 0; i < a.size(); i += 4) {
        const float32x4_t va = vld1q_f32(&a[i]), vb = vld1q_f32(&b[i]);
        const auto mx = Lanes(vmaxq_f32(va, vb)), mn = Lanes(vminq_f32(va, vb));
        const auto mxnm = Lanes(vmaxnmq_f32(va, vb)), mnnm = Lanes(vminnmq_f32(va, vb));
        // Pairwise forms take adjacent pairs: lanes 0 and 1 come from a, lanes 2 and 3 from b.
        const auto pmx = Lanes(vpmaxq_f32(va, vb)), pmn = Lanes(vpminq_f32(va, vb));
        const auto mx2 = Lanes(vmax_f32(vget_low_f32(va), vget_low_f32(vb)));
        const auto mnnm2 = Lanes(vminnm_f32(vget_high_f32(va), vget_high_f32(vb)));
        // Lane 0 pairs a[i] with a[i+1], and lane 1 pairs b[i+2] with b[i+3].
        const auto pmx2 = Lanes(vpmax_f32(vget_low_f32(va), vget_high_f32(vb)));
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(::testing::Message() << std::hexfloat << a[i + k] << ", " << b[i + k]);
            EXPECT_TRUE(SameFloat(ReferenceMax(a[i + k], b[i + k], true), mx[k]));
            EXPECT_TRUE(SameFloat(ReferenceMax(a[i + k], b[i + k], false), mn[k]));
            EXPECT_TRUE(SameFloat(ReferenceMaxNum(a[i + k], b[i + k], true), mxnm[k]));
            EXPECT_TRUE(SameFloat(ReferenceMaxNum(a[i + k], b[i + k], false), mnnm[k]));
            // For k < 2 the pair is a[i+2k] and a[i+2k+1]; otherwise it is b[i+2(k-2)] and the
            // element after it.
            const float* pairs = k < 2 ? &a[i + 2 * k] : &b[i + 2 * (k - 2)];
            EXPECT_TRUE(SameFloat(ReferenceMax(pairs[0], pairs[1], true), pmx[k]));
            EXPECT_TRUE(SameFloat(ReferenceMax(pairs[0], pairs[1], false), pmn[k]));
        }
        for (int k = 0; k < 2; ++k) {
            EXPECT_TRUE(SameFloat(ReferenceMax(a[i + k], b[i + k], true), mx2[k]));
            EXPECT_TRUE(SameFloat(ReferenceMaxNum(a[i + 2 + k], b[i + 2 + k], false), mnnm2[k]));
        }
        EXPECT_TRUE(SameFloat(ReferenceMax(a[i], a[i + 1], true), pmx2[0]));
        EXPECT_TRUE(SameFloat(ReferenceMax(b[i + 2], b[i + 3], true), pmx2[1]));
    }
}

TEST(KvNeonReduce, MaxMinAcrossMatchArm) {
    // Every 4-tuple of these: NaN anywhere wins for vmaxv/vminv, and loses to
    // numbers for vmaxnmv/vminnmv; zeros order -0 < +0.
    // A signalling NaN makes the reduction order visible: Arm reduces
    // op(op(v0, v1), op(v2, v3)).
    const std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, kNaN, -kInf, BitsFloat(0x7F800001u)};
    // Seven values give 7^4 = 2401 four-lane inputs.
    const size_t n = values.size();
    auto tree = [](const float* v, float (*op)(float, float, bool), bool isMax) {
        // The reference applies op to the two halves first, then to their results.
        return op(op(v[0], v[1], isMax), op(v[2], v[3], isMax), isMax);
    };
    for (size_t code = 0; code < n * n * n * n; ++code) {
        float v[4];
        // code is read as four base-7 digits, lowest first; for example, code 8 gives indices 1,
        // 1, 0, 0.
        for (size_t k = 0, c = code; k < 4; ++k, c /= n) v[k] = values[c % n];
        const float mx = tree(v, ReferenceMax, true), mn = tree(v, ReferenceMax, false);
        const float mxnm = tree(v, ReferenceMaxNum, true), mnnm = tree(v, ReferenceMaxNum, false);
        const float32x4_t q = vld1q_f32(v);
        SCOPED_TRACE(::testing::Message() << v[0] << " " << v[1] << " " << v[2] << " " << v[3]);
        EXPECT_TRUE(SameFloat(mx, vmaxvq_f32(q)));
        EXPECT_TRUE(SameFloat(mn, vminvq_f32(q)));
        EXPECT_TRUE(SameFloat(mxnm, vmaxnmvq_f32(q)));
        EXPECT_TRUE(SameFloat(mnnm, vminnmvq_f32(q)));
        // Two-lane forms reduce one half of q; the low half is checked for max and the high half
        // for min.
        EXPECT_TRUE(SameFloat(ReferenceMax(v[0], v[1], true), vmaxv_f32(vget_low_f32(q))));
        EXPECT_TRUE(SameFloat(ReferenceMax(v[2], v[3], false), vminv_f32(vget_high_f32(q))));
        EXPECT_TRUE(SameFloat(ReferenceMaxNum(v[0], v[1], true), vmaxnmv_f32(vget_low_f32(q))));
        EXPECT_TRUE(SameFloat(ReferenceMaxNum(v[2], v[3], false), vminnmv_f32(vget_high_f32(q))));
    }
}

// ---- Directed conversions ------------------------------------------------------

int32_t SaturateToInt32(double v) {
    // NaN converts to 0, and values beyond the int32 range clamp to its ends.
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return int32_t(v);
}
uint32_t SaturateToUint32(double v) {
    // Zero, negative values and NaN all give 0.
    if (std::isnan(v) || v <= 0) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return uint32_t(v);
}
double RoundHalfEven(double v) {
    // Ties go to the even neighbour: 2.5 has floor 2, which is even, giving 2; -2.5 has floor -3,
    // fmod -1, giving -2.
    const double f = std::floor(v), d = v - f;
    if (d > 0.5) return f + 1;
    if (d < 0.5) return f;
    return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

TEST(KvNeonConvert, DirectedRoundingConversionsSaturate) {
    // The list has halfway ties, a value just under 0.5, and values outside both ranges. It also
    // has 2^31 - 128 and 2^32 - 256, the largest floats below 2^31 and 2^32.
    const std::vector<float> values = {
        0.5f,   1.5f,          2.5f,           -0.5f,         -1.5f,   -2.5f,     0.49999997f, -0.3f, 0.3f, 8388609.0f,
        1e-45f, -1e-45f,       2.75f,          -2.75f,        0x1p31f, -0x1p31f,  3e9f,        -3e9f, kInf, -kInf,
        kNaN,   2147483520.0f, -2147483520.0f, 4294967040.0f, 5e9f,    123456.5f, -7.5f,       7.5f};
    for (size_t i = 0; i < values.size(); i += 4) {
        float in[4] = {0, 0, 0, 0};
        // 28 values fill seven vectors exactly; the zero padding only matters if the list stops
        // being a multiple of four.
        for (size_t j = 0; j < 4 && i + j < values.size(); ++j) in[j] = values[i + j];
        const float32x4_t v = vld1q_f32(in);
        const auto n = Lanes(vcvtnq_s32_f32(v)), a = Lanes(vcvtaq_s32_f32(v));
        const auto m = Lanes(vcvtmq_s32_f32(v)), p = Lanes(vcvtpq_s32_f32(v));
        const auto nu = Lanes(vcvtnq_u32_f32(v)), au = Lanes(vcvtaq_u32_f32(v));
        const auto ra = Lanes(vrndaq_f32(v));
        const auto tu = Lanes(vcvtq_u32_f32(v));
        const auto tuLow = Lanes(vcvt_u32_f32(vget_low_f32(v))), tuHigh = Lanes(vcvt_u32_f32(vget_high_f32(v)));
        const auto ts = Lanes(vcvtq_s32_f32(v));
        for (int j = 0; j < 4; ++j) {
            // A double holds every float exactly, so the host rounding helpers add no error of
            // their own.
            const double x = in[j];
            SCOPED_TRACE(::testing::Message() << std::hexfloat << in[j]);
            EXPECT_EQ(SaturateToInt32(RoundHalfEven(x)), n[j]);
            // std::round rounds halves away from zero, the vcvta rule.
            EXPECT_EQ(SaturateToInt32(std::round(x)), a[j]);
            EXPECT_EQ(SaturateToInt32(std::floor(x)), m[j]);
            EXPECT_EQ(SaturateToInt32(std::ceil(x)), p[j]);
            EXPECT_EQ(SaturateToUint32(RoundHalfEven(x)), nu[j]);
            EXPECT_EQ(SaturateToUint32(std::round(x)), au[j]);
            EXPECT_EQ(SaturateToUint32(std::trunc(x)), tu[j]);
            // The two-lane truncation is run on each half; lanes 0 and 1 come from the low half.
            EXPECT_EQ(SaturateToUint32(std::trunc(x)), j < 2 ? tuLow[j] : tuHigh[j - 2]);
            EXPECT_EQ(SaturateToInt32(std::trunc(x)), ts[j]);
            // std::round is round-half-away with the sign of zero kept.
            EXPECT_TRUE(SameFloat(std::round(in[j]), ra[j]));
        }
    }
}

// ---- Reciprocal estimates: Arm's FRECPE / FRSQRTE ----------------------------------
// Reference: Arm's estimate procedure written over the value rather than its
// bits: x = m * 2^e with m in [0.5, 1); the estimate r / 256 of 1/m (or of
// 1/sqrt(m') with m' in [0.25, 1) and an even exponent) is exact in float.

int RecipEstimateStep(int a) { // a/512 in [0.5, 1) -> r/256 in [1, 2)
    // a is in [256, 512); for example a = 256: 2^19 / 513 = 1022, (1022 + 1) / 2 = 511, and
    // 511/256 is just under 2.
    const int b = (1 << 19) / (2 * a + 1);
    return (b + 1) / 2;
}
int RecipSqrtEstimateStep(int a) {                           // a/512 in [0.25, 1) -> r/256 in [1, 2)
    // Above 256 the input steps are two units wide, so a|1 picks the odd end and doubling gives
    // the step's middle.
    const int64_t units = a < 256 ? 2 * a + 1 : 2 * (a | 1); // 1/1024ths, middle of the input step
    // largest b with units * b^2 < 2^28, i.e. b < 2^14 / sqrt(units)
    int64_t b = int64_t(std::sqrt(double(int64_t(1) << 28) / double(units)));
    while (units * b * b >= (int64_t(1) << 28)) --b;
    while (units * (b + 1) * (b + 1) < (int64_t(1) << 28)) ++b;
    // For x = 1: m becomes 0.25, a = 128, units = 257, and b = 1022 since 257 * 1022^2 < 2^28.
    // That gives r = 511.
    return int((b + 1) / 2);
}

float ReferenceRecipEstimate(float x) {
    if (std::isnan(x)) return kNaN;
    if (std::isinf(x)) return std::copysign(0.0f, x);
    if (std::fabs(x) < 0x1p-128f) return std::copysign(kInf, x); // zero included: the reciprocal overflows
    int e;
    // frexp works in double, so float subnormals also get a normalised m in [0.5, 1).
    const double m = std::frexp(std::fabs(double(x)), &e);
    // Keeps eight bits below the leading one; the integer lies in [256, 512).
    const int r = RecipEstimateStep(int(m * 512));
    // For x = 3: m = 0.75, e = 2, a = 384, r = 341, and 341/256 * 2^-2 = 0x1.55p-2.
    return float(std::copysign(std::ldexp(r / 256.0, -e), double(x)));
}

float ReferenceRecipSqrtEstimate(float x) {
    if (std::isnan(x)) return kNaN;
    if (x == 0.0f) return std::copysign(kInf, x);
    // Only nonzero negatives reach here, since -0 returned -inf above.
    if (x < 0) return kNaN;
    if (std::isinf(x)) return 0.0f;
    int e;
    double m = std::frexp(double(x), &e);
    // For negative odd e, e % 2 is -1, which still differs from 0.
    if (e % 2 != 0) { // odd exponent: scale into [0.25, 0.5)
        m /= 2;
        e += 1;
    }
    const int r = RecipSqrtEstimateStep(int(m * 512));
    // e is even here, so -e/2 is exact; for x = 4 this gives 511/256 * 2^-2 = 0.4990234375.
    return float(std::ldexp(r / 256.0, -e / 2));
}

std::vector<float> EstimateInputs() {
    // Hand-picked edges: zeros, infinities, NaNs of both signs, the largest floats, and values on
    // either side of the 2^-128 overflow bound. Subnormals are included as well.
    std::vector<float> v = {0.0f,
                            -0.0f,
                            kInf,
                            -kInf,
                            kNaN,
                            -kNaN,
                            1.0f,
                            3.0f,
                            -3.0f,
                            2.0f,
                            0.5f,
                            1.5f,
                            FLT_MAX,
                            -FLT_MAX,
                            FLT_MIN,
                            -FLT_MIN,
                            0x1p126f,
                            0x1p127f,
                            0x1.fffffep126f,
                            0x1p125f,
                            0x1p-128f,
                            0x1.fffffcp-129f,
                            0x1.000002p-128f,
                            0x1p-127f,
                            0x1.ffffep-128f,
                            std::numeric_limits<float>::denorm_min(),
                            0x1p-140f,
                            0x1.8p-127f,
                            0x1p-126f,
                            -0x1p-127f};
    // Every 8-bit mantissa prefix, at an even and an odd exponent and across the
    // exponent range (normal, denormal-result and overflow regions).
    for (uint32_t prefix = 0; prefix < 256; ++prefix) {
        for (uint32_t biased : {1u, 2u, 100u, 127u, 128u, 200u, 252u, 253u, 254u}) {
            // Biased exponent in bits 23-30, the prefix in the top eight fraction bits, and the
            // lower fraction bits varied per prefix.
            v.push_back(BitsFloat((biased << 23) | (prefix << 15) | (prefix * 37 & 0x7FFF)));
        }
        // A zero exponent field makes these subnormals, with the prefix in fraction bits 15-22.
        v.push_back(BitsFloat((prefix << 15) | 0x7FFF));      // denormals
        v.push_back(BitsFloat(0x80000000u | (prefix << 14))); // negative denormals
    }
    std::mt19937 rng(11);
    // Raw random bit patterns reach every class: NaNs, infinities, subnormals and both signs.
    for (int i = 0; i < 4000; ++i) v.push_back(BitsFloat(uint32_t(rng())));
    while (v.size() % 4) v.push_back(1.0f);
    return v;
}

TEST(KvNeonEstimate, ReferenceMatchesArmPublishedValues) {
    EXPECT_EQ(ReferenceRecipEstimate(1.0f), 0.998046875f);
    EXPECT_EQ(ReferenceRecipEstimate(3.0f), 0x1.55p-2f);
    EXPECT_EQ(ReferenceRecipSqrtEstimate(1.0f), 0.998046875f);
    EXPECT_EQ(ReferenceRecipSqrtEstimate(4.0f), 0.4990234375f);
}

TEST(KvNeonEstimate, ReciprocalEstimateFollowsArmTables) {
    const std::vector<float> inputs = EstimateInputs();
    for (size_t i = 0; i < inputs.size(); i += 4) {
        const auto q = Lanes(vrecpeq_f32(vld1q_f32(&inputs[i])));
        // The two-lane forms read the first two inputs of each group.
        const auto d = Lanes(vrecpe_f32(vld1_f32(&inputs[i])));
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(SameFloat(ReferenceRecipEstimate(inputs[i + j]), q[j])) << std::hexfloat << inputs[i + j];
        for (int j = 0; j < 2; ++j) EXPECT_TRUE(SameFloat(ReferenceRecipEstimate(inputs[i + j]), d[j]));
    }
}

TEST(KvNeonEstimate, ReciprocalSquareRootEstimateFollowsArmTables) {
    const std::vector<float> inputs = EstimateInputs();
    for (size_t i = 0; i < inputs.size(); i += 4) {
        const auto q = Lanes(vrsqrteq_f32(vld1q_f32(&inputs[i])));
        const auto d = Lanes(vrsqrte_f32(vld1_f32(&inputs[i])));
        for (int j = 0; j < 4; ++j)
            EXPECT_TRUE(SameFloat(ReferenceRecipSqrtEstimate(inputs[i + j]), q[j])) << std::hexfloat << inputs[i + j];
        for (int j = 0; j < 2; ++j) EXPECT_TRUE(SameFloat(ReferenceRecipSqrtEstimate(inputs[i + j]), d[j]));
    }
}

// ---- Newton steps: FRECPS = 2 - a*b, FRSQRTS = (3 - a*b) / 2, fused ------------------

TEST(KvNeonEstimate, StepsOfInfinityTimesZeroAreExact) {
    // The Newton step keeps 1/0 = inf and 1/inf = 0 fixed points.
    const float32x4_t a = {0.0f, kInf, -0.0f, -kInf};
    const float32x4_t b = {kInf, 0.0f, kInf, -0.0f};
    // A plain fused 2 - 0*inf would be NaN; these steps give exactly 2 and 1.5 in every lane.
    for (float r : Lanes(vrecpsq_f32(a, b))) EXPECT_TRUE(SameFloat(2.0f, r));
    for (float r : Lanes(vrsqrtsq_f32(a, b))) EXPECT_TRUE(SameFloat(1.5f, r));
    for (float r : Lanes(vrecps_f32(vget_low_f32(a), vget_low_f32(b)))) EXPECT_TRUE(SameFloat(2.0f, r));
    for (float r : Lanes(vrsqrts_f32(vget_high_f32(a), vget_high_f32(b)))) EXPECT_TRUE(SameFloat(1.5f, r));
    const float32x4_t finite = vdupq_n_f32(2.0f);
    // 2 - 2*inf is -inf.
    EXPECT_TRUE(SameFloat(-kInf, Lanes(vrecpsq_f32(finite, vdupq_n_f32(kInf)))[0]));
    EXPECT_TRUE(std::isnan(Lanes(vrecpsq_f32(finite, vdupq_n_f32(kNaN)))[0]));
    EXPECT_TRUE(std::isnan(Lanes(vrsqrtsq_f32(vdupq_n_f32(kNaN), finite))[0]));
}

TEST(KvNeonEstimate, StepsRoundOnce) {
    std::mt19937 rng(5);
    kova::test::UniformFloat mantissa(-2.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-30, 30);
    int checked = 0;
    for (int i = 0; i < 4000; ++i) {
        const int e = exponent(rng);
        const float a = std::ldexp(mantissa(rng), e), b = std::ldexp(mantissa(rng), -e + (i % 5) - 2);
        // 3 - a*b is exact in double for these magnitudes; skip the rare others.
        const double product = -double(a) * double(b), sum = 3.0 + product;
        const double productPart = sum - 3.0, threePart = sum - productPart;
        if ((3.0 - threePart) + (product - productPart) != 0.0) continue; // two-sum error
        ++checked;
        // fma with -a and 2 gives 2 - a*b rounded once, the single-rounding reference for FRECPS.
        EXPECT_TRUE(SameFloat(std::fma(-a, b, 2.0f), Lanes(vrecpsq_f32(vdupq_n_f32(a), vdupq_n_f32(b)))[0]));
        // sum is exact, so halving it in double and converting rounds only once.
        EXPECT_TRUE(SameFloat(float(sum * 0.5), Lanes(vrsqrtsq_f32(vdupq_n_f32(a), vdupq_n_f32(b)))[0]))
            << std::hexfloat << a << " " << b;
    }
    // Makes sure the skip did not drop most of the samples.
    EXPECT_GT(checked, 3000);
    // (3 - a*b) / 2 is finite even where 3 - a*b alone overflows; tiny a still
    // rounds once.
    const float32x4_t a = {FLT_MAX, 0x1p-140f, 0x1p-149f, -FLT_MAX};
    const float32x4_t b = {-1.5f, 0x1p100f, -3.0f * 0x1p126f, 1.25f};
    const auto r = Lanes(vrsqrtsq_f32(a, b));
    EXPECT_TRUE(SameFloat(float(0.5 * (3.0 + 1.5 * double(FLT_MAX))), r[0]));
    EXPECT_TRUE(SameFloat(float(0.5 * (3.0 - 0x1p-40)), r[1]));
    EXPECT_TRUE(SameFloat(float(0.5 * (3.0 + 3.0 * 0x1p-23)), r[2]));
    EXPECT_TRUE(SameFloat(float(0.5 * (3.0 + 1.25 * double(FLT_MAX))), r[3]));
}

// ---- Horizontal sum ------------------------------------------------------------------

TEST(KvNeonReduce, AddAcrossIsPairwise) {
    // FADDP order: (1e8 + 1) + (-1e8 + 1) = 0; a left-to-right sum gives 1.
    // The input goes through memory: g++ folds vaddvq_f32 of a constant vector
    // left to right, unlike the instruction.
    volatile float order[4] = {1e8f, 1.0f, -1e8f, 1.0f};
    // The copy out of volatile storage hides the constants from the compiler.
    const float v[4] = {order[0], order[1], order[2], order[3]};
    EXPECT_EQ(0.0f, vaddvq_f32(vld1q_f32(v)));
    std::mt19937 rng(3);
    kova::test::UniformFloat value(-1e6f, 1e6f);
    for (int i = 0; i < 1000; ++i) {
        // Lanes of very different magnitudes make the addition order change the rounded sum.
        const float v[4] = {value(rng), value(rng) * 1e-6f, value(rng), value(rng) * 1e3f};
        // Pairwise reference: the lane-0/1 and lane-2/3 sums, then their sum.
        EXPECT_TRUE(SameFloat((v[0] + v[1]) + (v[2] + v[3]), vaddvq_f32(vld1q_f32(v))));
    }
}

// ---- Structured loads and stores --------------------------------------------------

// LD4 puts element 4i + j in lane i of register j; ST4 writes it back there.
// NaN payloads and signed zeros travel as bits.
TEST(KvNeonLoadStore, FourLaneStructuresDeinterleave) {
    float in[16];
    // Distinct non-integer values make any lane swap visible.
    for (int e = 0; e < 16; ++e) in[e] = float(e) + 0.25f;
    in[5] = -0.0f;
    std::memcpy(&in[10], "\x01\x00\xc0\x7f", 4); // a quiet NaN with a payload
    const float32x4x4_t v = vld4q_f32(in);
    for (int j = 0; j < 4; ++j) {
        const auto lanes = Lanes(v.val[j]);
        // Element 4i + j must appear in register j, lane i.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(SameFloat(in[4 * i + j], lanes[i])) << "register " << j << ", lane " << i;
    }
    // Sentinels of 7.0 on each side catch stores outside the 16 floats.
    float out[18];
    for (float& x : out) x = 7.0f;
    vst4q_f32(out + 1, v);
    // memcmp compares bits, so -0 and the NaN payload must come back unchanged.
    EXPECT_EQ(0, std::memcmp(in, out + 1, sizeof(in)));
    EXPECT_EQ(7.0f, out[0]);
    EXPECT_EQ(7.0f, out[17]);
}

} // namespace kv_neon_float_test
} // namespace neontest
} // namespace kova
