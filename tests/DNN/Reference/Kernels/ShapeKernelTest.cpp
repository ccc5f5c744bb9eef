// Shape and constant kernels: Const shares or converts its weight, Shape
// writes s32 / s64 sizes, ConstOfShape fills, and Reshape, Flatten, Squeeze
// and Unsqueeze make their output a view of the input.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/General/KerConst.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConstOfShape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerFlatten.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReshape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerShape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSqueeze.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnsqueeze.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace shape_kernel_test {

using ::kova::test::HalfValuesOf;
using ::kova::test::MakeTensorOf;
using ::kova::test::ValuesOf;

// Matching kinds let Const hand out the weight's own storage instead of a copy. The reference
// count rising by exactly one during Execute shows that the output took one more hold on that
// block.
TEST(RefShapeKernels, ConstSharesTheWeightBlock) {
    const CPUTensor w = MakeTensorOf<int32_t>({2, 2}, StorageDataKindInt32, {1, 2, 3, 4});
    KernelRun run(OperatorKindConst);
    run.Op().params.ConstParams.dstDataKind = StorageDataKindInt32;
    run.AddWeight(w);
    const int out = run.AddOutput({2, 2}, StorageDataKindInt32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerConst>());
    // The count is read after Compile and before Execute, so only what the run itself adds is
    // measured.
    const long before = w.GetStorage().Memory().RefCount();
    ASSERT_TRUE(run.Execute());
    EXPECT_EQ(run.Tensor(out).Data(), w.Data()) << "no bytes copied";
    EXPECT_EQ(w.GetStorage().Memory().RefCount(), before + 1);
    EXPECT_EQ(ValuesOf<int32_t>(run.Tensor(out)), (std::vector<int32_t>{1, 2, 3, 4}));
}

// Three cases. Converting fp32 to fp16 works. Widening an integer kind is refused at Compile. A
// Const with no weight is also refused at Compile.
TEST(RefShapeKernels, ConstConvertsBetweenFloatKindsOnly) {
    {
        KernelRun run(OperatorKindConst);
        run.Op().params.ConstParams.dstDataKind = StorageDataKindFloat16;
        // The values 1.5, -2 and 3 are exact in fp16, so the converted output can be compared for
        // equality with no tolerance.
        run.AddWeight(MakeTensorOf<float>({3}, StorageDataKindFloat32, {1.5f, -2, 3}));
        const int out = run.AddOutput({3}, StorageDataKindFloat16);
        ASSERT_TRUE(run.Compile<CpuRefB::KerConst>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(HalfValuesOf(run.Tensor(out)), (std::vector<float>{1.5f, -2, 3}));
    }
    {
        KernelRun run(OperatorKindConst);
        run.Op().params.ConstParams.dstDataKind = StorageDataKindInt64;
        // Every int32 value fits in int64, yet Compile must still refuse, because only float kinds
        // convert.
        run.AddWeight(MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {1}));
        run.AddOutput({1}, StorageDataKindInt64);
        EXPECT_FALSE(run.Compile<CpuRefB::KerConst>());
    }
    {
        KernelRun run(OperatorKindConst);
        run.Op().params.ConstParams.dstDataKind = StorageDataKindFloat32;
        run.AddOutput({1}, StorageDataKindFloat32);
        EXPECT_FALSE(run.Compile<CpuRefB::KerConst>()) << "no weight";
    }
}

// An output whose shape is not the constant's (or admits no dense strides)
// must not become a view reaching past the constant.
TEST(RefShapeKernels, ConstRefusesAnOutputItCannotDescribe) {
    KernelRun run(OperatorKindConst);
    run.Op().params.ConstParams.dstDataKind = StorageDataKindFloat32;
    run.AddWeight(MakeTensorOf<float>({2}, StorageDataKindFloat32, {1, 2}));
    const int out = run.AddOutput({2}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerConst>());
    ASSERT_TRUE(run.Execute());
    // The output is reshaped only after a good run. Four elements is twice the constant's two, so
    // Execute has to fail rather than view bytes beyond the weight.
    run.Tensor(out).Shape() = {4};
    EXPECT_FALSE(run.Execute());
    // The product (-2)·(-1) is 2, which matches the element count, but negative sizes give no
    // dense strides, so Execute is refused again.
    run.Tensor(out).Shape() = {-2, -1};
    EXPECT_FALSE(run.Execute());
}

TEST(RefShapeKernels, ShapeWritesSizesAsS32OrS64) {
    // The input holds 2·3·4 = 24 zeros. Shape reads only the sizes, never the values.
    const CPUTensor x = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, std::vector<float>(24));
    {
        KernelRun run(OperatorKindShape);
        run.Op().params.ShapeParams.dstDataKind = StorageDataKindInt64;
        run.AddInput(x);
        const int out = run.AddOutput({3}, StorageDataKindInt64);
        ASSERT_TRUE(run.Compile<CpuRefB::KerShape>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<int64_t>(run.Tensor(out)), (std::vector<int64_t>{2, 3, 4}));
    }
    {
        KernelRun run(OperatorKindShape);
        run.Op().params.ShapeParams.dstDataKind = StorageDataKindInt32;
        run.AddInput(x);
        const int out = run.AddOutput({3}, StorageDataKindInt32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerShape>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<int32_t>(run.Tensor(out)), (std::vector<int32_t>{2, 3, 4}));
    }
    {
        // A scalar has no sizes: an empty output, nothing written.
        KernelRun run(OperatorKindShape);
        run.Op().params.ShapeParams.dstDataKind = StorageDataKindInt64;
        // A rank-0 input with one value meets an output of size 0. Execute succeeds with nothing
        // to write.
        run.AddInput(MakeTensorOf<float>({}, StorageDataKindFloat32, {1}));
        run.AddOutput({0}, StorageDataKindInt64);
        ASSERT_TRUE(run.Compile<CpuRefB::KerShape>());
        EXPECT_TRUE(run.Execute());
    }
}

// Record kinds other than s32 and s64 fail at Compile. Output tensors whose size, rank or kind
// does not fit compile but fail at Execute.
TEST(RefShapeKernels, ShapeRefusals) {
    const CPUTensor x = MakeTensorOf<float>({2, 3, 4}, StorageDataKindFloat32, std::vector<float>(24));
    struct Row {
        const char* what;
        int dstDataKind;
        std::vector<int> outShape;
        EStorageDataKind outKind;
        bool compiles;
    };
    const Row rows[] = {
        {"fp32 record kind", StorageDataKindFloat32, {3}, StorageDataKindFloat32, false},
        {"u8 record kind", StorageDataKindUInt8, {3}, StorageDataKindUInt8, false},
        {"output too short", StorageDataKindInt32, {2}, StorageDataKindInt32, true},
        {"output of rank 2", StorageDataKindInt64, {3, 1}, StorageDataKindInt64, true},
        {"fp32 output", StorageDataKindInt64, {3}, StorageDataKindFloat32, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KernelRun run(OperatorKindShape);
        run.Op().params.ShapeParams.dstDataKind = row.dstDataKind;
        run.AddInput(x);
        run.AddOutput(row.outShape, row.outKind);
        // ASSERT stops the whole test at the first row whose Compile result differs from the
        // table.
        ASSERT_EQ(run.Compile<CpuRefB::KerShape>(), row.compiles);
        // Only rows that compiled reach Execute. A length of 2, a rank of 2 or an fp32 kind cannot
        // hold three sizes of a rank-3 input.
        if (row.compiles) { EXPECT_FALSE(run.Execute()); }
    }
}

// The fill value -7 comes from the parameters. With or without the int64 input holding {5, 5}, the
// output is the given [2, 3]: six copies of -7.
TEST(RefShapeKernels, ConstOfShapeFillsWhateverItsOptionalInputHolds) {
    for (bool withInput : {false, true}) {
        KernelRun run(OperatorKindConstOfShape);
        DnnOpConstOfShapeParams& p = run.Op().params.ConstOfShapeParams;
        p.dataKind = StorageDataKindInt32;
        p.intValue = -7;
        if (withInput) run.AddInput(MakeTensorOf<int64_t>({2}, StorageDataKindInt64, {5, 5}));
        const int out = run.AddOutput({2, 3}, StorageDataKindInt32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerConstOfShape>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<int32_t>(run.Tensor(out)), std::vector<int32_t>(6, -7));
    }
}

// The four alias kernels: the output operand is recorded as an alias of the
// input, and after a run the output views the input's bytes.
template<typename KernelT>
void ExpectAliasKernel(int kind, std::vector<int> inShape, std::vector<int> outShape, int extraInputs) {
    SCOPED_TRACE(GetOperatorName(kind));
    // This is the element count of inShape. An empty inShape leaves n at 1, which is the one
    // element of a rank-0 shape.
    std::vector<float> values(static_cast<size_t>([&] {
        int n = 1;
        for (int s : inShape) n *= s;
        return n;
    }()));
    // The values 0, 1, 2 and so on make any shift or reordering of the viewed bytes show in the
    // comparison.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    const CPUTensor x = MakeTensorOf<float>(inShape, StorageDataKindFloat32, values);
    KernelRun run(kind);
    run.AddSpareOperand(); // the input is not operand 0, so the alias record is seen
    const int in = run.AddInput(x);
    // Each extra input is a one-element int64 tensor filling the second input slot. The output
    // shape used here is the one passed as outShape.
    for (int i = 0; i < extraInputs; ++i) run.AddInput(MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {0}));
    const int out = run.AddOutput(outShape, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<KernelT>());
    // The alias is recorded at Compile, before anything runs. The map is indexed by the output
    // operand and holds the input operand.
    EXPECT_EQ(run.Reqs().rwOperandAliases[static_cast<size_t>(out)], in);
    ASSERT_TRUE(run.Execute());
    // An equal data pointer means the output views the input. IsFullyPacked then confirms that the
    // view's strides are dense.
    EXPECT_EQ(run.Tensor(out).Data(), x.Data());
    EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), values);
    EXPECT_TRUE(run.Tensor(out).IsFullyPacked());
}

TEST(RefShapeKernels, AliasKernelsViewTheirInput) {
    // Each pair keeps the element count, for example 2·6 = 3·4 = 12 for Reshape and 1·3·1 = 3 for
    // Squeeze.
    ExpectAliasKernel<CpuRefB::KerReshape>(OperatorKindReshape, {2, 6}, {3, 4}, 1);
    ExpectAliasKernel<CpuRefB::KerFlatten>(OperatorKindFlatten, {2, 3, 2}, {2, 6}, 0);
    ExpectAliasKernel<CpuRefB::KerSqueeze>(OperatorKindSqueeze, {1, 3, 1}, {3}, 0);
    ExpectAliasKernel<CpuRefB::KerUnsqueeze>(OperatorKindUnsqueeze, {3}, {1, 3}, 0);
    // Scalar-like shapes: a rank-0 shape counts one element.
    ExpectAliasKernel<CpuRefB::KerSqueeze>(OperatorKindSqueeze, {1}, {}, 0);
    ExpectAliasKernel<CpuRefB::KerUnsqueeze>(OperatorKindUnsqueeze, {}, {1}, 0);
    // ONNX opset 13 gives Squeeze and Unsqueeze their axes as a second input.
    ExpectAliasKernel<CpuRefB::KerSqueeze>(OperatorKindSqueeze, {1, 4}, {4}, 1);
    ExpectAliasKernel<CpuRefB::KerUnsqueeze>(OperatorKindUnsqueeze, {4}, {4, 1}, 1);
}

TEST(RefShapeKernels, AliasKernelsRefuseOutputsTheInputCannotFill) {
    const CPUTensor x = MakeTensorOf<float>({2, 6}, StorageDataKindFloat32, std::vector<float>(12));
    KernelRun run(OperatorKindReshape);
    run.AddInput(x);
    const int out = run.AddOutput({3, 4}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerReshape>());
    ASSERT_TRUE(run.Execute());
    void* const viewed = run.Tensor(out).Data();
    // Five elements against the input's twelve. UpdateStrides gives {5} dense strides, so only the
    // count check can refuse it.
    run.Tensor(out).Shape() = {5};
    ASSERT_TRUE(run.Tensor(out).UpdateStrides());
    EXPECT_FALSE(run.Execute()) << "element counts differ";
    // The refused run keeps the view from the earlier good run.
    EXPECT_EQ(run.Tensor(out).Data(), viewed) << "output unchanged";
    // Sizes whose product is right but which admit no dense strides (the
    // strides are set so that the packing check itself passes).
    run.Tensor(out).Shape() = {-3, -4};
    // The dense stride of the first dimension is the second size, -4, and the last stride is 1.
    // These values pass the packing check, while the count check sees (-3)·(-4) = 12.
    run.Tensor(out).Strides().Data()[0] = -4;
    run.Tensor(out).Strides().Data()[1] = 1;
    EXPECT_FALSE(run.Execute());
    EXPECT_EQ(run.Tensor(out).Data(), viewed) << "output unchanged";
}

} // namespace shape_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
