// The fp32 and fp16 channel-blocked activation block kernels over windows of
// a plane (2-D form), the 1-D form that forwards to it, and their selections.
//
// Every vector lies in a full register, so each member must give, bit for bit,
// what the plain activation gives on the window's vectors gathered into one
// flat row. Around the window the destination keeps its sentinel: a member
// writes its window and nothing else.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "Foundation/KvFloat.h"
#include "PP/ArmPP/ArmCNN/Impl/FP16/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NCScB/ActivationKernel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_activation_block2d_test {

using KvFloat::Float16;

struct F32 {
    using T = float;
    using Bits = uint32_t;
    static constexpr int kBlock = 4;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon;
    static constexpr bool kHasNone = false;
    static T Make(float v) { return v; }
    static float Value(T v) { return v; }
    static auto Select1D(int kind) { return uarm::fp32::SelectActivationKernel_Block_NCScB(kind); }
    static auto Select2D(int kind) { return uarm::fp32::SelectActivation2DKernel_Block_NCScB(kind); }
};
struct F16 {
    using T = Float16;
    using Bits = uint16_t;
    static constexpr int kBlock = 8;
    static constexpr uint32_t kFeatures = uarm::CPUFeatureNeon | uarm::CPUFeatureFP16;
    static constexpr bool kHasNone = true;
    static T Make(float v) { return Float16(v); }
    static float Value(T v) { return v.ToFloat(); }
    static auto Select1D(int kind) { return uarm::fp16::SelectActivationKernel_Block_NCScB(kind); }
    static auto Select2D(int kind) { return uarm::fp16::SelectActivation2DKernel_Block_NCScB(kind); }
};

template<typename P>
typename P::Bits BitsOf(typename P::T v) {
    typename P::Bits b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

struct KindCase {
    int kind;
    float alpha, beta;
};

// Every kind with a member (the approximate kinds as themselves), with
// constants that make sense for it.
const KindCase kKinds[] = {
    {1, 0.f, 0.f},      {2, -1.f, 2.f},  {3, 0.2f, 0.5f},  {4, 0.2f, 0.5f}, {5, 0.f, 0.f},
    {6, 0.f, 0.f},      {7, 0.1f, 0.f},  {8, 0.5f, 0.25f}, {10, 0.f, 0.f},  {11, 0.1f, 3.f},
    {12, 1.67f, 1.05f}, {13, 0.f, 0.f},  {14, 1.f, 1.f},   {15, 0.f, 0.f},  {16, 1.f, 0.f},
    {17, 1.f, 1.f},     {18, 0.5f, 0.f}, {19, 0.5f, 0.f},  {20, 0.f, 0.f},  {44, 1.67f, 1.05f},
    {45, 0.f, 0.f},     {46, 1.f, 1.f},  {48, 1.f, 0.f},   {49, 1.f, 1.f},  {52, 0.f, 0.f},
};

// The caller's kind and exact flag that remap to `kind`.
void Unmap(int kind, int& callerKind, int& exact) {
    exact = kind >= 44 ? 0 : 1;
    callerKind = kind >= 44 ? kind - 32 : kind;
}

// The plain activation of `kind` on `input` as one flat row.
template<typename P>
std::vector<typename P::T> RunPlain(int kind, float alpha, float beta, const std::vector<typename P::T>& input) {
    using T = typename P::T;
    int callerKind = 0, exact = 1;
    Unmap(kind, callerKind, exact);
    test::ArmPPContexts contexts(1, P::kFeatures);
    uarm::ArmCNNActivation<T, 0> activation;
    const int n = int(input.size());
    EXPECT_TRUE(
        activation.Create(contexts.creation, 1, n, callerKind, P::Make(alpha), P::Make(beta), 0, nullptr, exact));
    std::vector<T> out(input.size());
    EXPECT_TRUE(activation.Execute(contexts.execution, 1, n, n, input.data(), out.data()));
    return out;
}

// Random values in [-8, 8] with the special values spread over them.
template<typename P>
std::vector<typename P::T> Inputs(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    kova::test::UniformFloat dist(-8.f, 8.f);
    const float specials[] = {0.f,      -0.f,       std::numeric_limits<float>::quiet_NaN(),
                              INFINITY, -INFINITY,  100.f,
                              -100.f,   -87.04173f, -85.90088f,
                              1e-5f,    -1e-5f,     5.f,
                              -5.f,     4.f,        -4.f};
    std::vector<typename P::T> v(count);
    for (size_t i = 0; i < count; ++i)
        v[i] = P::Make(i % 7 == 3 ? specials[(i / 7) % (sizeof(specials) / sizeof(float))] : dist(rng));
    return v;
}

struct Window {
    int planeH, planeW, blockCount, row0, col0, rowCount, colCount;
};

template<typename P>
void CheckWindow(const KindCase& k, const Window& w, bool inPlace, uint32_t seed) {
    using T = typename P::T;
    constexpr int B = P::kBlock;
    SCOPED_TRACE(::testing::Message() << "kind " << k.kind << ", window " << w.rowCount << "x" << w.colCount
                                      << (inPlace ? ", in place" : ""));
    const size_t plane = size_t(w.planeH) * w.planeW;
    const size_t total = plane * w.blockCount * B;
    const std::vector<T> input = Inputs<P>(total, seed);
    const std::vector<T> sentinel(total, P::Make(-12345.f));
    test::GuardedBuffer<T> src(input), dst(inPlace ? input : sentinel);
    const size_t first = (size_t(w.row0) * w.planeW + w.col0) * B;
    P::Select2D(k.kind)(w.planeH, w.planeW, w.blockCount, w.rowCount, w.colCount, P::Make(k.alpha), P::Make(k.beta),
                        nullptr, 0, dst.data() + first, (inPlace ? dst.data() : src.data()) + first);
    EXPECT_TRUE(src.GuardsIntact("source"));
    EXPECT_TRUE(dst.GuardsIntact("destination"));

    // Gather the window, run the plain activation on it, compare; everything
    // else keeps what was there.
    std::vector<T> gathered;
    std::vector<bool> inWindow(total, false);
    for (int b = 0; b < w.blockCount; ++b)
        for (int r = 0; r < w.rowCount; ++r)
            for (int c = 0; c < w.colCount; ++c) {
                const size_t at = (b * plane + size_t(w.row0 + r) * w.planeW + (w.col0 + c)) * B;
                for (int l = 0; l < B; ++l) {
                    gathered.push_back(input[at + l]);
                    inWindow[at + l] = true;
                }
            }
    const std::vector<T> want = RunPlain<P>(k.kind, k.alpha, k.beta, gathered);
    const std::vector<T> got = dst.values();
    size_t g = 0;
    int wrong = 0;
    for (size_t i = 0; i < total && wrong < 5; ++i) {
        const T expected = inWindow[i] ? want[g++] : (inPlace ? input[i] : sentinel[i]);
        if (BitsOf<P>(got[i]) != BitsOf<P>(expected)) {
            ++wrong;
            ADD_FAILURE() << "element " << i << (inWindow[i] ? " (window)" : " (outside)") << " is " << P::Value(got[i])
                          << ", want " << P::Value(expected) << " from " << P::Value(input[i]);
        }
    }
}

// The 1-D member over `rows` blocks of `cols` vectors, `rowStride` apart.
template<typename P>
void Check1D(const KindCase& k, int rowStride, int rows, int cols, uint32_t seed) {
    using T = typename P::T;
    constexpr int B = P::kBlock;
    SCOPED_TRACE(::testing::Message() << "1-D kind " << k.kind);
    const size_t total = size_t(rowStride) * rows * B;
    const std::vector<T> input = Inputs<P>(total, seed);
    test::GuardedBuffer<T> src(input), dst(std::vector<T>(total, P::Make(-12345.f)));
    P::Select1D(k.kind)(rowStride, rows, cols, P::Make(k.alpha), P::Make(k.beta), nullptr, 0, dst.data(), src.data());
    EXPECT_TRUE(dst.GuardsIntact("destination"));
    const std::vector<T> want = RunPlain<P>(k.kind, k.alpha, k.beta, input);
    const std::vector<T> got = dst.values();
    int wrong = 0;
    for (size_t i = 0; i < total && wrong < 5; ++i) {
        const bool inRun = int(i / B % rowStride) < cols;
        const T expected = inRun ? want[i] : P::Make(-12345.f);
        if (BitsOf<P>(got[i]) != BitsOf<P>(expected)) {
            ++wrong;
            ADD_FAILURE() << "element " << i << " is " << P::Value(got[i]) << ", want " << P::Value(expected);
        }
    }
}

template<typename P>
void CheckEveryMember() {
    const Window windows[] = {
        {5, 7, 3, 1, 2, 3, 5}, // odd window width: the single-vector tail
        {4, 6, 2, 0, 0, 4, 6}, // whole planes
        {3, 9, 1, 2, 1, 1, 4},
    };
    uint32_t seed = 11;
    for (const KindCase& k : kKinds) {
        for (const Window& w : windows) {
            CheckWindow<P>(k, w, false, seed++);
            CheckWindow<P>(k, w, true, seed++);
        }
        Check1D<P>(k, 9, 3, 7, seed++);
        Check1D<P>(k, 4, 2, 4, seed++);
    }
}

TEST(ArmCNNActivationBlock2D, Fp32EveryMemberGivesThePlainActivationsBitsInItsWindow) {
    CheckEveryMember<F32>();
}

TEST(ArmCNNActivationBlock2D, Fp16EveryMemberGivesThePlainActivationsBitsInItsWindow) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    CheckEveryMember<F16>();
}

// The activation of each kind in double precision, from its definition; the
// GELU of the kernels (20 and 52) is the tanh form, not the erf definition.
double Exact(int kind, double x, double a, double b) {
    const double sigmoid = 1.0 / (1.0 + std::exp(-x));
    const double geluTanh = 0.5 * x * (1.0 + std::tanh(0.7978845608028654 * (x + 0.044715 * x * x * x)));
    switch (kind) {
    case 1: return std::fabs(x);
    case 2: return std::max(a, std::min(x, b));
    case 3: return std::min(std::max(b + a * x, 0.0), 1.0);
    case 4: return std::min(std::max(b + a * x, 0.0), 1.0) * x;
    case 5: return std::min(std::max(x + 3.0, 0.0), 6.0) / 6.0;
    case 6: return x * std::min(std::max(x + 3.0, 0.0), 6.0) / 6.0;
    case 7: return x >= 0 ? x : a * x;
    case 8: return a * x + b;
    case 10: return std::max(x, 0.0);
    case 11: return x >= 0 ? std::min(x, b) : a * x;
    case 12:
    case 44: return b * (x >= 0 ? x : a * std::expm1(x));
    case 13:
    case 45: return sigmoid;
    case 14:
    case 46: return a * std::log1p(std::exp(b * x));
    case 15: return x / (std::fabs(x) + 1.0);
    case 16:
    case 48: return x / (1.0 + std::exp(-a * x));
    case 17:
    case 49: return a * std::tanh(b * x);
    case 18: return x > a ? 1.0 : 0.0;
    case 19: return x > a ? x : 0.0;
    case 20:
    case 52: return geluTanh;
    default: ADD_FAILURE() << "no definition of kind " << kind; return 0.0;
    }
}

// Absolute error allowed on inputs in [-8, 8] (the results are at most about
// 8 in size): the exact kinds within a few float ulps of 8, the approximate
// kinds within their approximation's error.
double Tolerance(int kind, bool half) {
    double tol = 4e-6;
    switch (kind) {
    case 44: tol = 2e-3; break;
    case 45: tol = 1e-2; break;
    case 48: tol = 6e-2; break; // the sigmoid's error times |x| up to 8
    case 46: tol = 2e-2; break;
    case 49:
    case 52: tol = 2e-3; break;
    default: break;
    }
    // Half precision: an ulp of 8 is 2^-7, and each rounded step adds one.
    return half ? std::max(tol, 2e-2) : tol;
}

template<typename P>
void CheckAgainstDefinitions() {
    using T = typename P::T;
    std::mt19937 rng(5);
    kova::test::UniformFloat dist(-8.f, 8.f);
    std::vector<T> in(64 * P::kBlock);
    for (T& x : in) x = P::Make(dist(rng));
    for (const KindCase& k : kKinds) {
        std::vector<T> out(in.size());
        P::Select2D(k.kind)(8, 8, 1, 8, 8, P::Make(k.alpha), P::Make(k.beta), nullptr, 0, out.data(), in.data());
        const double a = P::Value(P::Make(k.alpha)), b = P::Value(P::Make(k.beta));
        double worst = 0.0;
        for (size_t i = 0; i < in.size(); ++i) {
            const double want = Exact(k.kind, P::Value(in[i]), a, b);
            worst = std::max(worst, std::fabs(double(P::Value(out[i])) - want) / std::max(1.0, std::fabs(want)));
        }
        EXPECT_LE(worst, Tolerance(k.kind, P::kBlock == 8)) << "kind " << k.kind;
    }
}

TEST(ArmCNNActivationBlock2D, Fp32MembersAgreeWithTheDefinitionsInDouble) {
    CheckAgainstDefinitions<F32>();
}

TEST(ArmCNNActivationBlock2D, Fp16MembersAgreeWithTheDefinitionsInDouble) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    CheckAgainstDefinitions<F16>();
}

// Counts of 0 or below touch nothing; with no block or no row nothing is
// read at all (null pointers would fault).
template<typename P>
void CheckEmptyCounts() {
    using T = typename P::T;
    const std::vector<T> input(4 * 4 * 2 * P::kBlock, P::Make(1.5f));
    const std::vector<T> sentinel(input.size(), P::Make(-3.f));
    for (int kind : {9, 13, 45}) {
        auto f2 = P::Select2D(kind);
        auto f1 = P::Select1D(kind);
        f2(4, 4, 0, 4, 4, P::Make(1.f), P::Make(1.f), nullptr, 0, nullptr, nullptr);
        f2(4, 4, -1, 4, 4, P::Make(1.f), P::Make(1.f), nullptr, 0, nullptr, nullptr);
        f2(4, 4, 2, 0, 4, P::Make(1.f), P::Make(1.f), nullptr, 0, nullptr, nullptr);
        f2(4, 4, 2, -3, 4, P::Make(1.f), P::Make(1.f), nullptr, 0, nullptr, nullptr);
        f1(4, 0, 4, P::Make(1.f), P::Make(1.f), nullptr, 0, nullptr, nullptr);
        f1(4, 2, 0, P::Make(1.f), P::Make(1.f), nullptr, 0, nullptr, nullptr);
        f1(4, 2, -1, P::Make(1.f), P::Make(1.f), nullptr, 0, nullptr, nullptr);
        const T slope = P::Make(0.5f);
        test::GuardedBuffer<T> dst(sentinel);
        f2(4, 4, 2, 4, 0, P::Make(1.f), P::Make(1.f), &slope, 0, dst.data(), input.data());
        f2(4, 4, 2, 4, -2, P::Make(1.f), P::Make(1.f), &slope, 0, dst.data(), input.data());
        EXPECT_TRUE(dst.GuardsIntact("destination"));
        for (const T& v : dst.values()) EXPECT_EQ(BitsOf<P>(v), BitsOf<P>(P::Make(-3.f))) << "kind " << kind;
    }
}

TEST(ArmCNNActivationBlock2D, CountsOfZeroOrBelowTouchNothing) {
    CheckEmptyCounts<F32>();
    if (test::ProcessorRunsFP16()) CheckEmptyCounts<F16>();
}

// PReLU: stride 0 puts the first slope in every lane of every block; stride B
// gives each block its own slopes lane by lane.
template<typename P>
void CheckPReLUStrides() {
    using T = typename P::T;
    constexpr int B = P::kBlock;
    const int planeH = 2, planeW = 3, blocks = 3;
    const size_t total = size_t(planeH) * planeW * blocks * B;
    std::vector<T> input(total), slopes(size_t(blocks) * B);
    for (size_t i = 0; i < total; ++i) input[i] = P::Make((i % 3 == 0 ? 1.f : -1.f) * float(1 + i % 5));
    for (size_t i = 0; i < slopes.size(); ++i) slopes[i] = P::Make(0.125f * float(i + 1));
    for (int stride : {0, B}) {
        std::vector<T> out(total);
        P::Select2D(9)(planeH, planeW, blocks, planeH, planeW, P::Make(0.f), P::Make(0.f), slopes.data(), stride,
                       out.data(), input.data());
        for (size_t i = 0; i < total; ++i) {
            const int block = int(i / (size_t(planeH) * planeW * B));
            const int lane = int(i % B);
            const float s = P::Value(slopes[stride == 0 ? 0 : size_t(block) * B + lane]);
            const float x = P::Value(input[i]);
            // Products of these slopes and inputs are exact in both types.
            EXPECT_EQ(P::Value(out[i]), x >= 0.f ? x : x * s) << "stride " << stride << ", element " << i;
        }
    }
}

TEST(ArmCNNActivationBlock2D, PReLUStrideZeroSharesTheFirstSlope) {
    CheckPReLUStrides<F32>();
    if (test::ProcessorRunsFP16()) CheckPReLUStrides<F16>();
}

// Lane values the callers rely on: padding lanes (zeros) become f(0), ReLU
// turns -0 into +0, Threshold turns NaN into +0, the approximate sigmoid is 1
// for NaN and the approximate tanh is +-alpha from |beta x| = 4 on.
template<typename P>
float One(int kind, float x, float alpha, float beta) {
    using T = typename P::T;
    std::vector<T> in(P::kBlock, P::Make(x)), out(P::kBlock);
    P::Select2D(kind)(1, 1, 1, 1, 1, P::Make(alpha), P::Make(beta), nullptr, 0, out.data(), in.data());
    for (const T& v : out) EXPECT_EQ(BitsOf<P>(v), BitsOf<P>(out[0]));
    return P::Value(out[0]);
}

template<typename P>
void CheckLaneValues() {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(One<P>(13, 0.f, 0.f, 0.f), 0.5f);
    EXPECT_EQ(One<P>(45, 0.f, 0.f, 0.f), 0.5f);
    EXPECT_EQ(One<P>(8, 0.f, 2.f, 0.75f), 0.75f);
    EXPECT_EQ(One<P>(3, 0.f, 0.2f, 1.5f), 1.f);
    EXPECT_EQ(One<P>(18, 0.f, -0.5f, 0.f), 1.f);
    const float relu = One<P>(10, -0.f, 0.f, 0.f);
    EXPECT_EQ(relu, 0.f);
    EXPECT_FALSE(std::signbit(relu));
    EXPECT_TRUE(std::isnan(One<P>(10, nan, 0.f, 0.f)));
    const float threshold = One<P>(18, nan, 0.5f, 0.f);
    EXPECT_EQ(threshold, 0.f);
    EXPECT_FALSE(std::signbit(threshold));
    EXPECT_EQ(One<P>(19, nan, 0.5f, 0.f), 0.f);
    EXPECT_EQ(One<P>(45, nan, 0.f, 0.f), 1.f);
    EXPECT_EQ(One<P>(49, 2.f, 1.5f, 2.f), 1.5f);
    EXPECT_EQ(One<P>(49, -2.f, 1.5f, 2.f), -1.5f);
    EXPECT_EQ(One<P>(49, 100.f, 1.5f, 2.f), 1.5f);
}

TEST(ArmCNNActivationBlock2D, LaneValuesCallersRelyOn) {
    CheckLaneValues<F32>();
    if (test::ProcessorRunsFP16()) CheckLaneValues<F16>();
}

// The piecewise sigmoid at its joints (0 from -5 down, 1 from 5 up and for
// NaN), half HSigmoid's multiplication by the half nearest 1/6 (5 x 0x3155
// rounds to 0.8330078125, where 5/6 would give 0.83349609375; 6 x 0x3155 is a
// tie that rounds to 1), and SELU's ends: -alpha beta below -27 ln 2, x
// itself (times alpha beta) below 2^-25 in magnitude.
TEST(ArmCNNActivationBlock2D, PinnedValuesAtTheJoints) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float alpha = 1.6732632f, beta = 1.0507009f;
    EXPECT_EQ(One<F32>(12, -20.f, alpha, beta), (-alpha) * beta);
    EXPECT_EQ(One<F32>(12, -18.8f, alpha, beta), (-alpha) * beta);
    EXPECT_EQ(One<F32>(12, -0x1p-26f, alpha, beta), (alpha * -0x1p-26f) * beta);
    if (!test::ProcessorRunsFP16()) return;
    EXPECT_EQ(One<F16>(45, -5.f, 0.f, 0.f), 0.f);
    EXPECT_EQ(One<F16>(45, 5.f, 0.f, 0.f), 1.f);
    EXPECT_EQ(One<F16>(45, nan, 0.f, 0.f), 1.f);
    EXPECT_EQ(One<F16>(5, 2.f, 0.f, 0.f), 0.8330078125f);
    EXPECT_EQ(One<F16>(5, 3.f, 0.f, 0.f), 1.f);
    EXPECT_EQ(One<F16>(12, -20.f, 1.5f, 2.f), -3.f);
}

// Approximate SELU far below zero: the true value is -alpha beta. Adding the
// exponent to the polynomial's bits used to borrow into its sign and exponent
// (-87.04173 gave NaN, -85.90088 gave -2.76e38).
TEST(ArmCNNActivationBlock2D, ApproximateSeluLevelsOffFarBelowZero) {
    for (float x : {-79.5f, -85.90088f, -87.04173f, -88.f, -1e30f, -INFINITY}) {
        EXPECT_EQ(One<F32>(44, x, 1.5f, 2.f), -3.f) << x;
        const std::vector<float> plain = RunPlain<F32>(44, 1.5f, 2.f, std::vector<float>(8, x));
        EXPECT_EQ(plain[0], -3.f) << "plain activation, " << x;
        if (test::ProcessorRunsFP16()) { EXPECT_EQ(One<F16>(44, x, 1.5f, 2.f), -3.f) << "fp16, " << x; }
    }
    // Just above the range where the sum stays inside the field.
    const float near = One<F32>(44, -70.f, 1.f, 1.f);
    EXPECT_EQ(near, -1.f);
}

// Selections: fp32 kind 0 has no member (no activation stage), fp16 kind 0
// copies; the 1-D selection gives the 1-D member of the kind.
TEST(ArmCNNActivationBlock2D, SelectionsOfKindZeroAndTheMemberTable) {
    EXPECT_EQ(uarm::fp32::SelectActivationKernel_Block_NCScB(0), nullptr);
    EXPECT_EQ(uarm::fp32::SelectActivation2DKernel_Block_NCScB(0), nullptr);
    EXPECT_EQ(uarm::fp32::SelectActivationKernel_Block_NCScB(17),
              &uarm::fp32::ImplArmCNNActivationKernel_Block_NCScB<17>::Invoke);
    EXPECT_EQ(uarm::fp32::SelectActivation2DKernel_Block_NCScB(46),
              &uarm::fp32::ImplArmCNNActivation2DKernel_Block_NCScB<46>::Invoke);
    for (const KindCase& k : kKinds) {
        EXPECT_NE(uarm::fp32::SelectActivationKernel_Block_NCScB(k.kind), nullptr) << k.kind;
        EXPECT_NE(uarm::fp16::SelectActivation2DKernel_Block_NCScB(k.kind), nullptr) << k.kind;
    }
    if (!test::ProcessorRunsFP16()) return;
    const std::vector<Float16> in = {Float16(1.f),   Float16(-2.f), Float16(-0.f), Float16(3.5f),
                                     Float16(0.25f), Float16(-7.f), Float16(8.f),  Float16(-1.f)};
    std::vector<Float16> out1(8), out2(8);
    uarm::fp16::SelectActivationKernel_Block_NCScB(0)(1, 1, 1, Float16(0.f), Float16(0.f), nullptr, 0, out1.data(),
                                                      in.data());
    uarm::fp16::SelectActivation2DKernel_Block_NCScB(0)(1, 1, 1, 1, 1, Float16(0.f), Float16(0.f), nullptr, 0,
                                                        out2.data(), in.data());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(out1[i].Bits(), in[i].Bits());
        EXPECT_EQ(out2[i].Bits(), in[i].Bits());
    }
}

TEST(ArmCNNActivationBlock2DDeathTest, KindsWithoutAMemberStopTheProcess) {
    for (int kind : {21, 43, 47, 50, 51, 53, -1}) {
        KV_EXPECT_CHECK_FAILURE(uarm::fp32::SelectActivationKernel_Block_NCScB(kind), "false");
        KV_EXPECT_CHECK_FAILURE(uarm::fp32::SelectActivation2DKernel_Block_NCScB(kind), "false");
        KV_EXPECT_CHECK_FAILURE(uarm::fp16::SelectActivationKernel_Block_NCScB(kind), "false");
        KV_EXPECT_CHECK_FAILURE(uarm::fp16::SelectActivation2DKernel_Block_NCScB(kind), "false");
    }
}

} // namespace arm_cnn_activation_block2d_test
} // namespace kova
