// int8 element-wise Max, Prod and Sum against a naive loop over the
// requantisation formulas (ratios s_k / s_o, bias folded once, fused steps in
// fp32, ties to even, saturation to 8 or 7 bits), and the documented values:
// every comparison exact.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <vector>

#include "Foundation/KvParallel.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace arm_cnn_element_wise_int8_test {

using Params = std::vector<uarm::ArmPPAsymmQuantParam>;

// Example: 2.5 becomes 2 and 3.5 becomes 4, which is what the tie cases below rely on.
int RoundEven(float v) {
    return int(std::nearbyint(v)); // the default mode: ties to even
}
// Limits a wide value to [lo, hi] before it is narrowed to a code. For example, 200 gives 127 at 8
// bits and 63 at 7 bits.
int Clamp(long long v, int lo, int hi) {
    return int(std::min<long long>(std::max<long long>(v, lo), hi));
}

// One configuration of the model: kind 0 is Max, 1 is Prod and 2 is Sum (as the documented cases
// show). bitDepth is the output depth, 8 or 7. The size of in sets the input count.
struct QuantSetup {
    int kind, bitDepth;
    Params in;
    uarm::ArmPPAsymmQuantParam out;
    std::vector<float> coeffs; // empty: none
};

// The expected codes of one element, straight from the formulas.
std::vector<int8_t> Model(const QuantSetup& s, const std::vector<std::vector<int8_t>>& x, int count) {
    const int n = int(s.in.size());
    // 8 bits give [-128, 127] and 7 bits give [-64, 63].
    const int lo = -(1 << (s.bitDepth - 1)), hi = (1 << (s.bitDepth - 1)) - 1;
    std::vector<float> scale(n), r(n);
    for (int k = 0; k < n; ++k) {
        scale[k] = s.in[k].Scale;
        // Coefficients fold into the input scale only for Sum; Max and Prod keep the plain scales,
        // matching the "ignores coefficients" cases.
        if (s.kind == 2 && !s.coeffs.empty()) scale[k] = s.coeffs[k] * s.in[k].Scale;
    }
    const float inv = 1.0f / s.out.Scale;
    // Two inputs divide each scale by the output scale directly, while other counts multiply by
    // one reciprocal. The two can round differently, and the comparison is bit-exact.
    for (int k = 0; k < n; ++k) r[k] = n == 2 ? scale[k] / s.out.Scale : scale[k] * inv;
    bool raw = true;
    // When every input shares the output's scale and zero point, Max picks the largest code with
    // no requantisation and so no clamp. That is why 100 against 90 stays 100 even at 7 bits.
    for (const auto& p : s.in) raw = raw && p.Scale == s.out.Scale && p.ZeroPoint == s.out.ZeroPoint;
    std::vector<int8_t> want(count);
    // Elements inside whole sixteen-element groups; for example, count 17 gives 16, leaving one
    // element after them.
    const int groups = count / 16 * 16;
    for (int i = 0; i < count; ++i) {
        if (s.kind == 0) {
            if (raw) {
                int8_t m = x[0][i];
                for (int k = 1; k < n; ++k) m = std::max(m, x[k][i]);
                want[i] = m;
            } else {
                float best = -INFINITY;
                // Compares real values (code minus zero point, times ratio), so differently scaled
                // inputs are ranked by value, not by code.
                for (int k = 0; k < n; ++k) best = std::max(best, float(x[k][i] - s.in[k].ZeroPoint) * r[k]);
                want[i] = int8_t(Clamp((long long)RoundEven(best) + s.out.ZeroPoint, lo, hi));
            }
        } else if (s.kind == 1) {
            float m;
            if (n == 4) {
                // With four inputs the scales multiply pairwise; with other counts they multiply
                // left to right before the division.
                m = ((scale[0] * scale[1]) * (scale[2] * scale[3])) / s.out.Scale;
            } else {
                m = scale[0];
                for (int k = 1; k < n; ++k) m *= scale[k];
                m /= s.out.Scale;
            }
            long long d = 1;
            // Corrected codes multiply in 64 bits: four codes of -128 with zero point 127 give
            // (-255)^4 = 4228250625, past 32 bits.
            for (int k = 0; k < n; ++k) d *= x[k][i] - s.in[k].ZeroPoint;
            // Group elements round m d and then add the zero point; later elements fuse m d + z in
            // fp32 and round once. With m d = 2.5 and z = 1, the first gives 2 + 1 = 3 and the
            // second rounds 3.5 to 4.
            const float v = i < groups ? float(RoundEven(m * float(d))) + s.out.ZeroPoint
                                       : float(RoundEven(std::fma(m, float(d), float(s.out.ZeroPoint))));
            // Bounding to ±1e9 before the integer cast keeps a huge product within the range of
            // the conversion; Clamp then saturates it.
            want[i] = int8_t(Clamp((long long)std::max(-1e9f, std::min(1e9f, v)), lo, hi));
        } else {
            // The bias (output zero point minus the sum of r_k z_k) is computed once, with the
            // association depending on the input count: one fma for two, a chain seeded by the
            // pair 0, 1 for four, and a chain from the output zero point otherwise.
            float b = float(s.out.ZeroPoint);
            if (n == 2) {
                b = float(s.out.ZeroPoint) - std::fma(r[0], float(s.in[0].ZeroPoint), r[1] * float(s.in[1].ZeroPoint));
            } else if (n == 4) {
                float zz[4];
                for (int k = 0; k < 4; ++k) zz[k] = float(s.in[k].ZeroPoint);
                b = float(s.out.ZeroPoint) -
                    std::fma(r[3], zz[3], std::fma(r[2], zz[2], std::fma(r[0], zz[0], r[1] * zz[1])));
            } else {
                for (int k = 0; k < n; ++k) b = std::fma(-r[k], float(s.in[k].ZeroPoint), b);
            }
            float a = r[0] * float(x[0][i]);
            // The scaled codes accumulate as a chain of fused steps seeded by a plain product. The
            // bias is added after the chain, never inside it.
            for (int k = 1; k < n; ++k) a = std::fma(r[k], float(x[k][i]), a);
            // Example (documented case): ratios of 0.5, zero points 1, -1 and 0, output zero point
            // 2 give b = 2 and a = 7.5. Then v = 9.5, which rounds to even as 10.
            const float v = a + b;
            want[i] = int8_t(Clamp((long long)RoundEven(std::max(-1e9f, std::min(1e9f, v))), lo, hi));
        }
    }
    return want;
}

// Builds the int8 primitive with every input described as {8, false}, runs it on copies of the
// inputs, and returns the codes. With aliasInput the output overwrites that copy, which is
// returned; otherwise the output goes to a guarded buffer prefilled with 0x33.
std::vector<int8_t> RunElementWise(const QuantSetup& s, const std::vector<std::vector<int8_t>>& x, int count,
                                   int threads, int aliasInput = -1) {
    test::ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
    const int n = int(s.in.size());
    std::vector<uarm::ArmPPQuantRange> ranges(n, {8, false});
    uarm::ArmCNNElementWise<signed char> e;
    EXPECT_TRUE(e.Create(contexts.creation, s.kind, count, n, !s.coeffs.empty(), s.coeffs.data(), ranges.data(),
                         s.in.data(), {s.bitDepth, false}, s.out));
    // Copying keeps the caller's x unchanged by an in-place run, so the same x can feed the model
    // and a second run.
    std::vector<std::vector<int8_t>> data = x;
    std::vector<const signed char*> pointers(n);
    for (int k = 0; k < n; ++k) pointers[k] = reinterpret_cast<const signed char*>(data[k].data());
    if (aliasInput >= 0) {
        EXPECT_TRUE(e.Execute(contexts.execution, count, pointers.data(),
                              reinterpret_cast<signed char*>(data[aliasInput].data())));
        return data[aliasInput];
    }
    test::GuardedBuffer<signed char> out(count, 0x33);
    EXPECT_TRUE(e.Execute(contexts.execution, count, pointers.data(), out.data()));
    // A write before or after the count elements would disturb the guards around the buffer.
    EXPECT_TRUE(out.GuardsIntact("output"));
    std::vector<int8_t> got(count);
    for (int i = 0; i < count; ++i) got[i] = out[i];
    return got;
}

// The first differing element ends this comparison and reports the case description and index.
void ExpectCodes(const std::vector<int8_t>& got, const std::vector<int8_t>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(int(got[i]), int(want[i])) << what << ", element " << i;
}

// Each test runs with at most 4 parallel threads; TearDown restores the previous limit, and SetUp
// overwrites the default of mSaved.
class ArmCNNElementWiseInt8Test : public ::testing::Test {
protected:
    void SetUp() override {
        mSaved = KvParallel::GetMaxParallelThreadCount();
        KvParallel::SetMaxParallelThreadCount(4);
    }
    void TearDown() override { KvParallel::SetMaxParallelThreadCount(mSaved); }
    int mSaved = 2;
};

TEST_F(ArmCNNElementWiseInt8Test, DocumentedValues) {
    const struct {
        QuantSetup s;
        std::vector<int> codes; // one code per input, in every element
        int want;
        const char* what;
    } cases[] = {
        {{2, 8, {{0.5f, 0}, {0.25f, 0}}, {0.5f, 0}, {}}, {3, 2}, 4, "Sum: 3 x 1 + 2 x 0.5"},
        {{2, 8, {{1, 0}, {1, 0}}, {0.5f, 0}, {}}, {100, 100}, 127, "Sum saturates (8 bits)"},
        {{2, 7, {{1, 0}, {1, 0}}, {0.5f, 0}, {}}, {100, 100}, 63, "Sum saturates (7 bits)"},
        {{2, 8, {{1, 0}, {1, 0}}, {0.5f, 0}, {}}, {-100, -100}, -128, "Sum saturates below (8 bits)"},
        {{2, 7, {{1, 0}, {1, 0}}, {0.5f, 0}, {}}, {-100, -100}, -64, "Sum saturates below (7 bits)"},
        {{2, 8, {{1, 0}, {1, 0}}, {1, 0}, {2, 1}}, {10, 3}, 23, "Sum with coefficients 2, 1"},
        {{1, 8, {{1, 0}, {1, 0}}, {1, 0}, {2, 1}}, {10, 3}, 30, "Prod ignores coefficients"},
        {{0, 8, {{1, 0}, {1, 0}}, {1, 0}, {5, 1}}, {10, 3}, 10, "Max ignores coefficients"},
        {{0, 7, {{1, 0}, {1, 0}}, {1, 0}, {}}, {100, 90}, 100, "Max of codes, same parameters: no clamp"},
        {{1, 8, {{1, 0}, {1, 0}}, {1, 5}, {}}, {-100, -100}, 127, "Prod 10000 saturates"},
        {{2, 8, {{0.5f, 1}, {0.5f, -1}, {0.5f, 0}}, {1, 2}, {}},
         {5, 5, 5},
         10,
         "Sum of 3 with zero points: 7.5 + 2, tie to even"},
    };
    for (const auto& c : cases) {
        // Counts 1, 17 and 40 cover a lone element, a group plus one, and groups plus a remainder,
        // so each case goes through both the group and the remainder code.
        for (int count : {1, 17, 40}) {
            std::vector<std::vector<int8_t>> x;
            for (int code : c.codes) x.emplace_back(count, int8_t(code));
            const auto got = RunElementWise(c.s, x, count, 1);
            for (int i = 0; i < count; ++i) ASSERT_EQ(int(got[i]), c.want) << c.what << ", element " << i;
        }
    }
}

// m d = 2.5 and output zero point 1: the sixteen-element groups round first
// (2 + 1 = 3), the single elements after them fuse (3.5 -> 4).
TEST_F(ArmCNNElementWiseInt8Test, ProdTieOverSeventeenElements) {
    // Prod with scales 0.5 and 1 into scale 1 with zero point 1: codes 5 and 1 give m d = 2.5.
    const QuantSetup s{1, 8, {{0.5f, 0}, {1, 0}}, {1, 1}, {}};
    const std::vector<std::vector<int8_t>> x = {std::vector<int8_t>(17, 5), std::vector<int8_t>(17, 1)};
    const auto got = RunElementWise(s, x, 17, 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(got[i], 3) << i;
    EXPECT_EQ(got[16], 4);
}

// Max over differently scaled inputs compares real values and quantises the
// winner with the output's parameter (the codes alone would pick 120).
TEST_F(ArmCNNElementWiseInt8Test, MaxWithDifferingParametersRequantises) {
    // Max at 7 bits: 5 x 1 = 5 against 120 x 0.1 = 12, and 100 against 12.
    const QuantSetup s{0, 7, {{1, 0}, {0.1f, 0}}, {1, 0}, {}};
    for (int count : {3, 16, 19}) {
        std::vector<std::vector<int8_t>> x = {std::vector<int8_t>(count, 100), std::vector<int8_t>(count, 120)};
        x[0][0] = 5; // 5 against 12: 12
        const auto got = RunElementWise(s, x, count, 1);
        EXPECT_EQ(got[0], 12);
        for (int i = 1; i < count; ++i) EXPECT_EQ(got[i], 63) << i; // 100, clamped to 7 bits
    }
}

// Four corrected codes of 255 multiply to 4228250625, past 32 bits: the
// product is 42.28 x 1, not a wrapped negative value.
TEST_F(ArmCNNElementWiseInt8Test, ProdBeyondThirtyTwoBits) {
    for (int n : {4, 5}) {
        Params in(n, {0.01f, 127});
        // The fifth input has scale 1 and code 1, so it multiplies by one and both counts expect
        // 42.
        if (n == 5) in[4] = {1.0f, 0};
        const QuantSetup s{1, 8, in, {1, 0}, {}};
        for (int count : {5, 16, 21}) {
            std::vector<std::vector<int8_t>> x(n, std::vector<int8_t>(count, -128));
            if (n == 5) x[4].assign(count, 1);
            const auto got = RunElementWise(s, x, count, 1);
            for (int i = 0; i < count; ++i) ASSERT_EQ(got[i], 42) << n << " inputs, element " << i;
        }
    }
}

// Random codes against the model: every kernel (two, four, generic), every
// kind, both bit depths, with and without coefficients, around the 16-wide
// steps; the output aliasing an input; the thread split.
TEST_F(ArmCNNElementWiseInt8Test, AgainstTheModel) {
    std::mt19937 rng(3);
    for (int kind : {0, 1, 2})
        for (int n : {2, 3, 4, 5, 16})
            for (int bitDepth : {8, 7})
                for (bool coeffs : {false, true})
                    for (int variant : {0, 1}) // 1: all parameters equal the output's
                        for (int count : {0, 1, 15, 16, 17, 33, 70}) {
                            QuantSetup s{
                                kind, bitDepth, {}, {0.05f + 0.01f * (rng() % 10), int8_t(int(rng() % 21) - 10)}, {}};
                            for (int k = 0; k < n; ++k) {
                                s.in.push_back(variant ? s.out
                                                       : uarm::ArmPPAsymmQuantParam{0.02f + 0.013f * (rng() % 17),
                                                                                    int8_t(int(rng() % 41) - 20)});
                                if (coeffs) s.coeffs.push_back(0.5f + 0.25f * (rng() % 7));
                            }
                            // Few large factors for long products, so they stay exact.
                            const int spread = (kind == 1 && n > 4) ? 4 : 256;
                            std::vector<std::vector<int8_t>> x(n, std::vector<int8_t>(count));
                            for (auto& v : x)
                                for (auto& c : v) c = int8_t(int(rng() % spread) - spread / 2);
                            std::ostringstream what;
                            what << "kind " << kind << ", " << n << " inputs, " << bitDepth << " bits, coeffs "
                                 << coeffs << ", same parameters " << variant << ", count " << count;
                            const auto want = Model(s, x, count);
                            ExpectCodes(RunElementWise(s, x, count, 1), want, what.str());
                            // The in-place run writes over the last input; it is skipped for count
                            // 0, where there is nothing to alias.
                            if (count > 0)
                                ExpectCodes(RunElementWise(s, x, count, 1, n - 1), want, what.str() + ", in place");
                        }
}

TEST_F(ArmCNNElementWiseInt8Test, ThreadsGiveTheSameCodes) {
    std::mt19937 rng(5);
    const int count = 40009; // (2 + 1) x count bytes: past the threshold
    for (int kind : {0, 1, 2})
        for (int n : {2, 3, 4}) {
            QuantSetup s{kind, 8, {}, {0.11f, 3}, {}};
            for (int k = 0; k < n; ++k) s.in.push_back({0.05f + 0.02f * k, int8_t(k - 2)});
            std::vector<std::vector<int8_t>> x(n, std::vector<int8_t>(count));
            for (auto& v : x)
                for (auto& c : v) c = int8_t(rng());
            const auto want = Model(s, x, count);
            // Every thread count must reproduce the single model, so any split of the range must
            // give the same codes.
            for (int threads : {1, 2, 4}) ExpectCodes(RunElementWise(s, x, count, threads), want, "threads");
        }
}

TEST_F(ArmCNNElementWiseInt8Test, RefusedInputCounts) {
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const Params in(20, {1, 0});
    const std::vector<uarm::ArmPPQuantRange> ranges(20, {8, false});
    // Counts of 1 or fewer, and 17 or more, are refused, and a refused object reports that it is
    // not created.
    for (int n : {-1, 0, 1, 17, 20}) {
        uarm::ArmCNNElementWise<signed char> e;
        EXPECT_FALSE(e.Create(contexts.creation, 2, 8, n, false, nullptr, ranges.data(), in.data(), {8, false}, {1, 0}))
            << n;
        EXPECT_FALSE(e.IsCreated());
    }
    uarm::ArmCNNElementWise<signed char> e;
    // Sixteen inputs is the largest count the shown cases accept.
    EXPECT_TRUE(e.Create(contexts.creation, 2, 8, 16, false, nullptr, ranges.data(), in.data(), {8, false}, {1, 0}));
}

using ArmCNNElementWiseInt8DeathTest = ArmCNNElementWiseInt8Test;

TEST_F(ArmCNNElementWiseInt8DeathTest, OutputBitDepthOtherThanSevenOrEight) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const Params in(2, {1, 0});
    const std::vector<uarm::ArmPPQuantRange> ranges(2, {8, false});
    uarm::ArmCNNElementWise<signed char> e;
    // An output depth of 6 stops at a check failure instead of returning false from Create.
    KV_EXPECT_CHECK_FAILURE(
        e.Create(contexts.creation, 2, 8, 2, false, nullptr, ranges.data(), in.data(), {6, false}, {1, 0}), "false");
}

} // namespace arm_cnn_element_wise_int8_test
} // namespace kova
