// Float element-wise Max, Prod and Sum against a naive loop that follows the
// documented association (Sum of 4 pairwise, other counts left to right,
// coefficients as a chain of fused multiply-adds), the NaN rules of the
// vector part and of the last elements of a block, and the fused activations.
// fp16: every step rounded once to half (computed in double and rounded),
// except the scalar tail of a Sum with coefficients, fused in fp32.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <vector>

#include "Foundation/KvFloat.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace arm_cnn_element_wise_float_test {

using Half = KvFloat::Float16;
const float kNaN = std::numeric_limits<float>::quiet_NaN();

float RoundHalf(double v) {
    return KvFloat::impl::BitsFloat(
        KvFloat::impl::Half2Float32Bits(KvFloat::impl::Double64Bits2Half(KvFloat::impl::DoubleBits(v))));
}

// Element type traits of the naive model: Round is one rounding to the type.
struct F32 {
    using T = float;
    static constexpr int kLanes = 4;
    static float Round(double v) { return float(v); }
    static float Value(T x) { return x; }
    static T Make(float v) { return v; }
    static uint32_t Bits(T x) { return KvFloat::impl::FloatBits(x); }
    static uint32_t Features() { return uarm::CPUFeatureNeon; }
};
struct F16 {
    using T = Half;
    static constexpr int kLanes = 8;
    static float Round(double v) { return RoundHalf(v); }
    static float Value(T x) { return KvFloat::impl::BitsFloat(KvFloat::impl::Half2Float32Bits(x.Bits())); }
    static T Make(float v) { return Half::FromBits(KvFloat::impl::Float32Bits2Half(KvFloat::impl::FloatBits(v))); }
    static uint32_t Bits(T x) { return x.Bits(); }
    static uint32_t Features() { return uarm::CPUFeatureNeon | uarm::CPUFeatureFP16; }
};

struct Case {
    int kind, inputs;
    bool coeffs;
    int act; // 0, 9, 10, 11
    int slopes;
    int count, threads;
};

std::string Describe(const Case& c) {
    std::ostringstream s;
    s << "kind " << c.kind << ", " << c.inputs << " inputs, coeffs " << c.coeffs << ", act " << c.act << ", slopes "
      << c.slopes << ", count " << c.count << ", threads " << c.threads;
    return s.str();
}

// The blocks the primitive cuts the range into (the NaN rules depend on
// which elements end a block): one period of the slopes for PReLU with
// several slopes, the whole range on one thread, else multiples of 4 lanes.
template<typename M>
int BlockOf(const Case& c, int threads) {
    if (c.act == 9 && c.slopes > 1) return c.slopes;
    const double bytes = double(c.inputs + 1) * c.count * sizeof(typename M::T);
    if (threads < 2 || bytes <= 72000) return std::max(c.count, 1);
    const int per = 16 * M::kLanes * threads;
    return (c.count + per - 1) / per * 4 * M::kLanes;
}

template<typename M>
float Combine(int op, float a, float b, bool tail) {
    if (op == 0) {
        if (std::isnan(a) || std::isnan(b)) return tail ? (std::isnan(a) ? b : a) : kNaN;
        return a > b ? a : b;
    }
    if (op == 1) return M::Round(double(a) * b);
    return M::Round(double(a) + b);
}

template<typename M>
float Activate(const Case& c, float y, float alpha, float beta, float slope, bool tail) {
    switch (c.act) {
    case 10: return std::isnan(y) ? (tail ? 0.0f : kNaN) : (y > 0 ? y : 0.0f);
    case 11: return y >= 0 ? std::min(y, beta) : M::Round(double(alpha) * y);
    case 9: return y >= 0 ? y : M::Round(double(slope) * y);
    default: return y;
    }
}

template<typename M>
std::vector<float> Model(const Case& c, const std::vector<std::vector<float>>& x, const std::vector<float>& coeffs,
                         float alpha, float beta, const std::vector<float>& slopes, int threads) {
    const int block = BlockOf<M>(c, threads);
    std::vector<float> out(c.count);
    for (int i = 0; i < c.count; ++i) {
        const int start = i / block * block;
        const int end = std::min(start + block, c.count);
        const bool tail = i >= start + (end - start) / M::kLanes * M::kLanes;
        float y;
        if (c.kind == 2 && c.coeffs) {
            y = M::Round(double(coeffs[0]) * x[0][i]);
            for (int k = 1; k < c.inputs; ++k) {
                // fp32: one fused step. fp16 vector part: fused in half
                // (exact in double, rounded once); tail: fused in fp32.
                const double exact = double(coeffs[k]) * x[k][i] + y;
                y = (std::is_same<M, F16>::value && tail) ? RoundHalf(std::fma(coeffs[k], x[k][i], y))
                                                          : M::Round(exact);
            }
        } else if (c.kind == 2 && c.inputs == 4) {
            y = M::Round(double(M::Round(double(x[0][i]) + x[1][i])) + M::Round(double(x[2][i]) + x[3][i]));
        } else {
            y = x[0][i];
            for (int k = 1; k < c.inputs; ++k) y = Combine<M>(c.kind, y, x[k][i], tail);
        }
        const float slope = slopes.empty() ? 0.0f : slopes[c.slopes == 1 ? 0 : (i - start)];
        out[i] = Activate<M>(c, y, alpha, beta, slope, tail);
    }
    return out;
}

template<typename M>
void Check(const Case& c, uint32_t seed, float nanShare = 0.0f) {
    using T = typename M::T;
    SCOPED_TRACE(Describe(c));
    test::ArmPPContexts contexts(c.threads, M::Features());
    std::mt19937 rng(seed);
    kova::test::UniformFloat value(-4.0f, 4.0f);
    kova::test::UniformFloat unit(0.0f, 1.0f);
    auto draw = [&] { return unit(rng) < nanShare ? kNaN : M::Value(M::Make(value(rng))); };
    std::vector<std::vector<float>> x(c.inputs, std::vector<float>(c.count));
    std::vector<std::vector<T>> data(c.inputs, std::vector<T>(c.count));
    std::vector<const T*> pointers(c.inputs);
    for (int k = 0; k < c.inputs; ++k) {
        for (int i = 0; i < c.count; ++i) {
            x[k][i] = draw();
            data[k][i] = M::Make(x[k][i]);
        }
        pointers[k] = data[k].data();
    }
    std::vector<float> coeffs(c.inputs), slopes(c.act == 9 ? c.slopes : 0);
    for (auto& v : coeffs) v = M::Value(M::Make(value(rng)));
    for (auto& v : slopes) v = M::Value(M::Make(value(rng) * 0.25f));
    const float alpha = M::Value(M::Make(0.1f)), beta = M::Value(M::Make(2.5f));
    std::vector<T> coeffData(c.inputs), slopeData(slopes.size());
    for (int k = 0; k < c.inputs; ++k) coeffData[k] = M::Make(coeffs[k]);
    for (size_t k = 0; k < slopes.size(); ++k) slopeData[k] = M::Make(slopes[k]);

    uarm::ArmCNNElementWise<T> primitive;
    ASSERT_TRUE(primitive.Create(contexts.creation, c.kind, c.count, c.inputs, c.coeffs, coeffData.data(), c.act,
                                 M::Make(alpha), M::Make(beta), int(slopes.size()), slopeData.data(), 1));
    test::GuardedBuffer<T> out(c.count, M::Make(7.0f));
    ASSERT_TRUE(primitive.Execute(contexts.execution, c.count, pointers.data(), out.data()));
    ASSERT_TRUE(out.GuardsIntact("output"));
    const int threads = std::min(c.threads, KvParallel::GetMaxParallelThreadCount());
    const auto want = Model<M>(c, x, coeffs, alpha, beta, slopes, threads);
    for (int i = 0; i < c.count; ++i) {
        const float got = M::Value(out[i]);
        if (std::isnan(want[i])) {
            ASSERT_TRUE(std::isnan(got)) << "element " << i;
        } else {
            ASSERT_EQ(M::Bits(out[i]), M::Bits(M::Make(want[i])))
                << "element " << i << ": got " << got << ", want " << want[i];
        }
    }
}

class ArmCNNElementWiseFloatTest : public ::testing::Test {
protected:
    void SetUp() override {
        mSaved = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
    }
    void TearDown() override { KvParallel::SetMaxParallelThreadCount(mSaved); }
    int mSaved = 2;
};

// Every kernel shape (two inputs, Sum of four, the multipass kernel) with
// every fused activation, counts around the vector width.
template<typename M>
void KernelTable() {
    uint32_t seed = 1;
    for (int kind : {0, 1, 2})
        for (int inputs : {2, 3, 4, 5})
            for (bool coeffs : {false, true})
                for (int act : {0, 10, 11, 9})
                    for (int count : {0, 1, 3, 4, 7, 8, 9, 12, 17, 36}) {
                        for (int slopes : {1, 3}) {
                            if (act != 9 && slopes != 1) continue;
                            if (slopes > 1 && count % slopes != 0) continue;
                            Check<M>({kind, inputs, coeffs, act, slopes, count, 1}, seed++);
                        }
                    }
}

TEST_F(ArmCNNElementWiseFloatTest, KernelTableFp32) {
    KernelTable<F32>();
}
TEST_F(ArmCNNElementWiseFloatTest, KernelTableFp16) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    KernelTable<F16>();
}

// Past the memory threshold the blocks spread over the threads; the result
// does not depend on the thread count.
TEST_F(ArmCNNElementWiseFloatTest, Threads) {
    for (int threads : {1, 2, 4})
        for (int inputs : {2, 3, 4}) {
            Check<F32>({2, inputs, false, 10, 1, 9001, threads}, 5);
            Check<F32>({0, inputs, false, 0, 1, 9001, threads}, 6);
            if (test::ProcessorRunsFP16()) {
                Check<F16>({1, inputs, false, 11, 1, 12007, threads}, 7);
                Check<F16>({2, inputs, true, 0, 1, 12007, threads}, 8);
            }
            Check<F32>({2, inputs, false, 9, 5, 9000, threads}, 9);
        }
}

// NaN by position: the vector part propagates it, the last elements of a
// block take the number (Max) or 0 (ReLU).
TEST_F(ArmCNNElementWiseFloatTest, NaNByPosition) {
    for (int count : {7, 6, 13, 23}) {
        for (int act : {0, 10, 11}) {
            Check<F32>({0, 2, false, act, 1, count, 1}, 20, 0.4f);
            Check<F32>({0, 3, false, act, 1, count, 1}, 21, 0.4f);
            Check<F32>({2, 2, false, act, 1, count, 1}, 22, 0.4f);
            if (test::ProcessorRunsFP16()) {
                Check<F16>({0, 2, false, act, 1, count, 1}, 23, 0.4f);
                Check<F16>({2, 4, false, act, 1, count, 1}, 24, 0.4f);
            }
        }
    }
    // The documented cases: Max with a NaN operand over 7 elements; ReLU over 6
    // elements of NaN sums.
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNElementWise<float> max, relu;
    ASSERT_TRUE(max.Create(contexts.creation, 0, 7, 2, false, nullptr, 0, 0, 0, 0, nullptr, 1));
    const std::vector<float> a(7, kNaN), b = {1, 2, 3, 4, 5, 6, 7};
    const float* ab[] = {a.data(), b.data()};
    std::vector<float> out(7);
    ASSERT_TRUE(max.Execute(contexts.execution, 7, ab, out.data()));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
    for (int i = 4; i < 7; ++i) EXPECT_EQ(out[i], b[i]) << i;
    ASSERT_TRUE(relu.Create(contexts.creation, 2, 6, 2, false, nullptr, 10, 0, 0, 0, nullptr, 1));
    ASSERT_TRUE(relu.Execute(contexts.execution, 6, ab, out.data()));
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isnan(out[i])) << i;
    for (int i = 4; i < 6; ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

TEST_F(ArmCNNElementWiseFloatTest, DocumentedValues) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    std::vector<float> out(3);
    {
        // ReLUN, alpha 0.1, beta 6: -10 -> -1, 10 -> 6, 3 -> 3.
        uarm::ArmCNNElementWise<float> e;
        ASSERT_TRUE(e.Create(contexts.creation, 2, 3, 2, false, nullptr, 11, 0.1f, 6.0f, 0, nullptr, 1));
        const std::vector<float> a = {-4, 4, 1}, b = {-6, 6, 2};
        const float* in[] = {a.data(), b.data()};
        ASSERT_TRUE(e.Execute(contexts.execution, 3, in, out.data()));
        EXPECT_EQ(out[0], 0.1f * -10.0f);
        EXPECT_EQ(out[1], 6.0f);
        EXPECT_EQ(out[2], 3.0f);
    }
    {
        // Coefficients are ignored by Max and Prod.
        uarm::ArmCNNElementWise<float> e;
        const float coeffs[] = {10, 10};
        ASSERT_TRUE(e.Create(contexts.creation, 1, 3, 2, true, coeffs, 0, 0, 0, 0, nullptr, 1));
        const std::vector<float> a = {2, 3, 4}, b = {5, 6, -7};
        const float* in[] = {a.data(), b.data()};
        ASSERT_TRUE(e.Execute(contexts.execution, 3, in, out.data()));
        EXPECT_EQ(out, (std::vector<float>{10, 18, -28}));
    }
    {
        // Output in place of the first input.
        uarm::ArmCNNElementWise<float> e;
        ASSERT_TRUE(e.Create(contexts.creation, 2, 3, 3, false, nullptr, 0, 0, 0, 0, nullptr, 1));
        std::vector<float> a = {1, 2, 3};
        const std::vector<float> b = {10, 20, 30}, c = {100, 200, 300};
        const float* in[] = {a.data(), b.data(), c.data()};
        ASSERT_TRUE(e.Execute(contexts.execution, 3, in, a.data()));
        EXPECT_EQ(a, (std::vector<float>{111, 222, 333}));
    }
}

// Activations that are not fused run as a stage after the combination: the
// same as the plain activation primitive on the sum, with the approximate kind
// when exact is 0 (Sigmoid 13 -> 45).
TEST_F(ArmCNNElementWiseFloatTest, OtherActivationsAsAStage) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const int n = 19;
    std::vector<float> a(n), b(n), sum(n);
    for (int i = 0; i < n; ++i) {
        a[i] = 0.37f * i - 3;
        b[i] = 1.1f - 0.21f * i;
        sum[i] = a[i] + b[i];
    }
    const float* in[] = {a.data(), b.data()};
    for (int kind : {13, 15, 2, 17})
        for (int exact : {0, 1}) {
            uarm::ArmCNNElementWise<float> e;
            ASSERT_TRUE(e.Create(contexts.creation, 2, n, 2, false, nullptr, kind, -0.5f, 0.75f, 0, nullptr, exact));
            std::vector<float> got(n), want(n);
            ASSERT_TRUE(e.Execute(contexts.execution, n, in, got.data()));
            uarm::ArmCNNActivation<float, 0> stage;
            const int staged = (kind == 13 && exact == 0) ? 45 : (kind == 17 && exact == 0) ? 49 : kind;
            ASSERT_TRUE(stage.Create(contexts.creation, 1, n, staged, -0.5f, 0.75f, 0, nullptr, 1));
            ASSERT_TRUE(stage.Execute(contexts.execution, 1, n, n, sum.data(), want.data()));
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(got[i], want[i]) << "kind " << kind << ", exact " << exact << ", " << i;
        }
}

// fp16 Sum with coefficients over 9 elements: 1 + c x r lies 78 x 2^-32 above
// the half tie 1 + 2^-11. The vector part fuses in half (one rounding: up to
// 1 + 2^-10); element 8 fuses in fp32, which lands on the tie, then rounds to
// even (1).
TEST_F(ArmCNNElementWiseFloatTest, Fp16CoefficientTailFusesInFp32) {
    if (!test::ProcessorRunsFP16()) GTEST_SKIP() << "the processor has no half-precision arithmetic";
    test::ArmPPContexts contexts(1, F16::Features());
    const Half coeffs[] = {F16::Make(1.0f), F16::Make(1046.0f / 1024.0f)};
    const std::vector<Half> ones(9, F16::Make(1.0f)), right(9, F16::Make(2005.0f * 0x1p-22f));
    ASSERT_EQ(F16::Value(right[0]), 2005.0f * 0x1p-22f);
    uarm::ArmCNNElementWise<Half> e;
    ASSERT_TRUE(e.Create(contexts.creation, 2, 9, 2, true, coeffs, 0, Half(), Half(), 0, nullptr, 1));
    const Half* in[] = {ones.data(), right.data()};
    std::vector<Half> out(9);
    ASSERT_TRUE(e.Execute(contexts.execution, 9, in, out.data()));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(F16::Value(out[i]), 1.0f + 0x1p-10f) << i;
    EXPECT_EQ(F16::Value(out[8]), 1.0f);
}

// Arguments the kernels cannot serve are refused at creation, leaving
// nothing created.
TEST_F(ArmCNNElementWiseFloatTest, RefusedArguments) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon | uarm::CPUFeatureFP16);
    const float slopes[] = {0.1f, 0.2f, 0.3f};
    const Half halfSlopes[3] = {};
    const struct {
        int count, inputs, act, slopes;
    } cases[] = {{8, 1, 0, 0}, {8, 0, 0, 0}, {8, -1, 10, 0}, {8, 2, 9, 0}, {10, 2, 9, 3}, {8, 3, 9, -1}};
    for (const auto& c : cases) {
        uarm::ArmCNNElementWise<float> e;
        EXPECT_FALSE(
            e.Create(contexts.creation, 2, c.count, c.inputs, false, nullptr, c.act, 0, 0, c.slopes, slopes, 1));
        EXPECT_FALSE(e.IsCreated());
        uarm::ArmCNNElementWise<Half> h;
        EXPECT_FALSE(h.Create(contexts.creation, 2, c.count, c.inputs, false, nullptr, c.act, Half(), Half(), c.slopes,
                              halfSlopes, 1));
        EXPECT_FALSE(h.IsCreated());
    }
    // fp16 needs half-precision arithmetic.
    test::ArmPPContexts plain(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNElementWise<Half> h;
    EXPECT_FALSE(h.Create(plain.creation, 2, 8, 2, false, nullptr, 0, Half(), Half(), 0, nullptr, 1));
    EXPECT_FALSE(h.IsCreated());
    // A later good Create works, and a refused one drops it.
    uarm::ArmCNNElementWise<float> e;
    EXPECT_TRUE(e.Create(contexts.creation, 2, 9, 2, false, nullptr, 9, 0, 0, 3, slopes, 1));
    EXPECT_TRUE(e.IsCreated());
    EXPECT_FALSE(e.Create(contexts.creation, 2, 10, 2, false, nullptr, 9, 0, 0, 3, slopes, 1));
    EXPECT_FALSE(e.IsCreated());
}

using ArmCNNElementWiseFloatDeathTest = ArmCNNElementWiseFloatTest;

TEST_F(ArmCNNElementWiseFloatDeathTest, ExecuteWithoutCreate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNElementWise<float> e;
    float out[4];
    const float* in[2] = {out, out};
    KV_EXPECT_CHECK_FAILURE(e.Execute(contexts.execution, 4, in, out), "mPtr != nullptr");
}

} // namespace arm_cnn_element_wise_float_test
} // namespace kova
