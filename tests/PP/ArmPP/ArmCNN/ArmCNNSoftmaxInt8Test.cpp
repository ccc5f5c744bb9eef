// The int8 softmax primitive: every case against a naive float64 softmax of
// the dequantised rows, quantised by ArmPPQuantizeValue (within one code);
// which rows take the vector kernel; the output bit depths (clamps, the
// narrow flag not consulted, depths refused at Create); the scratch
// placement; blocks of a threaded run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "PP/ArmPP/ArmCNN/Impl/FP32/NeonMathF32.h"
#include "PP/ArmPP/ArmCNN/UArmCNNSoftmax.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace test {
namespace arm_cnn_softmax_int8_test {

// Tests the int8 softmax primitive on the rows described by a Case. RunInt8 builds and runs the
// primitive with guarded buffers. Naive computes a float64 softmax or log-softmax of the
// dequantised inputs and quantises it with the same ArmPPQuantizeValue rule, and
// ExpectWithinOneCode compares the two. Each test copies a default Case and overrides only the
// fields it exercises, then checks agreement, clamping, the choice between vector and scalar
// kernels, Create refusals, threading, scratch use or death checks.
struct Case {
    int outer, axis, inner;
    float beta = 1.0f;
    bool log = false;
    int precise = 1;
    uarm::ArmPPAsymmQuantParam in{0.05f, 3};
    uarm::ArmPPAsymmQuantParam out{1.0f / 256, -128};
    int bits = 8;
    bool narrow = false;
    int threads = 1;
};

size_t Count(const Case& c) {
    return size_t(c.outer) * size_t(c.axis) * size_t(c.inner);
}

// A shared context lets the caller inspect allocator state after the run; otherwise a fresh
// context with c.threads threads is built and dropped on return.
std::vector<int8_t> RunInt8(const Case& c, const std::vector<int8_t>& x, ArmPPContexts* shared = nullptr) {
    ArmPPContexts own(c.threads, uarm::CPUFeatureNeon);
    ArmPPContexts& contexts = shared ? *shared : own;
    uarm::ArmCNNSoftmax<signed char> softmax;
    // The input is always read as full 8-bit codes; only the output depth and narrow flag vary per
    // case.
    const uarm::ArmPPQuantRange inRange{8, false}, outRange{c.bits, c.narrow};
    EXPECT_TRUE(softmax.Create(contexts.creation, c.outer, c.axis, c.inner, c.beta, c.log, inRange, c.in, outRange,
                               c.out, c.precise));
    GuardedBuffer<signed char> in(std::vector<signed char>(x.begin(), x.end()));
    // The output starts at 99 in every element so that unwritten elements and writes past either
    // end can be detected.
    GuardedBuffer<signed char> out(x.size(), 99);
    EXPECT_TRUE(softmax.Execute(contexts.execution, c.outer, c.axis, c.inner, in.data(), out.data()));
    EXPECT_TRUE(out.GuardsIntact("int8 softmax output"));
    return std::vector<int8_t>(out.data(), out.data() + x.size());
}

// float64 softmax of the dequantised rows, quantised by the rule.
std::vector<int> Naive(const Case& c, const std::vector<int8_t>& x) {
    std::vector<int> q(x.size());
    // Bounds of a signed depth: for example, 8 bits gives -128..127 and 5 bits gives -16..15.
    const int lo = -(1 << (c.bits - 1)), hi = (1 << (c.bits - 1)) - 1;
    for (int o = 0; o < c.outer; ++o) {
        for (int n = 0; n < c.inner; ++n) {
            // Element (o, k, n) lies at (o·axis + k)·inner + n, so the softmax runs along axis
            // with stride inner.
            auto at = [&](int k) { return (size_t(o) * c.axis + k) * c.inner + n; };
            std::vector<double> z(size_t(c.axis));
            for (int k = 0; k < c.axis; ++k) z[k] = double(c.beta) * (double(x[at(k)]) - c.in.ZeroPoint) * c.in.Scale;
            // Subtracting the row maximum keeps each exp argument at 0 or below, so large
            // beta·scale values cannot overflow.
            double m = z[0], sum = 0;
            for (double v : z) m = std::max(m, v);
            for (double v : z) sum += std::exp(v - m);
            for (int k = 0; k < c.axis; ++k) {
                // Log-softmax is z − m − log Σexp(z − m); the plain softmax divides the shifted
                // exponentials by the same sum.
                const double y = c.log ? (z[k] - m) - std::log(sum) : std::exp(z[k] - m) / sum;
                // The quantiser takes the reciprocal of the output scale, matching how the
                // primitive is given its parameters.
                q[at(k)] = uarm::ArmPPQuantizeValue(float(y), 1.0f / c.out.Scale, c.out.ZeroPoint, lo, hi);
            }
        }
    }
    return q;
}

void ExpectWithinOneCode(const std::vector<int8_t>& got, const std::vector<int>& want, const std::string& what) {
    int bad = 0;
    // Stops after five mismatches so that one broken case does not flood the log.
    for (size_t i = 0; i < got.size() && bad < 5; ++i) {
        const bool ok = std::abs(int(got[i]) - want[i]) <= 1;
        if (!ok) ++bad;
        EXPECT_TRUE(ok) << what << ": element " << i << " got " << int(got[i]) << " want " << want[i];
    }
}

std::vector<int8_t> RandomCodes(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> dist(-128, 127);
    std::vector<int8_t> v(n);
    for (int8_t& q : v) q = int8_t(dist(gen));
    return v;
}

TEST(ArmCNNSoftmaxInt8, MatchesNaiveSoftmaxWithinOneCode) {
    // The first two shapes are the same on purpose; the second is switched to a 7-bit output
    // below, and both draw identical inputs because the seed depends only on axis.
    Case shapes[] = {{37, 4, 1}, {37, 4, 1}, {20, 4, 1}, {9, 5, 1}, {6, 2, 1}, {4, 4, 3}, {3, 130, 1}, {5, 7, 6}};
    shapes[1].bits = 7;
    // With scale 1/128 and zero point −64, probabilities 0..1 map onto codes −64..64, which lie
    // within the 7-bit range −64..63 after clamping.
    shapes[1].out = {1.0f / 128, -64};
    for (Case shape : shapes) {
        for (int log = 0; log < 2; ++log) {
            for (int precise = 0; precise < 2; ++precise) {
                for (float beta : {1.0f, 0.5f, -1.5f}) {
                    Case c = shape;
                    c.log = log != 0;
                    c.precise = precise;
                    c.beta = beta;
                    // Log outputs are zero or negative, so the scale is widened and the zero point
                    // raised: with 0.1 and 100, codes −128..127 cover −22.8 to 2.7.
                    if (c.log) c.out = {c.bits == 7 ? 0.2f : 0.1f, static_cast<int8_t>(c.bits == 7 ? 63 : 100)};
                    const std::vector<int8_t> x = RandomCodes(Count(c), 58 + c.axis);
                    const std::string what = "outer " + std::to_string(c.outer) + " axis " + std::to_string(c.axis) +
                                             " inner " + std::to_string(c.inner) + " bits " + std::to_string(c.bits) +
                                             (c.log ? " log" : "") + (precise ? " precise" : " fast") + " beta " +
                                             std::to_string(beta);
                    ExpectWithinOneCode(RunInt8(c, x), Naive(c, x), what);
                }
            }
        }
    }
}

// 20 rows of four with 8-bit output: rows 0-15 in the vector kernel (fast
// exponential), rows 16-19 in the scalar one (expf). The output scale puts
// the rounding boundary between the two results for the first element.
TEST(ArmCNNSoftmaxInt8, SixteenRowsInVectorsTheRestScalar) {
    Case c{20, 4, 1};
    c.precise = 0;
    // Scale 1/16 with zero point 0 turns code −16 into exactly −1.0, so each row dequantises to 0,
    // −1, −1, −1.
    c.in = {1.0f / 16, 0};
    std::vector<int8_t> x;
    for (int r = 0; r < 20; ++r) x.insert(x.end(), {0, -16, -16, -16}); // 0, -1, -1, -1
    const double exact = 1.0 / (1.0 + 3 * std::exp(-1.0));
    const float t[4] = {0.0f, -1.0f, -1.0f, -1.0f};
    float e[4];
    vst1q_f32(e, uarm::fp32::NeonFastExpF32(vld1q_f32(t)));
    const double fast = double(e[0]) / (double(e[0]) + 3 * double(e[1]));
    // The case only discriminates if the fast exponential's probability exceeds the exact one by
    // more than rounding noise.
    ASSERT_GT(fast - exact, 1e-4);
    // Scale = midpoint/254.5 makes the midpoint map to 254.5 − 128 = 126.5: the exact result falls
    // below it and rounds to 126, the fast one above it and rounds to 127.
    c.out = {float((exact + fast) / 2 / 254.5), -128};
    const std::vector<int8_t> y = RunInt8(c, x);
    for (int r = 0; r < 20; ++r) EXPECT_EQ(int(y[size_t(r) * 4]), r < 16 ? 127 : 126) << "row " << r;
}

TEST(ArmCNNSoftmaxInt8, EqualCodesGiveAQuarter) {
    for (int precise = 0; precise < 2; ++precise) {
        Case c{20, 4, 1};
        c.precise = precise;
        // Four equal codes give 0.25 each; 0.25 × 256 − 128 = −64, in both fast and precise mode.
        for (int8_t v : RunInt8(c, std::vector<int8_t>(80, 17))) EXPECT_EQ(int(v), -64);
    }
}

// Depth 5 runs the scalar kernel and clamps to [-16, 15].
TEST(ArmCNNSoftmaxInt8, OtherBitDepthsClampToTheirRange) {
    for (int log = 0; log < 2; ++log) {
        Case c{20, 4, 1};
        c.bits = 5;
        c.log = log != 0;
        // Scale 1/64 maps a probability of 1 to 64, well above 15. A log-probability such as ln
        // 0.25 ≈ −1.39 maps to about −89, below −16, so saturation is expected at one end.
        c.out = {1.0f / 64, 0};
        const std::vector<int8_t> x = RandomCodes(Count(c), 7);
        const std::vector<int8_t> y = RunInt8(c, x);
        int lowest = 127, highest = -128;
        for (int8_t v : y) lowest = std::min(lowest, int(v)), highest = std::max(highest, int(v));
        EXPECT_GE(lowest, -16);
        EXPECT_LE(highest, 15);
        // Plain softmax saturates at the top and log-softmax at the bottom, showing the clamp is
        // actually reached and not just respected.
        EXPECT_EQ(log ? lowest : highest, log ? -16 : 15) << "some results saturate";
        ExpectWithinOneCode(y, Naive(c, x), "bit depth 5");
    }
}

TEST(ArmCNNSoftmaxInt8, SevenBitNarrowOutputStillReachesMinus64) {
    for (int precise = 0; precise < 2; ++precise) {
        Case c{20, 4, 1};
        c.bits = 7;
        c.narrow = true;
        c.log = true;
        c.precise = precise;
        c.out = {0.01f, 0};
        std::vector<int8_t> x;
        // Dequantised with scale 0.05 and zero point 3, the second element is 10 below the row
        // maximum. Its log-probability of about −10 divided by 0.01 is about −1000, so it clamps
        // to the floor.
        for (int r = 0; r < 20; ++r) x.insert(x.end(), {100, -100, 0, 50});
        const std::vector<int8_t> y = RunInt8(c, x);
        // Expecting −64, not −63, shows the narrow flag does not raise the 7-bit floor.
        for (int r = 0; r < 20; ++r) EXPECT_EQ(int(y[size_t(r) * 4 + 1]), -64) << "row " << r;
    }
}

TEST(ArmCNNSoftmaxInt8, RefusesBitDepthsOutsideOneToEight) {
    ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    const uarm::ArmPPAsymmQuantParam param{0.1f, 0};
    // Zero, negative and anything above 8 must fail Create and leave the primitive uncreated.
    for (int bits : {0, -1, 9, 16, 33, 40}) {
        uarm::ArmCNNSoftmax<signed char> softmax;
        EXPECT_FALSE(
            softmax.Create(contexts.creation, 4, 4, 1, 1.0f, false, {8, false}, param, {bits, false}, param, 1))
            << bits;
        EXPECT_FALSE(softmax.IsCreated());
    }
    uarm::ArmCNNSoftmax<signed char> one;
    // Depth 1, the smallest accepted value, still creates.
    EXPECT_TRUE(one.Create(contexts.creation, 4, 4, 1, 1.0f, false, {8, false}, param, {1, false}, param, 1));
}

TEST(ArmCNNSoftmaxInt8, ZeroSizesWriteNothing) {
    for (int threads : {1, 2}) {
        for (auto s : {std::vector<int>{0, 4, 1}, {3, 0, 1}, {3, 4, 0}}) {
            ArmPPContexts contexts(threads, uarm::CPUFeatureNeon);
            const uarm::ArmPPAsymmQuantParam param{0.1f, 0};
            uarm::ArmCNNSoftmax<signed char> softmax;
            ASSERT_TRUE(
                softmax.Create(contexts.creation, 100000, 4, 1, 1.0f, false, {8, false}, param, {8, false}, param, 1));
            const std::vector<signed char> x(16, 1);
            GuardedBuffer<signed char> out(16, 99);
            EXPECT_TRUE(softmax.Execute(contexts.execution, s[0], s[1], s[2], x.data(), out.data()));
            for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], 99);
            EXPECT_TRUE(out.GuardsIntact("output"));
        }
    }
}

// Outer 1000 on two threads: blocks of 512 and 488 rows; the result is the
// one-thread result, bit for bit.
TEST(ArmCNNSoftmaxInt8, ThreadedRunMatchesOneThread) {
    for (int axis : {4, 7}) {
        // Outer 1000 on two threads exercises the split into row blocks; axis 4 and 7 take
        // different kernel paths.
        Case c{1000, axis, 1};
        c.precise = 0;
        c.threads = 2;
        const std::vector<int8_t> x = RandomCodes(Count(c), 3);
        const std::vector<int8_t> threaded = RunInt8(c, x);
        c.threads = 1;
        // Exact byte equality is required, not within-one-code agreement, because threading must
        // not change the arithmetic.
        EXPECT_EQ(threaded, RunInt8(c, x)) << "axis " << axis;
    }
}

// Scratch rows: 4 threads x 600 floats come from the allocator and go back;
// 4 x 512 = 2048 stay in the call's frame.
class ArmCNNSoftmaxInt8Scratch : public ArmPPFourThreadTest {};

TEST_F(ArmCNNSoftmaxInt8Scratch, FromTheAllocatorAboveTheFrameBuffer) {
    for (int axis : {512, 600}) {
        Case c{80, axis, 1};
        c.threads = 4;
        c.in = {0.1f, 0};
        ArmPPContexts contexts(4, uarm::CPUFeatureNeon);
        const std::vector<int8_t> x = RandomCodes(Count(c), 19);
        ExpectWithinOneCode(RunInt8(c, x, &contexts), Naive(c, x), "axis " + std::to_string(axis));
        // Checks the general arena of the first workspace allocator; its peak and total show
        // whether scratch was borrowed and given back.
        const auto& arena = contexts.execution.mWsAllocator[0].GeneralArena();
        if (axis == 600) {
            // Axis 600 needs 4 × 600 floats of scratch, more than the frame buffer holds, so the
            // arena peak must reach at least that.
            EXPECT_GE(arena.GetPeakUsedSize(), size_t(4 * 600 * sizeof(float)));
        } else {
            // Axis 512 fits the per-call frame buffer, so the arena must never be touched.
            EXPECT_EQ(arena.GetPeakUsedSize(), 0u);
        }
        EXPECT_EQ(arena.GetTotalUsedSize(), 0u) << "scratch returned";
    }
}

TEST(ArmCNNSoftmaxInt8DeathTest, RefusesInPlaceAndAnEmptyPrimitive) {
    ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    std::vector<signed char> buffer(32, 1);
    uarm::ArmCNNSoftmax<signed char> empty;
    // Execute on a primitive that was never created must fail the pointer check.
    KV_EXPECT_CHECK_FAILURE(empty.Execute(contexts.execution, 4, 4, 1, buffer.data(), buffer.data() + 16),
                            "mPtr != nullptr");
    const uarm::ArmPPAsymmQuantParam param{0.1f, 0};
    uarm::ArmCNNSoftmax<signed char> softmax;
    ASSERT_TRUE(softmax.Create(contexts.creation, 4, 4, 1, 1.0f, false, {8, false}, param, {8, false}, param, 1));
    // Input and output aliasing the same buffer must fail the check, even though the shapes are
    // valid.
    KV_EXPECT_CHECK_FAILURE(softmax.Execute(contexts.execution, 4, 4, 1, buffer.data(), buffer.data()),
                            "input != output");
}

} // namespace arm_cnn_softmax_int8_test
} // namespace test
} // namespace kova
