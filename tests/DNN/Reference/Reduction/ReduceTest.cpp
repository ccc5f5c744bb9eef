// Reductions over axis sets, through RefCnnReduce<0>::Execute.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "DNN/Reference/URefCnnReduce.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace reduce_test {

using test::MakeTensorOf;
using test::ScratchPool;
using test::ValuesOf;

RefCnnReduce<0> MakeReduce(int kind, std::vector<int> axes, bool noop = false) {
    RefCnnReduce<0>::Params p;
    p.reduceKind = kind;
    for (int a : axes) p.axes.PushBack(a);
    p.noopWithEmptyAxis = noop;
    RefCnnReduce<0> r;
    EXPECT_TRUE(r.Create(p));
    return r;
}

// Every kind and data type over one, two, three and four axes, no axes and
// rank 0, against NumPy. Integer means divide the total sum by the total
// count (NumPy's mean truncated), fp16 is rounded once from fp32 sums.
TEST(RefCnnReduce, MatchesNumPy) {
    for (const auto& c : test::LoadRefCases("reduce")) {
        ScratchPool pool;
        CPUTensor in = test::TensorFromNpy(c.inputs[0]);
        CPUTensor out = test::TensorFromNpy(c.outputs[0]);
        std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
        const auto r = MakeReduce(c.Int("kind"), c.Ints("axes"));
        ASSERT_TRUE(r.Execute(out, in, pool.manager)) << c.name;
        test::ExpectArrayNear(c.name, out.Data(), c.outputs[0]);
        // Every scratch buffer is back in the pool.
        const auto axes = c.Ints("axes");
        const size_t passes = axes.empty() ? 1 : std::set<int>(axes.begin(), axes.end()).size();
        EXPECT_LE(pool.manager.GetPooledCount(), 2u) << c.name;
        if (passes == 1) {
            EXPECT_EQ(pool.manager.GetPooledCount(), 0u) << c.name;
        }
    }
}

TEST(RefCnnReduce, ScratchBuffersPerAxisCount) {
    // One axis needs no scratch, two need one buffer, three need both; all go
    // back to the pool.
    const std::vector<float> x(2 * 3 * 2 * 3, 1.0f);
    const std::vector<std::vector<int>> axisSets = {{1}, {0, 1}, {0, 1, 3}};
    const size_t pooled[] = {0, 1, 2};
    for (size_t i = 0; i < axisSets.size(); ++i) {
        ScratchPool pool;
        CPUTensor in = MakeTensorOf<float>({2, 3, 2, 3}, StorageDataKindFloat32, x);
        int keep = 36;
        for (int a : axisSets[i]) keep /= in.Shape()[a];
        CPUTensor out = MakeTensorOf<float>({keep}, StorageDataKindFloat32, std::vector<float>(keep));
        ASSERT_TRUE(MakeReduce(8, axisSets[i]).Execute(out, in, pool.manager));
        EXPECT_EQ(pool.manager.GetPooledCount(), pooled[i]);
        EXPECT_EQ(ValuesOf<float>(out)[0], float(36 / keep));
    }
}

TEST(RefCnnReduce, WithoutScratchTheCallIsRefused) {
    // A pool that may not grow and holds nothing cannot serve a two-axis pass.
    StorageManager<DeviceKindCPU> noDevice;
    CPUTensor in = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4});
    CPUTensor out = MakeTensorOf<float>({1}, StorageDataKindFloat32, {-1});
    EXPECT_FALSE(MakeReduce(8, {0, 1}).Execute(out, in, noDevice));
    EXPECT_EQ(ValuesOf<float>(out)[0], -1.0f);
    // One axis needs none.
    CPUTensor out2 = MakeTensorOf<float>({2}, StorageDataKindFloat32, {-1, -1});
    EXPECT_TRUE(MakeReduce(8, {1}).Execute(out2, in, noDevice));
    EXPECT_EQ(ValuesOf<float>(out2), (std::vector<float>{3, 7}));
}

TEST(RefCnnReduce, AxesAndEmptyAxisRules) {
    ScratchPool pool;
    std::vector<float> x(24);
    for (int i = 0; i < 24; ++i) x[i] = float(i);
    CPUTensor in = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, x);

    // {1, -2} name axis 1 twice: it is reduced once.
    CPUTensor out8 = MakeTensorOf<float>({2, 4}, StorageDataKindFloat32, std::vector<float>(8));
    ASSERT_TRUE(MakeReduce(8, {1, -2}).Execute(out8, in, pool.manager));
    EXPECT_EQ(ValuesOf<float>(out8)[0], 0.0f + 4 + 8);

    // Axes outside [-rank, rank): refused, output untouched.
    for (int bad : {3, -4}) {
        CPUTensor out = MakeTensorOf<float>({6}, StorageDataKindFloat32, std::vector<float>(6, -1));
        EXPECT_FALSE(MakeReduce(8, {bad}).Execute(out, in, pool.manager)) << bad;
        EXPECT_EQ(ValuesOf<float>(out)[0], -1.0f);
    }

    // No axes, Max: one value. No axes, Mean with the no-op flag: the flag
    // only concerns Sum.
    CPUTensor one = MakeTensorOf<float>({1}, StorageDataKindFloat32, {0});
    ASSERT_TRUE(MakeReduce(4, {}).Execute(one, in, pool.manager));
    EXPECT_EQ(ValuesOf<float>(one)[0], 23.0f);
    ASSERT_TRUE(MakeReduce(5, {}, true).Execute(one, in, pool.manager));
    EXPECT_EQ(ValuesOf<float>(one)[0], 11.5f);

    // No axes, Sum, no-op: a copy when the output holds the input's count...
    CPUTensor copy = MakeTensorOf<float>({24}, StorageDataKindFloat32, std::vector<float>(24));
    ASSERT_TRUE(MakeReduce(8, {}, true).Execute(copy, in, pool.manager));
    EXPECT_EQ(ValuesOf<float>(copy), x);
    // ... and refused otherwise.
    one = MakeTensorOf<float>({1}, StorageDataKindFloat32, {-1});
    EXPECT_FALSE(MakeReduce(8, {}, true).Execute(one, in, pool.manager));
    EXPECT_EQ(ValuesOf<float>(one)[0], -1.0f);
}

TEST(RefCnnReduce, Refusals) {
    ScratchPool pool;
    CPUTensor in = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6});
    const auto sum0 = MakeReduce(8, {0, 1});
    // The output's element count must be that of the kept axes; the passes
    // before the last have only touched scratch.
    CPUTensor wrongCount = MakeTensorOf<float>({2}, StorageDataKindFloat32, {-1, -1});
    EXPECT_FALSE(sum0.Execute(wrongCount, in, pool.manager));
    EXPECT_EQ(ValuesOf<float>(wrongCount), (std::vector<float>{-1, -1}));
    // Data kinds: equal, and one of s32, s64, fp16, fp32.
    CPUTensor s32out = MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {-1});
    EXPECT_FALSE(sum0.Execute(s32out, in, pool.manager));
    CPUTensor u8in = MakeTensorOf<uint8_t>({2}, StorageDataKindUInt8, {1, 2});
    CPUTensor u8out = MakeTensorOf<uint8_t>({1}, StorageDataKindUInt8, {0});
    EXPECT_FALSE(MakeReduce(8, {0}).Execute(u8out, u8in, pool.manager));
    CPUTensor f64in = MakeTensorOf<double>({2}, StorageDataKindFloat64, {1, 2});
    CPUTensor f64out = MakeTensorOf<double>({1}, StorageDataKindFloat64, {0});
    EXPECT_FALSE(MakeReduce(8, {0}).Execute(f64out, f64in, pool.manager));
    // No kind (the default parameters) and a tensor without memory.
    CPUTensor out1 = MakeTensorOf<float>({1}, StorageDataKindFloat32, {-1});
    EXPECT_FALSE(RefCnnReduce<0>().Execute(out1, in, pool.manager));
    CPUTensor empty;
    EXPECT_FALSE(sum0.Execute(empty, in, pool.manager));
    EXPECT_FALSE(sum0.Execute(out1, empty, pool.manager));
    EXPECT_EQ(ValuesOf<float>(out1)[0], -1.0f);
}

TEST(RefCnnReduce, RankZeroInput) {
    // One element: each kind applied to a single value.
    ScratchPool pool;
    CPUTensor in = MakeTensorOf<float>({}, StorageDataKindFloat32, {-2});
    CPUTensor out = MakeTensorOf<float>({}, StorageDataKindFloat32, {0});
    const float expected[10] = {2, 2, std::nanf(""), -2, -2, -2, -2, -2, -2, 4};
    for (int kind = 0; kind < 10; ++kind) {
        ASSERT_TRUE(MakeReduce(kind, {}).Execute(out, in, pool.manager)) << kind;
        if (std::isnan(expected[kind])) {
            EXPECT_TRUE(std::isnan(ValuesOf<float>(out)[0])) << kind;
        } else {
            EXPECT_EQ(ValuesOf<float>(out)[0], expected[kind]) << kind;
        }
    }
}

TEST(RefCnnReduce, MultiAxisPassesComposeAsOneReduction) {
    ScratchPool pool;
    // fp32 SumSquare over both axes of [[1, 2], [3, 4]] is 30; LogSum of four
    // ones is log 4 (the logarithm is taken once, after all sums).
    CPUTensor in = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4});
    CPUTensor out = MakeTensorOf<float>({1}, StorageDataKindFloat32, {0});
    ASSERT_TRUE(MakeReduce(9, {0, 1}).Execute(out, in, pool.manager));
    EXPECT_EQ(ValuesOf<float>(out)[0], 30.0f);
    CPUTensor ones = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 1, 1, 1});
    ASSERT_TRUE(MakeReduce(2, {0, 1}).Execute(out, ones, pool.manager));
    EXPECT_FLOAT_EQ(ValuesOf<float>(out)[0], 1.3862944f);
    // L2 over both axes: one root of all squares.
    ASSERT_TRUE(MakeReduce(1, {0, 1}).Execute(out, in, pool.manager));
    EXPECT_FLOAT_EQ(ValuesOf<float>(out)[0], std::sqrt(30.0f));
    // fp16 Mean over 64 x 64 ones: 1, where half-precision passes would
    // saturate their sums at 2048 (giving 0.5 for a single 4096-long axis).
    CPUTensor h = test::MakeHalfTensor({64, 64}, std::vector<float>(4096, 1.0f));
    CPUTensor hOut = test::MakeHalfTensor({1}, {0});
    ASSERT_TRUE(MakeReduce(5, {0, 1}).Execute(hOut, h, pool.manager));
    EXPECT_EQ(test::HalfValuesOf(hOut)[0], 1.0f);
    // s32 Sum over both axes wraps as 32-bit additions would.
    const int32_t big = std::numeric_limits<int32_t>::max();
    CPUTensor s = MakeTensorOf<int32_t>({2, 2}, StorageDataKindInt32, {big, 1, 0, 0});
    CPUTensor sOut = MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {0});
    ASSERT_TRUE(MakeReduce(8, {0, 1}).Execute(sOut, s, pool.manager));
    EXPECT_EQ(ValuesOf<int32_t>(sOut)[0], std::numeric_limits<int32_t>::min());
}

} // namespace reduce_test
} // namespace uref
} // namespace kova
