// Layer normalisation over contiguous axis ranges, fp32 and fp16.

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "ChannelLayouts.h"
#include "DNN/Reference/URefCnnLayerNorm.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace uref {
namespace layer_norm_test {

using test::ScratchPool;
using Half = KvFloat::Float16;

template<typename T>
bool LayerNorm(int start, int end, float eps, CPUTensor& out, const CPUTensor& in, const CPUTensor& gamma,
               const CPUTensor& beta, StorageManager<DeviceKindCPU>& scratch) {
    typename RefCnnLayerNorm<T>::Params p;
    p.eps = eps;
    p.startAxis = start;
    p.endAxis = end;
    RefCnnLayerNorm<T> norm;
    EXPECT_TRUE(norm.Create(p));
    return norm.Execute(out, in, gamma, beta, scratch);
}

bool LayerNormOfKind(EStorageDataKind kind, int start, int end, float eps, CPUTensor& out, const CPUTensor& in,
                     const CPUTensor& gamma, const CPUTensor& beta, StorageManager<DeviceKindCPU>& scratch) {
    if (kind == StorageDataKindFloat16) return LayerNorm<Half>(start, end, eps, out, in, gamma, beta, scratch);
    return LayerNorm<float>(start, end, eps, out, in, gamma, beta, scratch);
}

CPUTensor F32(const std::vector<int>& shape, const std::vector<float>& v) {
    return test::MakeTensorOf<float>(shape, StorageDataKindFloat32, v);
}

std::vector<float> Iota(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = std::cos(float(i) * 0.7f) * 2.0f + 0.3f;
    return v;
}

// Ranges that reach the last axis, stop before it, start at 0, wrap (start 3
// on rank 3 is axis 0) and are empty (every element its own group), with and
// without gamma and beta, against float64 NumPy. ONNX fixes the range's end
// at the last axis; any contiguous range is served here. The output may also
// be the input.
TEST(RefCnnLayerNorm, MatchesNumPy) {
    for (const auto& c : test::LoadRefCases("layernorm", "stat_norm_cases.txt")) {
        ScratchPool pool;
        const EStorageDataKind kind = test::KindOfDtype(c.inputs[0].dtype);
        CPUTensor in = test::TensorFromNpy(c.inputs[0]);
        CPUTensor out = test::TensorFromNpy(c.outputs[0]);
        std::memset(out.Data(), 0x7f, c.outputs[0].bytes.size());
        CPUTensor gamma, beta;
        if (c.Int("affine")) {
            gamma = test::TensorFromNpy(c.inputs[1]);
            beta = test::TensorFromNpy(c.inputs[2]);
        }
        ASSERT_TRUE(
            LayerNormOfKind(kind, c.Int("start"), c.Int("end"), c.Float("eps"), out, in, gamma, beta, pool.manager))
            << c.name;
        test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 2e-5, 1e-3);
        ASSERT_TRUE(
            LayerNormOfKind(kind, c.Int("start"), c.Int("end"), c.Float("eps"), in, in, gamma, beta, pool.manager));
        EXPECT_EQ(test::FloatsOf(in), test::FloatsOf(out)) << c.name << " in place";
    }
}

// Scratch is taken only when the range stops before the last axis: 2 x m
// floats; a pool that cannot grow then refuses the call without writing.
TEST(RefCnnLayerNorm, ScratchOnlyForRangesBeforeTheLastAxis) {
    struct Row {
        int start, end;
        size_t scratchFloats; // 0: none taken
    } rows[] = {{-1, INT_MAX, 0}, {0, 3, 0}, {1, 2, 8}, {0, -1, 8}, {0, 1, 24}};
    const std::vector<float> x = Iota(24);
    for (const Row& r : rows) {
        ScratchPool pool;
        CPUTensor in = F32({2, 3, 4}, x), out = F32({2, 3, 4}, std::vector<float>(24, 7.0f));
        ASSERT_TRUE(LayerNorm<float>(r.start, r.end, 1e-5f, out, in, CPUTensor(), CPUTensor(), pool.manager))
            << r.start << " " << r.end;
        EXPECT_EQ(pool.manager.GetAcquireCount(), r.scratchFloats ? 1u : 0u) << r.start << " " << r.end;
        if (r.scratchFloats) {
            ASSERT_EQ(pool.manager.GetPooledCount(), 1u);
            EXPECT_EQ(pool.manager.GetPooled(0).Size(), r.scratchFloats * sizeof(float));
        }
        StorageManager<DeviceKindCPU> noGrowth;
        CPUTensor untouched = F32({2, 3, 4}, std::vector<float>(24, 7.0f));
        EXPECT_EQ(LayerNorm<float>(r.start, r.end, 1e-5f, untouched, in, CPUTensor(), CPUTensor(), noGrowth),
                  r.scratchFloats == 0);
        if (r.scratchFloats) { EXPECT_EQ(test::FloatsOf(untouched), std::vector<float>(24, 7.0f)); }
    }
}

// Axis values the operator does not validate: the usual and wrapped ones are
// served, the rest refused rather than addressing outside the shape.
TEST(RefCnnLayerNorm, AxisRanges) {
    struct Row {
        int start, end;
        bool served;
        int begin, stop; // the range when served
    } rows[] = {
        {-1, INT_MAX, true, 2, 3}, {1, 2, true, 1, 2},       {0, -1, true, 0, 2},  {3, INT_MAX, true, 0, 3},
        {-3, 3, true, 0, 3},       {5, 3, true, 2, 3},       {1, 1, true, 1, 1},   {-4, 3, false, 0, 0},
        {0, -4, false, 0, 0},      {2, 1, false, 0, 0},      {-2, -2, true, 1, 1}, {INT_MIN, 3, false, 0, 0},
        {0, INT_MIN, false, 0, 0}, {INT_MAX, 3, true, 1, 3},
    };
    for (const Row& r : rows) {
        int b = -1, e = -1;
        EXPECT_EQ(LayerNormAxisRange(r.start, r.end, 3, b, e), r.served) << r.start << " " << r.end;
        if (r.served) {
            EXPECT_EQ(b, r.begin) << r.start << " " << r.end;
            EXPECT_EQ(e, r.stop) << r.start << " " << r.end;
        }
        ScratchPool pool;
        CPUTensor in = F32({2, 3, 4}, Iota(24)), out = F32({2, 3, 4}, std::vector<float>(24, 7.0f));
        EXPECT_EQ(LayerNorm<float>(r.start, r.end, 1e-5f, out, in, CPUTensor(), CPUTensor(), pool.manager), r.served);
        if (!r.served) { EXPECT_EQ(test::FloatsOf(out), std::vector<float>(24, 7.0f)); }
    }
    // A rank-0 tensor has no axis to normalise over.
    int b = 0, e = 0;
    EXPECT_FALSE(LayerNormAxisRange(0, 1, 0, b, e));
}

// A constant group: mean exactly its value, outputs exactly 0 or beta[k].
// 4096 fp16 ones would stop summing at 2048 in half precision; the fp32
// statistics keep the mean exactly 1. Both the row and the strided form.
TEST(RefCnnLayerNorm, ConstantGroupsGiveExactlyZeroOrBeta) {
    for (const EStorageDataKind kind : {StorageDataKindFloat32, StorageDataKindFloat16}) {
        for (const bool lastAxis : {true, false}) {
            const std::vector<int> shape = lastAxis ? std::vector<int>{2, 4096} : std::vector<int>{4096, 2};
            const int start = lastAxis ? 1 : 0, end = lastAxis ? 2 : 1;
            std::vector<float> betaValues(4096);
            for (int k = 0; k < 4096; ++k) betaValues[k] = float(k % 7) - 3.0f;
            for (const bool affine : {false, true}) {
                ScratchPool pool;
                auto make = [&](const std::vector<int>& s, const std::vector<float>& v) {
                    return kind == StorageDataKindFloat16 ? test::MakeHalfTensor(s, v)
                                                          : test::MakeTensorOf<float>(s, StorageDataKindFloat32, v);
                };
                CPUTensor in = make(shape, std::vector<float>(8192, 1.0f));
                CPUTensor out = make(shape, std::vector<float>(8192, 7.0f));
                CPUTensor gamma, beta;
                if (affine) {
                    gamma = make({4096}, std::vector<float>(4096, 2.5f));
                    beta = make({4096}, betaValues);
                }
                ASSERT_TRUE(LayerNormOfKind(kind, start, end, 1e-5f, out, in, gamma, beta, pool.manager));
                const std::vector<float> y = test::FloatsOf(out);
                size_t wrong = 0;
                for (size_t i = 0; i < y.size(); ++i) {
                    const size_t k = lastAxis ? i % 4096 : i / 2;
                    wrong += y[i] != (affine ? betaValues[k] : 0.0f);
                }
                EXPECT_EQ(wrong, 0u) << (kind == StorageDataKindFloat16 ? "fp16" : "fp32") << lastAxis << affine;
            }
        }
    }
}

// gamma and beta: any shape of exactly G dense elements of the element type;
// both must be there for the affine step. ONNX broadcasts them to the
// normalised shape; here they are plain vectors of G elements.
TEST(RefCnnLayerNorm, GammaAndBeta) {
    const std::vector<float> x = Iota(24);
    const std::vector<float> g = {1.5f, -2.0f, 0.5f}, bt = {0.25f, 1.0f, -3.0f};
    auto run = [&](const CPUTensor& gamma, const CPUTensor& beta, std::vector<float>* y) {
        ScratchPool pool;
        CPUTensor in = F32({2, 3, 4}, x), out = F32({2, 3, 4}, std::vector<float>(24, 7.0f));
        const bool ok = LayerNorm<float>(1, 2, 1e-5f, out, in, gamma, beta, pool.manager);
        if (y != nullptr) *y = test::FloatsOf(out);
        if (!ok) { EXPECT_EQ(test::FloatsOf(out), std::vector<float>(24, 7.0f)); }
        return ok;
    };
    std::vector<float> plain, affine, other;
    ASSERT_TRUE(run({}, {}, &plain));
    ASSERT_TRUE(run(F32({3}, g), F32({3}, bt), &affine));
    for (size_t i = 0; i < 24; ++i) EXPECT_FLOAT_EQ(affine[i], plain[i] * g[(i / 4) % 3] + bt[(i / 4) % 3]) << i;
    for (const std::vector<int>& s : {std::vector<int>{1, 3}, {3, 1}}) {
        ASSERT_TRUE(run(F32(s, g), F32(s, bt), &other));
        EXPECT_EQ(other, affine);
    }
    // gamma without beta: the plain normalisation.
    ASSERT_TRUE(run(F32({3}, g), CPUTensor(), &other));
    EXPECT_EQ(other, plain);

    CPUTensor strided = F32({3, 2}, {0.25f, 0, 1.0f, 0, -3.0f, 0});
    strided.Shape() = TensorShape{3};
    strided.Strides()[0] = 2;
    EXPECT_FALSE(run(F32({4}, {1, 2, 3, 4}), F32({4}, {1, 2, 3, 4}), nullptr)) << "G + 1 elements";
    EXPECT_FALSE(run(F32({3}, g), strided, nullptr)) << "strided beta";
    EXPECT_FALSE(run(test::MakeHalfTensor({3}, g), test::MakeHalfTensor({3}, bt), nullptr))
        << "fp16 operands of fp32 data would be read past their end";
}

TEST(RefCnnLayerNorm, RefusesTensorsThatDoNotFit) {
    struct Row {
        const char* what;
        CPUTensor out, in;
    };
    CPUTensor strided = F32({2, 3, 4}, Iota(24));
    strided.Strides()[2] = 2;
    const std::vector<Row> rows = {
        {"input not created", F32({2, 3, 4}, Iota(24)), CPUTensor()},
        {"output not created", CPUTensor(), F32({2, 3, 4}, Iota(24))},
        {"input kind", F32({2, 3, 4}, Iota(24)), test::MakeHalfTensor({2, 3, 4}, Iota(24))},
        {"output kind", test::MakeHalfTensor({2, 3, 4}, Iota(24)), F32({2, 3, 4}, Iota(24))},
        {"input strided", F32({2, 3, 4}, Iota(24)), strided},
        {"output rank", F32({2, 12}, Iota(24)), F32({2, 3, 4}, Iota(24))},
        {"output sizes", F32({2, 4, 3}, Iota(24)), F32({2, 3, 4}, Iota(24))},
        {"rank 0", F32({}, {1}), F32({}, {1})},
    };
    for (Row r : rows) {
        ScratchPool pool;
        const std::vector<float> before = r.out.IsCreated() ? test::FloatsOf(r.out) : std::vector<float>();
        EXPECT_FALSE(LayerNorm<float>(-1, INT_MAX, 1e-5f, r.out, r.in, CPUTensor(), CPUTensor(), pool.manager))
            << r.what;
        if (r.out.IsCreated()) { EXPECT_EQ(test::FloatsOf(r.out), before) << r.what; }
    }
    // No elements: nothing to normalise.
    ScratchPool pool;
    CPUTensor empty = test::MakeTensor({2, 0, 4}, StorageDataKindFloat32);
    CPUTensor emptyOut = empty;
    EXPECT_TRUE(LayerNorm<float>(1, 2, 1e-5f, emptyOut, empty, CPUTensor(), CPUTensor(), pool.manager));
}

} // namespace layer_norm_test
} // namespace uref
} // namespace kova
