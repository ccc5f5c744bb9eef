// The vector forms of the transcendental fp32 kinds, bit for bit against a
// scalar model written step by step from their definition (std::fma for each
// fused step, the processor's reciprocal estimate through the NEON header).
// A contiguous view on one thread whose length is a multiple of four takes
// the vector form for every element.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Foundation/Platform/ARM/KvNeon.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "PP/ArmPP/ArmCNN/ArmCNNActivationModel.h"

namespace kova {
namespace arm_cnn_activation_forms_test {

using namespace test::activation_model;

// Scalar model of each transcendental kind, written in the same order of operations as the vector
// form so that each rounding falls at the same step. Kind 13 is 1/(1 + exp(-x)) with exp split
// into q and scale and the final add fused. Kind 16 is x/(1 + exp(-alpha x)).
float Model(int kind, float x, float alpha, float beta) {
    switch (kind) {
    case 13: {
        const ExpModel e = ExpParts(-x);
        return Reciprocal(std::fma(e.q, e.scale, 1.f));
    }
    case 16: {
        const ExpModel e = ExpParts((-alpha) * x);
        return x / std::fma(e.q, e.scale, 1.f);
    }
    case 17: {
        // Kind 17 is alpha (e - 1)/(e + 1) with e = exp(2 beta x); the fma gives alpha (e - 1)
        // with a single rounding.
        const float e = ExpModelOf(x * (beta + beta));
        const float numerator = std::fma(alpha, e, -alpha);
        // When alpha (e - 1) overflows to infinity, the model divides first and scales by alpha
        // afterwards, so the numerator never stays infinite.
        if (std::isinf(numerator)) return alpha * ((e - 1.f) / (e + 1.f));
        return numerator / (e + 1.f);
    }
    case 20: {
        const float h = x * 0.5f;
        // The cubic argument goes straight into exp, so (e - 1)/(e + 1) takes the place of tanh,
        // and the fma gives h (1 + ratio) with one rounding.
        const float e = ExpModelOf(std::fma(x * x * x, 0.044715f, x) * 1.5957692f);
        return std::fma(h, (e - 1.f) / (e + 1.f), h);
    }
    case 12: return (x >= 0.f ? x : alpha * Expm1NegativeModel(x)) * beta;
    // Above beta x = 20 softplus is taken as linear, alpha beta x, so exp is never evaluated
    // there.
    case 14: return beta * x > 20.f ? alpha * (beta * x) : Log1pNonNegativeModel(ExpModelOf(beta * x)) * alpha;
    case 44: return (x >= 0.f ? x : alpha * FastExpm1Model(x)) * beta;
    case 45: return FastSigmoidModel(x);
    case 46: return beta * x > 20.f ? alpha * (beta * x) : FastSoftPlusModel(beta * x) * alpha;
    case 48: return FastSigmoidModel(alpha * x) * x;
    case 49: {
        const float g = beta * x;
        if (g <= -4.f) return -1.f * alpha;
        // Written as !(g < 4) so that a NaN g also lands here and gives alpha, not a NaN.
        if (!(g < 4.f)) return 1.f * alpha;
        return RationalTanhModel(g * 12.603773f, g) * alpha;
    }
    case 52: {
        const float f = std::fma(x * x * x, 0.044715f, x);
        const float g = f * 0.7978846f;
        float t;
        // The same clamps as kind 49: t is 0 at or below -4, and 2 at or above 4 or for NaN.
        if (g <= -4.f) {
            t = 0.f;
        } else if (!(g < 4.f)) {
            t = 2.f;
        } else {
            t = RationalTanhModel(f * 10.056356f, g) + 1.f;
        }
        return (x * 0.5f) * t;
    }
    // A kind with no case fails the test, and the 0 it returns is only a placeholder so the loop
    // can go on.
    default: ADD_FAILURE() << "no model of kind " << kind; return 0.f;
    }
}

// 4000 steps of 0.05 plus 14 special values give 4014 inputs, which is padded with two 0.5 values
// to 4018, a multiple of four, so that no element falls into a scalar tail.
std::vector<float> Inputs() {
    std::vector<float> v;
    for (int i = -2000; i < 2000; ++i) v.push_back(float(i) * 0.05f); // -100 … 100
    for (float x : {0.f, -0.f, 1e-30f, -1e-30f, 88.37626f, -88.37626f, 88.4f, -88.4f, 1e30f, -1e30f,
                    std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN(), 3.4e38f})
        v.push_back(x);
    while (v.size() % 4) v.push_back(0.5f);
    return v;
}

// Kind and the two parameters handed to Create; kinds above 32 are the approximate variants of
// kind - 32.
struct FormCase {
    int kind;
    float alpha, beta;
};

class ArmCNNActivationVectorForms : public testing::TestWithParam<FormCase> {};

TEST_P(ArmCNNActivationVectorForms, MatchTheModelBitForBit) {
    const FormCase c = GetParam();
    const std::vector<float> in = Inputs();
    std::vector<float> out(in.size());
    // One thread with only the NEON feature, and one row whose stride equals its length, keep the
    // whole view contiguous.
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<float, 0> activation;
    // Approximate kinds are reached as callers reach them: exact kind, exact 0.
    const bool approximate = c.kind > 32;
    // For example kind 44 is created as kind 12 with a final argument of 0, and GetActivationKind
    // is then expected to report 44.
    ASSERT_TRUE(activation.Create(contexts.creation, 1, int(in.size()), approximate ? c.kind - 32 : c.kind, c.alpha,
                                  c.beta, 0, nullptr, approximate ? 0 : 1));
    ASSERT_EQ(activation.GetActivationKind(), c.kind);
    // Execute takes rows, inner size and row stride; here that is 1 row, n elements and stride n.
    ASSERT_TRUE(activation.Execute(contexts.execution, 1, int(in.size()), int(in.size()), in.data(), out.data()));
    int reported = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        const float want = Model(c.kind, in[i], c.alpha, c.beta);
        // Results must be equal bit for bit, except that any NaN matches any NaN whatever its sign
        // or payload.
        const bool same = BitsOf(want) == BitsOf(out[i]) || (std::isnan(want) && std::isnan(out[i]));
        // reported counts mismatches, and only the first five are printed.
        if (!same && reported++ < 5) {
            ADD_FAILURE() << "kind " << c.kind << ", index " << i << ", x " << in[i] << ": model " << want << " (0x"
                          << std::hex << BitsOf(want) << "), got " << out[i] << " (0x" << BitsOf(out[i]) << ")";
        }
    }
}

// Negative alpha and beta cases check that the sign of each parameter is carried through the
// formulas.
INSTANTIATE_TEST_SUITE_P(Kinds, ArmCNNActivationVectorForms,
                         testing::Values(FormCase{12, 1.6732632f, 1.050701f}, FormCase{12, -0.5f, 2.f},
                                         FormCase{14, 1.f, 1.f}, FormCase{14, 0.5f, -2.f}, FormCase{13, 0.f, 0.f}, FormCase{16, 1.3f, 0.f}, FormCase{16, -0.5f, 0.f},
                                         FormCase{17, 1.5f, 0.7f}, FormCase{17, 1.f, 1.f}, FormCase{17, 3.f, 1.f},
                                         FormCase{17, -2.f, 0.5f}, FormCase{20, 0.f, 0.f},
                                         FormCase{44, 1.6732632f, 1.050701f}, FormCase{45, 0.f, 0.f},
                                         FormCase{46, 1.f, 1.f}, FormCase{46, 0.5f, -2.f}, FormCase{48, 1.3f, 0.f},
                                         FormCase{49, 1.5f, 0.7f}, FormCase{52, 0.f, 0.f}),
                         [](const testing::TestParamInfo<FormCase>& info) {
                             // The index is part of the name because several cases share a kind.
                             return "Kind" + std::to_string(info.param.kind) + "_" + std::to_string(info.index);
                         });

} // namespace arm_cnn_activation_forms_test
} // namespace kova
