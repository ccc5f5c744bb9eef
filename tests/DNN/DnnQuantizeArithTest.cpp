// Quantisation arithmetic: rounding, clamping, scale checks, derivation of
// scales and zero points, per-channel order, and equality of the vectorised
// (out-of-place) and scalar (in-place) loops.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "DNN/KvDnnQuantRange.h"
#include "DNN/KvDnnQuantizeFunctions.h"
#include "DnnTestLog.h"
#include "Support/KvTestRandom.h"

namespace kova {
namespace dnn {
namespace dnn_quantize_arith_test {

using test::LogCapture;

TEST(DnnQuantRange, Limits) {
    // With the second field 0 the range is symmetric, ±127 for 8 bits and ±63 for 7 bits. With 1,
    // the low end reaches one step further, to -128 or -64.
    EXPECT_EQ((DnnQuantRange{8, 0}.QMin()), -127);
    EXPECT_EQ((DnnQuantRange{8, 0}.QMax()), 127);
    EXPECT_EQ((DnnQuantRange{8, 1}.QMin()), -128);
    EXPECT_EQ((DnnQuantRange{7, 0}.QMin()), -63);
    EXPECT_EQ((DnnQuantRange{7, 1}.QMin()), -64);
    EXPECT_EQ((DnnQuantRange{7, 1}.QMax()), 63);
    // Bit depth 0 passes validation but has no values.
    EXPECT_TRUE((DnnQuantRange{0, 1}.Validate()));
    EXPECT_EQ((DnnQuantRange{0, 1}.QMin()), 0);
    EXPECT_EQ((DnnQuantRange{0, 1}.QMax()), 0);
    LogCapture log;
    EXPECT_FALSE((DnnQuantRange{-1, 0}.Validate()));
    EXPECT_EQ(log.SingleError(), "Illegal parameter: Quantize bitDepth MUST in [0, 8]");
}

TEST(DnnQuantize, RoundsHalfToEvenAndClamps) {
    const float src[] = {2.5f,
                         3.5f,
                         -0.5f,
                         -2.5f,
                         1000.0f,
                         -1000.0f,
                         std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    int8_t q[9] = {};
    // The caller's rounding mode must not matter and must be restored.
    std::fesetround(FE_UPWARD);
    ASSERT_TRUE(QuantizePerTensor(q, src, 9, 1.0f, 0, -128, 127));
    EXPECT_EQ(std::fegetround(), FE_UPWARD);
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(q[0], 2);
    EXPECT_EQ(q[1], 4);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], -2);
    EXPECT_EQ(q[4], 127);
    EXPECT_EQ(q[5], -128);
    EXPECT_EQ(q[6], 0); // NaN lands on the zero point
    EXPECT_EQ(q[7], 127);
    EXPECT_EQ(q[8], -128);

    const float big[] = {1000.0f, -1000.0f};
    // The zero point is added before clamping, so 1000 + 3 still clamps to 127 and -1000 + 3 to
    // -128.
    ASSERT_TRUE(QuantizePerTensor(q, big, 2, 1.0f, 3, -128, 127));
    EXPECT_EQ(q[0], 127);
    EXPECT_EQ(q[1], -128);

    const int8_t low = -128;
    float y = 1.0f;
    // (-128 - (-128)) x 0.25 = 0, and the result overwrites the 1.0 that y held before.
    ASSERT_TRUE(DequantizePerTensor(&y, &low, 1, 0.25f, -128));
    EXPECT_EQ(y, 0.0f);
}

TEST(DnnQuantize, ScaleCheck) {
    const float x = 1.0f;
    int8_t q = 0;
    const float tooSmall[] = {0.0f, std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::quiet_NaN()};
    // Zero, the smallest denormal and NaN are each refused with exactly one error, "Quantize
    // scale: <value> is too small".
    for (float s : tooSmall) {
        LogCapture log;
        EXPECT_FALSE(QuantizePerTensor(&q, &x, 1, s, 0, -128, 127));
        ASSERT_EQ(log.Errors().size(), 1u);
        EXPECT_EQ(log.Errors()[0].rfind("Quantize scale: ", 0), 0u);
        EXPECT_NE(log.Errors()[0].find(" is too small"), std::string::npos);
    }
    LogCapture log;
    // Twice the smallest denormal is accepted without any log output.
    EXPECT_TRUE(QuantizePerTensor(&q, &x, 1, 2 * std::numeric_limits<float>::denorm_min(), 0, -128, 127));
    EXPECT_TRUE(log.Errors().empty());
    // Argument faults fail silently; a negative count processes nothing.
    EXPECT_FALSE(QuantizePerTensor(nullptr, &x, 1, 1.0f, 0, -128, 127));
    EXPECT_FALSE(QuantizePerTensor(&q, &x, 0, 1.0f, 0, -128, 127));
    // A negative count succeeds and writes nothing, while a count of 0 fails.
    EXPECT_TRUE(QuantizePerTensor(&q, &x, -3, 1.0f, 0, -128, 127));
    EXPECT_TRUE(log.Errors().empty());
}

TEST(DnnQuantize, DerivesScaleAndZeroPoint) {
    float scale = 0.0f;
    int8_t zp = 0;
    const float a[] = {0.5f, 2.0f};
    // The range is widened to include 0, giving [0, 2], so scale = 2 / 255 and zp = -128 - 0 /
    // scale = -128.
    ASSERT_TRUE(ComputeScalesAndZeroPointsPerTensor(a, 2, &scale, &zp, -128, 127));
    EXPECT_EQ(scale, 2.0f / 255.0f);
    EXPECT_EQ(zp, -128);
    // -min / scale is 127.49999 in single precision and rounds to 127.
    const float b[] = {-1.0f, 1.0f};
    ASSERT_TRUE(ComputeScalesAndZeroPointsPerTensor(b, 2, &scale, &zp, -128, 127));
    EXPECT_EQ(scale, 2.0f / 255.0f);
    EXPECT_EQ(zp, -1);
    const float zeros[] = {0.0f, 0.0f, 0.0f};
    // An all-zero input gets the fixed fallback scale, and its zero point is qmin, -127.
    ASSERT_TRUE(ComputeScalesAndZeroPointsPerTensor(zeros, 3, &scale, &zp, -127, 127));
    EXPECT_EQ(scale, 1.1920929e-07f);
    EXPECT_EQ(zp, -127);
    // An empty integer range (bit depth 0) has no scale.
    EXPECT_FALSE(ComputeScalesAndZeroPointsPerTensor(a, 2, &scale, &zp, 0, 0));
}

TEST(DnnQuantize, PerChannelOrderAndLateFailure) {
    // [outer 2][channels 2][inner 2]; channel c uses scales[c].
    const float src[] = {1, 2, 10, 20, 3, 4, 30, 40};
    const float scales[] = {1.0f, 10.0f};
    const int8_t zps[] = {0, 1};
    int8_t q[8] = {};
    // Channel 1 uses scale 10 and zero point 1: 10, 20, 30, 40 -> 2, 3, 4, 5. Channel 0 uses scale
    // 1 and keeps its values, so the output interleaves the two channels per outer step.
    ASSERT_TRUE(QuantizePerChannel(q, src, 2, 2, 2, scales, zps, -128, 127));
    const int8_t expected[] = {1, 2, 2, 3, 3, 4, 4, 5};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], expected[i]) << i;

    float y[8] = {};
    ASSERT_TRUE(DequantizePerChannel(y, q, 2, 2, 2, scales, zps));
    const float back[] = {1, 2, 10, 20, 3, 4, 30, 40};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(y[i], back[i]) << i;

    // A bad second scale fails after channel 0 of the first outer step.
    const float bad[] = {1.0f, 0.0f};
    int8_t q2[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    LogCapture log;
    // The zero scale for channel 1 fails after q2[0..1] are written, and q2[2] keeps its 9, so
    // earlier writes are not rolled back.
    EXPECT_FALSE(QuantizePerChannel(q2, src, 2, 2, 2, bad, zps, -128, 127));
    EXPECT_EQ(q2[0], 1);
    EXPECT_EQ(q2[2], 9);

    float s[2] = {};
    int8_t z[2] = {};
    // Channel 0 holds {1, 2, 3, 4}, widened to [0, 4], so its scale is 4 / 255. Channel 1 peaks at
    // 40, and z[0] = -128.
    ASSERT_TRUE(ComputeScalesAndZeroPointsPerChannel(src, 2, 2, 2, s, z, -128, 127));
    EXPECT_EQ(s[0], 4.0f * (1.0f / 255.0f));
    EXPECT_EQ(s[1], 40.0f * (1.0f / 255.0f));
    EXPECT_EQ(z[0], -128);
}

TEST(DnnQuantize, FakeQuantizeInPlaceMatchesOutOfPlace) {
    std::mt19937 rng(7);
    kova::test::UniformFloat dist(-3.0f, 3.0f);
    // The sizes sit below, at and just past several multiples of 4 and 16.
    for (int n : {1, 3, 4, 5, 8, 15, 16, 17, 33, 64, 67}) {
        std::vector<float> src(n);
        for (float& v : src) v = dist(rng);
        src[0] = 0.15f; // exact .5 ties after scaling by 1 / 0.1 are rare; keep one near
        std::vector<float> out(n), inPlace = src;
        ASSERT_TRUE(FakeQuantizePerTensor(out.data(), src.data(), n, 0.1f, 3, -128, 127));
        ASSERT_TRUE(FakeQuantizePerTensor(inPlace.data(), inPlace.data(), n, 0.1f, 3, -128, 127));
        // The in-place result must be bit-identical to the out-of-place result.
        EXPECT_EQ(0, std::memcmp(out.data(), inPlace.data(), n * sizeof(float))) << n;

        std::vector<int8_t> q(n);
        ASSERT_TRUE(QuantizePerTensor(q.data(), src.data(), n, 0.1f, 3, -128, 127));
        for (int i = 0; i < n; ++i) {
            // Independent scalar reference: x / s rounded half-to-even.
            const float r = std::nearbyint(src[i] * (1.0f / 0.1f));
            const int expected = std::min(127, std::max(-128, static_cast<int>(r) + 3));
            ASSERT_EQ(q[i], expected) << n << " " << i;
            // Fake quantization must equal (q - 3) x 0.1 for the same q.
            ASSERT_EQ(out[i], static_cast<float>(q[i] - 3) * 0.1f);
        }
    }
}

TEST(DnnQuantize, HalfPrecisionForms) {
    const DnnHalf src[] = {static_cast<DnnHalf>(2.5f), static_cast<DnnHalf>(-64.5f), static_cast<DnnHalf>(100.0f)};
    int8_t q[3] = {};
    // 2.5 / 0.5 = 5; -64.5 / 0.5 = -129, which clamps to -128 and dequantizes to -64; 100 / 0.5 =
    // 200, which clamps to 127.
    ASSERT_TRUE(QuantizePerTensor(q, src, 3, 0.5f, 0, -128, 127));
    EXPECT_EQ(q[0], 5);
    EXPECT_EQ(q[1], -128); // -129 clamped
    EXPECT_EQ(q[2], 127);
    DnnHalf y[3];
    ASSERT_TRUE(DequantizePerTensor(y, q, 3, 0.5f, 0));
    EXPECT_EQ(static_cast<float>(y[0]), 2.5f);
    EXPECT_EQ(static_cast<float>(y[1]), -64.0f);
    DnnHalf fq[3];
    ASSERT_TRUE(FakeQuantizePerTensor(fq, src, 3, 0.5f, 0, -128, 127));
    // The fake-quantized 100 comes back as 127 x 0.5 = 63.5.
    EXPECT_EQ(static_cast<float>(fq[2]), 63.5f);
}

} // namespace dnn_quantize_arith_test
} // namespace dnn
} // namespace kova
