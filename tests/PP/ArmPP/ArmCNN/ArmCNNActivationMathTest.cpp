// The lane functions of the SELU and SoftPlus vector forms (the fdlibm
// expm1 and log1p) against the host's C library: both are faithfully rounded,
// so they agree within one unit in the last place, and exactly on the
// special values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "PP/ArmPP/ArmCNN/Impl/FP32/ActivationMath.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_activation_math_test {

int64_t UlpDistance(float a, float b) {
    int32_t ia, ib;
    std::memcpy(&ia, &a, 4);
    std::memcpy(&ib, &b, 4);
    if (ia < 0) ia = int32_t(0x80000000u) - ia;
    if (ib < 0) ib = int32_t(0x80000000u) - ib;
    return std::llabs(int64_t(ia) - int64_t(ib));
}

template<typename Ours, typename Host>
void ExpectWithinOneUlp(Ours ours, Host host, float lo, float hi, const char* name) {
    std::mt19937 rng(7);
    kova::test::UniformFloat dist(lo, hi);
    int reported = 0;
    for (int i = 0; i < 200000; ++i) {
        const float x = dist(rng);
        const float got = ours(x), want = host(x);
        if (UlpDistance(got, want) > 1 && reported++ < 5)
            ADD_FAILURE() << name << "(" << x << "): got " << got << ", host " << want;
    }
}

TEST(ArmActivationMath, Expm1MatchesTheHost) {
    using uarm::fp32::Expm1;
    ExpectWithinOneUlp(
        Expm1, [](float x) { return std::expm1(x); }, -20.f, 20.f, "expm1");
    ExpectWithinOneUlp(
        Expm1, [](float x) { return std::expm1(x); }, -1.f, 1.f, "expm1");
    ExpectWithinOneUlp(
        Expm1, [](float x) { return std::expm1(x); }, -1e-6f, 1e-6f, "expm1");
    ExpectWithinOneUlp(
        Expm1, [](float x) { return std::expm1(x); }, -88.f, 88.7f, "expm1");
    EXPECT_EQ(Expm1(-19.f), -1.f) << "beyond -27 ln2: exactly -1";
    EXPECT_EQ(Expm1(-std::numeric_limits<float>::infinity()), -1.f);
    EXPECT_EQ(Expm1(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Expm1(89.f), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(Expm1(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(Expm1(0.f), 0.f);
    EXPECT_TRUE(std::signbit(Expm1(-0.f)));
}

TEST(ArmActivationMath, Log1pMatchesTheHost) {
    using uarm::fp32::Log1p;
    ExpectWithinOneUlp(
        Log1p, [](float x) { return std::log1p(x); }, -0.999f, 10.f, "log1p");
    ExpectWithinOneUlp(
        Log1p, [](float x) { return std::log1p(x); }, -0.5f, 0.5f, "log1p");
    ExpectWithinOneUlp(
        Log1p, [](float x) { return std::log1p(x); }, -1e-5f, 1e-5f, "log1p");
    ExpectWithinOneUlp(
        Log1p, [](float x) { return std::log1p(x); }, 10.f, 3e38f, "log1p");
    EXPECT_EQ(Log1p(-1.f), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(Log1p(-2.f)));
    EXPECT_TRUE(std::isnan(Log1p(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(Log1p(std::numeric_limits<float>::infinity()), std::numeric_limits<float>::infinity());
    EXPECT_EQ(Log1p(0.f), 0.f);
}

// Mended: the vector form used to saturate near 88.38 alpha (its exponential
// clamps) and the scalar form to overflow to infinity above beta x of about
// 88.72, where softplus(y) is y. Above beta x = 20 both forms, and the
// approximate kind, return alpha (beta x).
TEST(ArmActivationMath, SoftPlusIsLinearForLargeArguments) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    for (int exact : {1, 0}) {
        uarm::ArmCNNActivation<float, 0> softplus;
        ASSERT_TRUE(softplus.Create(contexts.creation, 1, 5, 14, 2.f, 1.f, 0, nullptr, exact));
        const float in[5] = {25.f, 100.f, 1e30f, std::numeric_limits<float>::infinity(), 100.f};
        float out[5];
        ASSERT_TRUE(softplus.Execute(contexts.execution, 1, 5, 5, in, out));
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 2.f * in[i]) << "exact " << exact << ", element " << i;
    }
    // Just below the switch the curve itself is beta x to fp32 precision.
    uarm::ArmCNNActivation<float, 0> softplus;
    ASSERT_TRUE(softplus.Create(contexts.creation, 1, 5, 14, 1.f, 1.f, 0, nullptr, 1));
    const float in[5] = {19.99f, 20.f, 20.01f, 19.5f, 20.5f};
    float out[5];
    ASSERT_TRUE(softplus.Execute(contexts.execution, 1, 5, 5, in, out));
    for (int i = 0; i < 5; ++i) EXPECT_NEAR(out[i], in[i], 4e-6f * in[i]) << "element " << i;
}

// Mended: alpha e used to overflow in the Tanh vector form for |alpha|
// above about 1.414 once e nears its clamp, giving infinities.
TEST(ArmActivationMath, TanhVectorFormStaysFiniteForLargeAlpha) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<float, 0> tanh;
    ASSERT_TRUE(tanh.Create(contexts.creation, 1, 4, 17, 3.f, 1.f, 0, nullptr, 1));
    const float in[4] = {45.f, 100.f, -100.f, 1.f};
    float out[4];
    ASSERT_TRUE(tanh.Execute(contexts.execution, 1, 4, 4, in, out));
    EXPECT_EQ(out[0], 3.f);
    EXPECT_EQ(out[1], 3.f);
    EXPECT_EQ(out[2], -3.f);
    EXPECT_NEAR(out[3], 3.f * std::tanh(1.f), 1e-6f);
}

} // namespace arm_cnn_activation_math_test
} // namespace kova
