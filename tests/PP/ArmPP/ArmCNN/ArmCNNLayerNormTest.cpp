// The fp32 and fp16 layer normalisation primitives: float64 NumPy truth and
// the ONNX node tests, the reference algorithm on the same inputs (plain
// rows, the strided estimate path and its exact last columns), the affine
// forms, the scale/bias contract, zero sizes, the scratch placement, and the
// cases where the design departs from the literal one-pass formula (the
// variance clamped at 0, fp32 sums for half data).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "DNN/Reference/URefCnnLayerNorm.h"
#include "PP/ArmPP/ArmCNN/UArmCNNLayerNorm.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace test {
namespace arm_cnn_layer_norm_test {

using Half = KvFloat::Float16;

// Describes one normalisation call. Each of the outer rows holds n positions at stride inner, and
// each of its inner columns is normalised over those n values, as Naive indexes them with (r * n +
// j) * inner + k. When affine is set, scale and bias of length n are passed; threads sets the
// context's thread count.
struct Case {
    int outer, n, inner;
    bool affine;
    float eps = 1e-5f;
    int threads = 1;
};

// The product is formed in size_t. For example, {1, 96, 3136} gives 301056 elements.
size_t Count(const Case& c) {
    return size_t(c.outer) * size_t(c.n) * size_t(c.inner);
}

// When shared is given, the run uses those contexts so the caller can read their allocators
// afterwards, as the scratch test does. The local contexts are built either way but are only used
// when shared is null. The output is prefilled with -7 inside guards, and the guards are checked
// before the x.size() outputs are copied out.
std::vector<float> RunF32(const Case& c, const std::vector<float>& x, const std::vector<float>& scale,
                          const std::vector<float>& bias, ArmPPContexts* shared = nullptr) {
    ArmPPContexts own(c.threads, uarm::CPUFeatureNeon);
    ArmPPContexts& contexts = shared ? *shared : own;
    uarm::ArmCNNLayerNorm<float> norm;
    EXPECT_TRUE(norm.Create(contexts.creation, c.eps, int(x.size()), int(x.size())));
    GuardedBuffer<float> in(x);
    GuardedBuffer<float> out(x.size(), -7.0f);
    // Scale and bias are only dereferenced when affine is set. That is why non-affine cases can
    // pass empty vectors ({}).
    EXPECT_TRUE(norm.Execute(contexts.execution, c.outer, c.n, c.inner, c.affine ? scale.data() : nullptr,
                             c.affine ? bias.data() : nullptr, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("layer norm output"));
    return std::vector<float>(out.data(), out.data() + x.size());
}

// Half data needs no half-precision arithmetic: NEON alone, also on ARMv8.0;
// with `halfArithmetic` the FP16 bit selects the half output pass.
std::vector<float> RunF16(const Case& c, const std::vector<float>& x, const std::vector<float>& scale,
                          const std::vector<float>& bias, bool halfArithmetic = false) {
    ArmPPContexts contexts(c.threads, uarm::CPUFeatureNeon | (halfArithmetic ? unsigned(uarm::CPUFeatureFP16) : 0u));
    uarm::ArmCNNLayerNorm<Half> norm;
    EXPECT_TRUE(norm.Create(contexts.creation, c.eps, int(x.size()), int(x.size())));
    // Each float is converted to Half, which rounds it. This rounding is why callers compare the
    // result against Naive on inputs already rounded the same way.
    std::vector<Half> hx(x.begin(), x.end()), hs(scale.begin(), scale.end()), hb(bias.begin(), bias.end());
    GuardedBuffer<Half> in(hx);
    GuardedBuffer<Half> out(x.size(), Half(-7.0f));
    EXPECT_TRUE(norm.Execute(contexts.execution, c.outer, c.n, c.inner, c.affine ? hs.data() : nullptr,
                             c.affine ? hb.data() : nullptr, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("layer norm output"));
    std::vector<float> y(x.size());
    // The half outputs are widened to float, so one ExpectClose serves both data types.
    for (size_t i = 0; i < y.size(); ++i) y[i] = out[i].ToFloat();
    return y;
}

// A naive float64 loop: two-pass mean and variance.
std::vector<double> Naive(const Case& c, const std::vector<float>& x, const std::vector<float>& scale,
                          const std::vector<float>& bias) {
    // y has x's layout. For each (row r, column k), the mean is taken first, then the sum of
    // squared deviations from it, and both are divided by n (the population variance). For
    // example, the two values {1, 3} give mean 2 and variance 1, so the outputs are about -1 and
    // +1 (divided by sqrt(1 + eps)).
    std::vector<double> y(x.size());
    for (int r = 0; r < c.outer; ++r) {
        for (int k = 0; k < c.inner; ++k) {
            auto at = [&](int j) { return (size_t(r) * c.n + j) * c.inner + k; };
            double mean = 0, var = 0;
            for (int j = 0; j < c.n; ++j) mean += x[at(j)];
            mean /= c.n;
            for (int j = 0; j < c.n; ++j) var += (x[at(j)] - mean) * (x[at(j)] - mean);
            var /= c.n;
            for (int j = 0; j < c.n; ++j) {
                double v = (x[at(j)] - mean) / std::sqrt(var + c.eps);
                y[at(j)] = c.affine ? v * scale[j] + bias[j] : v;
            }
        }
    }
    return y;
}

// The bound mixes absolute and relative error: |got - want| <= tol * (1 + |want|). With tol 2e-6
// and want 100, this allows 2.02e-4. Checking stops after five failures, so one broken run reports
// at most five elements.
void ExpectClose(const std::vector<float>& got, const std::vector<double>& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    int bad = 0;
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
        const bool ok = std::fabs(double(got[i]) - want[i]) <= tol * (1.0 + std::fabs(want[i]));
        if (!ok) ++bad;
        EXPECT_TRUE(ok) << what << ": element " << i << " got " << got[i] << " want " << want[i];
    }
}

// The values are normally distributed and reproducible for each seed. The defaults (mean 0.5, sd
// 2) keep rows from being centred at zero.
std::vector<float> RandomValues(size_t n, uint32_t seed, float mean = 0.5f, float sd = 2.0f) {
    std::mt19937 gen(seed);
    std::normal_distribution<float> dist(mean, sd);
    std::vector<float> v(n);
    for (float& f : v) f = dist(gen);
    return v;
}

// Each case has the three inputs x, scale and bias. outputs[0] is the plain truth and outputs[1]
// the affine one, so the loop variable affine also selects the expected array.
TEST(ArmCNNLayerNorm, MatchesNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("layernorm", "softmax_cases.txt");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& rc : cases) {
        const std::vector<float> x = rc.inputs[0].As<float>();
        const std::vector<float> scale = rc.inputs[1].As<float>(), bias = rc.inputs[2].As<float>();
        for (int affine = 0; affine < 2; ++affine) {
            // eps is read from the case, and threads keeps its default of 1.
            const Case c{rc.Int("outer"), rc.Int("n"), rc.Int("inner"), affine != 0, rc.Float("eps")};
            const std::vector<double> want = rc.outputs[affine].As<double>();
            const std::string what = rc.name + (affine ? " affine" : "");
            ExpectClose(RunF32(c, x, scale, bias), want, 2e-6, what + " fp32");
            // fp16 against the truth of the halved values.
            std::vector<float> xh(x.begin(), x.end()), sh(scale), bh(bias);
            for (float& v : xh) v = Half(v).ToFloat();
            for (float& v : sh) v = Half(v).ToFloat();
            for (float& v : bh) v = Half(v).ToFloat();
            // The half run receives the unrounded floats and rounds them itself in RunF16. The
            // truth is therefore Naive in float64 on the same rounded values, with a tolerance of
            // 1e-3.
            ExpectClose(RunF16(c, x, scale, bias), Naive(c, xh, sh, bh), 1e-3, what + " fp16");
        }
    }
}

TEST(ArmCNNLayerNorm, MatchesOnnxNodeTests) {
    const std::vector<RefCase> cases = LoadRefCases("onnx_layernorm", "softmax_cases.txt");
    ASSERT_GE(cases.size(), 10u);
    for (const RefCase& rc : cases) {
        // Here inner is fixed at 1 and affine is always set, so each of the outer rows is
        // normalised over its n values with scale and bias.
        const Case c{rc.Int("outer"), rc.Int("n"), 1, true, rc.Float("eps")};
        const std::vector<float> want = rc.outputs[0].As<float>();
        ExpectClose(RunF32(c, rc.inputs[0].As<float>(), rc.inputs[1].As<float>(), rc.inputs[2].As<float>()),
                    std::vector<double>(want.begin(), want.end()), 1e-5, rc.name);
    }
}

// Plain rows (N below, at and above the four-lane groups, with a remainder)
// and strided ones (inner below 4, a multiple of 4, with a remainder column),
// threads that cut rows into blocks, and enough data for allocator scratch.
TEST(ArmCNNLayerNorm, MatchesNaiveLoopOnEveryPath) {
    const Case shapes[] = {
        {5, 3, 1, true},
        {5, 5, 1, true},
        {4, 768, 1, false},
        {3, 1, 1, true},
        {4, 7, 3, true},
        {3, 5, 8, false},
        {2, 6, 5, true},
        {3, 9, 13, true},
        {64, 768, 1, true, 1e-5f, 2},
        {40, 12, 200, false, 1e-5f, 2},
        {1, 96, 3136, true},
    };
    for (const Case& c : shapes) {
        // The seed depends on n so that shapes differ in data. Scale stays near 1 and bias near 0,
        // which keeps the affine outputs at the same magnitude as the plain ones, where the 3e-6
        // bound applies.
        const std::vector<float> x = RandomValues(Count(c), 58 + c.n);
        const std::vector<float> scale = RandomValues(size_t(c.n), 3, 1.0f, 0.3f);
        const std::vector<float> bias = RandomValues(size_t(c.n), 4, 0.0f, 0.5f);
        const std::string what = "outer " + std::to_string(c.outer) + " N " + std::to_string(c.n) + " inner " +
                                 std::to_string(c.inner) + (c.affine ? " affine" : "");
        ExpectClose(RunF32(c, x, scale, bias), Naive(c, x, scale, bias), 3e-6, what);
    }
}

// The reference algorithm on the same inputs, fp32 and fp16 data.
TEST(ArmCNNLayerNorm, MatchesReferenceAlgorithm) {
    const Case shapes[] = {{6, 5, 1, true}, {3, 768, 1, false}, {4, 7, 5, true}, {2, 33, 16, false}};
    for (const Case& c : shapes) {
        const std::vector<float> x = RandomValues(Count(c), 90 + c.n);
        const std::vector<float> scale = RandomValues(size_t(c.n), 5, 1.0f, 0.3f);
        const std::vector<float> bias = RandomValues(size_t(c.n), 6, 0.0f, 0.5f);
        uref::RefCnnLayerNorm<float>::Params params;
        params.eps = c.eps;
        params.startAxis = 1;
        params.endAxis = 2;
        const std::vector<int> shape = {c.outer, c.n, c.inner};
        const std::string what =
            "outer " + std::to_string(c.outer) + " N " + std::to_string(c.n) + " inner " + std::to_string(c.inner);
        // A single pool supplies the scratch for both reference runs, the fp32 one and the half
        // one.
        ScratchPool pool;
        {
            uref::RefCnnLayerNorm<float> reference;
            reference.Create(params);
            CPUTensor in = MakeTensorOf(shape, StorageDataKindFloat32, x),
                      out = MakeTensor(shape, StorageDataKindFloat32);
            // Without affine, empty tensors are passed for gamma and beta. They mirror the null
            // pointers that RunF32 passes to the primitive.
            const CPUTensor gamma = c.affine ? MakeTensorOf({c.n}, StorageDataKindFloat32, scale) : CPUTensor();
            const CPUTensor beta = c.affine ? MakeTensorOf({c.n}, StorageDataKindFloat32, bias) : CPUTensor();
            ASSERT_TRUE(reference.Execute(out, in, gamma, beta, pool.manager));
            const std::vector<float> want = ValuesOf<float>(out);
            ExpectClose(RunF32(c, x, scale, bias), std::vector<double>(want.begin(), want.end()), 3e-6, what + " fp32");
        }
        {
            uref::RefCnnLayerNorm<Half>::Params halfParams;
            halfParams.eps = params.eps;
            halfParams.startAxis = params.startAxis;
            halfParams.endAxis = params.endAxis;
            uref::RefCnnLayerNorm<Half> reference;
            reference.Create(halfParams);
            // The half output tensor starts as zeros of x's size, and the reference overwrites it.
            CPUTensor in = MakeHalfTensor(shape, x), out = MakeHalfTensor(shape, std::vector<float>(x.size()));
            const CPUTensor gamma = c.affine ? MakeHalfTensor({c.n}, scale) : CPUTensor();
            const CPUTensor beta = c.affine ? MakeHalfTensor({c.n}, bias) : CPUTensor();
            ASSERT_TRUE(reference.Execute(out, in, gamma, beta, pool.manager));
            const std::vector<float> want = HalfValuesOf(out);
            ExpectClose(RunF16(c, x, scale, bias), std::vector<double>(want.begin(), want.end()), 1e-3, what + " fp16");
        }
    }
}

// N = 3 and N = 5 with scale and bias: the groups of four use
// bias + rstd * ((x - mean) * scale), the rest bias + (scale * rstd) * (x - mean).
TEST(ArmCNNLayerNorm, AffineFormsByPosition) {
    // The loop repeats the primitive's exact fp32 order of operations so that EXPECT_EQ can demand
    // identical bits. The first four values are summed pairwise, the rest are added one by one,
    // and their squares are accumulated with fma. With n = 3 there is no group of four, so all
    // positions take the second form. With n = 5, positions 0 to 3 take the first form and
    // position 4 the second (5 & ~3 = 4).
    for (int n : {3, 5}) {
        const Case c{2, n, 1, true};
        const std::vector<float> x = RandomValues(Count(c), 11);
        const std::vector<float> scale = RandomValues(size_t(n), 12, 1.0f, 0.5f);
        const std::vector<float> bias = RandomValues(size_t(n), 13);
        const std::vector<float> y = RunF32(c, x, scale, bias);
        for (int r = 0; r < c.outer; ++r) {
            const float* row = x.data() + r * n;
            float sum = 0, sumsq = 0;
            if (n >= 4) {
                float s[4], q[4];
                for (int l = 0; l < 4; ++l) s[l] = row[l], q[l] = row[l] * row[l];
                sum = (s[0] + s[1]) + (s[2] + s[3]);
                sumsq = (q[0] + q[1]) + (q[2] + q[3]);
            }
            for (int j = n >= 4 ? 4 : 0; j < n; ++j) sum = row[j] + sum, sumsq = std::fma(row[j], row[j], sumsq);
            const float invN = 1.0f / float(n);
            const float mean = sum * invN;
            // The one-pass variance, sumsq / n - mean^2, is computed in a single fma. The std::max
            // on the next line is the clamp that keeps negative rounding out of the square root.
            const float var = std::fma(sumsq, invN, -(mean * mean));
            const float rstd = 1.0f / std::sqrt(std::max(var, 0.0f) + c.eps);
            for (int j = 0; j < n; ++j) {
                const float want = j < (n & ~3) ? std::fma((row[j] - mean) * scale[j], rstd, bias[j])
                                                : std::fma(scale[j] * rstd, row[j] - mean, bias[j]);
                EXPECT_EQ(y[size_t(r) * n + j], want) << "N " << n << " row " << r << " position " << j;
            }
        }
    }
}

// inner 5: columns 0-3 take the reciprocal square-root estimate and three
// steps, column 4 an exact root and division.
TEST(ArmCNNLayerNorm, StridedEstimateAndExactColumns) {
    // With n = 6 and inner 5, the values of column k of row r sit at (r * 6 + j) * 5 + k. affine
    // is false, so empty scale and bias vectors are enough.
    const Case c{2, 6, 5, false};
    const std::vector<float> x = RandomValues(Count(c), 21);
    const std::vector<float> y = RunF32(c, x, {}, {});
    for (int r = 0; r < c.outer; ++r) {
        for (int k = 0; k < 5; ++k) {
            float sum = 0, sumsq = 0;
            for (int j = 0; j < c.n; ++j) {
                const float v = x[(size_t(r) * c.n + j) * 5 + k];
                sum += v;
                sumsq = std::fma(v, v, sumsq);
            }
            const float invN = 1.0f / float(c.n);
            const float mean = sum * invN;
            // The variance is again one-pass, here written as fma(-mean, mean, sumsq / n) and
            // clamped at 0.
            const float var = std::max(std::fma(-mean, mean, sumsq * invN), 0.0f);
            const float rstd = 1.0f / std::sqrt(var + c.eps);
            for (int j = 0; j < c.n; ++j) {
                const size_t i = (size_t(r) * c.n + j) * 5 + k;
                const float want = (x[i] - mean) * rstd;
                if (k == 4) {
                    EXPECT_EQ(y[i], want) << "column 4 is exact";
                } else {
                    // Columns 0 to 3 get a relative bound of 2e-6 because the refined estimate
                    // need not match 1 / sqrt bit for bit.
                    EXPECT_NEAR(y[i], want, 2e-6f * (1.0f + std::fabs(want))) << "column " << k;
                }
            }
        }
    }
}

TEST(ArmCNNLayerNorm, ScaleWithoutBiasOrTheReverseIsRefused) {
    ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNLayerNorm<float> norm;
    ASSERT_TRUE(norm.Create(contexts.creation, 1e-5f, 8, 8));
    const std::vector<float> x = RandomValues(8, 1), params(4, 1.0f);
    GuardedBuffer<float> out(8, -7.0f);
    // Scale is given but bias is null; the next call gives the reverse. Both are refused with
    // false, and the loop below confirms that no output was written over the -7 fill.
    EXPECT_FALSE(norm.Execute(contexts.execution, 2, 4, 1, params.data(), nullptr, x.data(), out.data()));
    EXPECT_FALSE(norm.Execute(contexts.execution, 2, 4, 1, nullptr, params.data(), x.data(), out.data()));
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], -7.0f);
    EXPECT_TRUE(out.GuardsIntact("output"));
}

TEST(ArmCNNLayerNorm, ZeroSizesWriteNothing) {
    // Each triple sets one of n, inner or outer to zero. Execute must still return true and leave
    // all eight prefilled outputs and the guards untouched.
    const int sizes[][3] = {{2, 0, 1}, {2, 4, 0}, {0, 4, 1}, {2, 0, 3}};
    for (int threads : {1, 2}) {
        for (const auto& s : sizes) {
            ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
            uarm::ArmCNNLayerNorm<float> norm;
            // The sizes given to Create are far above any shape used here, so the zero-size runs
            // are not limited by the plan.
            ASSERT_TRUE(norm.Create(contexts.creation, 1e-5f, 1 << 20, 1 << 20));
            const std::vector<float> x(8, 1.0f), params(4, 1.0f);
            GuardedBuffer<float> out(8, -7.0f);
            EXPECT_TRUE(
                norm.Execute(contexts.execution, s[0], s[1], s[2], params.data(), params.data(), x.data(), out.data()));
            for (size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], -7.0f);
            EXPECT_TRUE(out.GuardsIntact("output"));
        }
    }
}

TEST(ArmCNNLayerNorm, ConstantRowGivesZeroOrTheBias) {
    const std::vector<float> scale = {2.0f, 3.0f, 4.0f, 5.0f}, bias = {0.5f, -1.0f, 0.25f, 7.0f};
    const std::vector<float> ones(8, 1.0f);
    // Every deviation x - mean is 0, so the plain outputs are exactly 0.
    for (float v : RunF32(Case{2, 4, 1, false}, ones, scale, bias)) EXPECT_EQ(v, 0.0f);
    const std::vector<float> y = RunF32(Case{2, 4, 1, true}, ones, scale, bias);
    // With n = 4 and inner 1, element i belongs to position i % 4. The affine output there is
    // scale * 0 + bias, which is exactly bias[i % 4].
    for (size_t i = 0; i < y.size(); ++i) EXPECT_EQ(y[i], bias[i % 4]);
}

// The variance as mean of squares minus squared mean rounds to about -5e-4
// for a constant row of 768 x 10.3: unclamped, sqrt(var + eps) would be NaN.
// Clamped, the outputs are 0 up to the fp32 mean's rounding (about 2e-5,
// times 1 / sqrt(eps)).
TEST(ArmCNNLayerNorm, VarianceIsClampedAtZero) {
    // inner 1 uses plain rows, while inner 3 and 4 use strided columns below and at four lanes.
    // The bound of 1e-2 covers the rounding the existing comment gives: 2e-5 times 1 / sqrt(1e-5),
    // about 316, is roughly 6.3e-3.
    for (int inner : {1, 3, 4}) {
        const Case c{1, 768, inner, false};
        const std::vector<float> x(Count(c), 10.3f);
        for (float v : RunF32(c, x, {}, {})) {
            EXPECT_FALSE(std::isnan(v)) << "inner " << inner;
            EXPECT_NEAR(v, 0.0f, 1e-2f) << "inner " << inner;
        }
    }
}

TEST(ArmCNNLayerNorm, HalfDataSumsInFp32) {
    // 768 x 9.3^2 = 66424 overflows a half sum of squares (65504): the
    // outputs would all be 0. Here they follow the data.
    const Case c{1, 768, 1, false};
    std::vector<float> x(768);
    // The values alternate around -9.3 and +9.3, with an offset of at most 0.06. This puts the
    // mean near 0.03 and the standard deviation near 9.3, so each output is about ±1. For example,
    // y[0] = (-9.3 - 0.03) / 9.3 ≈ -1.003, which the check at the end relies on.
    for (int j = 0; j < 768; ++j) x[j] = (j % 2 ? 9.3f : -9.3f) + 0.01f * float(j % 7);
    std::vector<float> xh(x);
    for (float& v : xh) v = Half(v).ToFloat();
    const std::vector<float> y = RunF16(c, x, {}, {});
    ExpectClose(y, Naive(c, xh, {}, {}), 1e-3, "768 values near 9.3");
    EXPECT_GT(std::fabs(y[0]), 0.9f);
}

// The half output pass rounds the mean and 1/sqrt(var + eps) to half and
// forms each output in half steps: with unit-scale data that is a few
// 2^-11 of the output. Rows with an eight-lane tail of every size, with and
// without the affine step, against the naive loop on the halved inputs.
TEST(ArmCNNLayerNorm, HalfArithmeticOutputsMatchTheNaiveLoop) {
    KV_SKIP_WITHOUT_FP16();
    uint32_t seed = 11;
    // The seed advances after every vector, so x, scale and bias differ in each case and from case
    // to case.
    for (int n : {3, 8, 13, 24, 31, 768})
        for (bool affine : {false, true}) {
            const Case c{5, n, 1, affine};
            const std::vector<float> x = RandomValues(Count(c), seed++);
            const std::vector<float> scale = RandomValues(size_t(n), seed++), bias = RandomValues(size_t(n), seed++);
            std::vector<float> xh(x), sh(scale), bh(bias);
            // Every input is rounded to half, so the truth sees exactly what the half primitive
            // sees.
            for (auto* v : {&xh, &sh, &bh})
                for (float& f : *v) f = Half(f).ToFloat();
            ExpectClose(RunF16(c, x, scale, bias, true), Naive(c, xh, sh, bh), 4e-3,
                        "half arithmetic, N " + std::to_string(n) + (affine ? " affine" : ""));
        }
}

TEST(ArmCNNLayerNorm, HalfArithmeticKeepsTheMomentsInFp32) {
    KV_SKIP_WITHOUT_FP16();
    // 768 x 9.3^2 = 66424 overflows a half sum of squares (65504).
    const Case c{1, 768, 1, false};
    std::vector<float> x(768);
    for (int j = 0; j < 768; ++j) x[j] = (j % 2 ? 9.3f : -9.3f) + 0.01f * float(j % 7);
    std::vector<float> xh(x);
    for (float& v : xh) v = Half(v).ToFloat();
    // These are the same data as HalfDataSumsInFp32, but with the FP16 feature set, so the half
    // output pass is selected. The moments must still be accumulated in fp32 for y[0] to stay near
    // ±1.
    const std::vector<float> y = RunF16(c, x, {}, {}, true);
    ExpectClose(y, Naive(c, xh, {}, {}), 4e-3, "768 values near 9.3, half arithmetic");
    EXPECT_GT(std::fabs(y[0]), 0.9f);
}

// Strided scratch: 4 threads x 2 x 40 = 320 floats come from the allocator
// and go back; 4 x 2 x 32 = 256 stay in the call's frame.
class ArmCNNLayerNormScratch : public ArmPPFourThreadTest {};

TEST_F(ArmCNNLayerNormScratch, FromTheAllocatorAboveTheFrameBuffer) {
    for (int inner : {32, 40}) {
        const Case c{64, 16, inner, true, 1e-5f, 4};
        ArmPPContexts contexts(4, uarm::CPUFeatureNeon);
        const std::vector<float> x = RandomValues(Count(c), 31);
        const std::vector<float> scale(16, 1.5f), bias(16, 0.25f);
        // The contexts are passed in so that the first workspace allocator's arena can be
        // inspected after the run.
        ExpectClose(RunF32(c, x, scale, bias, &contexts), Naive(c, x, scale, bias), 3e-6, "strided, 4 threads");
        const auto& arena = contexts.execution.mWsAllocator[0].GeneralArena();
        if (inner == 40) {
            // For inner 40, the peak must reach at least 4 * 2 * 40 * 4 = 1280 bytes. For inner
            // 32, the arena must never be touched.
            EXPECT_GE(arena.GetPeakUsedSize(), size_t(4 * 2 * 40 * sizeof(float)));
        } else {
            EXPECT_EQ(arena.GetPeakUsedSize(), 0u);
        }
        // A total of zero after the call shows that the scratch taken from the arena was given
        // back.
        EXPECT_EQ(arena.GetTotalUsedSize(), 0u) << "scratch returned";
    }
}

TEST(ArmCNNLayerNormDeathTest, EmptyPrimitiveAndContextWithoutAllocators) {
    std::vector<float> x(8, 1.0f), y(8);
    uarm::ArmCNNLayerNorm<float> empty;
    ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    // A default-constructed primitive was never created, so Execute fails the pointer check before
    // reading any argument.
    KV_EXPECT_CHECK_FAILURE(empty.Execute(contexts.execution, 2, 4, 1, nullptr, nullptr, x.data(), y.data()),
                            "mPtr != nullptr");
    uarm::ArmCNNLayerNorm<float> norm;
    ASSERT_TRUE(norm.Create(contexts.creation, 1e-5f, 8, 8));
    uarm::ExecutionContext bare;
    // A default-constructed ExecutionContext fails the thread-id bound check on a created
    // primitive.
    KV_EXPECT_CHECK_FAILURE(norm.Execute(bare, 2, 4, 1, nullptr, nullptr, x.data(), y.data()),
                            "tid >= 0 && tid < GetMaxThreadCount()");
    // Moving leaves the source empty.
    uarm::ArmCNNLayerNorm<float> moved(std::move(norm));
    EXPECT_TRUE(moved.IsCreated());
    EXPECT_FALSE(norm.IsCreated());
}

} // namespace arm_cnn_layer_norm_test
} // namespace test
} // namespace kova
