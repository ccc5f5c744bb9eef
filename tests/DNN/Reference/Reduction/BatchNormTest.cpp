// Batch normalisation through RefCnnBatchNorm<L, T>::Execute.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "DNN/Reference/URefCnnBatchNorm.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace batch_norm_test {

using test::MakeTensorOf;
using test::ValuesOf;

template<int L, typename T>
RefCnnBatchNorm<L, T> MakeBatchNorm(int axis, float eps) {
    typename RefCnnBatchNorm<L, T>::Params p;
    p.axis = axis;
    p.eps = eps;
    RefCnnBatchNorm<L, T> bn;
    EXPECT_TRUE(bn.Create(p));
    return bn;
}

CPUTensor F32(const std::vector<int>& shape, const std::vector<float>& v) {
    return MakeTensorOf<float>(shape, StorageDataKindFloat32, v);
}

// Channel axes first, last, wrapped (4 on rank 4 is axis 0) and of a rank-1
// input, fp32 and fp16, against float64 NumPy rounded to the data type.
TEST(RefCnnBatchNorm, MatchesNumPy) {
    for (const auto& c : test::LoadRefCases("batchnorm")) {
        std::vector<CPUTensor> t;
        for (const auto& a : c.inputs) t.push_back(test::TensorFromNpy(a));
        CPUTensor out = test::TensorFromNpy(c.outputs[0]);
        std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
        bool ok;
        if (c.Str("dtype") == "fp16") {
            ok = MakeBatchNorm<0, KvFloat::Float16>(c.Int("axis"), c.Float("eps"))
                     .Execute(out, t[0], t[1], t[2], t[3], t[4]);
        } else {
            ok = MakeBatchNorm<0, float>(c.Int("axis"), c.Float("eps")).Execute(out, t[0], t[1], t[2], t[3], t[4]);
        }
        ASSERT_TRUE(ok) << c.name;
        test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 1e-5, 2e-3);
    }
}

TEST(RefCnnBatchNorm, RoundingFormPerInnerExtent) {
    // One channel value per element (inner = 1) divides by the root and adds
    // the bias after; otherwise the reciprocal root is applied with a fused
    // multiply-add. The two forms round differently; both are checked exactly.
    std::mt19937 gen(7);
    kova::test::UniformFloat u(-3, 3), pos(0.1f, 3);
    const int n = 64;
    std::vector<float> x(n), scale(n), bias(n), mean(n), var(n);
    for (int k = 0; k < n; ++k) {
        x[k] = u(gen);
        scale[k] = u(gen);
        bias[k] = u(gen);
        mean[k] = u(gen);
        var[k] = pos(gen);
    }
    const float eps = 1e-3f;
    CPUTensor s = F32({n}, scale), b = F32({n}, bias), m = F32({n}, mean), v = F32({n}, var);
    // [1, n]: channel axis last, inner = 1.
    CPUTensor in1 = F32({1, n}, x), out1 = F32({1, n}, std::vector<float>(n));
    ASSERT_TRUE((MakeBatchNorm<0, float>(1, eps).Execute(out1, in1, s, b, m, v)));
    // [n, 2]: channel axis first, inner = 2 (both columns hold x).
    std::vector<float> x2(2 * n);
    for (int k = 0; k < n; ++k) x2[2 * k] = x2[2 * k + 1] = x[k];
    CPUTensor in2 = F32({n, 2}, x2), out2 = F32({n, 2}, std::vector<float>(2 * n));
    ASSERT_TRUE((MakeBatchNorm<0, float>(0, eps).Execute(out2, in2, s, b, m, v)));
    int differ = 0;
    for (int k = 0; k < n; ++k) {
        const float scaled = (x[k] - mean[k]) * scale[k];
        const float root = std::sqrt(var[k] + eps);
        const float divided = scaled / root + bias[k];
        const float fused = std::fma(scaled, 1.0f / root, bias[k]);
        EXPECT_EQ(ValuesOf<float>(out1)[k], divided) << k;
        EXPECT_EQ(ValuesOf<float>(out2)[2 * k], fused) << k;
        differ += divided != fused;
    }
    EXPECT_GT(differ, 0) << "the sample should tell the two forms apart";
}

TEST(RefCnnBatchNorm, EdgeCases) {
    CPUTensor x = F32({1, 1}, {1}), out = F32({1, 1}, {0});
    ASSERT_TRUE(
        (MakeBatchNorm<0, float>(1, 1).Execute(out, x, F32({1}, {2}), F32({1}, {0.5f}), F32({1}, {0}), F32({1}, {3}))));
    EXPECT_EQ(ValuesOf<float>(out)[0], 1.5f);
    // Rank-0 statistics serve n = 1; longer ones are read up to n.
    ASSERT_TRUE((MakeBatchNorm<0, float>(0, 1).Execute(out, x, F32({}, {2}), F32({3}, {0.5f, 9, 9}), F32({}, {0}),
                                                       F32({2}, {3, 9}))));
    EXPECT_EQ(ValuesOf<float>(out)[0], 1.5f);
    // fp16: 60000 - (-60000) = 120000 is held in fp32, the result fits.
    CPUTensor h = test::MakeHalfTensor({1}, {60000}), hOut = test::MakeHalfTensor({1}, {0});
    ASSERT_TRUE((MakeBatchNorm<0, KvFloat::Float16>(0, std::ldexp(1.0f, -24))
                     .Execute(hOut, h, test::MakeHalfTensor({1}, {0.5f}), test::MakeHalfTensor({1}, {0}),
                              test::MakeHalfTensor({1}, {-60000}), test::MakeHalfTensor({1}, {1}))));
    EXPECT_EQ(test::HalfValuesOf(hOut)[0], 60000.0f);
}

TEST(RefCnnBatchNorm, AxesAndRefusals) {
    std::vector<float> x(2 * 3 * 2 * 4);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(i);
    CPUTensor in = F32({2, 3, 2, 4}, x);
    CPUTensor four = F32({4}, {1, 2, 3, 4}), zero4 = F32({4}, {0, 0, 0, 0}), one4 = F32({4}, {1, 1, 1, 1});
    // axis -1 on rank 4: the last axis is the channel axis.
    CPUTensor out = F32({2, 3, 2, 4}, std::vector<float>(x.size()));
    ASSERT_TRUE((MakeBatchNorm<0, float>(-1, 0.0f).Execute(out, in, four, zero4, zero4, one4)));
    EXPECT_EQ(ValuesOf<float>(out)[3], 3.0f * 4);
    // axis 4 wraps to axis 0 (2 channels).
    CPUTensor two = F32({2}, {1, 2}), zero2 = F32({2}, {0, 0}), one2 = F32({2}, {1, 1});
    ASSERT_TRUE((MakeBatchNorm<0, float>(4, 0.0f).Execute(out, in, two, zero2, zero2, one2)));
    EXPECT_EQ(ValuesOf<float>(out)[24], 48.0f);
    // In place gives the same.
    CPUTensor inPlace = F32({2, 3, 2, 4}, x);
    ASSERT_TRUE((MakeBatchNorm<0, float>(4, 0.0f).Execute(inPlace, inPlace, two, zero2, zero2, one2)));
    EXPECT_EQ(ValuesOf<float>(inPlace), ValuesOf<float>(out));

    CPUTensor untouched = F32({2, 3, 2, 4}, std::vector<float>(x.size(), -1));
    const auto bn = MakeBatchNorm<0, float>(-1, 1e-3f);
    // A statistic one element short.
    CPUTensor three = F32({3}, {1, 1, 1});
    EXPECT_FALSE(bn.Execute(untouched, in, four, zero4, zero4, three));
    // Same element count, another shape.
    CPUTensor other = F32({6, 2, 4}, std::vector<float>(48, -1));
    EXPECT_FALSE(bn.Execute(other, in, four, zero4, zero4, one4));
    // fp16 statistics for an fp32 class.
    EXPECT_FALSE(bn.Execute(untouched, in, four, zero4, zero4, test::MakeHalfTensor({4}, {1, 1, 1, 1})));
    // An axis below -rank, and a rank-0 input (no channel axis).
    EXPECT_FALSE((MakeBatchNorm<0, float>(-5, 1e-3f).Execute(untouched, in, four, zero4, zero4, one4)));
    CPUTensor scalar = F32({}, {1}), scalarOut = F32({}, {-1});
    CPUTensor s1 = F32({1}, {1}), z1 = F32({1}, {0});
    EXPECT_FALSE(bn.Execute(scalarOut, scalar, s1, z1, z1, s1));
    EXPECT_EQ(ValuesOf<float>(untouched), std::vector<float>(x.size(), -1));
    EXPECT_EQ(ValuesOf<float>(scalarOut)[0], -1.0f);
}

TEST(RefCnnBatchNorm, ChannelBlocked) {
    // C = 5 channels in blocks of B = 4: Cb = 2, three padding lanes in block 1.
    const int N = 1, Cb = 2, S = 3, B = 4, C = 5;
    std::vector<float> x(N * Cb * S * B);
    for (size_t i = 0; i < x.size(); ++i) x[i] = float(i % 11) - 5;
    PackingInfo packing;
    packing.channels = C;
    CPUTensor in = MakeTensorOf<float>({N, Cb, S, B}, StorageDataKindFloat32, x, packing);
    CPUTensor out = MakeTensorOf<float>({N, Cb, S, B}, StorageDataKindFloat32, std::vector<float>(x.size(), -1));
    const std::vector<float> scale = {1, 2, 3, 4, 5}, bias = {0.5f, 0, -1, 2, 1}, mean = {0, 1, 2, 3, 4},
                             var = {1, 2, 3, 4, 5};
    const float eps = 0.25f;
    ASSERT_TRUE((MakeBatchNorm<7, float>(1, eps).Execute(out, in, F32({5}, scale), F32({5}, bias), F32({5}, mean),
                                                         F32({5}, var))));
    const auto y = ValuesOf<float>(out);
    for (int cb = 0; cb < Cb; ++cb) {
        for (int s = 0; s < S; ++s) {
            for (int lane = 0; lane < B; ++lane) {
                const int i = (cb * S + s) * B + lane, c = cb * B + lane;
                if (c >= C) {
                    EXPECT_EQ(y[i], 0.0f) << "padding lane " << i;
                } else {
                    const float scaled = (x[i] - mean[c]) * scale[c];
                    EXPECT_EQ(y[i], std::fma(scaled, 1.0f / std::sqrt(var[c] + eps), bias[c])) << i;
                }
            }
        }
    }
    // The blocked form takes axis 1 as stored: -3 (the channel axis of the
    // logical rank-4 tensor of a rank-5 blocked one) is refused.
    CPUTensor in5 = MakeTensorOf<float>({N, Cb, 1, S, B}, StorageDataKindFloat32, x, packing);
    CPUTensor out5 = MakeTensorOf<float>({N, Cb, 1, S, B}, StorageDataKindFloat32, std::vector<float>(x.size(), -1));
    EXPECT_FALSE((MakeBatchNorm<7, float>(-3, eps).Execute(out5, in5, F32({5}, scale), F32({5}, bias), F32({5}, mean),
                                                           F32({5}, var))));
    // Statistics shorter than C, and a block count that does not fit C.
    const auto bn = MakeBatchNorm<7, float>(1, eps);
    EXPECT_FALSE(bn.Execute(out5, in5, F32({4}, {1, 1, 1, 1}), F32({5}, bias), F32({5}, mean), F32({5}, var)));
    PackingInfo wrong;
    wrong.channels = 9;
    CPUTensor in9 = MakeTensorOf<float>({N, Cb, S, B}, StorageDataKindFloat32, x, wrong);
    EXPECT_FALSE(bn.Execute(out, in9, F32({9}, std::vector<float>(9, 1)), F32({9}, std::vector<float>(9, 1)),
                            F32({9}, std::vector<float>(9, 1)), F32({9}, std::vector<float>(9, 1))));
    EXPECT_EQ(ValuesOf<float>(out5), std::vector<float>(x.size(), -1));
    EXPECT_EQ(ValuesOf<float>(out), y);
}

} // namespace batch_norm_test
} // namespace uref
} // namespace kova
