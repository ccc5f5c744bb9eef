// Scale and Bias addition through RefCnnScale<L, T> and RefCnnBias<L, T>.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "DNN/Reference/URefCnnBias.h"
#include "DNN/Reference/URefCnnPerAxis.h"
#include "DNN/Reference/URefCnnScale.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace scale_bias_test {

using test::MakeTensorOf;
using test::ValuesOf;

CPUTensor F32(const std::vector<int>& shape, const std::vector<float>& v, const PackingInfo& p = PackingInfo()) {
    return MakeTensorOf<float>(shape, StorageDataKindFloat32, v, p);
}

std::vector<float> Iota(int n) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = float(i);
    return v;
}

template<int L, typename T = float>
RefCnnScale<L, T> MakeScale(int axis, int numAxes, bool scaleIsInput, bool hasBias) {
    typename RefCnnScale<L, T>::Params p;
    p.axis = axis;
    p.numAxes = numAxes;
    p.scaleIsInput = scaleIsInput;
    p.hasBias = hasBias;
    RefCnnScale<L, T> s;
    EXPECT_TRUE(s.Create(p));
    return s;
}

template<int L, typename T = float>
RefCnnBias<L, T> MakeBias(int axis, int numAxes, bool biasIsInput) {
    typename RefCnnBias<L, T>::Params p;
    p.axis = axis;
    p.numAxes = numAxes;
    p.biasIsInput = biasIsInput;
    RefCnnBias<L, T> b;
    EXPECT_TRUE(b.Create(p));
    return b;
}

// Expected y[i] of an input [2, 3, 4] whose parameter of P values covers the
// axes [first, first + count): the parameter index is the row-major index of
// i's coordinates on those axes.
float ParamIndex(int i, int first, int count) {
    const int sizes[3] = {2, 3, 4};
    int coord[3] = {i / 12, (i / 4) % 3, i % 4};
    int k = 0;
    for (int a = first; a < first + count; ++a) k = k * sizes[a] + coord[a];
    return float(k);
}

struct SpanRow {
    const char* what;
    int axis, numAxes;
    bool isInput;
    std::vector<int> paramShape;
    int first, count; // the axes the parameter covers
};

TEST(RefCnnScaleBias, DenseAxisSpans) {
    const SpanRow rows[] = {
        {"one axis", 1, 1, false, {3}, 1, 1},
        {"up to the last axis", 1, -1, false, {12}, 1, 2},
        {"negative axis up to the last", -2, -1, false, {12}, 1, 2},
        {"run-time input covers its own rank", 1, 1, true, {3, 4}, 1, 2},
        {"axis 3 wraps to 0", 3, 1, false, {2}, 0, 1},
    };
    const auto x = Iota(24);
    CPUTensor in = F32({2, 3, 4}, x);
    for (const auto& r : rows) {
        int p = 1;
        for (int d : r.paramShape) p *= d;
        std::vector<float> param(p);
        for (int k = 0; k < p; ++k) param[k] = float(k) + 1;
        CPUTensor prm = F32(r.paramShape, param);
        CPUTensor bias = F32(r.paramShape, param);
        CPUTensor y = F32({2, 3, 4}, std::vector<float>(24));
        ASSERT_TRUE(MakeScale<0>(r.axis, r.numAxes, r.isInput, true).Execute(y, in, prm, bias)) << r.what;
        CPUTensor z = F32({2, 3, 4}, std::vector<float>(24));
        ASSERT_TRUE(MakeBias<0>(r.axis, r.numAxes, r.isInput).Execute(z, in, prm)) << r.what;
        for (int i = 0; i < 24; ++i) {
            const float k = ParamIndex(i, r.first, r.count) + 1;
            EXPECT_EQ(ValuesOf<float>(y)[i], x[i] * k + k) << r.what << " at " << i;
            EXPECT_EQ(ValuesOf<float>(z)[i], x[i] + k) << r.what << " at " << i;
        }
    }
}

TEST(RefCnnScaleBias, OneValueAppliesEverywhere) {
    // One element needs no axis span, even one that would not fit, and a rank-0
    // input or parameter is fine.
    CPUTensor in = F32({2, 3, 4}, Iota(24));
    CPUTensor y = F32({2, 3, 4}, std::vector<float>(24));
    ASSERT_TRUE(MakeScale<0>(2, 2, false, false).Execute(y, in, F32({}, {2}), CPUTensor()));
    EXPECT_EQ(ValuesOf<float>(y)[23], 46.0f);
    ASSERT_TRUE(MakeBias<0>(1, 3, false).Execute(y, in, F32({1, 1}, {2})));
    EXPECT_EQ(ValuesOf<float>(y)[23], 25.0f);
    CPUTensor scalar = F32({}, {3}), scalarOut = F32({}, {0});
    ASSERT_TRUE(MakeScale<0>(0, 1, false, false).Execute(scalarOut, scalar, F32({1}, {2}), CPUTensor()));
    EXPECT_EQ(ValuesOf<float>(scalarOut)[0], 6.0f);
}

TEST(RefCnnScaleBias, DenseRefusals) {
    CPUTensor in = F32({2, 3, 4}, Iota(24));
    CPUTensor y = F32({2, 3, 4}, std::vector<float>(24, -1));
    const CPUTensor s12 = F32({12}, std::vector<float>(12, 1));
    // The span would end beyond the last axis.
    EXPECT_FALSE(MakeScale<0>(2, 2, false, false).Execute(y, in, s12, CPUTensor()));
    EXPECT_FALSE(MakeBias<0>(1, 3, false).Execute(y, in, s12));
    // A span whose sizes do not multiply to the parameter's count would
    // address elements outside the tensor.
    EXPECT_FALSE(MakeScale<0>(0, 1, false, false).Execute(y, in, s12, CPUTensor()));
    EXPECT_FALSE(MakeBias<0>(2, 1, false).Execute(y, in, F32({5}, std::vector<float>(5, 1))));
    // A bias whose shape differs from the scale's; a missing bias.
    EXPECT_FALSE(MakeScale<0>(1, -1, false, true).Execute(y, in, s12, F32({3, 4}, std::vector<float>(12))));
    EXPECT_FALSE(MakeScale<0>(1, -1, false, true).Execute(y, in, s12, CPUTensor()));
    // An axis below -rank with more than one value; a rank-0 input likewise.
    EXPECT_FALSE(MakeBias<0>(-4, 1, false).Execute(y, in, F32({2}, {1, 1})));
    CPUTensor scalar = F32({}, {3}), scalarOut = F32({}, {-1});
    EXPECT_FALSE(MakeBias<0>(0, 1, false).Execute(scalarOut, scalar, F32({2}, {1, 1})));
    // Kinds and shapes.
    EXPECT_FALSE(MakeBias<0>(1, 1, false).Execute(y, in, test::MakeHalfTensor({3}, {1, 1, 1})));
    CPUTensor other = F32({6, 4}, std::vector<float>(24, -1));
    EXPECT_FALSE(MakeBias<0>(1, 1, false).Execute(other, in, F32({3}, {1, 1, 1})));
    EXPECT_EQ(ValuesOf<float>(y), std::vector<float>(24, -1));
    EXPECT_EQ(ValuesOf<float>(other), std::vector<float>(24, -1));
    EXPECT_EQ(ValuesOf<float>(scalarOut)[0], -1.0f);
}

// The axis comes from a model record: extreme values wrap or are refused
// without overflowing on the way (the sanitizer leg traps signed overflow).
TEST(RefCnnScaleBias, AxisNormalisationAtTheIntLimits) {
    struct Case {
        int axis, rank;
        bool ok;
        int normalized;
    } cases[] = {
        {-1, 4, true, 3},
        {4, 4, true, 0},
        {7, 4, true, 3},
        {-4, 4, true, 0},
        {-5, 4, false, 0},
        {INT_MAX, 4, true, (INT_MAX + 4LL) % 4},
        {INT_MAX, 7, true, static_cast<int>((INT_MAX + 7LL) % 7)},
        {-8, 4, false, 0},
        {INT_MIN, 4, false, 0},
        {0, 0, false, 0},
    };
    for (const Case& c : cases) {
        int got = -1;
        EXPECT_EQ(NormalizeAxis(c.axis, c.rank, got), c.ok) << c.axis << " rank " << c.rank;
        if (c.ok) { EXPECT_EQ(got, c.normalized) << c.axis << " rank " << c.rank; }
    }
}

TEST(RefCnnScaleBias, RoundingInTheElementType) {
    // fp32 with a bias is one fused multiply-add: (1 + 2^-23)(1 - 2^-23) - 1 is
    // exactly -2^-46, where a rounded product would give 0.
    const float e = std::ldexp(1.0f, -23);
    CPUTensor y = F32({1}, {0});
    ASSERT_TRUE(MakeScale<0>(0, 1, false, true).Execute(y, F32({1}, {1 + e}), F32({1}, {1 - e}), F32({1}, {-1})));
    EXPECT_EQ(ValuesOf<float>(y)[0], -std::ldexp(1.0f, -46));
    // fp16 likewise: (1 + 2^-10)(1 - 2^-10) - 1 = -2^-20, a half subnormal.
    const float h = std::ldexp(1.0f, -10);
    CPUTensor hy = test::MakeHalfTensor({1}, {0});
    ASSERT_TRUE((MakeScale<0, KvFloat::Float16>(0, 1, false, true)
                     .Execute(hy, test::MakeHalfTensor({1}, {1 + h}), test::MakeHalfTensor({1}, {1 - h}),
                              test::MakeHalfTensor({1}, {-1}))));
    EXPECT_EQ(test::HalfValuesOf(hy)[0], -std::ldexp(1.0f, -20));
    // fp16 products stay in fp16: 300 * 300 = 90000 is beyond the half range.
    ASSERT_TRUE((MakeScale<0, KvFloat::Float16>(0, 1, false, false)
                     .Execute(hy, test::MakeHalfTensor({1}, {300}), test::MakeHalfTensor({1}, {300}), CPUTensor())));
    EXPECT_EQ(test::HalfValuesOf(hy)[0], INFINITY);
    // fp16 sums round to half: 2048 + 1 is 2048.
    ASSERT_TRUE((MakeBias<0, KvFloat::Float16>(0, 1, false)
                     .Execute(hy, test::MakeHalfTensor({1}, {2048}), test::MakeHalfTensor({1}, {1}))));
    EXPECT_EQ(test::HalfValuesOf(hy)[0], 2048.0f);
}

TEST(RefCnnScaleBias, InPlace) {
    CPUTensor x = F32({2, 3, 4}, Iota(24));
    CPUTensor s = F32({3}, {1, 2, 3});
    ASSERT_TRUE(MakeScale<0>(1, 1, false, true).Execute(x, x, s, s));
    ASSERT_TRUE(MakeBias<0>(1, 1, false).Execute(x, x, s));
    EXPECT_EQ(ValuesOf<float>(x)[5], 5.0f * 2 + 2 + 2);
}

TEST(RefCnnScaleBias, ChannelBlocked) {
    // C = 6 channels in blocks of 4: Cb = 2, lanes 2 and 3 of block 1 are padding.
    PackingInfo packing;
    packing.channels = 6;
    const int N = 2, Cb = 2, S = 3, B = 4;
    std::vector<float> x(N * Cb * S * B, 1.0f);
    CPUTensor in = F32({N, Cb, S, B}, x, packing);
    const std::vector<float> six = {1, 2, 3, 4, 5, 6};
    CPUTensor y = F32({N, Cb, S, B}, std::vector<float>(x.size(), -1));
    ASSERT_TRUE(MakeScale<7>(1, 1, false, true).Execute(y, in, F32({6}, six), F32({6}, six)));
    CPUTensor z = F32({N, Cb, S, B}, std::vector<float>(x.size(), -1));
    ASSERT_TRUE(MakeBias<7>(1, 1, false).Execute(z, in, F32({6}, six)));
    for (int n = 0; n < N; ++n) {
        for (int cb = 0; cb < Cb; ++cb) {
            for (int s = 0; s < S; ++s) {
                for (int lane = 0; lane < B; ++lane) {
                    const int i = ((n * Cb + cb) * S + s) * B + lane, c = cb * B + lane;
                    EXPECT_EQ(ValuesOf<float>(y)[i], c < 6 ? 2.0f * six[c] : 0.0f) << i;
                    EXPECT_EQ(ValuesOf<float>(z)[i], c < 6 ? 1.0f + six[c] : 0.0f) << i;
                }
            }
        }
    }
    // Axis 0: one value per sample.
    ASSERT_TRUE(MakeBias<7>(0, 1, false).Execute(z, in, F32({2}, {10, 20})));
    EXPECT_EQ(ValuesOf<float>(z)[0], 11.0f);
    EXPECT_EQ(ValuesOf<float>(z)[Cb * S * B], 21.0f);
    EXPECT_EQ(ValuesOf<float>(z)[Cb * S * B - 1], 0.0f);
    // Rank 5 ([N, Cb, 2, 3, B], logical rank 4): axis -1 is the last spatial
    // axis, blocked axis 3; positions split as 2 x 3.
    std::vector<float> x5(N * Cb * 2 * 3 * B, 1.0f);
    CPUTensor in5 = F32({N, Cb, 2, 3, B}, x5, packing);
    CPUTensor y5 = F32({N, Cb, 2, 3, B}, std::vector<float>(x5.size(), -1));
    ASSERT_TRUE(MakeScale<7>(-1, 1, false, false).Execute(y5, in5, F32({3}, {5, 6, 7}), CPUTensor()));
    for (int s = 0; s < 6; ++s) EXPECT_EQ(ValuesOf<float>(y5)[s * B], 5.0f + float(s % 3)) << s;
    // Only one logical axis, and parameters long enough for it.
    EXPECT_FALSE(MakeScale<7>(1, 2, false, false).Execute(y, in, F32({6}, six), CPUTensor()));
    EXPECT_FALSE(MakeBias<7>(1, -1, false).Execute(z, in, F32({6}, six)));
    EXPECT_FALSE(MakeBias<7>(1, 1, false).Execute(z, in, F32({5}, {1, 2, 3, 4, 5})));
    EXPECT_FALSE(MakeScale<7>(-1, 1, false, false).Execute(y5, in5, F32({2}, {1, 2}), CPUTensor()));
    EXPECT_FALSE(MakeBias<7>(1, 1, false).Execute(z, F32({N, Cb, S, B}, x), F32({6}, six))); // no channel count
}

} // namespace scale_bias_test
} // namespace uref
} // namespace kova
