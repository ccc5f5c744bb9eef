// The recurrent activation kernels against a scalar model of their
// definitions: the NEON forms step by step (clamps, constants, floor,
// reduction, the polynomial nesting with its fused multiply-adds, Arm's
// reciprocal estimate and three Newton-Raphson steps, the logarithm and
// exponential-minus-one splits), bit for bit; the scalar forms against the C
// library formulas, bit for bit; plus the edge cases of each kind.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/ArmRNN/UArmRNNLSTM_h.h"

namespace kova {
namespace arm_rnn_activation_test {

using uarm::fp32::ArmRNNActivationKernelsOf;
using uarm::fp32::ArmRNNActivationNeonFn;
using uarm::fp32::ArmRNNActivationScalarFn;

// Reinterprets the 32 bits as a float through memcpy, so the model can spell constants by their
// exact bit patterns and build results from assembled fields.
float F(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
// The reverse of F: the bit pattern of f, used both to read exponent fields in the model and to
// print the bits of a mismatch.
uint32_t U(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
// std::fma rounds once, so every step written with Fma in the model rounds the same way a fused
// multiply-add lane does; a separate multiply and add could differ in the last bit.
float Fma(float a, float b, float c) {
    return std::fma(a, b, c);
}

// ---- The scalar model ------------------------------------------------------

struct ModelExp {
    // The exponential comes back as a mantissa-like polynomial value y and a power-of-two factor
    // pow2n, so callers can fuse the final product into another operation, as Sigmoid does.
    float y, pow2n;
};

// The exponential is split into a power of two and a polynomial on the reduced argument: clamp t,
// find n as the floor of a scaled t, reduce to r, evaluate a degree-five nest by Horner's rule,
// and build the power of two from its bits.
ModelExp ExpFactors(float t) {
    const float limit = F(0x42B0C0A5u);
    // Clamping to ±limit keeps n small enough that the exponent arithmetic below stays in range;
    // NaN fails both comparisons and passes through unchanged.
    t = t > limit ? limit : (t < -limit ? -limit : t);
    const float fx = Fma(t, F(0x3FB8AA3Bu), 0.5f);
    const float truncated = static_cast<float>(static_cast<int32_t>(fx));
    // Floor built from truncation. For example, fx = -1.3 truncates to -1, which is above fx, so n
    // = -2; for fx = 1.7 truncation gives 1, already the floor.
    const float n = truncated > fx ? truncated - 1.f : truncated;
    // A single fused step computes r = t - n·c, so the reduced argument carries no intermediate
    // rounding of n·c.
    const float r = Fma(-n, F(0x3F317218u), t);
    float p = Fma(r, F(0x39506967u), F(0x3AB743CEu));
    p = Fma(r, p, F(0x3C088908u));
    p = Fma(r, p, F(0x3D2AA9C1u));
    p = Fma(r, p, F(0x3E2AAAAAu));
    p = Fma(r, p, 0.5f);
    const float r2 = r * r;
    ModelExp e;
    // The result is 1 + r + r²·p, with 1 + r rounded first and then the fused add of r²·p.
    e.y = Fma(r2, p, 1.f + r);
    // Shifting n by 23 lands it in the exponent field, so adding it to the constant's bits scales
    // by 2^n without a multiply; a negative n wraps through uint32_t and still subtracts from the
    // field.
    e.pow2n = F(static_cast<uint32_t>(static_cast<int32_t>(n) * (1 << 23)) + 0x3F800000u);
    return e;
}
float Exp(float t) {
    const ModelExp e = ExpFactors(t);
    // Unlike Sigmoid, the plain exponential rounds the product y·2^n on its own.
    return e.y * e.pow2n;
}

// FRECPE for a positive finite d (the Arm pseudocode's FPRecipEstimate with
// denormals kept): an 8-bit estimate from the top 8 fraction bits.
float RecipEstimate(float d) {
    // Only the exponent field and the top eight fraction bits are used, and d is taken to be
    // positive and finite, so sign, NaN and infinity handling are left out.
    const uint32_t bits = U(d);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF);
    const uint32_t scaled = 0x100u | ((bits >> 15) & 0xFFu); // 256 ... 511
    const uint32_t a = scaled * 2 + 1;
    // Worked value: with the top fraction bits all zero, scaled = 256, a = 513, b = 524288 / 513 =
    // 1022 and the estimate is (1022 + 1) / 2 = 511, so the stored fraction becomes 0xFF << 15.
    const uint32_t b = (1u << 19) / a;
    const uint32_t estimate = (b + 1) / 2; // 256 ... 511
    // An exponent field e gives 253 - e; results at 0 or -1 fall below the normal range and are
    // written as subnormals by the two branches that follow.
    int resultExponent = 253 - exponent;
    uint32_t fraction = (estimate & 0xFFu) << 15;
    if (resultExponent == 0) {
        // Exponent 0: the implicit leading bit becomes explicit and the fraction shifts right by
        // one, giving a subnormal.
        fraction = 0x400000u | (fraction >> 1);
    } else if (resultExponent == -1) {
        // Exponent -1: a two-place shift with the leading bit one place lower, and the field
        // itself set to 0.
        fraction = 0x200000u | (fraction >> 2);
        resultExponent = 0;
    }
    return F((static_cast<uint32_t>(resultExponent) << 23) | fraction);
}
float Reciprocal(float d) {
    float s = RecipEstimate(d);
    // Each step is s ← s·(2 - d·s) with the inner term fused, the Newton-Raphson refinement for
    // 1/d; the three steps are needed for the model to match the kernel bit for bit.
    for (int i = 0; i < 3; ++i) s = s * Fma(-d, s, 2.f);
    return s;
}

float Sigmoid(float x) {
    const ModelExp e = ExpFactors(-x);
    // 1/(1 + e^-x), with y·2^n and the + 1 done as one fused operation, then the
    // estimate-and-refine reciprocal in place of a division.
    return Reciprocal(Fma(e.y, e.pow2n, 1.f));
}

float Log1p(float e) {
    // The test also rejects NaN, since NaN > -1 is false, and returns -infinity for it.
    if (!(e > -1.f)) return -INFINITY;
    // The test looks only at exponent bits of e; below the cutoff the result is e - e²/2 in one
    // fused step, which the edge-case test places below β·x = -4.85.
    if ((U(e) & 0x7C000000u) <= 0x3BFFFFFFu) return Fma(e * e, -0.5f, e);
    const float u = 1.f + e;
    if (u <= 0.f) return F(0xFFFFFFFFu);
    // E is the biased exponent field of 1 + e as a float, and m replaces that field to put the
    // mantissa in [1, 2); the cubic in m is then added to E.
    const float E = static_cast<float>((U(u) >> 23) & 0xFFu);
    const float m = F((U(u) & 0x007FFFFFu) | 0x3F800000u);
    float g = Fma(m, F(0x3E220BF3u), F(0xBF86A3D7u));
    g = Fma(m, g, F(0x40431089u));
    g = Fma(m, g, E);
    // The last fused step scales the cubic-plus-exponent sum and adds a fixed offset, which also
    // takes out the exponent bias carried by E.
    return Fma(F(0x3F317218u), g, F(0xC2B30B81u));
}

// Where nb + bits(q) would leave q's exponent field (x below about -79),
// 2^n q is below the float range of the result and counts as 0.
float Expm1(float x) {
    // Clamped to ±88 before anything else, so very negative x drives the result toward -1 and
    // never to a NaN from an out-of-range exponent.
    const float v = x > 88.f ? 88.f : (x < -88.f ? -88.f : x);
    // When |v| is small enough by its exponent bits, e^v - 1 is taken as v itself; the SELU edge
    // case at -2^-10 relies on this exact pass-through.
    if ((U(v) & 0x7F000000u) <= 0x3AFFFFFFu) return v;
    // k is v scaled into fixed point: bits from 23 up form nb, the integer part already placed in
    // exponent position, and the low 23 bits f hold the fractional part.
    const int32_t k = static_cast<int32_t>(v * F(0x4B38AA3Bu));
    const uint32_t nb = static_cast<uint32_t>(k) & 0xFF800000u;
    const float f = static_cast<float>(k & 0x007FFFFF);
    const float fs = f * F(0x34000000u);
    float q = Fma(f, F(0x322235D5u), F(0x3E65B8F5u));
    q = Fma(fs, q, F(0x3F324B08u));
    q = Fma(fs, q, F(0xB8E077A1u));
    // n is the power of two that nb encodes, recovered by a signed division so a negative k gives
    // a negative n.
    const int n = static_cast<int32_t>(nb) / (1 << 23);
    const int qExponent = static_cast<int>((U(q) >> 23) & 0xFFu);
    const float scaledQ = qExponent + n > 0 ? F(nb + U(q)) : 0.f;
    // e^x - 1 = (2^n - 1) + 2^n·q, with 2^n - 1 formed first so the subtraction of 1 is exact for
    // moderate n.
    return (F(nb + 0x3F800000u) - 1.f) + scaledQ;
}

// A per-lane scalar model of each NEON kernel, selected by kind number; a kind that has no case
// yields NaN.
float ModelNeon(int kind, float x, float a, float b) {
    switch (kind) {
    case 3: {
        // FMAX(v, +0) gives +0 for -0.
        const float v = Fma(a, x, b);
        // NaN passes through; otherwise the value is clamped to [0, 1], and v = -0 fails v > 0 and
        // becomes +0.
        return std::isnan(v) ? v : (v > 1.f ? 1.f : (v > 0.f ? v : 0.f));
    }
    case 7:
        // Negative inputs are scaled by a; -0 satisfies x >= 0 and is kept as -0.
        return x >= 0.f ? x : a * x;
    case 8:
        return Fma(a, x, b);
    case 10:
        // NaN is kept and -0 becomes +0, matching FMAX against +0.
        return std::isnan(x) ? x : (x > 0.f ? x : 0.f);
    case 12:
        // Negative x goes through the split Expm1 above, and both branches are multiplied by b.
        return (x >= 0.f ? x : a * Expm1(x)) * b;
    case 13:
        return Sigmoid(x);
    case 14: {
        const float y = b * x;
        // Above 20 the result is a·y directly, with no exponential; the edge cases at β·x = 20.5
        // and 100 expect the exact value.
        return y > 20.f ? a * y : a * Log1p(Exp(y));
    }
    case 15:
        // x / (|x| + 1) with a plain IEEE division, so the NEON and scalar forms share this model.
        return x / (std::fabs(x) + 1.f);
    case 17: {
        const float e = Exp((b + b) * x);
        const float numerator = Fma(a, e, -a);
        // When a·e - a overflows, for example a = 2 at x = 60, the fallback (e - 1)/(e + 1) rounds
        // to 1 and yields exactly a, avoiding inf / inf.
        if (std::isinf(numerator)) return a * ((e - 1.f) / (e + 1.f));
        return numerator / (e + 1.f);
    }
    case 19:
        // The comparison is strict, so x equal to a returns 0, as the ThrReLU edge case checks.
        return x > a ? x : 0.f;
    }
    return NAN;
}

// fmaxf / fminf with the zero signs fixed (+0 above -0), as FMAXNM and
// FMINNM give them.
float MaxNumber(float a, float b) {
    // A NaN operand is dropped in favour of the other one, as C's fmaxf does; only two NaNs give
    // NaN.
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    // Equal values can only differ as ±0 here; the one without the sign bit wins.
    if (a == b) return std::signbit(a) ? b : a;
    return a > b ? a : b;
}
float MinNumber(float a, float b) {
    if (std::isnan(a)) return b;
    if (std::isnan(b)) return a;
    // Mirror of MaxNumber: among equal zeros, -0 is the smaller.
    if (a == b) return std::signbit(a) ? a : b;
    return a < b ? a : b;
}

// The scalar kernels follow the C library formulas, so only the kinds that use transcendental
// functions or number-aware max/min differ from ModelNeon; every other kind falls through to it.
float ModelScalar(int kind, float x, float a, float b) {
    switch (kind) {
    case 3:
        return MaxNumber(MinNumber(Fma(a, x, b), 1.f), 0.f);
    case 10:
        // Unlike the NEON model, a NaN x gives 0 here, since MaxNumber drops the NaN.
        return MaxNumber(x, 0.f);
    case 12:
        return (x >= 0.f ? x : a * std::expm1(x)) * b;
    case 13:
        // The scalar Sigmoid uses a true division and the library exp, not the reciprocal
        // estimate.
        return 1.f / (std::exp(-x) + 1.f);
    case 14: {
        const float y = b * x;
        return y > 20.f ? a * y : a * std::log1p(std::exp(y));
    }
    case 17:
        // The scalar Tanh is a·tanh(b·x) from the library, with no overflow branch, so a large β·x
        // gives exactly a.
        return a * std::tanh(b * x);
    default:
        return ModelNeon(kind, x, a, b);
    }
}

// ---- Runners ---------------------------------------------------------------

struct Kernels {
    // Both pointers stay null if the kind lookup refuses.
    ArmRNNActivationScalarFn scalar = nullptr;
    ArmRNNActivationNeonFn neon = nullptr;
};

Kernels KernelsOf(int kind) {
    Kernels k;
    // EXPECT rather than ASSERT, so a refused kind is reported by number and the loop over kinds
    // goes on.
    EXPECT_TRUE(ArmRNNActivationKernelsOf(kind, k.scalar, k.neon)) << "kind " << kind;
    return k;
}

// The argument sits in one chosen lane and the other lanes hold fixed filler values, so each lane
// must compute its own element regardless of its neighbours; the fourth vector is zero.
float RunNeonLane(const Kernels& k, float x, float a, float b, int lane) {
    float in[4] = {0.25f, -0.5f, 3.f, -7.f};
    in[lane] = x;
    float out[4];
    vst1q_f32(out, k.neon(vld1q_f32(in), vdupq_n_f32(a), vdupq_n_f32(b), vdupq_n_f32(0.f)));
    return out[lane];
}

// Hand-picked points sit at the branch edges used above (±2^-10, ±2^-9, ±4.85, 20, ±88) and at the
// extremes; 801 evenly spaced points then cover about ±94.8, and 64 powers 1.3·2^(i-40) with
// alternating signs span 2^-40 to 2^23.
std::vector<float> Arguments() {
    std::vector<float> xs = {0.f,   -0.f,   1e-30f, -1e-30f, 0x1p-10f, -0x1p-10f, 0x1p-9f, -0x1p-9f, 0.1f,
                             -0.1f, 0.5f,   -0.5f,  1.f,     -1.f,     4.85f,     -4.85f,  -5.f,    20.f,
                             20.5f, -20.f,  44.f,   -44.f,   88.f,     -88.f,     88.5f,   -88.5f,  100.f,
                             -100.f, 1e30f, -1e30f, INFINITY, -INFINITY};
    for (int i = -400; i <= 400; ++i) xs.push_back(static_cast<float>(i) * 0.2371f);
    for (int i = 0; i < 64; ++i) xs.push_back(std::ldexp(1.3f, i - 40) * (i % 2 ? -1.f : 1.f));
    return xs;
}

struct Constants {
    float alpha, beta;
};

// The kinds that have kernels; KindsWithoutKernelsAreRefused checks the gaps between them.
const int kKinds[] = {3, 7, 8, 10, 12, 13, 14, 15, 17, 19};

// Each pair is (alpha, beta), and a kind not listed gets (1, 1); several pairs per kind drive
// signed and non-unit constants through every branch.
std::vector<Constants> ConstantsFor(int kind) {
    switch (kind) {
    case 3:
        return {{0.2f, 0.5f}, {1.7f, -0.3f}};
    case 7:
        return {{0.01f, 0.f}, {-2.5f, 0.f}};
    case 8:
        return {{1.f, 0.f}, {0.5f, -0.25f}};
    case 12:
        return {{1.6732632f, 1.050701f}, {0.5f, 2.f}};
    case 14:
        return {{1.f, 1.f}, {2.f, 0.5f}, {0.75f, -3.f}};
    case 17:
        return {{1.f, 1.f}, {2.f, 1.f}, {-3.f, 0.7f}, {0.5f, 5.f}};
    case 19:
        return {{1.f, 0.f}, {-0.5f, 0.f}};
    default:
        return {{1.f, 1.f}};
    }
}

// ---- Tests -----------------------------------------------------------------

TEST(ArmRNNActivationTest, NeonFormsEqualTheModelBitForBit) {
    // One argument list is shared by every kind and constant pair.
    const std::vector<float> xs = Arguments();
    for (int kind : kKinds) {
        const Kernels k = KernelsOf(kind);
        for (const Constants& c : ConstantsFor(kind)) {
            int failures = 0;
            // At most five mismatches are reported per constant pair, so one broken kind cannot
            // flood the output.
            for (size_t i = 0; i < xs.size() && failures < 5; ++i) {
                const float x = xs[i];
                // Sigmoid and Tanh are defined on finite arguments only here.
                if (!std::isfinite(x) && (kind == 12 || kind == 13 || kind == 14 || kind == 17)) continue;
                const float want = ModelNeon(kind, x, c.alpha, c.beta);
                // The lane rotates with i, so over the list every lane is checked against the
                // model.
                const float got = RunNeonLane(k, x, c.alpha, c.beta, static_cast<int>(i % 4));
                if (!test::SameBits(got, want)) {
                    ++failures;
                    ADD_FAILURE() << "kind " << kind << " alpha " << c.alpha << " beta " << c.beta << " x " << x
                                  << ": want " << want << " (0x" << std::hex << U(want) << "), got " << got << " (0x"
                                  << U(got) << std::dec << ")";
                }
            }
        }
    }
}

// The scalar forms are called with the same arguments and a zero fourth argument; infinities are
// kept for every kind here.
TEST(ArmRNNActivationTest, ScalarFormsEqualTheLibraryFormulasBitForBit) {
    const std::vector<float> xs = Arguments();
    for (int kind : kKinds) {
        const Kernels k = KernelsOf(kind);
        for (const Constants& c : ConstantsFor(kind)) {
            for (float x : xs) {
                const float want = ModelScalar(kind, x, c.alpha, c.beta);
                const float got = k.scalar(x, c.alpha, c.beta, 0.f);
                // Two NaNs count as a match whatever their payload or sign bits.
                EXPECT_TRUE(test::SameBits(got, want) || (std::isnan(got) && std::isnan(want)))
                    << "kind " << kind << " alpha " << c.alpha << " beta " << c.beta << " x " << x << ": want "
                    << want << ", got " << got;
            }
        }
    }
}

TEST(ArmRNNActivationTest, KindsWithoutKernelsAreRefused) {
    for (int kind : {-1, 0, 1, 2, 4, 5, 6, 9, 11, 16, 18, 20, 21, 45}) {
        // Both pointers start at a real kernel, so the checks below show that a refusal also
        // resets them to null, not just that they were never set.
        ArmRNNActivationScalarFn scalar = &uarm::fp32::ImplArmRNNActivationKernel_WithoutNeon<13>::Invoke;
        ArmRNNActivationNeonFn neon = &uarm::fp32::ImplArmRNNActivationKernel_WithNeon<13>::Invoke;
        EXPECT_FALSE(ArmRNNActivationKernelsOf(kind, scalar, neon)) << "kind " << kind;
        EXPECT_EQ(scalar, nullptr);
        EXPECT_EQ(neon, nullptr);
    }
}

// The edge cases, against the values the functions approximate.
struct EdgeCase {
    const char* what;
    // Kind number, as in kKinds.
    int kind;
    float x, alpha, beta;
    // The expected value, held in double so library results like log1p(exp(-6)) keep their
    // precision.
    double want;
    double tolerance; // absolute; 0 for an exact result
};

TEST(ArmRNNActivationTest, EdgeCasesOfTheNeonForms) {
    // -2^-10 falls in Expm1's small-argument branch, so SELU here is exactly (alpha·x)·beta, and
    // the tolerance for that case is 0.
    const float seluInside = -0x1p-10f;
    const EdgeCase cases[] = {
        {"Sigmoid saturates to 1 at x = 100", 13, 100.f, 1.f, 1.f, 1.0, 0x1p-23},
        {"Sigmoid saturates to 0 at x = -100", 13, -100.f, 1.f, 1.f, 0.0, 1e-37},
        {"Tanh at large beta x gives alpha", 17, 30.f, 1.f, 1.f, 1.0, 0.0},
        {"Tanh at large negative beta x gives -alpha", 17, -30.f, 1.f, 1.f, -1.0, 0.0},
        {"Tanh with alpha 2 where alpha e overflows", 17, 60.f, 2.f, 1.f, 2.0, 0.0},
        {"Tanh with alpha -3 where alpha e overflows", 17, 60.f, -3.f, 1.f, -3.0, 0.0},
        {"Tanh with alpha 3 at large negative beta x", 17, -60.f, 3.f, 1.f, -3.0, 0.0},
        {"SoftPlus below beta x = -4.85 (e - e^2/2)", 14, -6.f, 1.f, 1.f, std::log1p(std::exp(-6.0)), 1e-7},
        {"SoftPlus above beta x = -4.85 (the logarithm)", 14, -4.f, 1.f, 1.f, std::log1p(std::exp(-4.0)), 6e-4},
        {"SoftPlus at beta x = 100 is alpha beta x", 14, 100.f, 1.f, 1.f, 100.0, 0.0},
        {"SoftPlus at beta x = 100, alpha 2", 14, 50.f, 2.f, 2.f, 200.0, 0.0},
        {"SoftPlus just above beta x = 20", 14, 20.5f, 1.f, 1.f, 20.5, 0.0},
        {"SELU for -2^-9 < x < 0 is alpha x beta", 12, seluInside, 1.6732632f, 1.050701f,
         double((1.6732632f * seluInside) * 1.050701f), 0.0},
        {"SELU far below zero is -alpha beta", 12, -100.f, 1.6732632f, 1.050701f, double(-1.6732632f * 1.050701f),
         1e-6},
        {"SELU at x = -80", 12, -80.f, 2.f, 1.f, -2.0, 1e-6},
        {"SELU at x = -1", 12, -1.f, 1.f, 1.f, std::expm1(-1.0), 1e-4},
        {"ThrReLU at x = alpha is 0", 19, 0.75f, 0.75f, 0.f, 0.0, 0.0},
        {"ThrReLU just above alpha is x", 19, 0.75000006f, 0.75f, 0.f, double(0.75000006f), 0.0},
    };
    for (const EdgeCase& c : cases) {
        const Kernels k = KernelsOf(c.kind);
        for (int lane = 0; lane < 4; ++lane) {
            const float got = RunNeonLane(k, c.x, c.alpha, c.beta, lane);
            // Checked separately so an infinity or NaN is named outright rather than shown only as
            // a failed distance.
            EXPECT_TRUE(std::isfinite(got)) << c.what << ": " << got;
            EXPECT_NEAR(got, c.want, c.tolerance) << c.what << ", lane " << lane;
        }
    }
}

TEST(ArmRNNActivationTest, EdgeCasesOfTheScalarForms) {
    const EdgeCase cases[] = {
        {"SoftPlus at beta x = 100 is alpha beta x", 14, 100.f, 1.f, 1.f, 100.0, 0.0},
        {"SoftPlus at beta x = 200, alpha 0.5", 14, 100.f, 0.5f, 2.f, 100.0, 0.0},
        {"ThrReLU at x = alpha is 0", 19, 0.75f, 0.75f, 0.f, 0.0, 0.0},
        {"Tanh at large beta x gives alpha", 17, 60.f, 3.f, 1.f, 3.0, 0.0},
    };
    for (const EdgeCase& c : cases) {
        const Kernels k = KernelsOf(c.kind);
        // The scalar forms must hit these saturation values exactly.
        const float got = k.scalar(c.x, c.alpha, c.beta, 0.f);
        EXPECT_NEAR(got, c.want, c.tolerance) << c.what;
    }
}

// The NEON forms of the transcendental kinds stay close to the functions
// they approximate over the working range (the bit-for-bit model above pins
// how; this pins that the constants make sense).
TEST(ArmRNNActivationTest, NeonFormsApproximateTheirFunctions) {
    // x runs from -15 to 15 in steps of 0.05, past the saturation points of Sigmoid and Tanh.
    for (int i = -300; i <= 300; ++i) {
        const float x = static_cast<float>(i) * 0.05f;
        const double xd = x;
        // The lane rotates with i (i & 3), as in the bit-for-bit test.
        EXPECT_NEAR(RunNeonLane(KernelsOf(13), x, 1.f, 1.f, i & 3), 1.0 / (1.0 + std::exp(-xd)), 2e-7) << x;
        EXPECT_NEAR(RunNeonLane(KernelsOf(17), x, 1.f, 1.f, i & 3), std::tanh(xd), 4e-7) << x;
        // The cubic logarithm is good to about 4.5e-4 (absolute).
        EXPECT_NEAR(RunNeonLane(KernelsOf(14), x, 1.f, 1.f, i & 3), std::log1p(std::exp(xd)), 6e-4) << x;
        // Only negative x is compared for SELU, since the non-negative branch is x itself and
        // gains nothing from a tolerance check.
        if (x < 0.f) {
            EXPECT_NEAR(RunNeonLane(KernelsOf(12), x, 1.f, 1.f, i & 3), std::expm1(xd), 2e-4) << x;
        }
    }
}

} // namespace arm_rnn_activation_test
} // namespace kova
