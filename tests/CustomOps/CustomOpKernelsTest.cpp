// The four operators' CPU kernels, as registered by RegisterCpuKersForCustomOps,
// run through the op tester (model graph, compilation, execution) against the
// reference cases of make_custom_op_refs.py, and their refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "CustomOps/CustomOpsRegistry.h"
#include "CustomOps/GraphOps/OpBucketize.h"
#include "CustomOps/GraphOps/OpOneHot.h"
#include "CustomOps/GraphOps/OpTrilu.h"
#include "CustomOps/GraphOps/SSD/OpPriorBox.h"
#include "Support/KvTestOpTester.h"
#include "Support/KvTestRefCases.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace custom_op_kernels_test {

using kova::test::ExpectArrayNear;
using kova::test::KindOfDtype;
using kova::test::LoadRefCases;
using kova::test::MakeTensorOf;
using kova::test::NpyArray;
using kova::test::OpTester;
using kova::test::RefCase;
using kova::test::TensorFromNpy;
using kova::test::ValuesOf;

// An op tester whose device has the custom operators' kernels, and one
// Custom operator around `object`.
struct CustomRun {
    OpTester t;
    CustomRun() {
        RegisterCpuKersForCustomOps(t.Device());
        // Model inputs and outputs keep their own data kinds (no casts or
        // layout changes around the operator: only its kernel is registered).
        t.Requirements().ioLayout = DnnPhyscLayout(TensorLayoutKindNoLayout, DeviceKindCPU, StorageDataKindAny);
    }
    DnnOperator& Set(IDnnCustomOperator* object, const std::vector<int>& inputs, const std::vector<int>& outputs,
                     int layoutKind = TensorLayoutKindNoLayout) {
        DnnOperator& op = t.SetOperator(OperatorKindCustom, "custom", inputs, outputs, {}, layoutKind);
        op = DnnCustomOperatorPtr(object);
        return op;
    }
};

std::vector<uint8_t> BytesOf(const CPUTensor& t) {
    const auto* p = static_cast<const uint8_t*>(t.Data());
    const size_t n = static_cast<size_t>(t.ElementCount()) * StorageDataKindInfo::GetElementSize(t.DataKind());
    return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
}

TEST(CustomOpKernels, TriluAgainstNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("trilu");
    ASSERT_GT(cases.size(), 150u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        CustomRun run;
        const NpyArray& x = c.inputs[0];
        std::vector<int> inputs = {run.t.AddInput("x", TensorFromNpy(x))};
        if (c.Int("withk")) inputs.push_back(run.t.AddInput("k", TensorFromNpy(c.inputs[1])));
        const int y = run.t.AddOutput("y", KindOfDtype(x.dtype));
        auto* trilu = new OpTrilu();
        trilu->upper = static_cast<uint8_t>(c.Int("upper"));
        run.Set(trilu, inputs, {y});
        const Status status = run.t.Run();
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        const CPUTensor out = run.t.Output(0);
        EXPECT_EQ(out.DataKind(), KindOfDtype(x.dtype));
        EXPECT_TRUE(BytesOf(out) == c.outputs[0].bytes);
    }
}

// The kernel's refusals: a k of another kind than s64, a rank below 2.
TEST(CustomOpKernels, TriluRefusals) {
    struct Case {
        const char* name;
        std::vector<int> shape;
        bool withK;
        EStorageDataKind kKind;
    };
    const Case cases[] = {
        {"k s32", {3, 3}, true, StorageDataKindInt32},
        {"rank 1", {5}, false, StorageDataKindInt64},
        {"rank 1 with k", {5}, true, StorageDataKindInt64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CustomRun run;
        const size_t n = c.shape.size() == 2 ? 9 : 5;
        std::vector<int> inputs = {
            run.t.AddInput("x", MakeTensorOf<float>(c.shape, StorageDataKindFloat32, std::vector<float>(n, 1.f)))};
        if (c.withK) {
            inputs.push_back(run.t.AddInput("k", c.kKind == StorageDataKindInt64
                                                     ? MakeTensorOf<int64_t>({1}, c.kKind, {0})
                                                     : MakeTensorOf<int32_t>({1}, c.kKind, {0})));
        }
        const int y = run.t.AddOutput("y");
        run.Set(new OpTrilu(), inputs, {y});
        EXPECT_TRUE(kova::test::FailsWith(run.t.Run(), 0x8002001B, "Failed to execute kernel for Op[0]"));
    }
}

// Matrices with no elements (ONNX's own tests use a 3x0x5 input): an empty
// output, as np.tril and np.triu give, not a failed run.
TEST(CustomOpKernels, TriluOfEmptyMatrices) {
    const std::vector<std::vector<int>> shapes = {{3, 0, 5}, {0, 4, 4}, {2, 3, 0}};
    for (const auto& shape : shapes) {
        for (int upper = 0; upper <= 1; ++upper) {
            SCOPED_TRACE(std::to_string(shape[0]) + "x" + std::to_string(shape[1]) + "x" + std::to_string(shape[2]) +
                         (upper ? " upper" : " lower"));
            CustomRun run;
            std::vector<int> inputs = {run.t.AddInput("x", MakeTensorOf<float>(shape, StorageDataKindFloat32, {})),
                                       run.t.AddInput("k", MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {1}))};
            const int y = run.t.AddOutput("y", StorageDataKindFloat32);
            auto* trilu = new OpTrilu();
            trilu->upper = static_cast<uint8_t>(upper);
            run.Set(trilu, inputs, {y});
            const Status status = run.t.Run();
            ASSERT_TRUE(status.IsOk()) << status.FullDesc();
            const CPUTensor out = run.t.Output(0);
            EXPECT_EQ(out.ElementCount(), 0);
            EXPECT_EQ(out.Rank(), 3);
            for (int i = 0; i < 3; ++i) EXPECT_EQ(out.Shape()[i], shape[i]);
        }
    }
}

TEST(CustomOpKernels, BucketizeAgainstDigitize) {
    const std::vector<RefCase> cases = LoadRefCases("bucketize");
    ASSERT_GE(cases.size(), 18u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        CustomRun run;
        const int x = run.t.AddInput("x", TensorFromNpy(c.inputs[0]));
        const int y = run.t.AddOutput("y", StorageDataKindInt32);
        auto* bucketize = new OpBucketize();
        bucketize->GetParams().boundaries = c.inputs[1].As<float>();
        bucketize->GetParams().right = static_cast<uint8_t>(c.Int("right"));
        run.Set(bucketize, {x}, {y});
        const Status status = run.t.Run();
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        const CPUTensor out = run.t.Output(0);
        ASSERT_EQ(out.DataKind(), StorageDataKindInt32);
        ExpectArrayNear(c.name, out.Data(), c.outputs[0]);
    }
}

// An OneHot operator over indices, depth and values given as model inputs.
struct OneHotRun : CustomRun {
    OneHotRun(const CPUTensor& indices, const CPUTensor& depth, const CPUTensor& values, int axis,
              int shapeCalcMode = 1) {
        const int i = t.AddInput("indices", indices), d = t.AddInput("depth", depth), v = t.AddInput("values", values);
        const int y = t.AddOutput("y");
        auto* oneHot = new OneHotOp();
        oneHot->axis = axis;
        // The shape depends on the depth's value: converters mark such
        // operators for a shape calculation on every run (mode 1).
        Set(oneHot, {i, d, v}, {y}).shapeCalcMode = shapeCalcMode;
    }
    using OneHotOp = OpOneHot;
};

CPUTensor Depth(int depth) {
    return MakeTensorOf<int32_t>({}, StorageDataKindInt32, {depth});
}

TEST(CustomOpKernels, OneHotAgainstOnnx) {
    const std::vector<RefCase> cases = LoadRefCases("onehot");
    ASSERT_GE(cases.size(), 13u);
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        OneHotRun run(TensorFromNpy(c.inputs[0]), TensorFromNpy(c.inputs[1]), TensorFromNpy(c.inputs[2]),
                      c.Int("axis"));
        const Status status = run.t.Run();
        ASSERT_TRUE(status.IsOk()) << status.FullDesc();
        const CPUTensor out = run.t.Output(0);
        ASSERT_EQ(std::vector<int64_t>(out.Shape().begin(), out.Shape().end()), c.outputs[0].shape);
        ExpectArrayNear(c.name, out.Data(), c.outputs[0], 0.0);
    }
}

TEST(CustomOpKernels, OneHotRefusals) {
    const CPUTensor values = MakeTensorOf<float>({2}, StorageDataKindFloat32, {0, 1});
    const CPUTensor twoIndices = MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {0, 2});
    struct Case {
        const char* name;
        CPUTensor indices, depth, values;
        int axis;
    };
    const Case cases[] = {
        {"index = depth", MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {0, 3}), Depth(3), values, -1},
        {"index below -depth", MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {-4, 0}), Depth(3), values, -1},
        // The shape calculation wraps an axis of R to 0; the kernel refuses it.
        {"axis R", twoIndices, Depth(3), values, 2},
        {"depth 0 with indices", twoIndices, Depth(0), values, -1},
        // Values must hold off and on: one element is refused, not read past.
        {"one value", twoIndices, Depth(3), MakeTensorOf<float>({1}, StorageDataKindFloat32, {1}), -1},
        {"s64 values", twoIndices, Depth(3), MakeTensorOf<int64_t>({2}, StorageDataKindInt64, {0, 1}), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneHotRun run(c.indices, c.depth, c.values, c.axis);
        EXPECT_TRUE(kova::test::FailsWith(run.t.Run(), 0x8002001B, "Failed to execute kernel for Op[0]"));
    }
}

// The output is shaped for the depth seen by the shape calculation. A depth
// that changed before a later run without a new shape calculation (mode 0:
// shapes follow only the inputs' shapes, which stay the same) is refused,
// not written past the output; with mode 1 the output follows the new depth.
TEST(CustomOpKernels, OneHotDepthChangedSinceTheShapes) {
    const CPUTensor values = MakeTensorOf<float>({2}, StorageDataKindFloat32, {0, 1});
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        OneHotRun run(MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {0, 2}), Depth(3), values, -1, mode);
        ASSERT_TRUE(run.t.Run().IsOk());
        EXPECT_EQ(ValuesOf<float>(run.t.Output(0)), (std::vector<float>{1, 0, 0, 0, 0, 1}));
        run.t.Input(1) = Depth(7);
        run.t.Input(0) = MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {6, 5});
        const Status second = run.t.Run();
        if (mode == 0) {
            EXPECT_TRUE(kova::test::FailsWith(second, 0x8002001B, "Failed to execute kernel for Op[0]"));
            continue;
        }
        ASSERT_TRUE(second.IsOk()) << second.FullDesc();
        std::vector<float> expected(14, 0.f);
        expected[6] = expected[12] = 1.f;
        EXPECT_EQ(ValuesOf<float>(run.t.Output(0)), expected);
    }
}

} // namespace custom_op_kernels_test
} // namespace test
} // namespace dnn
} // namespace kova
