// The fp32 and fp16 softmax primitives: float64 NumPy truth and the ONNX node
// tests, the reference algorithm on the same inputs, the kernel split (which
// rows and elements take the vector exponential), the blocks of a threaded
// run, the fast exponential's fixed values, and the cases where this design
// differs from the literal formula (log form as d - ln S, shift by the
// maximum of beta * x, fp32 sums for half data).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "DNN/Reference/URefCnnSoftmaxRows.h"
#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestRefCases.h"

namespace kova {
namespace test {
namespace arm_cnn_softmax_test {

using Half = KvFloat::Float16;

struct Case {
    int outer, axis, inner;
    float beta;
    bool log;
    int precise;
    int threads = 1;
};

// Runs the fp32 primitive on guarded buffers; the guards must hold.
std::vector<float> RunF32(const Case& c, const std::vector<float>& x) {
    ArmPPContexts contexts(c.threads, uarm::CPUFeatureNeon);
    uarm::ArmCNNSoftmax<float> softmax;
    EXPECT_TRUE(softmax.Create(contexts.creation, c.outer, c.axis, c.inner, c.beta, c.log, c.precise));
    GuardedBuffer<float> in(x);
    GuardedBuffer<float> out(x.size(), -7.0f);
    EXPECT_TRUE(softmax.Execute(contexts.execution, c.outer, c.axis, c.inner, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("softmax output"));
    return std::vector<float>(out.data(), out.data() + x.size());
}

// Half data needs no half-precision arithmetic: NEON alone, also on ARMv8.0;
// with `halfArithmetic` the FP16 bit selects the half kernels.
std::vector<float> RunF16(const Case& c, const std::vector<float>& x, bool halfArithmetic = false) {
    ArmPPContexts contexts(c.threads, uarm::CPUFeatureNeon | (halfArithmetic ? unsigned(uarm::CPUFeatureFP16) : 0u));
    uarm::ArmCNNSoftmax<Half> softmax;
    EXPECT_TRUE(softmax.Create(contexts.creation, c.outer, c.axis, c.inner, Half(c.beta), c.log, c.precise));
    std::vector<Half> halves(x.begin(), x.end());
    GuardedBuffer<Half> in(halves);
    GuardedBuffer<Half> out(x.size(), Half(-7.0f));
    EXPECT_TRUE(softmax.Execute(contexts.execution, c.outer, c.axis, c.inner, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("softmax output"));
    std::vector<float> y(x.size());
    for (size_t i = 0; i < y.size(); ++i) y[i] = out[i].ToFloat();
    return y;
}

// The reference algorithm on the same fp32 values.
std::vector<float> Reference(const Case& c, const std::vector<float>& x) {
    std::vector<float> y(x.size()), extreme(size_t(std::max(c.inner, 1))), sum(extreme.size());
    uref::SoftmaxRows<float>(y.data(), x.data(), c.outer, c.axis, c.inner, c.beta, c.log, extreme.data(), sum.data());
    return y;
}

// Softmax results relative to the value (probabilities), log results
// absolute near 0 and relative beyond 1.
void ExpectClose(const std::vector<float>& got, const std::vector<double>& want, bool log, double tol,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
        const double scale = log ? 1.0 + std::fabs(want[i]) : std::fabs(want[i]);
        const bool ok = std::fabs(double(got[i]) - want[i]) <= tol * scale + (log ? 0.0 : 1e-7);
        if (!ok) ++bad;
        EXPECT_TRUE(ok) << what << ": element " << i << " got " << got[i] << " want " << want[i];
    }
}

std::vector<double> ToDouble(const std::vector<float>& v) {
    return std::vector<double>(v.begin(), v.end());
}

std::vector<float> RandomValues(size_t n, uint32_t seed, float lo = -6.0f, float hi = 6.0f) {
    std::mt19937 gen(seed);
    kova::test::UniformFloat dist(lo, hi);
    std::vector<float> v(n);
    for (float& f : v) f = dist(gen);
    return v;
}

size_t Count(const Case& c) {
    return size_t(c.outer) * size_t(c.axis) * size_t(c.inner);
}

TEST(ArmCNNSoftmax, MatchesNumPyInBothFormsAndBothExponentials) {
    const std::vector<RefCase> cases = LoadRefCases("softmax", "softmax_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& rc : cases) {
        const std::vector<float> x = rc.inputs[0].As<float>();
        for (int log = 0; log < 2; ++log) {
            const std::vector<double> want = rc.outputs[log].As<double>();
            for (int precise = 0; precise < 2; ++precise) {
                const Case c{rc.Int("outer"), rc.Int("axis"), rc.Int("inner"), rc.Float("beta"), log != 0, precise};
                // The fast exponential is 0.18 % off: in the log form that is an
                // absolute 0.0018 per term.
                const double tol = precise ? 2e-6 : 4e-3;
                const std::string what = rc.name + (log ? " log" : "") + (precise ? " precise" : " fast");
                ExpectClose(RunF32(c, x), want, log, log ? (precise ? 4e-6 : 4e-3) : tol, what + " fp32");
                // The inputs rounded to half shift the truth by up to 2^-11 of the
                // logit: fp16 is compared with the reference on the halved inputs.
                std::vector<float> xh(x.size());
                for (size_t i = 0; i < x.size(); ++i) xh[i] = Half(x[i]).ToFloat();
                ExpectClose(RunF16(c, x), ToDouble(Reference(c, xh)), log, precise ? 2e-3 : 5e-3, what + " fp16");
            }
        }
    }
}

TEST(ArmCNNSoftmax, MatchesOnnxNodeTests) {
    const std::vector<RefCase> cases = LoadRefCases("onnx_softmax", "softmax_cases.txt");
    ASSERT_GE(cases.size(), 14u);
    for (const RefCase& rc : cases) {
        const Case c{rc.Int("outer"), rc.Int("axis"), rc.Int("inner"), 1.0f, rc.Int("log") != 0, 1};
        const std::vector<float> want = rc.outputs[0].As<float>();
        ExpectClose(RunF32(c, rc.inputs[0].As<float>()), ToDouble(want), c.log, 2e-6, rc.name);
    }
}

// Every kernel (rows of 2, 3, 4 with remainders; generic rows; strided rows)
// against the reference algorithm, with thread counts that cut blocks.
TEST(ArmCNNSoftmax, MatchesReferenceOnEveryKernel) {
    const Case shapes[] = {
        {37, 2, 1, 1.0f, false, 1},     {37, 3, 1, 0.7f, false, 1},     {37, 4, 1, 1.3f, false, 1},
        {5, 1, 1, 1.0f, false, 1},      {9, 17, 1, 1.0f, false, 1},     {3, 123, 1, 1.0f, false, 1},
        {4, 6, 2, 1.0f, false, 1},      {3, 5, 19, 1.0f, false, 1},     {2000, 12, 1, 1.0f, false, 1, 2},
        {900, 3, 1, 1.0f, false, 1, 2}, {300, 9, 7, 1.0f, false, 1, 2},
    };
    for (const Case& shape : shapes) {
        for (int log = 0; log < 2; ++log) {
            Case c = shape;
            c.log = log != 0;
            const std::vector<float> x = RandomValues(Count(c), 58 + c.axis);
            const std::vector<float> want = Reference(c, x);
            const std::string what = "outer " + std::to_string(c.outer) + " axis " + std::to_string(c.axis) +
                                     " inner " + std::to_string(c.inner) + (c.log ? " log" : "");
            ExpectClose(RunF32(c, x), ToDouble(want), c.log, 2e-6, what);
        }
    }
}

TEST(ArmCNNSoftmax, FastExponentialFixedValues) {
    const float in[4] = {0.0f, -1.0f, 88.0f, -88.0f};
    float out[4];
    vst1q_f32(out, uarm::fp32::NeonFastExpF32(vld1q_f32(in)));
    EXPECT_FLOAT_EQ(out[0], 1.0017247f);
    EXPECT_FLOAT_EQ(out[1], 0.36823899f);
    EXPECT_FLOAT_EQ(out[2], 1.6504605e38f);
    EXPECT_EQ(out[3], 3.5871419e-40f);
    const float low[4] = {-88.5f, -200.0f, -1e30f, -std::numeric_limits<float>::infinity()};
    vst1q_f32(out, uarm::fp32::NeonFastExpF32(vld1q_f32(low)));
    for (float v : out) EXPECT_EQ(v, 3.5871419e-40f);
    // Within 0.18 % of exp over the range.
    for (float t = -87.0f; t <= 88.0f; t += 0.37f) {
        float lanes[4] = {t, t, t, t};
        vst1q_f32(out, uarm::fp32::NeonFastExpF32(vld1q_f32(lanes)));
        EXPECT_NEAR(double(out[0]) / std::exp(double(t)), 1.0, 1.8e-3) << t;
    }
}

// Rows of two, outer 6, fast exponential: rows 0-3 take one vector step
// (NeonFastExpF32, off by up to 0.18 %), rows 4-5 the scalar expf.
TEST(ArmCNNSoftmax, RowsOfTwoLeaveTheLastRowsToScalarCode) {
    const Case c{6, 2, 1, 1.0f, false, 0};
    std::vector<float> x;
    for (int r = 0; r < 6; ++r) x.insert(x.end(), {0.0f, -1.0f});
    const std::vector<float> y = RunF32(c, x);
    const double exact = 1.0 / (1.0 + std::exp(-1.0));
    for (int r = 0; r < 4; ++r) {
        EXPECT_GT(std::fabs(y[2 * r] - exact), 1e-4) << "row " << r << " should use the fast exponential";
        EXPECT_NEAR(y[2 * r], exact, 2e-3 * exact);
    }
    for (int r = 4; r < 6; ++r) {
        EXPECT_NEAR(y[2 * r], exact, 1e-6) << "row " << r;
        EXPECT_NEAR(y[2 * r + 1], 1.0 - exact, 1e-6) << "row " << r;
    }
    // Two equal inputs give one half up to the reciprocal step.
    const std::vector<float> equal = RunF32(c, std::vector<float>(12, 3.0f));
    for (float v : equal) EXPECT_NEAR(v, 0.5f, 1e-5f);
}

// A row of seven: elements 0-3 in lanes (fast e^0 = 1.0017247), 4-6 by expf.
TEST(ArmCNNSoftmax, GenericRowLeavesItsLastElementsToExpf) {
    const Case c{2, 7, 1, 1.0f, false, 0};
    const std::vector<float> y = RunF32(c, std::vector<float>(14, 0.25f));
    const double sum = 4 * 1.0017247 + 3;
    for (int r = 0; r < 2; ++r) {
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(y[7 * r + k], 1.0017247 / sum, 1e-6);
        for (int k = 4; k < 7; ++k) EXPECT_NEAR(y[7 * r + k], 1.0 / sum, 1e-6);
    }
}

TEST(ArmCNNSoftmax, StridedRowsUseExpfWhateverTheExponential) {
    const Case c{3, 6, 2, 1.0f, false, 0};
    const std::vector<float> x = RandomValues(Count(c), 5);
    ExpectClose(RunF32(c, x), ToDouble(Reference(c, x)), false, 1e-6, "inner 2, fast");
}

TEST(ArmCNNSoftmax, AxisOfOneGivesOneAndLogZero) {
    for (int precise = 0; precise < 2; ++precise) {
        for (int inner : {1, 3}) {
            const Case c{5, 1, inner, 1.0f, false, precise};
            const std::vector<float> x = RandomValues(Count(c), 9, -50.0f, 50.0f);
            for (float v : RunF32(c, x)) EXPECT_EQ(v, 1.0f);
            Case logCase = c;
            logCase.log = true;
            for (float v : RunF32(logCase, x)) EXPECT_EQ(v, 0.0f);
        }
    }
}

TEST(ArmCNNSoftmax, ZeroSizesWriteNothing) {
    const int sizes[][3] = {{0, 5, 1}, {4, 0, 1}, {4, 5, 0}, {0, 2, 1}, {3, 0, 4}};
    for (int threads : {1, 2}) {
        for (const auto& s : sizes) {
            ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
            uarm::ArmCNNSoftmax<float> softmax;
            ASSERT_TRUE(softmax.Create(contexts.creation, 100000, 2, 1, 1.0f, false, 1));
            GuardedBuffer<float> in(std::vector<float>(8, 1.0f));
            GuardedBuffer<float> out(8, -7.0f);
            EXPECT_TRUE(softmax.Execute(contexts.execution, s[0], s[1], s[2], in.data(), out.data()));
            for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], -7.0f);
            EXPECT_TRUE(out.GuardsIntact("output"));
        }
    }
}

TEST(ArmCNNSoftmax, BlocksOfAThreadedRun) {
    // fp32: 16 x ceil(1000 / 128) = 128 rows, eight blocks, the last of 104.
    EXPECT_EQ(uarm::ArmCNNSoftmaxBlockRows(1000, 2, 16, 4), 128);
    EXPECT_EQ(1000 - 7 * 128, 104);
    // fp16: 32 x ceil(1000 / 256) = 128; int8: 64 x ceil(1000 / 128) = 512, then 488.
    EXPECT_EQ(uarm::ArmCNNSoftmaxBlockRows(1000, 2, 32, 4), 128);
    EXPECT_EQ(uarm::ArmCNNSoftmaxBlockRows(1000, 2, 64, 1), 512);
    // A threaded run gives the bits of a one-thread run, rows of two cut at
    // the block edges included.
    for (int axis : {2, 4, 9}) {
        Case c{1000, axis, 1, 1.0f, false, 0, 2};
        const std::vector<float> x = RandomValues(Count(c), 77);
        const std::vector<float> threaded = RunF32(c, x);
        c.threads = 1;
        EXPECT_EQ(threaded, RunF32(c, x)) << "axis " << axis;
    }
}

// Where the design departs from the literal formula.
TEST(ArmCNNSoftmax, LogFormStaysFiniteWhereAnExponentialUnderflows) {
    // ln(e / S) would be ln(0) = -inf for the second element (or NaN from a
    // vector logarithm); (x - m) * beta - ln S is exact.
    for (int precise = 0; precise < 2; ++precise) {
        for (int outer : {1, 4}) {
            const Case c{outer, 2, 1, 1.0f, true, precise};
            std::vector<float> x;
            for (int r = 0; r < outer; ++r) x.insert(x.end(), {0.0f, -200.0f});
            const std::vector<float> y = RunF32(c, x);
            for (int r = 0; r < outer; ++r) {
                EXPECT_NEAR(y[2 * r], 0.0f, precise ? 1e-7f : 2e-3f);
                EXPECT_NEAR(y[2 * r + 1], -200.0f, precise ? 1e-4f : 2e-3f);
            }
        }
    }
}

TEST(ArmCNNSoftmax, NegativeBetaShiftsByTheMaximumOfBetaTimesX) {
    // Shifting by max x = 1000 would give exp(1000 * 1) = inf for x = 0.
    for (int axis : {2, 5}) {
        const Case c{4, axis, 1, -1.0f, false, 1};
        std::vector<float> x(Count(c), 1000.0f);
        for (int r = 0; r < 4; ++r) x[size_t(r) * axis] = 0.0f;
        const std::vector<float> y = RunF32(c, x);
        for (int r = 0; r < 4; ++r) {
            EXPECT_NEAR(y[size_t(r) * axis], 1.0f, 1e-6f);
            for (int k = 1; k < axis; ++k) EXPECT_EQ(y[size_t(r) * axis + k], 0.0f);
        }
    }
}

TEST(ArmCNNSoftmax, HalfDataSumsInFp32) {
    // A half sum of 32768 ones stalls at 2048: every output would be 1/2048.
    const Case c{1, 32768, 1, 1.0f, false, 1};
    const std::vector<float> y = RunF16(c, std::vector<float>(32768, 0.5f));
    for (size_t i = 0; i < y.size(); i += 997) EXPECT_EQ(y[i], 1.0f / 32768) << i;
}

// The half kernels round x - shift and its product with beta to half: with
// |x - shift| up to 4 here that moves each exponential by up to about
// 2 * 4 * 2^-11 (0.4 %) relative; the result's own rounding adds 2^-12 and
// the fast exponential 0.18 %. Eight-row steps with their remaining rows
// (19 rows) for lengths 2 to 4, and rows along the length with a tail of
// every size from 1 to 7 for the others.
TEST(ArmCNNSoftmax, HalfArithmeticMatchesTheReferenceOnEveryKernel) {
    KV_SKIP_WITHOUT_FP16();
    uint32_t seed = 5;
    for (int axis : {1, 2, 3, 4, 5, 8, 13, 23, 40})
        for (float beta : {1.0f, -0.5f})
            for (int log = 0; log < 2; ++log)
                for (int precise = 0; precise < 2; ++precise) {
                    const Case c{19, axis, 1, beta, log != 0, precise};
                    const std::vector<float> x = RandomValues(Count(c), seed++, -2.0f, 2.0f);
                    std::vector<float> xh(x.size());
                    for (size_t i = 0; i < x.size(); ++i) xh[i] = Half(x[i]).ToFloat();
                    const std::string what = "half arithmetic, axis " + std::to_string(axis) + ", beta " +
                                             std::to_string(beta) + (log ? " log" : "") +
                                             (precise ? " precise" : " fast");
                    ExpectClose(RunF16(c, x, true), ToDouble(Reference(c, xh)), log != 0, precise ? 6e-3 : 8e-3,
                                what);
                }
}

TEST(ArmCNNSoftmax, HalfArithmeticKeepsTheSumsInFp32) {
    KV_SKIP_WITHOUT_FP16();
    // A half sum of 32768 ones stalls at 2048, and 1/32768 is a half
    // subnormal: both stay fp32, so every output is exactly 1/32768.
    const Case c{1, 32768, 1, 1.0f, false, 1};
    const std::vector<float> y = RunF16(c, std::vector<float>(32768, 0.5f), true);
    for (size_t i = 0; i < y.size(); i += 997) EXPECT_EQ(y[i], 1.0f / 32768) << i;
}

TEST(ArmCNNSoftmaxDeathTest, RefusesInPlaceAndAnEmptyPrimitive) {
    ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    std::vector<float> buffer(16, 1.0f);
    uarm::ArmCNNSoftmax<float> empty;
    KV_EXPECT_CHECK_FAILURE(empty.Execute(contexts.execution, 4, 2, 1, buffer.data(), buffer.data() + 4),
                            "mPtr != nullptr");
    uarm::ArmCNNSoftmax<float> softmax;
    ASSERT_TRUE(softmax.Create(contexts.creation, 4, 2, 1, 1.0f, false, 1));
    KV_EXPECT_CHECK_FAILURE(softmax.Execute(contexts.execution, 4, 2, 1, buffer.data(), buffer.data()),
                            "input != output");
}

} // namespace arm_cnn_softmax_test
} // namespace test
} // namespace kova
