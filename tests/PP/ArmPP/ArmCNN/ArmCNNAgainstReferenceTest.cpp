// The ARM element-wise, Where and Concat primitives against the reference
// kernels of the graph on the same tensors. The reference Sum chains left to
// right (as the ARM multipass kernel does for 3 inputs); Sum of 4 inputs is
// compared on integer-valued data, where both associations are exact. NaN-free
// data: the ARM kernels' NaN rules by position are checked in their own tests.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "DNN/Reference/URefCnnConcat.h"
#include "DNN/Reference/URefCnnElementWise.h"
#include "DNN/Reference/URefCnnWhere_a.h"
#include "PP/ArmPP/ArmCNN/UArmCNNConcat.h"
#include "PP/ArmPP/ArmCNN/UArmCNNElementWise.h"
#include "PP/ArmPP/ArmCNN/UArmCNNWhere.h"
#include "PP/ArmPP/ArmPPTester.h"
#include "Support/KvTestRandom.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace arm_cnn_against_reference_test {

// Runs element-wise kinds 0, 1 and 2 over 2 to 5 inputs through both the reference kernel and the
// ARM kernel on the same random tensors, and requires exactly equal results.
TEST(ArmCNNAgainstReference, ElementWiseFp32) {
    std::mt19937 rng(17);
    kova::test::UniformFloat value(-3.0f, 3.0f);
    const std::vector<int> shape = {2, 3, 37};
    // This must match the product of `shape`: 2 * 3 * 37 = 222 elements. That count is not a
    // multiple of 4 or 8, so a kernel working in such blocks also meets leftover elements.
    const int n = 2 * 3 * 37;
    test::ArmPPContexts contexts(1, uarm::CPUFeatureNeon);
    for (int kind : {0, 1, 2})
        for (int inputs : {2, 3, 4, 5})
            for (bool coeffs : {false, true}) {
                // Coefficients are tried only with kind 2, the kind that gets integer data at 4
                // inputs; for kinds 0 and 1 the coefficient pass is skipped.
                if (coeffs && kind != 2) continue;
                SCOPED_TRACE(::testing::Message() << "kind " << kind << ", " << inputs << " inputs, coeffs " << coeffs);
                std::vector<std::vector<float>> x(inputs, std::vector<float>(n));
                std::vector<CPUTensor> tensors;
                std::vector<const float*> pointers;
                for (auto& v : x) {
                    // Integers for Sum of 4 (either association is exact).
                    for (auto& e : v) e = inputs == 4 && kind == 2 ? float(int(rng() % 200) - 100) : value(rng);
                    tensors.push_back(test::MakeTensorOf({2, 3, 37}, StorageDataKindFloat32, v));
                    // These pointers aim into the vectors of `x`. `x` is sized before the loop and
                    // never resized, so they stay valid until the ARM Execute.
                    pointers.push_back(v.data());
                }
                std::vector<float> c(inputs);
                // Coefficients are drawn in every case. The ARM Create always receives `c.data()`,
                // while the reference sees them only when `coeffs` is set.
                for (auto& e : c) e = value(rng);
                CPUTensor out = test::MakeTensor(shape, StorageDataKindFloat32);
                uref::RefCnnElementWise<float> ref;
                uref::RefCnnElementWise<float>::Params params;
                params.elementWiseKind = kind;
                ASSERT_TRUE(ref.Create(params));
                std::vector<int32_t> indices(inputs);
                // The indices 0 to inputs-1 select every tensor once, in order, so the reference
                // combines the inputs in the same order the ARM pointers list them.
                for (int k = 0; k < inputs; ++k) indices[k] = k;
                ASSERT_TRUE(ref.Execute(out, indices, tensors, coeffs ? c.data() : nullptr));
                const auto want = test::ValuesOf<float>(out);
                uarm::ArmCNNElementWise<float> e;
                ASSERT_TRUE(e.Create(contexts.creation, kind, n, inputs, coeffs, c.data(), 0, 0, 0, 0, nullptr, 1));
                std::vector<float> got(n);
                ASSERT_TRUE(e.Execute(contexts.execution, n, pointers.data(), got.data()));
                // ASSERT_EQ demands bitwise-equal floats and stops the case at the first differing
                // element.
                for (int i = 0; i < n; ++i) ASSERT_EQ(got[i], want[i]) << "element " << i;
            }
}

TEST(ArmCNNAgainstReference, Where) {
    std::mt19937 rng(19);
    struct Case {
        std::vector<int> c, x, y, out;
    };
    // An empty shape has a count of 1 (the empty product), so in the first two cases `y` is a
    // single value broadcast everywhere. The third case broadcasts all three inputs at once, e.g.
    // c {2,1,5,33} against x {2,4,1,33} and y {1,4,5,1} into {2,4,5,33}.
    const Case cases[] = {{{3, 1}, {1, 4}, {}, {3, 4}},
                          {{1, 1, 128, 128}, {1, 3, 128, 128}, {}, {1, 3, 128, 128}},
                          {{2, 1, 5, 33}, {2, 4, 1, 33}, {1, 4, 5, 1}, {2, 4, 5, 33}}};
    test::ArmPPContexts contexts(2, uarm::CPUFeatureNeon);
    uarm::ArmCNNWhere where;
    ASSERT_TRUE(where.Create(contexts.creation));
    for (const auto& t : cases) {
        auto count = [](const std::vector<int>& s) {
            int n = 1;
            for (int e : s) n *= e;
            return n;
        };
        std::vector<uint8_t> c(count(t.c));
        std::vector<float> x(count(t.x)), y(count(t.y));
        // Conditions take 0, 1 or 2, so nonzero values other than 1 appear too.
        for (auto& v : c) v = uint8_t(rng() % 3);
        // `x` is never negative and `y` never positive, so picking the wrong side changes the sign
        // of nearly every element.
        for (auto& v : x) v = float(rng() % 1000);
        for (auto& v : y) v = -float(rng() % 1000);
        CPUTensor tc = test::MakeTensorOf(t.c, StorageDataKindUInt8, c);
        CPUTensor tx = test::MakeTensorOf(t.x, StorageDataKindFloat32, x);
        CPUTensor ty = test::MakeTensorOf(t.y, StorageDataKindFloat32, y);
        CPUTensor out = test::MakeTensor(t.out, StorageDataKindFloat32);
        ASSERT_TRUE(uref::RefCnnWhere().Execute(out, tc, tx, ty));
        const auto want = test::ValuesOf<float>(out);
        std::vector<float> got(want.size());
        ASSERT_TRUE(where.Execute(contexts.execution, 4, int(t.c.size()), t.c.data(), c.data(), int(t.x.size()),
                                  t.x.data(), x.data(), int(t.y.size()), t.y.data(), y.data(), got.data()));
        EXPECT_EQ(got, want);
    }
}

TEST(ArmCNNAgainstReference, Concat) {
    test::ScratchPool pool;
    uarm::ExecutionContext context;
    // The workspace serves up to 2 threads, matching the largest thread count tried below.
    context.mWsAllocator = KvMemory::MtWorkspaceAllocator(2);
    // Along channels of NCHW maps, and along the last axis (the interleave).
    const struct {
        std::vector<std::vector<int>> shapes;
        int axis;
    } cases[] = {{{{1, 4, 5, 6}, {1, 2, 5, 6}, {1, 3, 5, 6}}, 1},
                 {{{7, 1}, {7, 1}}, 1},
                 {{{2, 3, 1}, {2, 3, 1}, {2, 3, 1}}, 2},
                 {{{2, 1, 3}, {2, 0, 3}, {2, 4, 3}}, 1}};
    for (const auto& t : cases) {
        std::vector<CPUTensor> tensors;
        std::vector<std::vector<float>> data;
        std::vector<int> extents;
        std::vector<int> outShape = t.shapes[0];
        outShape[t.axis] = 0;
        int outer = 1, inner = 1;
        // For {1,4,5,6} on axis 1, outer is 1 and inner is 5 * 6 = 30, and the extents 4, 2 and 3
        // give an output extent of 9.
        for (int a = 0; a < t.axis; ++a) outer *= t.shapes[0][a];
        for (size_t a = t.axis + 1; a < t.shapes[0].size(); ++a) inner *= t.shapes[0][a];
        float next = 1;
        for (const auto& s : t.shapes) {
            int n = 1;
            for (int e : s) n *= e;
            data.emplace_back(n);
            // Values are numbered consecutively across all inputs, so every output element shows
            // which input and position it came from.
            for (auto& v : data.back()) v = next++;
            tensors.push_back(test::MakeTensorOf(s, StorageDataKindFloat32, data.back()));
            extents.push_back(s[t.axis]);
            outShape[t.axis] += s[t.axis];
        }
        CPUTensor out = test::MakeTensor(outShape, StorageDataKindFloat32);
        uref::RefCnnConcat<0> ref;
        uref::RefCnnConcat<0>::Params params;
        params.axis = t.axis;
        ASSERT_TRUE(ref.Create(params));
        std::vector<int> indices(t.shapes.size());
        for (size_t i = 0; i < indices.size(); ++i) indices[i] = int(i);
        ASSERT_TRUE(ref.Execute(out, indices, tensors, 1, pool.manager));
        const auto want = test::ValuesOf<float>(out);
        std::vector<const void*> pointers;
        // An input with no elements is passed as a null pointer, since its extent along the axis
        // is 0.
        for (const auto& d : data) pointers.push_back(d.empty() ? nullptr : d.data());
        std::vector<float> got(want.size());
        // The same concatenation runs on 1 and on 2 threads, and both must equal the reference.
        for (int threads : {1, 2}) {
            ASSERT_TRUE(uarm::ArmCNNConcat(context, int(pointers.size()), extents.data(), outer, inner, pointers.data(),
                                           got.data(), 4, threads));
            EXPECT_EQ(got, want) << "axis " << t.axis << ", threads " << threads;
        }
    }
}

} // namespace arm_cnn_against_reference_test
} // namespace kova
