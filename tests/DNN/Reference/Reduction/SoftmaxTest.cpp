// Softmax and log-softmax through RefCnnSoftmax<T>::Execute.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DNN/Reference/URefCnnSoftmax.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace softmax_test {

using test::MakeTensorOf;
using test::ScratchPool;
using test::ValuesOf;

template<typename T>
RefCnnSoftmax<T> MakeSoftmax(int axis, float beta, bool isLog) {
    typename RefCnnSoftmax<T>::Params p;
    p.axis = axis;
    p.beta = beta;
    p.isLog = isLog;
    RefCnnSoftmax<T> s;
    EXPECT_TRUE(s.Create(p));
    return s;
}

std::vector<float> Softmax32(const std::vector<float>& x, float beta, bool isLog) {
    ScratchPool pool;
    const int n = int(x.size());
    CPUTensor in = MakeTensorOf<float>({n}, StorageDataKindFloat32, x);
    CPUTensor out = MakeTensorOf<float>({n}, StorageDataKindFloat32, std::vector<float>(n));
    EXPECT_TRUE(MakeSoftmax<float>(0, beta, isLog).Execute(out, in, &pool.manager));
    return ValuesOf<float>(out);
}

std::vector<float> Softmax16(const std::vector<float>& x, float beta, bool isLog) {
    ScratchPool pool;
    const int n = int(x.size());
    CPUTensor in = test::MakeHalfTensor({n}, x);
    CPUTensor out = test::MakeHalfTensor({n}, std::vector<float>(n));
    EXPECT_TRUE(MakeSoftmax<KvFloat::Float16>(0, beta, isLog).Execute(out, in, &pool.manager));
    return test::HalfValuesOf(out);
}

// Several axes, betas of 0, 0.5, 1 and -1.5, inner sizes past one chunk,
// against float64 NumPy rounded to the data type.
TEST(RefCnnSoftmax, MatchesNumPy) {
    for (const auto& c : test::LoadRefCases("softmax")) {
        ScratchPool pool;
        CPUTensor in = test::TensorFromNpy(c.inputs[0]);
        CPUTensor out = test::TensorFromNpy(c.outputs[0]);
        std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
        const int axis = c.Int("axis");
        const float beta = c.Float("beta");
        const bool isLog = c.Int("log") != 0;
        bool ok;
        if (c.Str("dtype") == "fp16") {
            ok = MakeSoftmax<KvFloat::Float16>(axis, beta, isLog).Execute(out, in, &pool.manager);
        } else {
            ok = MakeSoftmax<float>(axis, beta, isLog).Execute(out, in, &pool.manager);
        }
        ASSERT_TRUE(ok) << c.name;
        test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 1e-6, 2e-3);
        // Both scratch rows are back in the pool.
        EXPECT_EQ(pool.manager.GetPooledCount(), 2u) << c.name;
    }
}

TEST(RefCnnSoftmax, EdgeValues) {
    const auto p = Softmax32({1, 2, 3}, 1, false);
    EXPECT_NEAR(p[0], 0.09003057f, 1e-7);
    EXPECT_NEAR(p[1], 0.24472848f, 1e-7);
    EXPECT_NEAR(p[2], 0.66524094f, 1e-7);
    const auto l = Softmax32({1, 2, 3}, 1, true);
    EXPECT_NEAR(l[0], -2.4076059f, 1e-6);
    EXPECT_NEAR(l[1], -1.4076059f, 1e-6);
    EXPECT_NEAR(l[2], -0.40760598f, 1e-6);
    EXPECT_EQ(Softmax32({3, -1, 7, 0}, 0, false), std::vector<float>(4, 0.25f));
    EXPECT_FLOAT_EQ(Softmax32({3, -1, 7, 0}, 0, true)[1], -std::log(4.0f));
    EXPECT_EQ(Softmax32({1000, 1000}, 1, false), (std::vector<float>{0.5f, 0.5f}));
    EXPECT_EQ(Softmax32({42}, 1, false), std::vector<float>{1});
    EXPECT_EQ(Softmax32({42}, 1, true), std::vector<float>{0});
    const auto neg = Softmax32({1, 2}, -1, false);
    EXPECT_NEAR(neg[0], 0.7310586f, 1e-7);
    EXPECT_NEAR(neg[1], 0.2689414f, 1e-7);
    for (float v : Softmax32({1, std::numeric_limits<float>::quiet_NaN(), 3}, 1, false)) EXPECT_TRUE(std::isnan(v));
    for (float v : Softmax32({1, std::numeric_limits<float>::quiet_NaN(), 3}, 1, true)) EXPECT_TRUE(std::isnan(v));
}

TEST(RefCnnSoftmax, StaysFiniteWhereTheQuotientUnderflows) {
    // Log-softmax is (x - max) * beta - log(sum): log(exp(-200) / sum) would be
    // log(0) = -inf, though the answer, -200, is an ordinary number.
    EXPECT_EQ(Softmax32({0, -200}, 1, true), (std::vector<float>{0, -200}));
    EXPECT_EQ(Softmax16({0, -20}, 1, true), (std::vector<float>{0, -20}));
    // fp16 softmax of [0, -20]: exp(-20) = 2e-9 is below the smallest half.
    EXPECT_EQ(Softmax16({0, -20}, 1, false), (std::vector<float>{1, 0}));
    // A negative beta shifts by the maximum of beta * x (the minimum of x):
    // shifting by the maximum of x would take exp(1000) and give NaN.
    EXPECT_EQ(Softmax32({0, 1000}, -1, false), (std::vector<float>{1, 0}));
    EXPECT_EQ(Softmax32({0, 1000}, -1, true), (std::vector<float>{0, -1000}));
    // fp16 inputs 60000 apart: the difference is taken in fp32, so a small beta
    // still sees it (an fp16 difference would be -inf).
    const auto wide = Softmax16({-30000, 30000}, 0.001f, true);
    EXPECT_EQ(wide[1], 0.0f);
    EXPECT_NEAR(wide[0], -60.0f, 0.05f);
}

TEST(RefCnnSoftmax, AxesInPlaceAndRefusals) {
    ScratchPool pool;
    std::vector<float> x(24);
    for (int i = 0; i < 24; ++i) x[i] = float(i % 7) * 0.5f;
    CPUTensor in = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, x);
    CPUTensor last = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, std::vector<float>(24));
    CPUTensor first = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, std::vector<float>(24));
    ASSERT_TRUE(MakeSoftmax<float>(-1, 1, false).Execute(last, in, &pool.manager));
    ASSERT_TRUE(MakeSoftmax<float>(3, 1, false).Execute(first, in, &pool.manager)); // wraps to axis 0
    float s = 0;
    for (int k = 0; k < 4; ++k) s += ValuesOf<float>(last)[k];
    EXPECT_NEAR(s, 1.0f, 1e-6);
    EXPECT_NEAR(ValuesOf<float>(first)[0] + ValuesOf<float>(first)[12], 1.0f, 1e-6);
    // In place gives the same as separate memory, both forms.
    for (bool isLog : {false, true}) {
        CPUTensor separate = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, std::vector<float>(24));
        CPUTensor inPlace = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, x);
        ASSERT_TRUE(MakeSoftmax<float>(1, 0.7f, isLog).Execute(separate, in, &pool.manager));
        ASSERT_TRUE(MakeSoftmax<float>(1, 0.7f, isLog).Execute(inPlace, inPlace, &pool.manager));
        EXPECT_EQ(ValuesOf<float>(inPlace), ValuesOf<float>(separate)) << isLog;
    }

    CPUTensor out = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, std::vector<float>(24, -1));
    const auto sm = MakeSoftmax<float>(1, 1, false);
    // Rank 0, an axis below -rank, a different output shape, an fp16 tensor.
    CPUTensor scalar = MakeTensorOf<float>({}, StorageDataKindFloat32, {1});
    CPUTensor scalarOut = MakeTensorOf<float>({}, StorageDataKindFloat32, {-1});
    EXPECT_FALSE(sm.Execute(scalarOut, scalar, &pool.manager));
    EXPECT_FALSE(MakeSoftmax<float>(-4, 1, false).Execute(out, in, &pool.manager));
    CPUTensor flat = MakeTensorOf<float>({24}, StorageDataKindFloat32, std::vector<float>(24, -1));
    EXPECT_FALSE(sm.Execute(flat, in, &pool.manager));
    CPUTensor half = test::MakeHalfTensor({2, 3, 4}, x);
    EXPECT_FALSE(sm.Execute(out, half, &pool.manager));
    // Without scratch: refused, output untouched, nothing left taken.
    StorageManager<DeviceKindCPU> noDevice;
    EXPECT_FALSE(sm.Execute(out, in, &noDevice));
    EXPECT_FALSE(sm.Execute(out, in, nullptr));
    EXPECT_EQ(noDevice.GetPooledCount(), 0u);
    EXPECT_EQ(ValuesOf<float>(out), std::vector<float>(24, -1));
    EXPECT_EQ(ValuesOf<float>(scalarOut)[0], -1.0f);
    EXPECT_EQ(ValuesOf<float>(flat)[0], -1.0f);
}

} // namespace softmax_test
} // namespace uref
} // namespace kova
