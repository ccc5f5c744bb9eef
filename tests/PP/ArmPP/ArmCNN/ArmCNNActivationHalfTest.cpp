// The fp16 plain-layout activation and the fp16 GEMM epilogue blocks.
//
// Both forms of every kind are checked bit for bit against a model written
// from their definition: each half operation computed in double and rounded
// once to half (NumPy's rounding), the fp32 cores through the step-by-step
// models of ArmCNNActivationModel.h, the scalar forms through the host's own
// expf, expm1f, log1pf, tanhf and erff. Which element takes which form is
// fixed by the view: a contiguous row on one thread whose length is a
// multiple of 8 takes the vector form throughout, a row of 7 the scalar form.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>
#include <vector>

#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmBLAS/UArmBLASGEMM_h.h"
#include "PP/ArmPP/ArmCNN/ArmCNNActivationModel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/Activation.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationMath.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_activation_half_test {

using KvFloat::Float16;
using test::activation_model::ExpModelOf;
using test::activation_model::ExpParts;
using Half = uint16_t;

// Half-precision Create needs the FP16 feature; the death test shows that a NEON-only context
// check-fails.
constexpr uint32_t kFP16 = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;

// ---- Half arithmetic of the model: exact in double, rounded once -----------------

double D(Half h) {
    // Every half value is exactly representable as a float and a double, so widening loses nothing
    // and only R rounds.
    return static_cast<double>(KvFloat::HalfBitsToFloat(h));
}
Half R(double v) {
    return KvFloat::DoubleToHalfBits(v);
}
float W(Half h) {
    return KvFloat::HalfBitsToFloat(h);
}
Half Add(Half a, Half b) {
    return R(D(a) + D(b));
}
Half Mul(Half a, Half b) {
    return R(D(a) * D(b));
}
Half Div(Half a, Half b) {
    return R(D(a) / D(b));
}
Half Fma(Half a, Half b, Half c) {
    return R(std::fma(D(a), D(b), D(c))); // exact in double for these inputs
}
Half Neg(Half a) {
    // Flips only the sign bit, so zeros, infinities and NaNs are negated too, with no rounding.
    return Half(a ^ 0x8000);
}
bool IsNaN(Half h) {
    // The magnitude bits must lie above the infinity pattern, which means the exponent is all ones
    // and the mantissa is nonzero.
    return (h & 0x7FFF) > 0x7C00;
}
// The one NaN the models produce; SameHalf accepts any NaN as a match.
constexpr Half kNaN = 0x7E00;
// FMAX / FMIN: NaN propagates, +0 is above -0.
Half VMax(Half a, Half b) {
    if (IsNaN(a) || IsNaN(b)) return kNaN;
    // Equal values can only differ as +0 and -0 (NaNs were handled above); the operand without the
    // sign bit is the larger one.
    if (D(a) == D(b)) return (a & 0x8000) ? b : a;
    return D(a) > D(b) ? a : b;
}
Half VMin(Half a, Half b) {
    if (IsNaN(a) || IsNaN(b)) return kNaN;
    // For +0 against -0 the operand that carries the sign bit is the smaller one.
    if (D(a) == D(b)) return (a & 0x8000) ? a : b;
    return D(a) < D(b) ? a : b;
}
// FMAXNM / FMINNM (arm64's fmaxf / fminf): a NaN gives the other operand,
// +0 is above -0. The host's fmaxf may give either zero, so it cannot serve.
Half SMax(Half a, Half b) {
    // If both operands are NaN, b is returned, which is still a NaN.
    if (IsNaN(a)) return b;
    if (IsNaN(b)) return a;
    return VMax(a, b);
}
Half SMin(Half a, Half b) {
    if (IsNaN(a)) return b;
    if (IsNaN(b)) return a;
    return VMin(a, b);
}

constexpr Half kZero = 0x0000, kHalf = 0x3800, kOne = 0x3C00, kThree = 0x4200, kSix = 0x4600, kEight = 0x4800;
constexpr Half kSixth = 0x3155, kCubic = 0x29B9, kSqrt2OverPi = 0x3A62, kInvSqrt2 = 0x39A8;

// tanh(y) as (e - 1)/(e + 1) with e = exp(2y) from the fp32 exp model.
float TanhByExpModel(float y) {
    const float e = ExpModelOf(y + y);
    return (e - 1.f) / (e + 1.f);
}
// Outside (-4, 4) the result is clamped to -1 or 1, and a NaN g gives 1; inside, the call goes to
// the namespace's two-argument model with the scaled argument.
float RationalTanhModel(float g) {
    if (g <= -4.f) return -1.f;
    if (!(g < 4.f)) return 1.f;
    return test::activation_model::RationalTanhModel(g * 12.603773f, g);
}
// Each half step is rounded on its own: x cubed, the fused x + cube times kCubic, and then the
// scale.
Half GeluArgument(Half x) {
    return Mul(Fma(Mul(Mul(x, x), x), kCubic, x), kSqrt2OverPi);
}

// The simple kinds: the same formula in both forms but for min/max.
Half SimpleModel(int kind, Half x, Half a, Half b, bool vector) {
    auto mx = [&](Half p, Half q) { return vector ? VMax(p, q) : SMax(p, q); };
    auto mn = [&](Half p, Half q) { return vector ? VMin(p, q) : SMin(p, q); };
    switch (kind) {
    // Clears the sign bit, so a NaN stays a NaN.
    case 1: return Half(x & 0x7FFF);
    case 2: return mx(a, mn(x, b));
    // The forms clamp in opposite orders. A NaN gives NaN in the vector form, but in the scalar
    // form SMin(NaN, 1) = 1 and then SMax(1, 0) = 1.
    case 3: return vector ? VMin(VMax(Fma(a, x, b), kZero), kOne) : SMax(SMin(Fma(a, x, b), kOne), kZero);
    case 4: return Mul(SimpleModel(3, x, a, b, vector), x);
    // Multiplies by the rounded kSixth rather than dividing by six, so the model rounds the same
    // way as the kernel.
    case 5: return Mul(mn(mx(Add(x, kThree), kZero), kSix), kSixth);
    case 6: return Mul(Mul(x, kSixth), mn(mx(Add(x, kThree), kZero), kSix));
    // D(-0) >= 0 holds, so -0 passes through unchanged; a NaN fails the test and becomes a times
    // NaN.
    case 7: return D(x) >= 0 ? x : Mul(a, x);
    case 8: return Fma(a, x, b);
    case 10: return mx(x, kZero);
    // The branches are tested in opposite orders. A NaN fails the vector form's x >= 0 and gives a
    // times x (NaN), while it fails the scalar form's x < 0 and gives SMin(NaN, b) = b.
    case 11: return vector ? (D(x) >= 0 ? VMin(x, b) : Mul(a, x)) : (D(x) < 0 ? Mul(a, x) : SMin(x, b));
    case 15: return Div(x, Add(Half(x & 0x7FFF), kOne));
    // Comparisons with a NaN x are false, so kinds 18 and 19 both give zero for NaN.
    case 18: return D(x) > D(a) ? kOne : kZero;
    case 19: return D(x) > D(a) ? x : kZero;
    // A kind with no case gives kNaN.
    default: return kNaN;
    }
}

// Transcendental kinds run through the fp32 model cores on widened half inputs, and each core
// result is rounded once to half with R. The multiplies and adds around the core are separate half
// operations. All other kinds fall back to the vector branch of SimpleModel.
Half VectorModel(int kind, Half x, Half a, Half b) {
    switch (kind) {
    // The order is expm1 rounded to half, then times a, then times b, each step rounded.
    case 12: return Mul(D(x) >= 0 ? x : Mul(R(test::activation_model::Expm1NegativeModel(W(x))), a), b);
    case 13: {
        const auto e = ExpParts(-W(x));
        return R(test::activation_model::Reciprocal(std::fma(e.q, e.scale, 1.f)));
    }
    case 14:
    case 46: {
        const Half y = Mul(b, x);
        // In half the linear cut is at beta x > 8; the inputs include 8.0 and the next half value,
        // 8.0078125, which sit on either side of it.
        if (D(y) > 8) return Mul(a, y);
        // exp is rounded to half before log1p; the approximate kind 46 uses its own split exp and
        // log models at the same point.
        if (kind == 14) return Mul(R(test::activation_model::Log1pNonNegativeModel(W(R(ExpModelOf(W(y)))))), a);
        return Mul(
            R(test::activation_model::FastSoftPlusLogModel(W(R(test::activation_model::FastSoftPlusExpModel(W(y)))))),
            a);
    }
    // Negating a is exact, so the product (-a) x is rounded only once.
    case 16: return Div(x, Add(R(ExpModelOf(W(Mul(Neg(a), x)))), kOne));
    case 17: return Mul(R(TanhByExpModel(W(Mul(b, x)))), a);
    // (tanh form + 1) times x/2, with the tanh argument built in half by GeluArgument.
    case 20: return Mul(Add(R(TanhByExpModel(W(GeluArgument(x)))), kOne), Mul(x, kHalf));
    case 44: return Mul(D(x) >= 0 ? x : Mul(R(test::activation_model::FastExpm1Model(W(x))), a), b);
    case 45: return R(test::activation_model::FastSigmoidModel(W(x)));
    case 48: return Mul(R(test::activation_model::FastSigmoidModel(W(Mul(a, x)))), x);
    case 49: return Mul(R(RationalTanhModel(W(Mul(b, x)))), a);
    case 52: return Mul(Add(R(RationalTanhModel(W(GeluArgument(x)))), kOne), Mul(x, kHalf));
    default: return SimpleModel(kind, x, a, b, true);
    }
}

// Scalar forms: the host's single-precision functions.
Half ScalarModel(int kind, Half x, Half a, Half b) {
    // Approximate kinds are folded onto their exact kind, so in a scalar position kind 44 is
    // modelled as kind 12, kind 45 as kind 13, and so on.
    const int exact = kind > 32 ? kind - 32 : kind;
    switch (exact) {
    case 12: return D(x) >= 0 ? Mul(x, b) : Mul(Mul(a, R(expm1f(W(x)))), b);
    // Sigmoid here is 1/(exp(-x) + 1), with the add and the division done in half.
    case 13: return Div(kOne, Add(R(expf(-W(x))), kOne));
    case 14: {
        const Half y = Mul(b, x);
        // The same linear cut above 8 as the vector form, so both forms agree on large inputs.
        if (D(y) > 8) return Mul(a, y);
        return Mul(R(log1pf(W(R(expf(W(y)))))), a);
    }
    // a times (-x) has the same value as the vector form's (-a) x, because negation is exact and
    // rounding is symmetric.
    case 16: return Div(x, Add(R(expf(W(Mul(a, Neg(x))))), kOne));
    case 17: return Mul(R(tanhf(W(Mul(b, x)))), a);
    // The scalar GELU uses the erf form, x/2 (1 + erf(x kInvSqrt2)), rather than the tanh form.
    case 20: return Mul(Add(R(erff(W(Mul(x, kInvSqrt2)))), kOne), Mul(x, kHalf));
    default: return SimpleModel(kind, x, a, b, false);
    }
}

bool SameHalf(Half want, Half got) {
    return want == got || (IsNaN(want) && IsNaN(got));
}

// 2400 steps of 0.01 over [-12, 12), 67 coarse steps of 0.7 from -70 to 68.6, and 20 fixed values
// give 2487 inputs. The fixed values include ±4 at the rational-tanh clamps and 8 and 8.0078125 at
// the softplus cut.
std::vector<Half> Inputs() {
    std::vector<Half> v;
    for (int i = -1200; i < 1200; ++i) v.push_back(R(i * 0.01)); // -12 … 12
    for (int i = -100; i <= 100; i += 3) v.push_back(R(i * 0.7));
    for (Half h : {Half(0x0000), Half(0x8000), Half(0x0001), Half(0x8001), Half(0x7BFF), Half(0xFBFF), Half(0x7C00),
                   Half(0xFC00), kNaN,         R(5.0),       R(-5.0),      R(1.5),       R(-1.5),      R(4.0),
                   R(-4.0),      R(8.0),       R(8.0078125), R(11.1),      R(20.0),      R(-3.3429)})
        v.push_back(h);
    return v;
}

struct FormCase {
    int kind;
    float alpha, beta;
};

std::string CaseName(const testing::TestParamInfo<FormCase>& info) {
    return "Kind" + std::to_string(info.param.kind) + "_" + std::to_string(info.index);
}

// The same cases drive both the primitive suite and the GEMM epilogue suite.
const FormCase kCases[] = {
    {1, 0.f, 0.f},  {2, -1.5f, 2.5f},  {3, 0.2f, 0.5f},  {4, 0.1666f, 0.5f}, {5, 0.f, 0.f},           {6, 0.f, 0.f},
    {7, 0.1f, 0.f}, {8, 1.5f, -0.25f}, {10, 0.f, 0.f},   {11, 0.1f, 6.f},    {12, 1.6732632f, 1.05f}, {13, 0.f, 0.f},
    {14, 1.f, 1.f}, {14, 0.5f, -2.f},  {15, 0.f, 0.f},   {16, 1.f, 0.f},     {16, -0.5f, 0.f},        {17, 1.5f, 0.7f},
    {17, 3.f, 1.f}, {18, 0.25f, 0.f},  {19, 0.25f, 0.f}, {20, 0.f, 0.f},     {44, 1.67f, 1.05f},      {45, 0.f, 0.f},
    {46, 1.f, 1.f}, {46, 0.5f, -2.f},  {48, 1.3f, 0.f},  {49, 1.5f, 0.7f},   {52, 0.f, 0.f},
};

// Runs the primitive on `rows` rows of `inner` elements, `stride` apart, on
// one thread; returns the output.
std::vector<Half> RunPrimitive(const FormCase& c, const std::vector<Half>& in, int rows, int inner, int stride) {
    // Each call builds its own single-thread context with the FP16 feature.
    test::ArmPPContexts contexts(1, kFP16);
    uarm::ArmCNNActivation<Float16, 0> activation;
    const bool approximate = c.kind > 32;
    EXPECT_TRUE(activation.Create(contexts.creation, rows, inner, approximate ? c.kind - 32 : c.kind, Float16(c.alpha),
                                  Float16(c.beta), 0, nullptr, approximate ? 0 : 1));
    EXPECT_EQ(activation.GetActivationKind(), c.kind);
    // The output is prefilled with 0x1234, so any element the primitive never writes can be
    // detected.
    std::vector<Half> out(in.size(), 0x1234);
    EXPECT_TRUE(activation.Execute(contexts.execution, rows, inner, stride, reinterpret_cast<const Float16*>(in.data()),
                                   reinterpret_cast<Float16*>(out.data())));
    return out;
}

void ExpectForm(const FormCase& c, const std::vector<Half>& in, const std::vector<Half>& out, size_t i, bool vector,
                int* reported) {
    // alpha and beta are rounded to half first, because Create receives them as Float16.
    const Half a = Float16(c.alpha).Bits(), b = Float16(c.beta).Bits();
    const Half want = vector ? VectorModel(c.kind, in[i], a, b) : ScalarModel(c.kind, in[i], a, b);
    if (!SameHalf(want, out[i]) && (*reported)++ < 5) {
        ADD_FAILURE() << "kind " << c.kind << (vector ? " vector" : " scalar") << " form, index " << i << ", x "
                      << W(in[i]) << ": model " << W(want) << " (0x" << std::hex << want << "), got " << W(out[i])
                      << " (0x" << out[i] << ")";
    }
}

class ArmCNNActivationHalfForms : public testing::TestWithParam<FormCase> {};

TEST_P(ArmCNNActivationHalfForms, VectorFormMatchesTheModelBitForBit) {
    KV_SKIP_WITHOUT_FP16();
    const FormCase c = GetParam();
    std::vector<Half> in = Inputs();
    while (in.size() % 8) in.push_back(R(0.5));
    const int n = int(in.size());
    const std::vector<Half> out = RunPrimitive(c, in, 1, n, n);
    int reported = 0;
    for (size_t i = 0; i < in.size(); ++i) ExpectForm(c, in, out, i, true, &reported);
}

// Rows of 7 elements (stride 8: never refolded) take the scalar form only;
// the eighth element of each row is left alone.
TEST_P(ArmCNNActivationHalfForms, ScalarFormMatchesMaxNumMinNum) {
    KV_SKIP_WITHOUT_FP16();
    const FormCase c = GetParam();
    const std::vector<Half> values = Inputs();
    // 2487 values fill 356 rows of 7; the last row holds only 2 values, and its other five slots
    // keep the 0x4321 filler, which is also computed and checked.
    const int rows = int((values.size() + 6) / 7);
    std::vector<Half> in(size_t(rows) * 8, 0x4321);
    // Value i goes to row i/7, column i%7; column 7 of each row is the gap, which is never part of
    // the view.
    for (size_t i = 0; i < values.size(); ++i) in[i / 7 * 8 + i % 7] = values[i];
    const std::vector<Half> out = RunPrimitive(c, in, rows, 7, 8);
    int reported = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        if (i % 8 == 7) {
            EXPECT_EQ(out[i], 0x1234) << "gap element " << i << " was written";
            continue;
        }
        ExpectForm(c, in, out, i, false, &reported);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArmCNNActivationHalfForms, testing::ValuesIn(kCases), CaseName);

// Against the float64 reference of each kind (the graph's definition) within
// half-precision tolerances: the forms are accurate, not just self-consistent.
// The approximate sigmoid is 0 from -5 down (sigmoid(-5) is 0.0067).
TEST(ArmCNNActivationHalf, CloseToTheReference) {
    KV_SKIP_WITHOUT_FP16();
    struct Case {
        int kind;
        float alpha, beta, tolerance;
    };
    const Case cases[] = {{2, -1.f, 1.f, 0.f},       {6, 0.f, 0.f, 4e-3f},    {11, 0.1f, 6.f, 1e-3f},
                          {12, 1.67f, 1.05f, 4e-3f}, {13, 0.f, 0.f, 2e-3f},   {14, 1.f, 1.f, 1e-2f},
                          {16, 1.f, 0.f, 1e-2f},     {17, 1.5f, 0.7f, 4e-3f}, {20, 0.f, 0.f, 1e-2f},
                          {45, 0.f, 0.f, 7e-3f},     {49, 1.f, 1.f, 4e-3f},   {52, 0.f, 0.f, 2e-2f}};
    std::vector<Half> in;
    // 800 inputs run from -7.999 to about 7.981; the 0.001 offset keeps them away from the grid
    // points of the other tests.
    for (int i = -400; i < 400; ++i) in.push_back(R(i * 0.02 + 0.001));
    for (const Case& c : cases) {
        const int exact = c.kind > 32 ? c.kind - 32 : c.kind;
        // One row of 799 on one thread: 792 vector positions, 7 scalar ones.
        const std::vector<Half> out =
            RunPrimitive({c.kind, c.alpha, c.beta}, in, 1, int(in.size()) - 1, int(in.size()) - 1);
        // The last input lies outside the 799-element row and is skipped.
        for (size_t i = 0; i + 1 < in.size(); ++i) {
            // alpha and beta are widened from their half values so that parameter rounding is not
            // counted as error.
            const double x = D(in[i]), a = D(Float16(c.alpha).Bits()), b = D(Float16(c.beta).Bits());
            double want = 0;
            switch (exact) {
            case 2: want = std::max(a, std::min(x, b)); break;
            case 6: want = x * std::min(std::max(x + 3, 0.0), 6.0) / 6; break;
            case 11: want = x < 0 ? a * x : std::min(x, b); break;
            case 12: want = b * (x >= 0 ? x : a * std::expm1(x)); break;
            case 13: want = 1 / (1 + std::exp(-x)); break;
            case 14: want = a * std::log1p(std::exp(b * x)); break;
            case 16: want = x / (1 + std::exp(-a * x)); break;
            case 17: want = a * std::tanh(b * x); break;
            case 20: want = 0.5 * x * (1 + std::erf(x / std::sqrt(2.0))); break;
            }
            // The tolerance is absolute below magnitude 1 and relative above it.
            EXPECT_NEAR(D(out[i]), want, c.tolerance * std::max(1.0, std::fabs(want)))
                << "kind " << c.kind << ", x " << x;
        }
    }
}

// Every kind against the library's fp16 reference activation (exact
// definitions, one rounding to half at the end), on 3 rows of 1,003 strided
// by 1,010 (vector and scalar positions in every row), within |error| <=
// tolerance x max(1, |reference|). The tolerances cover a few half roundings
// (2^-11 each), GELU's tanh form in vector positions and the fitted
// approximate forms (the fast sigmoid is 0 and 1 beyond -5 and 5, so
// approximate Swish is off by up to 0.0067 |x| there).
TEST(ArmCNNActivationHalf, EveryKindAgainstTheReference) {
    // The fixed seed makes the random inputs in [-6, 6) the same on every run. dense holds the
    // same values packed row by row for the reference tensor, while in has 7 unused elements after
    // each 1003-element row. 1003 is 125 × 8 + 3, so each row ends in a scalar tail.
    KV_SKIP_WITHOUT_FP16();
    struct Case {
        int kind;
        float alpha, beta, tolerance;
    };
    const Case cases[] = {
        {1, 0.f, 0.f, 0.f},     {2, -0.5f, 0.7f, 0.f},     {3, 0.2f, 0.5f, 2e-3f},  {4, 0.2f, 0.5f, 2e-3f},
        {5, 0.f, 0.f, 2e-3f},   {6, 0.f, 0.f, 2e-3f},      {7, 0.1f, 0.f, 1e-3f},   {8, 1.5f, -0.25f, 1e-3f},
        {9, 0.f, 0.f, 1e-3f},   {10, 0.f, 0.f, 0.f},       {11, 0.1f, 0.6f, 1e-3f}, {12, 1.67f, 1.05f, 3e-3f},
        {13, 0.f, 0.f, 2e-3f},  {14, 1.f, 1.f, 3e-3f},     {14, 0.5f, -2.f, 3e-3f}, {15, 0.f, 0.f, 2e-3f},
        {16, 1.3f, 0.f, 3e-3f}, {17, 1.5f, 0.7f, 3e-3f},   {18, 0.3f, 0.f, 0.f},    {19, 0.3f, 0.f, 0.f},
        {20, 0.f, 0.f, 3e-3f},  {44, 1.67f, 1.05f, 5e-3f}, {45, 0.f, 0.f, 7e-3f},   {46, 1.f, 1.f, 5e-3f},
        {48, 1.3f, 0.f, 4e-2f}, {49, 1.5f, 0.7f, 5e-3f},   {52, 0.f, 0.f, 1e-2f}};
    constexpr int kRows = 3, kInner = 1003, kStride = 1010;
    std::mt19937 rng(7);
    kova::test::UniformFloat dist(-6.f, 6.f);
    std::vector<Float16> in(size_t(kRows) * kStride, Float16(0.f)), dense;
    for (int r = 0; r < kRows; ++r)
        for (int j = 0; j < kInner; ++j) dense.push_back(in[size_t(r) * kStride + size_t(j)] = Float16(dist(rng)));
    std::vector<Float16> slopes;
    // The slopes are 0.01 × (j % 50), from 0 to 0.49, and are passed only for kind 9; every other
    // kind gets a slope count of 0.
    for (int j = 0; j < kInner; ++j) slopes.push_back(Float16(0.01f * float(j % 50)));
    test::ArmPPContexts contexts(1, kFP16);
    for (const Case& c : cases) {
        const int exact = c.kind > 32 ? c.kind - 32 : c.kind;
        // Kind 9 needs one slope per inner element; Create check-fails otherwise, as the death
        // test shows.
        const int slopeCount = exact == 9 ? kInner : 0;
        uarm::ArmCNNActivation<Float16, 0> activation;
        ASSERT_TRUE(activation.Create(contexts.creation, kRows, kInner, exact, Float16(c.alpha), Float16(c.beta),
                                      slopeCount, slopes.data(), c.kind > 32 ? 0 : 1));
        ASSERT_EQ(activation.GetActivationKind(), c.kind);
        std::vector<Float16> out(in.size(), Float16(0.f));
        ASSERT_TRUE(activation.Execute(contexts.execution, kRows, kInner, kStride, in.data(), out.data()));

        uref::RefCnnActivationParams params;
        params.kind = exact;
        params.alpha = c.alpha;
        params.beta = c.beta;
        CPUTensor slope;
        if (exact == 9) slope = test::MakeTensorOf({kInner}, StorageDataKindFloat16, slopes);
        uref::RefCnnActivation<Float16> reference;
        ASSERT_TRUE(reference.Create(params, slope, true));
        CPUTensor src = test::MakeTensorOf({kRows, kInner}, StorageDataKindFloat16, dense);
        CPUTensor dst = test::MakeTensor({kRows, kInner}, StorageDataKindFloat16);
        ASSERT_TRUE(reference.Execute(dst, src, TensorLayoutKindNoLayout));
        const std::vector<float> want = test::HalfValuesOf(dst);
        int reported = 0;
        for (int r = 0; r < kRows; ++r) {
            for (int j = 0; j < kInner; ++j) {
                const double got = out[size_t(r) * kStride + size_t(j)].ToDouble();
                const double w = want[size_t(r) * kInner + size_t(j)];
                // Only the first three mismatches per case are printed.
                if (std::fabs(got - w) > double(c.tolerance) * std::max(1.0, std::fabs(w)) && reported++ < 3) {
                    ADD_FAILURE() << "kind " << c.kind << ", (" << r << ", " << j << "), x "
                                  << dense[size_t(r) * kInner + size_t(j)].ToFloat() << ": reference " << w << ", got "
                                  << got;
                }
            }
        }
    }
}

// The fixed cases of the conventions, on half data.
TEST(ArmCNNActivationHalf, EdgeCases) {
    KV_SKIP_WITHOUT_FP16();
    // GELU(1): tanh form in a vector position, erf form in a scalar one.
    std::vector<Half> in(17, kOne);
    // 17 elements are 2 × 8 + 1, so positions 0 to 15 take the vector form and position 16 the
    // scalar one.
    std::vector<Half> out = RunPrimitive({20, 0.f, 0.f}, in, 1, 17, 17);
    EXPECT_NEAR(D(out[0]), 0.8412, 1e-3);
    EXPECT_EQ(out[16], R(0.8413447)) << "the erf form, rounded to half";
    // Clip of NaN: NaN in a vector position, max(alpha, beta) in the tail.
    std::fill(in.begin(), in.end(), kNaN);
    // With a = -1 and b = 2 the scalar form gives SMax(-1, SMin(NaN, 2)) = 2.
    out = RunPrimitive({2, -1.f, 2.f}, in, 1, 17, 17);
    EXPECT_TRUE(IsNaN(out[0]));
    EXPECT_EQ(out[16], R(2.0));
    // SoftPlus is linear above beta x = 8 in both forms, including its
    // approximate kind: softplus(100) is 100 (it was ~88.4 alpha, or +inf in
    // the scalar form above beta x of about 11.1).
    for (int kind : {14, 46}) {
        std::fill(in.begin(), in.end(), R(100.0));
        // With alpha = 0.5 and beta x = 100, both forms take the linear branch: 0.5 × 100 = 50.
        out = RunPrimitive({kind, 0.5f, 1.f}, in, 1, 17, 17);
        EXPECT_EQ(out[0], R(50.0)) << "kind " << kind << " vector";
        EXPECT_EQ(out[16], R(50.0)) << "kind " << kind << " scalar";
        std::fill(in.begin(), in.end(), R(12.0));
        // 12 lies above the cut at 8, so softplus(12) is 12 exactly in both forms.
        out = RunPrimitive({kind, 1.f, 1.f}, in, 1, 17, 17);
        EXPECT_EQ(out[0], R(12.0)) << "kind " << kind << " vector";
        EXPECT_EQ(out[16], R(12.0)) << "kind " << kind << " scalar";
    }
    // Approximate sigmoid: exactly 1 at 5 and at NaN, 0 at -5.
    const std::vector<Half> sig = {R(5.0), R(-5.0), kNaN, kZero, R(5.0), R(-5.0), kNaN, kZero};
    // Eight elements form one vector group, with no scalar position.
    out = RunPrimitive({45, 0.f, 0.f}, sig, 1, 8, 8);
    EXPECT_EQ(out, std::vector<Half>({kOne, kZero, kOne, kHalf, kOne, kZero, kOne, kHalf}));
}

TEST(ArmCNNActivationHalf, InPlaceAndPReLUSlopes) {
    KV_SKIP_WITHOUT_FP16();
    test::ArmPPContexts contexts(1, kFP16);
    // PReLU, one slope per column over 4 + 1 rows of 17: vector and scalar.
    std::vector<Float16> slopes;
    // Slopes are 0.125 × (j % 5), so every product with 1.5 or -2 is exact in half and the check
    // can use ==.
    for (int j = 0; j < 17; ++j) slopes.push_back(Float16(0.125f * float(j % 5)));
    uarm::ArmCNNActivation<Float16, 0> prelu;
    ASSERT_TRUE(prelu.Create(contexts.creation, 5, 17, 9, Float16(0.f), Float16(0.f), 17, slopes.data(), 1));
    std::vector<Float16> data(5 * 17);
    for (size_t i = 0; i < data.size(); ++i) data[i] = Float16(i % 3 == 0 ? 1.5f : -2.f);
    const std::vector<Float16> before = data;
    // Input and output point to the same buffer, which checks that the operation works in place.
    ASSERT_TRUE(prelu.Execute(contexts.execution, 5, 17, 17, data.data(), data.data()));
    for (size_t i = 0; i < data.size(); ++i) {
        const float x = before[i].ToFloat();
        EXPECT_EQ(data[i].ToFloat(), x >= 0 ? x : x * slopes[i % 17].ToFloat()) << "element " << i;
    }
}

// ---- Threading: threads only above 18,000 halves ------------------------------

struct Block {
    int innerSize, rowStride, rowBegin, rowEnd;
    bool operator==(const Block& o) const {
        return innerSize == o.innerSize && rowStride == o.rowStride && rowBegin == o.rowBegin && rowEnd == o.rowEnd;
    }
};
// The lock is needed because the observer may be called from worker threads.
std::mutex gMutex;
std::vector<Block> gBlocks;
void Record(int innerSize, int rowStride, int rowBegin, int rowEnd) {
    std::lock_guard<std::mutex> lock(gMutex);
    gBlocks.push_back({innerSize, rowStride, rowBegin, rowEnd});
}

// Both runs execute the same 4 × 4000 view, and only the typical inner size given to Create
// differs. That size alone decides whether work is split across threads.
TEST(ArmCNNActivationHalfThreading, ThreadsOnlyAbove18000Elements) {
    KV_SKIP_WITHOUT_FP16();
    KvParallel::SetMaxParallelThreadCount(2);
    uarm::fp16::gActivationBlockObserver = &Record;
    auto run = [](int typical) {
        test::ArmPPContexts contexts(2, kFP16);
        uarm::ArmCNNActivation<Float16, 0> activation;
        EXPECT_TRUE(activation.Create(contexts.creation, 1, typical, 11, Float16(0.f), Float16(6.f), 0, nullptr, 1));
        std::vector<Float16> data(4 * 4000, Float16(1.f));
        gBlocks.clear();
        EXPECT_TRUE(activation.Execute(contexts.execution, 4, 4000, 4000, data.data(), data.data()));
        std::vector<Block> blocks = gBlocks;
        // Threads record blocks in any order, so the blocks are sorted by first row before
        // comparison.
        std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.rowBegin < b.rowBegin; });
        return blocks;
    };
    // On one thread the contiguous 4 × 4000 view is folded into a single row of 16000.
    EXPECT_EQ(run(18000), std::vector<Block>({{16000, 16000, 0, 1}}));
    // Two threads: 2 x 2 rows, a block each.
    EXPECT_EQ(run(18001),
              std::vector<Block>({{4000, 4000, 0, 1}, {4000, 4000, 1, 2}, {4000, 4000, 2, 3}, {4000, 4000, 3, 4}}));
    // The observer is cleared so that later tests do not record into gBlocks.
    uarm::fp16::gActivationBlockObserver = nullptr;
}

// ---- GEMM epilogue blocks --------------------------------------------------------

// Runs kind's block on a rows x cols tile (ldc = cols + 3) and checks every
// element against the form the traversal assigns it; the gaps stay untouched.
void ExpectBlock(const FormCase& c, int rows, int cols, bool expectVector(int i, int j, int rows, int cols)) {
    const int ldc = cols + 3;
    const std::vector<Half> values = Inputs();
    std::vector<Half> tile(size_t(std::max(rows, 1)) * size_t(ldc), 0x5555), in;
    for (size_t i = 0; i < tile.size(); ++i)
        if (int(i % size_t(ldc)) < cols) tile[i] = values[(i * 7) % values.size()];
    in = tile;
    const uarm::fp16::GEMMEpilogue_h epilogue = uarm::fp16::SelectGEMMEpilogue_h(c.kind);
    ASSERT_NE(epilogue.block, nullptr);
    // No slopes are passed, with a slope mode of 0; only kind 9 reads slopes.
    epilogue.block(rows, cols, reinterpret_cast<Float16*>(tile.data()), ldc, Float16(c.alpha), Float16(c.beta), nullptr,
                   0);
    const Half a = Float16(c.alpha).Bits(), b = Float16(c.beta).Bits();
    int reported = 0;
    for (int i = 0; i < std::max(rows, 1); ++i) {
        for (int j = 0; j < ldc; ++j) {
            const size_t at = size_t(i) * size_t(ldc) + size_t(j);
            if (j >= cols || rows <= 0) {
                EXPECT_EQ(tile[at], in[at]) << "outside the tile: row " << i << ", column " << j;
                continue;
            }
            const bool vector = expectVector(i, j, rows, cols);
            const Half want = vector ? VectorModel(c.kind, in[at], a, b) : ScalarModel(c.kind, in[at], a, b);
            if (!SameHalf(want, tile[at]) && reported++ < 5) {
                ADD_FAILURE() << "kind " << c.kind << ", " << rows << "x" << cols << " tile, (" << i << ", " << j
                              << ") " << (vector ? "vector" : "scalar") << ": x " << W(in[at]) << ", model " << W(want)
                              << ", got " << W(tile[at]);
            }
        }
    }
}

// Only full 4-row by 8-column blocks take the vector form. For example, in a 9 × 21 tile rows 0 to
// 7 and columns 0 to 15 are vector, and row 8 and columns 16 to 20 are scalar.
bool Traversal(int i, int j, int rows, int cols) {
    return i < rows / 4 * 4 && j < cols / 8 * 8;
}

class ArmBLASGEMMEpilogueHalf : public testing::TestWithParam<FormCase> {};

TEST_P(ArmBLASGEMMEpilogueHalf, TilesTakeTheFormsOfTheTraversal) {
    KV_SKIP_WITHOUT_FP16();
    const FormCase c = GetParam();
    // Kind 10 has no epilogue block, as EpilogueTable checks.
    if (c.kind == 10) return; // fused into the accumulation, no block
    // With only 3 rows no full 4-row block exists, so the whole tile is scalar.
    ExpectBlock(c, 3, 64, [](int, int, int, int) { return false; });
    ExpectBlock(c, 4, 64, [](int, int, int, int) { return true; });
    ExpectBlock(c, 4, 12, [](int, int j, int, int) { return j < 8; });
    ExpectBlock(c, 5, 16, [](int i, int, int, int) { return i < 4; });
    ExpectBlock(c, 9, 21, Traversal);
    // Zero-sized and negative tiles must leave the memory untouched.
    ExpectBlock(c, 0, 16, Traversal);
    ExpectBlock(c, 4, 0, Traversal);
    ExpectBlock(c, -1, 16, Traversal);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ArmBLASGEMMEpilogueHalf, testing::ValuesIn(kCases), CaseName);

TEST(ArmBLASGEMMEpilogueHalfBlocks, ClipOfNaNDependsOnTheForm) {
    KV_SKIP_WITHOUT_FP16();
    std::vector<Half> tile(4 * 12, kNaN);
    // Columns 0 to 7 of the 4 × 12 tile form vector blocks and give NaN; columns 8 to 11 are
    // scalar and give SMax(-1, SMin(NaN, 3)) = 3.
    uarm::fp16::SelectGEMMEpilogue_h(2).block(4, 12, reinterpret_cast<Float16*>(tile.data()), 12, Float16(-1.f),
                                              Float16(3.f), nullptr, 0);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 12; ++j) {
            if (j < 8) {
                EXPECT_TRUE(IsNaN(tile[size_t(i * 12 + j)])) << i << ", " << j;
            } else {
                EXPECT_EQ(tile[size_t(i * 12 + j)], R(3.0)) << i << ", " << j;
            }
        }
    }
}

TEST(ArmBLASGEMMEpilogueHalfBlocks, PReLUSlopesPerColumnOrShared) {
    KV_SKIP_WITHOUT_FP16();
    const auto block = uarm::fp16::SelectGEMMEpilogue_h(9).block;
    ASSERT_NE(block, nullptr);
    // Three rows take only the scalar form; five rows take one 4-row vector band plus a scalar
    // row.
    for (int rows : {3, 5}) {
        // Columns 0 and 1 have slopes 0.5 and 0.25; 18 columns: vector and scalar.
        std::vector<Float16> slopes(18, Float16(0.75f));
        slopes[0] = Float16(0.5f);
        slopes[1] = Float16(0.25f);
        slopes[17] = Float16(2.f);
        std::vector<Float16> tile(size_t(rows) * 18, Float16(-2.f));
        // With the last argument 1, each column uses its own slope: -2 × 0.5 = -1, -2 × 0.25 =
        // -0.5, -2 × 0.75 = -1.5 and -2 × 2 = -4.
        block(rows, 18, tile.data(), 18, Float16(0.f), Float16(0.f), slopes.data(), 1);
        for (int i = 0; i < rows; ++i) {
            EXPECT_EQ(tile[size_t(i) * 18 + 0].ToFloat(), -1.f);
            EXPECT_EQ(tile[size_t(i) * 18 + 1].ToFloat(), -0.5f);
            EXPECT_EQ(tile[size_t(i) * 18 + 9].ToFloat(), -1.5f);
            EXPECT_EQ(tile[size_t(i) * 18 + 17].ToFloat(), -4.f);
        }
        std::vector<Float16> shared(size_t(rows) * 18, Float16(-2.f));
        shared[5] = Float16(3.f);
        // With the last argument 0, slopes[0] = 0.5 is shared by every column, so each -2 becomes
        // -1 and the positive 3 passes through.
        block(rows, 18, shared.data(), 18, Float16(0.f), Float16(0.f), slopes.data(), 0);
        for (size_t i = 0; i < shared.size(); ++i) EXPECT_EQ(shared[i].ToFloat(), i == 5 ? 3.f : -1.f) << i;
    }
}

TEST(ArmBLASGEMMEpilogueHalfBlocks, EpilogueTable) {
    // Kind 0 has no block and no fused ReLU; kind 10 is applied inside the accumulation instead of
    // through a block.
    EXPECT_EQ(uarm::fp16::SelectGEMMEpilogue_h(0).block, nullptr);
    EXPECT_FALSE(uarm::fp16::SelectGEMMEpilogue_h(0).reluFusedInAccumulation);
    EXPECT_EQ(uarm::fp16::SelectGEMMEpilogue_h(10).block, nullptr);
    EXPECT_TRUE(uarm::fp16::SelectGEMMEpilogue_h(10).reluFusedInAccumulation);
    for (int kind : {1, 9, 11, 20, 44, 45, 46, 48, 49, 52}) {
        EXPECT_NE(uarm::fp16::SelectGEMMEpilogue_h(kind).block, nullptr) << kind;
        EXPECT_FALSE(uarm::fp16::SelectGEMMEpilogue_h(kind).reluFusedInAccumulation) << kind;
    }
}

TEST(ArmCNNActivationHalfDeathTest, BrokenArgumentsStopTheProcess) {
    KV_SKIP_WITHOUT_FP16();
    // These kinds are rejected by the epilogue table.
    for (int kind : {21, 43, 47, 50, 51, 53, -1})
        KV_EXPECT_CHECK_FAILURE(uarm::fp16::SelectGEMMEpilogue_h(kind), "false");
    test::ArmPPContexts contexts(1, kFP16);
    uarm::ArmCNNActivation<Float16, 0> a;
    const Float16 slopes[3] = {Float16(0.1f), Float16(0.2f), Float16(0.3f)};
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 3, 0, Float16(0.f), Float16(0.f), 0, nullptr, 1),
                            "actKind_ != ArmCNNActivationKindNone");
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, 9, Float16(0.f), Float16(0.f), 3, slopes, 1),
                            "actWeightCount == typicalInnerSize");
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, 21, Float16(0.f), Float16(0.f), 0, nullptr, 1), "false");
    Float16 data[8] = {};
    // Every earlier Create check-failed, so a has no kernel and Execute stops on the null pointer
    // check.
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 8, 8, data, data), "mPtr != nullptr");
    ASSERT_TRUE(a.Create(contexts.creation, 1, 3, 9, Float16(0.f), Float16(0.f), 3, slopes, 1));
    // The object was created with 3 slopes, so an inner size of 4 matches neither 1 nor the slope
    // count.
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 4, 4, data, data),
                            "actWeightCount == 1 || actWeightCount == innerSize");
    // Without the FP16 feature the half-precision code is never reached.
    test::ArmPPContexts neonOnly(1, uarm::CPUFeatureNeon);
    KV_EXPECT_CHECK_FAILURE(a.Create(neonOnly.creation, 1, 8, 10, Float16(0.f), Float16(0.f), 0, nullptr, 1),
                            "(ctx.mDeviceConfig.mCpuFeatures & CPUFeatureFP16) != 0");
}

} // namespace arm_cnn_activation_half_test
} // namespace kova
