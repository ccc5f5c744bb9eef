// The int8 plain-layout activation.
//
// Which path an element takes is fixed by the view: full groups of 8 in a
// row take the vector path (the value times a reciprocal of the output
// scale, rounded ties-to-even), the rest the scalar path (a true division).
// The piecewise-linear kinds are checked exactly against a model of both
// paths written from their formulas; every kind is checked within one code of
// dequantise -> reference activation -> requantise. Chunking and threading
// are seen through the implementation's chunk observer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "DNN/Reference/URefCnnActivation.h"
#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/Impl/S8/Activation.h"
#include "PP/ArmPP/ArmCNN/UArmCNNActivation.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_activation_int8_test {

using uarm::ArmPPAsymmQuantParam;
using uarm::ArmPPQuantRange;
using S8 = signed char;

struct Quant {
    int bits = 8;
    bool narrow = false;
    float sIn = 1.f;
    int zIn = 0;
    float sOut = 1.f;
    int zOut = 0;
    float alpha = 0.f;
    float beta = 0.f;
};

struct View {
    int kind = 10;
    Quant q;
    int rows = 1, inner = 1, stride = 0;
    int threads = 1;
    int typicalRows = 0, typicalInner = 0;
    std::vector<float> slopes;
    int exact = 1;
};

// Runs the primitive on `input` (rows of `inner`, `stride` apart); the gaps
// hold 0x5A and must stay so.
std::vector<S8> Execute(const View& run, const std::vector<S8>& input, bool inPlace = false) {
    const int stride = run.stride > 0 ? run.stride : run.inner;
    test::ArmPPContexts contexts(run.threads, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<S8, 0> activation;
    const ArmPPQuantRange range = {run.q.bits, run.q.narrow};
    const ArmPPAsymmQuantParam in = {run.q.sIn, static_cast<int8_t>(run.q.zIn)};
    const ArmPPAsymmQuantParam out = {run.q.sOut, static_cast<int8_t>(run.q.zOut)};
    EXPECT_TRUE(activation.Create(contexts.creation, run.typicalRows > 0 ? run.typicalRows : run.rows,
                                  run.typicalInner > 0 ? run.typicalInner : run.inner, range, in, range, out, run.kind,
                                  run.q.alpha, run.q.beta, static_cast<int>(run.slopes.size()), run.slopes.data(),
                                  run.exact));
    const size_t span = size_t(run.rows) * size_t(stride);
    test::GuardedBuffer<S8> src(span, S8(0x5A)), dst(span, S8(0x5A));
    for (int r = 0; r < run.rows; ++r) {
        for (int j = 0; j < run.inner; ++j) {
            src[size_t(r) * stride + j] = input[size_t(r) * run.inner + j];
            if (inPlace) dst[size_t(r) * stride + j] = input[size_t(r) * run.inner + j];
        }
    }
    EXPECT_TRUE(activation.Execute(contexts.execution, run.rows, run.inner, stride, inPlace ? dst.data() : src.data(),
                                   dst.data()));
    EXPECT_TRUE(src.GuardsIntact("source"));
    EXPECT_TRUE(dst.GuardsIntact("destination"));
    std::vector<S8> got(size_t(run.rows) * run.inner);
    for (int r = 0; r < run.rows; ++r) {
        for (int j = run.inner; j < stride; ++j) EXPECT_EQ(dst[size_t(r) * stride + j], S8(0x5A)) << "gap of row " << r;
        for (int j = 0; j < run.inner; ++j) got[size_t(r) * run.inner + j] = dst[size_t(r) * stride + j];
    }
    return got;
}

// ---- The exact model of both paths, from the formulas ---------------------------

int Lowest(const Quant& q) {
    return -(1 << (q.bits - 1)) + (q.narrow ? 1 : 0);
}
int Highest(const Quant& q) {
    return (1 << (q.bits - 1)) - 1;
}

// Round to nearest, ties to even (the default rounding mode), add the zero
// point, limit to the output range.
S8 Requantise(double v, const Quant& q) {
    if (std::isnan(v)) v = 0;
    v = std::nearbyint(std::min(std::max(v, -4096.0), 4096.0));
    return static_cast<S8>(std::min(std::max(static_cast<int>(v) + q.zOut, Lowest(q)), Highest(q)));
}

float Clamp(float v, float lo, float hi) {
    return std::min(std::max(v, lo), hi);
}

// v of the vector path for the piecewise-linear kinds: the form times
// r = 1 / sOut (or 0.16666667 / sOut).
float VectorValue(int kind, float qf, const Quant& p, float slope) {
    const float x = p.sIn * qf, r = 1.f / p.sOut, r6 = 0.16666667f / p.sOut, a = p.alpha, b = p.beta;
    switch (kind) {
    case 1: return std::fabs(x) * r;
    case 2: return std::max(a, std::min(x, b)) * r;
    case 3: return Clamp(std::fma(a, x, b), 0.f, 1.f) * r;
    case 4: return (Clamp(std::fma(a, x, b), 0.f, 1.f) * r) * x;
    case 5: return Clamp(std::fma(qf, p.sIn, 3.f), 0.f, 6.f) * r6;
    case 6: return (r6 * Clamp(x + 3.f, 0.f, 6.f)) * x;
    case 7: return (x >= 0 ? x : a * x) * r;
    case 8: return std::fma(a, x, b) * r;
    case 9: return (x >= 0 ? x : x * slope) * r;
    case 10: return std::max(x, 0.f) * r;
    case 11: return (x >= 0 ? std::min(x, b) : a * x) * r;
    case 15: return (x * r) / (std::fabs(x) + 1.f);
    case 18: return x > a ? r : 0.f;
    case 19: return (x > a ? x : 0.f) * r;
    }
    ADD_FAILURE() << "no model of kind " << kind;
    return 0;
}

// v of the scalar path: the output scale applied by a true division.
float ScalarValue(int kind, float qf, const Quant& p, float slope) {
    const float x = p.sIn * qf, s = p.sOut, a = p.alpha, b = p.beta;
    switch (kind) {
    case 1: return std::fabs(x) / s;
    case 2: return std::fmax(a, std::fmin(x, b)) / s;
    case 3: return std::fmax(std::fmin(std::fma(p.sIn * a, qf, b), 1.f), 0.f) / s;
    case 4: return (std::fmax(std::fmin(std::fma(x, a, b), 1.f), 0.f) * x) / s;
    case 5: return (std::fmin(std::fmax(std::fma(p.sIn, qf, 3.f), 0.f), 6.f) * 0.16666667f) / s;
    case 6: return ((x * 0.16666667f) * std::fmin(std::fmax(x + 3.f, 0.f), 6.f)) / s;
    case 7: return (x >= 0 ? x : a * x) / s;
    case 8: return std::fma(p.sIn * a, qf, b) / s;
    case 9: return (x >= 0 ? x : x * slope) / s;
    case 10: return std::fmax(x, 0.f) / s;
    case 11: return (x < 0 ? a * x : std::fmin(x, b)) / s;
    case 15: return x / std::fma(std::fabs(x), s, s);
    case 18: return (x > a ? 1.f : 0.f) / s;
    case 19: return (x > a ? x : 0.f) / s;
    }
    ADD_FAILURE() << "no model of kind " << kind;
    return 0;
}

// The quantised inputs of a bit depth, in a shuffled order, repeated to
// `count`.
std::vector<S8> Inputs(int bits, size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> dist(-(1 << (bits - 1)), (1 << (bits - 1)) - 1);
    std::vector<S8> v(count);
    for (S8& x : v) x = static_cast<S8>(dist(rng));
    return v;
}

// The quantisation cases: scales and zero points on both sides, 8 and 7 bits,
// wide and narrow output, and the kinds' constants.
std::vector<Quant> QuantCases() {
    return {
        {8, false, 0.05f, 3, 0.04f, -7, 0.1f, 2.5f},   {8, true, 0.1f, -20, 0.03f, 10, -1.f, 1.f},
        {8, false, 0.2f, 0, 0.3f, 0, 0.2f, 0.5f},      {7, false, 0.1f, 5, 0.07f, -3, 0.25f, 3.f},
        {7, true, 0.25f, -10, 0.125f, 20, -0.5f, 2.f}, {8, false, 0.02f, 100, 0.01f, -100, 0.3f, 0.7f},
    };
}

// Kind constants the model's kinds need to make sense (Clip: alpha < beta).
Quant WithConstants(int kind, Quant q) {
    if (kind == 2 && q.alpha >= q.beta) std::swap(q.alpha, q.beta);
    if (kind == 3 || kind == 4) q.alpha = 0.2f, q.beta = 0.5f;
    return q;
}

constexpr int kPiecewiseKinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 15, 18, 19};

// Rows of 23 elements 25 apart keep their rows: positions 0-15 take the
// vector path, 16-22 the scalar path. 40 rows compute every vector group;
// 80 rows (1,280 vector elements in one call) look the results up in a
// table of the 256 inputs, which must give the same bytes.
TEST(ArmCNNActivationInt8, PiecewiseKindsMatchTheModelOfBothPathsExactly) {
    for (int kind : kPiecewiseKinds) {
        for (const Quant& base : QuantCases()) {
            for (int rows : {40, 80}) {
                View run;
                run.kind = kind;
                run.q = WithConstants(kind, base);
                run.rows = rows;
                run.inner = 23;
                run.stride = 25;
                const std::vector<S8> input = Inputs(run.q.bits, size_t(run.rows) * run.inner, uint32_t(kind * 31 + 7));
                const std::vector<S8> got = Execute(run, input);
                int wrong = 0;
                for (size_t i = 0; i < got.size() && wrong < 5; ++i) {
                    const bool vector = int(i % 23) < 16;
                    const float qf = float(int(input[i]) - run.q.zIn);
                    const float v = vector ? VectorValue(kind, qf, run.q, 0.f) : ScalarValue(kind, qf, run.q, 0.f);
                    const S8 want = Requantise(v, run.q);
                    if (got[i] != want) {
                        ++wrong;
                        ADD_FAILURE() << "kind " << kind << " bits " << run.q.bits << " narrow " << run.q.narrow
                                      << " zIn " << run.q.zIn << ": q " << int(input[i]) << " at " << i
                                      << (vector ? " (vector)" : " (scalar)") << " gave " << int(got[i]) << ", want "
                                      << int(want);
                    }
                }
            }
        }
    }
}

// Every int8 kind against the float reference: dequantise, activate,
// requantise. Approximate kinds run their fast forms in the vector path.
TEST(ArmCNNActivationInt8, EveryKindIsWithinOneCodeOfTheReference) {
    const int kinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    for (int kind : kinds) {
        for (int exact : {1, 0}) {
            for (const Quant& base : QuantCases()) {
                for (int rows : {4, 20}) {
                    View run;
                    run.kind = kind;
                    run.exact = exact;
                    run.q = WithConstants(kind, base);
                    if (kind == 12) run.q.alpha = 1.6732632f, run.q.beta = 1.050701f;
                    if (kind == 14 || kind == 17) run.q.alpha = 1.5f, run.q.beta = 0.8f;
                    if (kind == 16) run.q.alpha = 1.f;
                    run.rows = rows; // 20 rows: 1,280 vector elements, the table of results
                    run.inner = 67;  // 64 vector, 3 scalar per row
                    run.stride = 70;
                    const std::vector<S8> input =
                        Inputs(run.q.bits, size_t(run.rows) * run.inner, uint32_t(kind + 100));
                    const std::vector<S8> got = Execute(run, input);

                    std::vector<float> real(input.size());
                    for (size_t i = 0; i < input.size(); ++i) real[i] = run.q.sIn * float(int(input[i]) - run.q.zIn);
                    uref::RefCnnActivationParams params;
                    params.kind = kind;
                    params.alpha = run.q.alpha;
                    params.beta = run.q.beta;
                    uref::RefCnnActivation<float> reference;
                    ASSERT_TRUE(reference.Create(params, CPUTensor(), true));
                    CPUTensor in = test::MakeTensorOf({int(real.size())}, StorageDataKindFloat32, real);
                    CPUTensor out = test::MakeTensor({int(real.size())}, StorageDataKindFloat32);
                    ASSERT_TRUE(reference.Execute(out, in, TensorLayoutKindNoLayout));
                    const std::vector<float> activated = test::ValuesOf<float>(out);
                    int wrong = 0;
                    for (size_t i = 0; i < got.size() && wrong < 5; ++i) {
                        const S8 want = Requantise(double(activated[i]) / run.q.sOut, run.q);
                        if (std::abs(int(got[i]) - int(want)) > 1) {
                            ++wrong;
                            ADD_FAILURE() << "kind " << kind << (exact ? "" : " approximate") << " bits " << run.q.bits
                                          << " sIn " << run.q.sIn << " zIn " << run.q.zIn << " sOut " << run.q.sOut
                                          << ": q " << int(input[i]) << " (x " << real[i] << ") gave " << int(got[i])
                                          << ", reference " << int(want);
                        }
                    }
                }
            }
        }
    }
}

struct Case {
    const char* what;
    int kind;
    Quant q;
    std::vector<int> in;
    std::vector<int> want;
};

// Single values in both paths: a row of 9 puts the value at 0-7 (vector)
// and 8 (scalar).
TEST(ArmCNNActivationInt8, EdgeCases) {
    const Case cases[] = {
        {"ReLU, shifted zero points: x 10 -> 40 steps", 10, {8, false, 0.5f, 10, 0.25f, -20}, {30}, {20}},
        {"ReLU of a negative value: the output zero point", 10, {8, false, 0.5f, 10, 0.25f, -20}, {0}, {-20}},
        {"saturation at 127 (8 bits)", 10, {8, false, 1.f, 0, 0.5f, 0}, {100}, {127}},
        {"saturation at 63 (7 bits)", 10, {7, false, 1.f, 0, 0.5f, 0}, {40}, {63}},
        {"the zero point added without wrap", 10, {8, false, 1.f, 0, 0.5f, -100}, {127}, {127}},
        {"2.5 rounds to 2", 10, {8, false, 0.5f, 0, 1.f, 0}, {5}, {2}},
        {"3.5 rounds to 4", 10, {8, false, 0.5f, 0, 1.f, 0}, {7}, {4}},
        {"a wide 8-bit range reaches -128", 8, {8, false, 1.f, 0, 1.f, 0, 1.f, 0.f}, {-128}, {-128}},
        // A narrow output range stops one higher: -127 (8 bits), -63 (7).
        {"a narrow 8-bit range stops at -127", 8, {8, true, 1.f, 0, 1.f, 0, 1.f, 0.f}, {-128}, {-127}},
        {"a narrow 8-bit range through the zero point", 10, {8, true, 1.f, 0, 1.f, -128}, {-5}, {-127}},
        {"a wide 7-bit range reaches -64", 8, {7, false, 1.f, 0, 1.f, 0, 1.f, 0.f}, {-64}, {-64}},
        {"a narrow 7-bit range stops at -63", 8, {7, true, 1.f, 0, 1.f, 0, 1.f, 0.f}, {-64}, {-63}},
        // SoftPlus above y = 20 is y itself: 100, not the clamped
        // exponential's 88 (vector) or infinity's 127 (scalar).
        {"SoftPlus far above its curve", 14, {8, false, 1.f, 0, 1.f, 0, 1.f, 1.f}, {100}, {100}},
        // alpha / sOut times the clamped exponential overflows: the ratio is
        // scaled instead.
        {"Tanh with a large output factor", 17, {8, false, 1.f, 0, 1.f, 0, 100.f, 1.f}, {100}, {100}},
        {"a 7-bit range below -64", 8, {7, false, 1.f, 0, 0.25f, 0, 1.f, 0.f}, {-60}, {-64}},
    };
    for (const Case& c : cases) {
        View run;
        run.kind = c.kind;
        run.q = c.q;
        run.rows = 1;
        run.inner = 9;
        const std::vector<S8> got = Execute(run, std::vector<S8>(9, S8(c.in[0])));
        for (int j = 0; j < 9; ++j) EXPECT_EQ(int(got[size_t(j)]), c.want[0]) << c.what << " at " << j;
    }
}

// 2.25 / 0.3: the vector path forms 2.25 x (1 / 0.3) = 7.5 -> 8, the scalar
// path 2.25 / 0.3 = 7.4999995 -> 7.
constexpr Quant kSplitTie = {8, false, 0.25f, 0, 0.3f, 0};

TEST(ArmCNNActivationInt8, VectorAndScalarPositionsCanDifferByOneCode) {
    View run;
    run.kind = 10;
    run.q = kSplitTie;
    run.inner = 9;
    const std::vector<S8> got = Execute(run, std::vector<S8>(9, S8(9)));
    EXPECT_EQ(got, std::vector<S8>({8, 8, 8, 8, 8, 8, 8, 8, 7}));
    // Contiguous 3 x 5 on one thread: one row of 15, 8 vector and 7 scalar.
    run.rows = 3;
    run.inner = 5;
    EXPECT_EQ(Execute(run, std::vector<S8>(15, S8(9))), std::vector<S8>({8, 8, 8, 8, 8, 8, 8, 8, 7, 7, 7, 7, 7, 7, 7}));
    // With rowStride 6 the rows stay rows of 5: all scalar.
    run.stride = 6;
    EXPECT_EQ(Execute(run, std::vector<S8>(15, S8(9))), std::vector<S8>(15, S8(7)));
}

// PReLU (kind 9) with the split tie (positive inputs keep x): which rows and
// columns take the vector path.
std::vector<S8> PReLURun(int rows, int inner, int slopes, int threads, int typicalRows) {
    View run;
    run.kind = 9;
    run.q = kSplitTie;
    run.rows = rows;
    run.inner = inner;
    run.threads = threads;
    run.typicalRows = typicalRows;
    run.slopes.assign(size_t(slopes), 0.5f);
    return Execute(run, std::vector<S8>(size_t(rows) * inner, S8(9)));
}

TEST(ArmCNNActivationInt8, PReLUVectorPathNeedsFourRowsOfEightColumns) {
    KvParallel::SetMaxParallelThreadCount(2);
    // 10 x 16 on one thread: rows 0-7 vector, rows 8-9 scalar.
    std::vector<S8> got = PReLURun(10, 16, 16, 1, 0);
    for (int r = 0; r < 10; ++r) {
        for (int j = 0; j < 16; ++j) EXPECT_EQ(got[size_t(r) * 16 + j], r < 8 ? 8 : 7) << r << "," << j;
    }
    // On two threads (created for a large view): chunks of 3, 3, 3, 1 rows,
    // all scalar.
    got = PReLURun(10, 16, 16, 2, 3000);
    EXPECT_EQ(got, std::vector<S8>(160, S8(7)));
    // One slope, 5 rows of 20: rows 0-3 vector for columns 0-15.
    got = PReLURun(5, 20, 1, 1, 0);
    for (int r = 0; r < 5; ++r) {
        for (int j = 0; j < 20; ++j) EXPECT_EQ(got[size_t(r) * 20 + j], r < 4 && j < 16 ? 8 : 7) << r << "," << j;
    }
    // 3 rows of 20 with 20 slopes: all scalar.
    EXPECT_EQ(PReLURun(3, 20, 20, 1, 0), std::vector<S8>(60, S8(7)));
}

TEST(ArmCNNActivationInt8, PReLUSlopesFollowTheColumn) {
    for (int bits : {8, 7}) {
        for (int slopeCount : {1, 21}) {
            View run;
            run.kind = 9;
            run.q = {bits, false, 0.1f, 4, 0.08f, -2};
            run.rows = 9; // two rows of the vector path, one scalar
            run.inner = 21;
            run.stride = 24;
            std::mt19937 rng(5);
            kova::test::UniformFloat dist(-0.5f, 1.5f);
            for (int j = 0; j < slopeCount; ++j) run.slopes.push_back(dist(rng));
            const std::vector<S8> input = Inputs(bits, size_t(run.rows) * run.inner, 11);
            const std::vector<S8> got = Execute(run, input);
            for (int r = 0; r < run.rows; ++r) {
                for (int j = 0; j < run.inner; ++j) {
                    const size_t i = size_t(r) * run.inner + j;
                    const float slope = run.slopes[slopeCount == 1 ? 0 : size_t(j)];
                    const bool vector = r < 8 && j < 16;
                    const float qf = float(int(input[i]) - run.q.zIn);
                    const float v = vector ? VectorValue(9, qf, run.q, slope) : ScalarValue(9, qf, run.q, slope);
                    EXPECT_EQ(int(got[i]), int(Requantise(v, run.q)))
                        << "bits " << bits << ", slopes " << slopeCount << ", row " << r << ", column " << j;
                }
            }
        }
    }
}

TEST(ArmCNNActivationInt8, InPlaceGivesTheSameBytes) {
    for (int kind : {4, 9, 13, 16, 52}) {
        View run;
        run.kind = kind;
        run.exact = kind == 52 ? 0 : 1;
        run.q = {8, false, 0.05f, 3, 0.04f, -7, 1.f, 0.5f};
        run.rows = 6;
        run.inner = 27;
        run.stride = 30;
        if (kind == 9) run.slopes.assign(27, 0.25f);
        const std::vector<S8> input = Inputs(8, size_t(run.rows) * run.inner, 3);
        EXPECT_EQ(Execute(run, input, true), Execute(run, input, false)) << "kind " << kind;
    }
}

TEST(ArmCNNActivationInt8, EmptyViewsAreLeftAlone) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    uarm::ArmCNNActivation<S8, 0> activation;
    const ArmPPQuantRange range = {8, false};
    const ArmPPAsymmQuantParam param = {0.1f, 0};
    ASSERT_TRUE(activation.Create(contexts.creation, 4, 4, range, param, range, param, 10, 0.f, 0.f, 0, nullptr, 1));
    S8 data[8] = {-5, -5, -5, -5, -5, -5, -5, -5};
    EXPECT_TRUE(activation.Execute(contexts.execution, 0, 4, 4, data, data));
    EXPECT_TRUE(activation.Execute(contexts.execution, 2, 0, 0, data, data));
    EXPECT_TRUE(activation.Execute(contexts.execution, 2, 0, 4, data, data));
    for (S8 v : data) EXPECT_EQ(v, -5);
}

TEST(ArmCNNActivationInt8, CreationRefusesRangesWithoutAKernel) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const ArmPPAsymmQuantParam param = {0.1f, 0};
    const struct {
        ArmPPQuantRange in, out;
        bool accepted;
    } cases[] = {
        {{8, false}, {8, true}, true},   {{7, true}, {7, false}, true},   {{8, false}, {7, false}, false},
        {{7, false}, {8, false}, false}, {{6, false}, {6, false}, false}, {{16, false}, {16, false}, false},
    };
    for (const auto& c : cases) {
        uarm::ArmCNNActivation<S8, 0> activation;
        EXPECT_EQ(activation.Create(contexts.creation, 1, 8, c.in, param, c.out, param, 10, 0.f, 0.f, 0, nullptr, 1),
                  c.accepted)
            << "in " << c.in.BitDepth << ", out " << c.out.BitDepth;
        EXPECT_EQ(activation.IsCreated(), c.accepted);
    }
    // PReLU without slopes has nothing to read.
    uarm::ArmCNNActivation<S8, 0> prelu;
    const ArmPPQuantRange range = {8, false};
    EXPECT_FALSE(prelu.Create(contexts.creation, 1, 8, range, param, range, param, 9, 0.f, 0.f, 0, nullptr, 1));
    EXPECT_FALSE(prelu.IsCreated());
}

TEST(ArmCNNActivationInt8, KindRemapAndLifecycle) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const ArmPPQuantRange range = {8, false};
    const ArmPPAsymmQuantParam param = {0.1f, 0};
    uarm::ArmCNNActivation<S8, 0> a;
    EXPECT_FALSE(a.IsCreated());
    const struct {
        int kind, exact, want;
    } remaps[] = {{13, 0, 45}, {13, 1, 13}, {15, 0, 15}, {20, 0, 52}, {12, 0, 44}, {10, 0, 10}};
    for (const auto& r : remaps) {
        ASSERT_TRUE(
            a.Create(contexts.creation, 1, 8, range, param, range, param, r.kind, 1.f, 1.f, 0, nullptr, r.exact));
        EXPECT_EQ(a.GetActivationKind(), r.want) << "kind " << r.kind << " exact " << r.exact;
    }
    uarm::ArmCNNActivation<S8, 0> b(std::move(a));
    EXPECT_FALSE(a.IsCreated());
    EXPECT_TRUE(b.IsCreated());
    a = std::move(b);
    EXPECT_TRUE(a.IsCreated());
    a.Destroy();
    EXPECT_FALSE(a.IsCreated());
}

// ---- Chunks and threads ----------------------------------------------------------

struct Chunk {
    int innerSize, rowStride, rowBegin, rowEnd;
    bool operator==(const Chunk& o) const {
        return innerSize == o.innerSize && rowStride == o.rowStride && rowBegin == o.rowBegin && rowEnd == o.rowEnd;
    }
};
std::mutex gMutex;
std::vector<Chunk> gChunks;
void Record(int innerSize, int rowStride, int rowBegin, int rowEnd) {
    std::lock_guard<std::mutex> lock(gMutex);
    gChunks.push_back({innerSize, rowStride, rowBegin, rowEnd});
}

class ArmCNNActivationInt8Chunks : public testing::Test {
protected:
    void SetUp() override {
        KvParallel::SetMaxParallelThreadCount(2);
        uarm::s8::gActivationChunkObserver = &Record;
    }
    void TearDown() override { uarm::s8::gActivationChunkObserver = nullptr; }

    std::vector<Chunk> Chunks(int typicalRows, int typicalInner, int threads, int rows, int inner, int stride) {
        test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
        const ArmPPQuantRange range = {8, false};
        const ArmPPAsymmQuantParam param = {0.1f, 0};
        uarm::ArmCNNActivation<S8, 0> activation;
        EXPECT_TRUE(activation.Create(contexts.creation, typicalRows, typicalInner, range, param, range, param, 11, 0.f,
                                      6.f, 0, nullptr, 1));
        std::vector<S8> data(size_t(rows) * size_t(stride), 1);
        gChunks.clear();
        EXPECT_TRUE(activation.Execute(contexts.execution, rows, inner, stride, data.data(), data.data()));
        std::vector<Chunk> chunks = gChunks;
        std::sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.rowBegin < b.rowBegin; });
        return chunks;
    }
};

TEST_F(ArmCNNActivationInt8Chunks, ContiguousViewsAreRefolded) {
    // 200 x 200 on two threads: 4 rows of 10,000, one chunk each.
    EXPECT_EQ(
        Chunks(200, 200, 2, 200, 200, 200),
        std::vector<Chunk>({{10000, 10000, 0, 1}, {10000, 10000, 1, 2}, {10000, 10000, 2, 3}, {10000, 10000, 3, 4}}));
    // 40,002 elements do not divide by 4: one row, one chunk.
    EXPECT_EQ(Chunks(200, 200, 2, 1, 40002, 40002), std::vector<Chunk>({{40002, 40002, 0, 1}}));
    // Strided rows keep their rows: 100 rows in 4 chunks of 25.
    EXPECT_EQ(Chunks(200, 200, 2, 100, 50, 64),
              std::vector<Chunk>({{50, 64, 0, 25}, {50, 64, 25, 50}, {50, 64, 50, 75}, {50, 64, 75, 100}}));
}

TEST_F(ArmCNNActivationInt8Chunks, ThreadsOnlyAbove36000Elements) {
    EXPECT_EQ(Chunks(1, 36000, 2, 200, 200, 200), std::vector<Chunk>({{40000, 40000, 0, 1}}));
    EXPECT_EQ(Chunks(1, 36001, 2, 200, 200, 200).size(), 4u);
    // An empty view calls no kernel.
    EXPECT_TRUE(Chunks(1, 36001, 2, 0, 200, 200).empty());
}

TEST(ArmCNNActivationInt8DeathTest, BrokenArgumentsStopTheProcess) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const ArmPPQuantRange range = {8, false};
    const ArmPPQuantRange range7 = {7, false};
    const ArmPPAsymmQuantParam param = {0.1f, 0};
    const float slopes[3] = {0.1f, 0.2f, 0.3f};
    uarm::ArmCNNActivation<S8, 0> a;
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, range, param, range, param, 0, 0.f, 0.f, 0, nullptr, 1),
                            "actKind != ArmCNNActivationKindNone");
    KV_EXPECT_CHECK_FAILURE(a.Create(contexts.creation, 1, 4, range, param, range, param, 9, 0.f, 0.f, 3, slopes, 1),
                            "actWeightCount == typicalInnerSize");
    for (int kind : {21, 43, 47, 50, 51, 53}) {
        KV_EXPECT_CHECK_FAILURE(
            a.Create(contexts.creation, 1, 4, range, param, range, param, kind, 0.f, 0.f, 0, nullptr, 1), "false");
        KV_EXPECT_CHECK_FAILURE(
            a.Create(contexts.creation, 1, 4, range7, param, range7, param, kind, 0.f, 0.f, 0, nullptr, 1), "false");
    }
    S8 data[4] = {};
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 4, 4, data, data), "mPtr != nullptr");
    KV_EXPECT_CHECK_FAILURE(a.GetActivationKind(), "mPtr != nullptr");
    ASSERT_TRUE(a.Create(contexts.creation, 1, 3, range, param, range, param, 9, 0.f, 0.f, 3, slopes, 1));
    KV_EXPECT_CHECK_FAILURE(a.Execute(contexts.execution, 1, 4, 4, data, data), "innerSize == actWeightCount");
}

} // namespace arm_cnn_activation_int8_test
} // namespace kova
