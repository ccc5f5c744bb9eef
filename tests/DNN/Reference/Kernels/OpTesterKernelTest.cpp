// The reference kernels on the whole road a model takes (shape pass,
// compilation, memory plan, execution) through the op tester: the NumPy
// cases of every any-layout kernel (fp32 and integer data: the road's model
// inputs and outputs are fp32) and what only the road shows (aliases in one
// pool, Const run once and shared, failures reported by the kernel loop).

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCast.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConst.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCumSum.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerExpand.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGather.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGatherElements.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReLayout.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReduce.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReshape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerScatterND.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerShape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSlice.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSplit.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSqueeze.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerTile.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerUnsqueeze.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerWhere.h"
#include "DNN/DnnTestLog.h"
#include "RefKernelCases.h"
#include "Support/KvTestOpTester.h"

namespace kova {
namespace dnn {
namespace test {
namespace op_tester_kernel_test {

using ::kova::test::FailsWith;
using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;
using ::kova::test::OpTester;
using ::kova::test::ValuesOf;

// The status code that the last test expects from FailsWith when a kernel fails during a run.
constexpr uint32_t kExecution = 0x8002001B;

// Asserts that a Status is Ok and prints its full description otherwise. On failure it returns
// from the enclosing test or helper.
#define ASSERT_OK(expression)                                                                                          \
    do {                                                                                                               \
        const ::kova::Status okStatus_ = (expression);                                                                 \
        ASSERT_TRUE(okStatus_.IsOk()) << okStatus_.FullDesc();                                                         \
    } while (0)

// Copies ints into a fixed-capacity array, casting each one to T. Clearing first keeps earlier
// contents out of the result.
template<typename T>
void SetArray(DnnSizeLimitedArray<T, 8>& dst, const std::vector<int>& values) {
    dst.Clear();
    for (int v : values) dst.PushBack(static_cast<T>(v));
}

// How one family of NumPy cases becomes a one-operator model: the kernel to
// register, the operator's record, which case inputs are weights, and the
// inputs that only carry shapes for the shape pass (never read by kernels).
struct Family {
    const char* name;
    int kind;
    std::function<void(OpTester&)> registerKernel;
    // The optional members default to nullptr and are each checked before use, so trailing ones
    // can be left out of the aggregate initializers below.
    std::function<void(DnnOperator&, const RefCase&)> setParams = nullptr;
    // Given a case and an array index, tells whether that array goes in as a weight rather than a
    // model input.
    std::function<bool(const RefCase&, size_t)> isWeight = nullptr;
    // Builds extra int64 inputs that carry shapes, such as tile repeats or an expand target.
    std::function<std::vector<CPUTensor>(const RefCase&)> shapeInputs = nullptr;
};

// The kernel under test, and ReLayout: the compilation converts fp16 data
// for a device without half arithmetic and inserts the conversions.
template<typename K>
std::function<void(OpTester&)> Reg() {
    // Both kernels are registered for no layout and any data kind, matching the operator records
    // made below.
    return [](OpTester& t) {
        t.RegisterKernel<K>(TensorLayoutKindNoLayout, StorageDataKindAny);
        t.RegisterKernel<CpuRefB::KerReLayout>(TensorLayoutKindNoLayout, StorageDataKindAny);
    };
}

// A 1-D int64 tensor holding v; {2, 1} gives shape [2].
CPUTensor S64(const std::vector<int64_t>& v) {
    return MakeTensorOf<int64_t>({static_cast<int>(v.size())}, StorageDataKindInt64, v);
}

// Builds a one-operator model from a case. Arrays become inputs or weights as isWeight decides,
// and shape inputs are appended after them. Each output takes its expected array's element type.
// The helper then runs the model and compares each output.
void RunFamilyCase(const Family& f, const RefCase& c) {
    SCOPED_TRACE(c.name);
    OpTester t;
    f.registerKernel(t);
    std::vector<int> inputs, weights, outputs;
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        // Inputs and weights are both named by their case position, so in1 is case array 1
        // whichever list it joins.
        const std::string name = "in" + std::to_string(i);
        if (f.isWeight && f.isWeight(c, i)) {
            weights.push_back(t.AddWeight(name, ToTensor(c.inputs[i])));
        } else {
            inputs.push_back(t.AddInput(name, ToTensor(c.inputs[i])));
        }
    }
    if (f.shapeInputs) {
        // Shape inputs follow every case input, so they are always the operator's last inputs.
        for (const CPUTensor& s : f.shapeInputs(c)) inputs.push_back(t.AddInput("shape", s));
    }
    for (size_t i = 0; i < c.outputs.size(); ++i) {
        outputs.push_back(t.AddOutput("out" + std::to_string(i), KindOf(c.outputs[i])));
    }
    DnnOperator& op = t.SetOperator(f.kind, c.name, inputs, outputs, weights, TensorLayoutKindNoLayout);
    // Any data kind, matching the StorageDataKindAny registration in Reg.
    op.physcLayout.dataKind = StorageDataKindAny;
    if (f.setParams) f.setParams(op, c);
    // Only families with shape inputs switch the shape mode; the others keep the operator's
    // default.
    if (f.shapeInputs) op.shapeCalcMode = ShapeCalculationModeDynamic1; // the shape pass reads them
    // Every operator output is made a model output, so each can be read through Output(i).
    t.SetModelOutputs(outputs);
    ASSERT_OK(t.Run());
    for (size_t i = 0; i < outputs.size(); ++i) {
        const CPUTensor out = t.Output(i);
        ASSERT_EQ(out.ElementCount(), c.outputs[i].ElementCount()) << "output " << i;
        // An empty output is checked only by its element count; there is no data to compare.
        if (out.ElementCount() > 0) {
            ::kova::test::ExpectArrayNear(c.name + " output " + std::to_string(i), out.Data(), c.outputs[i]);
        }
    }
}

TEST(RefKernelsOnTheRoad, EveryAnyLayoutKernelMatchesNumPy) {
    // The indices (array 1) become a weight when the case's "dyn" is 0 and a model input
    // otherwise. The same "dyn" value is also written into the parameters below.
    const auto dynamicIndices = [](const RefCase& c, size_t i) { return i == 1 && c.Int("dyn") == 0; };
    // Families that need no parameters, weights or shape inputs leave those members out.
    const Family families[] = {
        {"concat", OperatorKindConcat, Reg<CpuRefB::KerConcat>(),
         [](DnnOperator& op, const RefCase& c) { op.params.ConcatParams.axis = c.Int("axis"); }},
        {"split", OperatorKindSplit, Reg<CpuRefB::KerSplit>(),
         [](DnnOperator& op, const RefCase& c) {
             op.params.SplitParams.axis = c.Int("axis");
             std::vector<int> points;
             int at = 0;
             // Split points are the running totals of the sizes along the axis of every output
             // except the last. Outputs 2, 3 and 1 wide give {2, 5}. The axis is normalised per
             // output, so -1 at rank 3 becomes (-1 + 3) % 3 = 2.
             for (size_t i = 0; i + 1 < c.outputs.size(); ++i) {
                 const int rank = static_cast<int>(c.outputs[i].shape.size());
                 const int axis = (c.Int("axis") + rank) % rank;
                 at += static_cast<int>(c.outputs[i].shape[static_cast<size_t>(axis)]);
                 points.push_back(at);
             }
             SetArray(op.params.SplitParams.splitPoints, points);
         }},
        {"crop", OperatorKindCrop, Reg<CpuRefB::KerCrop>(),
         [](DnnOperator& op, const RefCase& c) {
             op.params.CropParams.axis = c.Int("axis");
             SetArray(op.params.CropParams.offsets, c.Ints("offsets"));
         }},
        {"tile", OperatorKindTile, Reg<CpuRefB::KerTile>(), nullptr, nullptr,
         [](const RefCase& c) {
             // The repeats per axis are output size divided by input size: [2, 3] tiled to [4, 3]
             // gives {2, 1}. They are fed to the operator as an int64 shape input.
             std::vector<int64_t> repeats;
             for (size_t a = 0; a < c.inputs[0].shape.size(); ++a) {
                 repeats.push_back(c.outputs[0].shape[a] / c.inputs[0].shape[a]);
             }
             return std::vector<CPUTensor>{S64(repeats)};
         }},
        {"expand", OperatorKindExpand, Reg<CpuRefB::KerExpand>(), nullptr, nullptr,
         [](const RefCase& c) {
             // The expand target is simply the expected output's shape.
             return std::vector<CPUTensor>{
                 S64(std::vector<int64_t>(c.outputs[0].shape.begin(), c.outputs[0].shape.end()))};
         }},
        {"permute", OperatorKindPermute, Reg<CpuRefB::KerPermute>(),
         [](DnnOperator& op, const RefCase& c) { SetArray(op.params.PermuteParams.orders, c.Ints("orders")); }},
        {"scatternd", OperatorKindScatterND, Reg<CpuRefB::KerScatterND>(),
         [](DnnOperator& op, const RefCase& c) { op.params.ScatterNDParams.reductionKind = c.Int("red"); }},
        {"gather", OperatorKindGather, Reg<CpuRefB::KerGather>(),
         [](DnnOperator& op, const RefCase& c) {
             op.params.GatherParams = {c.Int("axis"), c.Int("dyn")};
         },
         dynamicIndices},
        {"gatherelts", OperatorKindGatherElements, Reg<CpuRefB::KerGatherElements>(),
         [](DnnOperator& op, const RefCase& c) {
             // As with gather, "dyn" both chooses weight or input for array 1 and goes into the
             // parameters.
             op.params.GatherElementsParams = {c.Int("axis"), c.Int("dyn")};
         },
         dynamicIndices},
        {"binary", OperatorKindBinary, Reg<CpuRefB::KerBinary>(),
         [](DnnOperator& op, const RefCase& c) { op.params.BinaryParams.binaryKind = c.Int("kind"); },
         [](const RefCase& c, size_t i) { return i == 1 && c.Int("const") != 0; }},
        {"cast", OperatorKindCast, Reg<CpuRefB::KerCast>(),
         [](DnnOperator& op, const RefCase& c) { op.params.CastParams.toDataKind = c.Int("to"); }},
        {"unary", OperatorKindUnary, Reg<CpuRefB::KerUnary>(),
         [](DnnOperator& op, const RefCase& c) { op.params.UnaryParams.unaryKind = c.Int("kind"); }},
        {"where", OperatorKindWhere, Reg<CpuRefB::KerWhere>(), nullptr},
        {"argmaxmin", OperatorKindArgMaxMin, Reg<CpuRefB::KerArgMaxMin>(),
         [](DnnOperator& op, const RefCase& c) {
             // The three flags are narrowed to uint8_t, and the axis stays an int.
             op.params.ArgMaxMinParams = {static_cast<uint8_t>(c.Int("ismax")), static_cast<uint8_t>(c.Int("keep")),
                                          static_cast<uint8_t>(c.Int("last")), c.Int("axis")};
         }},
        {"reduce", OperatorKindReduce, Reg<CpuRefB::KerReduce>(),
         [](DnnOperator& op, const RefCase& c) {
             op.params.ReduceParams.reduceKind = c.Int("kind");
             op.params.ReduceParams.keepDims = static_cast<int16_t>(c.Int("keep"));
             // The reduced axes come straight from the case. SetArray clears the array first.
             SetArray(op.params.ReduceParams.axes, c.Ints("axes"));
         }},
    };
    for (const Family& f : families) {
        const std::vector<RefCase> cases = LoadRefCases(f.name);
        // EXPECT rather than ASSERT, so an empty family is reported and the remaining families
        // still run.
        EXPECT_FALSE(cases.empty()) << f.name;
        for (const RefCase& c : cases) {
            // The road's model inputs and outputs are fp32 (its io layout); the
            // fp16 cases run at the kernel level.
            bool half = false;
            // A case is skipped if any input or output uses "<f2" (fp16). For example, a cast
            // whose output is fp16 is skipped even though its input is fp32.
            for (const NpyArray& a : c.inputs) half = half || a.dtype == "<f2";
            for (const NpyArray& a : c.outputs) half = half || a.dtype == "<f2";
            if (!half) RunFamilyCase(f, c);
        }
    }
}

// The alias kernels' output lives in their input's memory: after a run the
// Reshape output and the tensor it reshapes are one buffer of one pool.
TEST(RefKernelsOnTheRoad, ReshapeOutputIsItsInputsMemory) {
    OpTester t;
    // Both kernels are registered for any data kind; the operators are switched to match at the
    // loop below.
    t.RegisterKernel<CpuRefB::KerUnary>(TensorLayoutKindNoLayout, StorageDataKindAny);
    t.RegisterKernel<CpuRefB::KerReshape>(TensorLayoutKindNoLayout, StorageDataKindAny);
    const int x =
        t.AddInput("x", MakeTensorOf<float>({2, 6}, StorageDataKindFloat32, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    const int negated = t.AddOutput("negated");
    const int y = t.AddOutput("y");
    // Reshape reads the negation's output rather than the model input x, so the aliasing is
    // checked between two tensors the run produces.
    t.SetOperator(OperatorKindUnary, "neg", {x}, {negated}, {}, TensorLayoutKindNoLayout).params.UnaryParams.unaryKind =
        UnaryKindNeg;
    // The target shape is {3, 4}: the 2x6 tensor's 12 elements, laid out in a new shape.
    SetArray(t.SetOperator(OperatorKindReshape, "reshape", {negated}, {y}, {}, TensorLayoutKindNoLayout)
                 .params.ReshapeParams.shapeOrOrders,
             {3, 4});
    // Each operator gets any data kind, matching the registrations above.
    for (DnnOperator& op : t.Model().operators) op.physcLayout.dataKind = StorageDataKindAny;
    // Only y is a model output; negated stays an intermediate tensor in the workspace.
    t.SetModelOutputs({y});
    ASSERT_OK(t.Run());
    DnnWorkspace& ws = t.Execution().Workspace();
    // Equal data pointers mean the reshape's output is the negation's memory, not a copy of it.
    EXPECT_EQ(ws.CpuTensorB(y).Data(), ws.CpuTensorB(negated).Data());
    EXPECT_EQ(t.Output(0).Shape(), TensorShape({3, 4}));
    // Negating 0 gives -0; float == treats -0 and 0 as equal, so either sign passes.
    EXPECT_EQ(ValuesOf<float>(t.Output(0)), (std::vector<float>{-0.f, -1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11}));
}

// Const runs once when the execution is made; its output shares the
// weight's block. (Its fp16 conversion is checked at the kernel level: the
// road's inputs and outputs are fp32.)
TEST(RefKernelsOnTheRoad, ConstSharesItsWeight) {
    for (int dstKind : {StorageDataKindFloat32}) {
        SCOPED_TRACE(dstKind);
        OpTester t;
        t.RegisterKernel<CpuRefB::KerConst>(TensorLayoutKindNoLayout, StorageDataKindAny);
        t.RegisterKernel<CpuRefB::KerBinary>(TensorLayoutKindNoLayout, StorageDataKindAny);
        // The weight is [1.5, -2, 4]. Adding the input of ones gives the expected [2.5, -1, 5].
        const CPUTensor value = MakeTensorOf<float>({3}, StorageDataKindFloat32, {1.5f, -2, 4});
        const CPUTensor x = dstKind == StorageDataKindFloat16
                                ? ::kova::test::MakeHalfTensor({3}, {1, 1, 1})
                                : MakeTensorOf<float>({3}, StorageDataKindFloat32, {1, 1, 1});
        const int in = t.AddInput("x", x);
        const int w = t.AddWeight("w", value);
        const int c = t.AddOutput("c", static_cast<EStorageDataKind>(dstKind));
        const int y = t.AddOutput("y", static_cast<EStorageDataKind>(dstKind));
        // Const takes no inputs, only the weight w. The add below uses its output c as its second
        // input.
        DnnOperator& constant = t.SetOperator(OperatorKindConst, "const", {}, {c}, {w}, TensorLayoutKindNoLayout);
        constant.params.ConstParams.dstDataKind = dstKind;
        constant.physcLayout.dataKind = StorageDataKindAny;
        t.SetOperator(OperatorKindBinary, "add", {in, c}, {y}, {}, TensorLayoutKindNoLayout).physcLayout.dataKind =
            StorageDataKindAny;
        t.SetModelOutputs({y});
        ASSERT_OK(t.Run());
        const std::vector<float> expected{2.5f, -1, 5};
        if (dstKind == StorageDataKindFloat16) {
            EXPECT_EQ(::kova::test::HalfValuesOf(t.Output(0)), expected);
        } else {
            EXPECT_EQ(ValuesOf<float>(t.Output(0)), expected);
            // w is the index AddWeight returned, used here in the compiled model's read-only
            // operands. Equal pointers mean c views the weight's block.
            EXPECT_EQ(t.Execution().Workspace().CpuTensorB(c).Data(),
                      t.Compilation().Model().readOnlyOperands[static_cast<size_t>(w)].data.Data())
                << "the output views the weight";
        }
        ASSERT_OK(t.Run()); // a second run reuses the constant
        // The second run must still give three elements through the same constant output.
        EXPECT_EQ(t.Output(0).ElementCount(), 3);
    }
}

// A kernel's refusal at run time becomes the kernel loop's failure.
TEST(RefKernelsOnTheRoad, RunTimeRefusalsFailTheRun) {
    OpTester t;
    // CumSum whose axis is read at run time from a second model input.
    t.RegisterKernel<CpuRefB::KerCumSum>(TensorLayoutKindNoLayout, StorageDataKindAny);
    const int x = t.AddInput("x", MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4}));
    const int axis = t.AddInput("axis", MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {1}));
    const int y = t.AddOutput("y");
    DnnOperator& op = t.SetOperator(OperatorKindCumSum, "cumsum", {x, axis}, {y}, {}, TensorLayoutKindNoLayout);
    op.physcLayout.dataKind = StorageDataKindAny;
    // Makes the kernel take the axis from input 1 instead of from the parameters.
    op.params.CumSumParams.useDynamicAxis = 1;
    ASSERT_OK(t.Run());
    // A running sum along axis 1 of [[1, 2], [3, 4]] gives rows [1, 3] and [3, 7].
    EXPECT_EQ(ValuesOf<float>(t.Output(0)), (std::vector<float>{1, 3, 3, 7}));
    // An axis of -5 lies outside -2..1 for a rank-2 tensor, so the kernel refuses it during the
    // run. Compilation is not repeated.
    t.Input(1) = MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {-5});
    // FailsWith checks both the status code and the message naming operator 0.
    EXPECT_TRUE(FailsWith(t.Run(), kExecution, "Failed to execute kernel for Op[0]"));
}

} // namespace op_tester_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
