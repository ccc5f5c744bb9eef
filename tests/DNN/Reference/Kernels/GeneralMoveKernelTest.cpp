// Any-layout data-movement kernels against NumPy (parameters from the record
// and from run-time inputs), their refusals and run-time parameter handling.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerExpand.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGather.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerGatherElements.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerPermute.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerRange.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerScatterND.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSlice.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerSplit.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerTile.h"
#include "DNN/DnnTestLog.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace general_move_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;
using ::kova::test::ValuesOf;

// Replaces the array's contents with the given values in order, each converted to T. An empty
// vector leaves the array empty.
template<typename T>
void SetArray(DnnSizeLimitedArray<T, 8>& dst, const std::vector<int>& values) {
    dst.Clear();
    for (int v : values) dst.PushBack(static_cast<T>(v));
}

// Runs one case whose inputs are all run-time inputs and whose outputs are
// declared from the expected arrays.
template<typename KernelT>
void RunPlainCase(int kind, const RefCase& c, void (*setParams)(DnnOperator&, const RefCase&)) {
    SCOPED_TRACE(c.name);
    // Only the operator kind is given: these kernels have no layout and take their data kind from
    // the tensors.
    KernelRun run(kind);
    if (setParams) setParams(run.Op(), c);
    for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
    const std::vector<int> outs = AddOutputsLike(run, c);
    ASSERT_TRUE(run.Compile<KernelT>());
    ASSERT_TRUE(run.Execute());
    // No tolerances are passed, so the comparison uses ExpectOutputs' defaults.
    ExpectOutputs(run, outs, c);
}

TEST(RefMoveKernels, MatchNumPy) {
    // Describes one case family: its name among the reference cases, its operator kind, the runner
    // instantiated with its kernel and the optional parameter setter.
    struct Family {
        const char* name;
        int kind;
        void (*run)(int, const RefCase&, void (*)(DnnOperator&, const RefCase&));
        void (*setParams)(DnnOperator&, const RefCase&);
    };
    const Family families[] = {
        {"concat", OperatorKindConcat, RunPlainCase<CpuRefB::KerConcat>,
         [](DnnOperator& op, const RefCase& c) { op.params.ConcatParams.axis = c.Int("axis"); }},
        {"split", OperatorKindSplit, RunPlainCase<CpuRefB::KerSplit>,
         [](DnnOperator& op, const RefCase& c) { op.params.SplitParams.axis = c.Int("axis"); }},
        {"crop", OperatorKindCrop, RunPlainCase<CpuRefB::KerCrop>,
         [](DnnOperator& op, const RefCase& c) {
             op.params.CropParams.axis = c.Int("axis");
             SetArray(op.params.CropParams.offsets, c.Ints("offsets"));
         }},
        {"tile", OperatorKindTile, RunPlainCase<CpuRefB::KerTile>, nullptr},
        {"expand", OperatorKindExpand, RunPlainCase<CpuRefB::KerExpand>, nullptr},
        {"permute", OperatorKindPermute, RunPlainCase<CpuRefB::KerPermute>,
         [](DnnOperator& op, const RefCase& c) { SetArray(op.params.PermuteParams.orders, c.Ints("orders")); }},
        {"scatternd", OperatorKindScatterND, RunPlainCase<CpuRefB::KerScatterND>,
         [](DnnOperator& op, const RefCase& c) { op.params.ScatterNDParams.reductionKind = c.Int("red"); }},
        {"range", OperatorKindRange, RunPlainCase<CpuRefB::KerRange>, nullptr},
    };
    // EXPECT is used instead of ASSERT, so a family without cases is reported and the remaining
    // families still run.
    for (const Family& f : families) {
        const std::vector<RefCase> cases = LoadRefCases(f.name);
        EXPECT_FALSE(cases.empty()) << f.name;
        // Every runner here is a RunPlainCase instantiation, so each family adds all of its arrays
        // as inputs.
        for (const RefCase& c : cases) f.run(f.kind, c, f.setParams);
    }
}

// Pads from the record or from an s64 / s32 input; the fill from the record
// or from a one-element input of the data's kind.
TEST(RefMoveKernels, PadMatchesNumPy) {
    for (const RefCase& c : LoadRefCases("pad")) {
        SCOPED_TRACE(c.name);
        KernelRun run(OperatorKindPad);
        DnnOpPadParams& p = run.Op().params.PadParams;
        p.boundaryMode = c.Int("mode");
        p.useDynamicPads = c.Int("dynpads") != 0;
        p.useDynamicConstant = c.Int("dynconst") != 0;
        const std::vector<int> pads = c.Ints("pads");
        // pads lists the begin value of every axis, then the end values, so its length is twice
        // the rank. For pads {0, 1, 2, 0}: rank 2, begins {0, 1}, ends {2, 0}.
        const int rank = static_cast<int>(pads.size() / 2);
        // Record pads are set only when they do not come from an input.
        if (!p.useDynamicPads) {
            SetArray(p.padsB, std::vector<int>(pads.begin(), pads.begin() + rank));
            SetArray(p.padsE, std::vector<int>(pads.begin() + rank, pads.end()));
        }
        if (!p.useDynamicConstant) {
            // The fill goes into both constants, so the same record serves float and integer data.
            p.floatConstant = c.Float("fill");
            p.intConstant = c.Int("fill");
        }
        // The data comes first, then any run-time pads and constant, in the record's order.
        for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(run.Compile<CpuRefB::KerPad>());
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c);
    }
}

TEST(RefMoveKernels, SliceMatchesNumPy) {
    for (const RefCase& c : LoadRefCases("slice")) {
        SCOPED_TRACE(c.name);
        KernelRun run(OperatorKindSlice);
        DnnOpSliceParams& p = run.Op().params.SliceParams;
        // The flags use bit 0 for starts, bit 1 for ends, bit 2 for axes and bit 3 for steps, so
        // flags = 5 takes starts and axes from inputs.
        const int flags = c.Int("flags");
        p.startsIsInput = (flags & 1) != 0;
        p.endsIsInput = (flags & 2) != 0;
        p.axesIsInput = (flags & 4) != 0;
        p.stepsIsInput = (flags & 8) != 0;
        // The record arrays are filled whatever the flags say.
        SetArray(p.starts, c.Ints("starts"));
        SetArray(p.ends, c.Ints("ends"));
        SetArray(p.axes, c.Ints("axes"));
        SetArray(p.steps, c.Ints("steps"));
        // The data comes first, then whichever arrays the flags move to inputs, in the record's
        // order.
        for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(run.Compile<CpuRefB::KerSlice>());
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c);
    }
}

// Indices as input 1 or as the operator's weight (shared, not copied).
template<typename KernelT>
void RunGatherCases(int kind, const char* family) {
    for (const RefCase& c : LoadRefCases(family)) {
        SCOPED_TRACE(c.name);
        KernelRun run(kind);
        // dyn chooses where the indices come from, and the same flag goes into the operator's
        // params.
        const bool dynamic = c.Int("dyn") != 0;
        if (kind == OperatorKindGather) {
            // Both kinds take the axis first, then the dynamic-indices flag.
            run.Op().params.GatherParams = {c.Int("axis"), dynamic ? 1 : 0};
        } else {
            run.Op().params.GatherElementsParams = {c.Int("axis"), dynamic ? 1 : 0};
        }
        run.AddInput(ToTensor(c.inputs[0]));
        if (dynamic) {
            run.AddInput(ToTensor(c.inputs[1]));
        } else {
            run.AddWeight(ToTensor(c.inputs[1]));
        }
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(run.Compile<KernelT>());
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c);
    }
}

TEST(RefMoveKernels, GatherMatchesNumPy) {
    RunGatherCases<CpuRefB::KerGather>(OperatorKindGather, "gather");
    RunGatherCases<CpuRefB::KerGatherElements>(OperatorKindGatherElements, "gatherelts");
}

TEST(RefMoveKernels, GatherWithoutItsIndicesWeightFailsCompile) {
    const CPUTensor data = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6});
    for (int kind : {OperatorKindGather, OperatorKindGatherElements}) {
        // Neither an input nor a weight supplies the indices, so Compile must refuse for both
        // kinds.
        KernelRun run(kind);
        run.AddInput(data);
        run.AddOutput({2, 1}, StorageDataKindFloat32);
        const bool compiled =
            kind == OperatorKindGather ? run.Compile<CpuRefB::KerGather>() : run.Compile<CpuRefB::KerGatherElements>();
        EXPECT_FALSE(compiled) << GetOperatorName(kind);
    }
}

// An output without memory (a size of 0) is an empty result: nothing to do.
TEST(RefMoveKernels, ConcatAndSliceWithAnEmptyOutputSucceed) {
    const CPUTensor a = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6});
    {
        KernelRun run(OperatorKindConcat);
        run.AddInput(a);
        run.AddInput(a);
        // The zero-sized first axis is what makes the declared output empty.
        const int out = run.AddOutput({0, 3}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerConcat>());
        EXPECT_TRUE(run.Execute());
        // The output is left uncreated: Execute succeeded without allocating or writing it.
        EXPECT_FALSE(run.Tensor(out).IsCreated());
    }
    {
        KernelRun run(OperatorKindSlice);
        DnnOpSliceParams& p = run.Op().params.SliceParams;
        // Start 1 and end 1 on axis 1 select nothing, matching the declared width of 0.
        SetArray(p.starts, {1});
        SetArray(p.ends, {1});
        SetArray(p.axes, {1});
        run.AddInput(a);
        const int out = run.AddOutput({2, 0}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerSlice>());
        EXPECT_TRUE(run.Execute());
        EXPECT_FALSE(run.Tensor(out).IsCreated());
    }
}

// Pads, slice starts and the like are read again on every run.
TEST(RefMoveKernels, RunTimeParametersAreReadOnEveryRun) {
    const CPUTensor x = MakeTensorOf<float>({1, 3}, StorageDataKindFloat32, {1, 2, 3});
    {
        KernelRun run(OperatorKindPad);
        // The pads come from an input, and the fill of 9 from the record.
        run.Op().params.PadParams.useDynamicPads = 1;
        run.Op().params.PadParams.floatConstant = 9;
        run.AddInput(x);
        // AddInput returns the operand index that SetInput takes later. Pads {0, 1, 0, 0} put one
        // element before axis 1: [9, 1, 2, 3].
        const int pads = run.AddInput(MakeTensorOf<int64_t>({4}, StorageDataKindInt64, {0, 1, 0, 0}));
        const int out = run.AddOutput({1, 4}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerPad>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{9, 1, 2, 3}));
        // Now one element goes after axis 1, giving [1, 2, 3, 9] in the same output tensor.
        run.SetInput(pads, MakeTensorOf<int64_t>({4}, StorageDataKindInt64, {0, 0, 0, 1}));
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{1, 2, 3, 9}));
    }
    {
        KernelRun run(OperatorKindSlice);
        DnnOpSliceParams& p = run.Op().params.SliceParams;
        // Only starts comes from an input; the end of 3 and axis 1 come from the record.
        p.startsIsInput = 1;
        SetArray(p.ends, {3});
        SetArray(p.axes, {1});
        run.AddInput(x);
        // Start 1 with the output's two columns takes x[1] and x[2]: [2, 3].
        const int starts = run.AddInput(MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {1}));
        const int out = run.AddOutput({1, 2}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<CpuRefB::KerSlice>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{2, 3}));
        // Start 0 shifts the same two columns to [1, 2].
        run.SetInput(starts, MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {0}));
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{1, 2}));
        // A start that would leave the input is refused, not overrun.
        run.SetInput(starts, MakeTensorOf<int64_t>({1}, StorageDataKindInt64, {2}));
        // Start 2 with two output columns would need x[3] of a three-element axis.
        EXPECT_FALSE(run.Execute());
    }
}

// Pads given at run time must be one s64 or s32 tensor of 2·rank values;
// the constant one element of the data's kind.
TEST(RefMoveKernels, PadRefusesMalformedRunTimeOperands) {
    // The data has rank 2, so well-formed pads hold 4 values.
    const CPUTensor x = MakeTensorOf<int8_t>({2, 3}, StorageDataKindInt8, {1, 2, 3, 4, 5, 6});
    struct Row {
        const char* what;
        CPUTensor pads;
        CPUTensor constant;
    };
    // These are the well-formed operands; each row replaces one of them with a malformed one.
    const CPUTensor goodPads = MakeTensorOf<int64_t>({4}, StorageDataKindInt64, {0, 1, 0, 0});
    // A rank-0 int8 constant matches the data's kind and holds one element.
    const CPUTensor goodConstant = MakeTensorOf<int8_t>({}, StorageDataKindInt8, {-1});
    const Row rows[] = {
        {"fp32 pads", MakeTensorOf<float>({4}, StorageDataKindFloat32, {0, 1, 0, 0}), goodConstant},
        {"u8 pads", MakeTensorOf<uint8_t>({4}, StorageDataKindUInt8, {0, 1, 0, 0}), goodConstant},
        {"odd pad count", MakeTensorOf<int64_t>({3}, StorageDataKindInt64, {0, 1, 0}), goodConstant},
        {"pads of another rank", MakeTensorOf<int64_t>({6}, StorageDataKindInt64, {0, 1, 0, 0, 0, 0}), goodConstant},
        {"rank-0 pads", MakeTensorOf<int64_t>({}, StorageDataKindInt64, {1}), goodConstant},
        {"18 pad values", MakeTensorOf<int64_t>({18}, StorageDataKindInt64, std::vector<int64_t>(18, 0)), goodConstant},
        {"negative pad", MakeTensorOf<int64_t>({4}, StorageDataKindInt64, {0, -1, 0, 2}), goodConstant},
        {"u16 constant", goodPads, MakeTensorOf<uint16_t>({1}, StorageDataKindUInt16, {1})},
        {"two-element constant", goodPads, MakeTensorOf<int8_t>({2}, StorageDataKindInt8, {1, 2})},
        {"constant of another kind", goodPads, MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {1})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        KernelRun run(OperatorKindPad);
        run.Op().params.PadParams.useDynamicPads = 1;
        run.Op().params.PadParams.useDynamicConstant = 1;
        run.AddInput(x);
        run.AddInput(row.pads);
        run.AddInput(row.constant);
        // [2, 3] with one column added on axis 1 gives [2, 4].
        const int out = run.AddOutput({2, 4}, StorageDataKindInt8);
        // Compile succeeds for every row, and the operand checks happen at Execute.
        ASSERT_TRUE(run.Compile<CpuRefB::KerPad>());
        EXPECT_FALSE(run.Execute());
        // Eight zeros afterwards show the refusal came before any element of the [2, 4] output was
        // written.
        EXPECT_EQ(ValuesOf<int8_t>(run.Tensor(out)), std::vector<int8_t>(8, 0)) << "nothing written";
    }
}

TEST(RefMoveKernels, PadConstantInputsByDataKind) {
    // Holds the data kind, one-element data, the constant input and the byte expected in the
    // padded position.
    struct Row {
        EStorageDataKind kind;
        CPUTensor data;
        CPUTensor constant;
        std::vector<uint8_t> expectedFirst; // bytes of the padded first element
    };
    // -1 as int8 and 255 as uint8 share the byte 0xFF. The uint8 row gives its constant as rank 0
    // and the int8 row as shape {1}, so both forms must be accepted.
    const Row rows[] = {
        {StorageDataKindInt8,
         MakeTensorOf<int8_t>({1}, StorageDataKindInt8, {5}),
         MakeTensorOf<int8_t>({1}, StorageDataKindInt8, {-1}),
         {0xFF}},
        {StorageDataKindUInt8,
         MakeTensorOf<uint8_t>({1}, StorageDataKindUInt8, {5}),
         MakeTensorOf<uint8_t>({}, StorageDataKindUInt8, {255}),
         {0xFF}},
    };
    for (const Row& row : rows) {
        KernelRun run(OperatorKindPad);
        DnnOpPadParams& p = run.Op().params.PadParams;
        p.useDynamicConstant = 1;
        // One element goes before the single axis and none after, giving [fill, 5].
        SetArray(p.padsB, {1});
        SetArray(p.padsE, {0});
        run.AddInput(row.data);
        run.AddInput(row.constant);
        const int out = run.AddOutput({2}, row.kind);
        ASSERT_TRUE(run.Compile<CpuRefB::KerPad>());
        ASSERT_TRUE(run.Execute());
        // Comparing bytes lets both rows share one check.
        EXPECT_EQ(ValuesOf<uint8_t>(run.Tensor(out))[0], row.expectedFirst[0]);
    }
}

TEST(RefMoveKernels, InputCountsThatContradictTheFlagsFailCompile) {
    const CPUTensor x = MakeTensorOf<float>({1, 3}, StorageDataKindFloat32, {1, 2, 3});
    {
        KernelRun run(OperatorKindPad);
        // useDynamicPads asks for a pads input after the data, but only the data is added.
        run.Op().params.PadParams.useDynamicPads = 1;
        run.AddInput(x);
        run.AddOutput({1, 4}, StorageDataKindFloat32);
        EXPECT_FALSE(run.Compile<CpuRefB::KerPad>());
    }
    {
        KernelRun run(OperatorKindSlice);
        // Likewise, endsIsInput names a second input that is never added. Both mismatches are
        // caught at Compile, while malformed contents of inputs that are present wait for Execute.
        run.Op().params.SliceParams.endsIsInput = 1;
        run.AddInput(x);
        run.AddOutput({1, 1}, StorageDataKindFloat32);
        EXPECT_FALSE(run.Compile<CpuRefB::KerSlice>());
    }
}

TEST(RefMoveKernels, SliceRefusesMalformedRunTimeArrays) {
    const CPUTensor x = MakeTensorOf<float>({1, 3}, StorageDataKindFloat32, {1, 2, 3});
    const CPUTensor rows[] = {
        MakeTensorOf<float>({1}, StorageDataKindFloat32, {1}),                        // not an integer kind
        MakeTensorOf<int64_t>({1, 1}, StorageDataKindInt64, {1}),                     // rank 2
        MakeTensorOf<int64_t>({9}, StorageDataKindInt64, std::vector<int64_t>(9, 0)), // over 8 values
        MakeTensorOf<int16_t>({1}, StorageDataKindInt16, {1}),                        // s16
    };
    // Each row is one malformed starts tensor, and everything else matches the working slice of
    // the run-time test.
    for (const CPUTensor& starts : rows) {
        KernelRun run(OperatorKindSlice);
        DnnOpSliceParams& p = run.Op().params.SliceParams;
        p.startsIsInput = 1;
        SetArray(p.ends, {3});
        SetArray(p.axes, {1});
        run.AddInput(x);
        run.AddInput(starts);
        run.AddOutput({1, 2}, StorageDataKindFloat32);
        // Compile does not reject these tensors, so Execute must reject each row.
        ASSERT_TRUE(run.Compile<CpuRefB::KerSlice>());
        EXPECT_FALSE(run.Execute());
    }
}

TEST(RefMoveKernels, SliceWithDuplicatedAxesFailsWithItsReason) {
    const CPUTensor x = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6});
    KernelRun run(OperatorKindSlice);
    DnnOpSliceParams& p = run.Op().params.SliceParams;
    SetArray(p.starts, {0, 0});
    SetArray(p.ends, {1, 1});
    // Axis 1 appears twice.
    SetArray(p.axes, {1, 1});
    run.AddInput(x);
    run.AddOutput({2, 1}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerSlice>());
    // The capture is opened after Compile, so the error compared is the one from the run.
    LogCapture log;
    EXPECT_FALSE(run.Execute());
    EXPECT_EQ(log.SingleError(), "Slice op duplicated axes");
}

// The any-layout Crop cuts from a first axis on; the spatial form belongs to
// the layout kernels. A folded activation runs on float data and is refused
// on other kinds rather than dropped.
TEST(RefMoveKernels, CropRefusesTheSpatialFormAndActivationsOnIntegers) {
    const CPUTensor f = MakeTensorOf<float>({1, 4}, StorageDataKindFloat32, {-1, 2, -3, 4});
    const CPUTensor i = MakeTensorOf<int8_t>({1, 4}, StorageDataKindInt8, {-1, 2, -3, 4});
    {
        KernelRun run(OperatorKindCrop);
        // The spatial-axes form is refused at Compile by this kernel.
        run.Op().params.CropParams.useSpatialAxes = 1;
        run.AddInput(f);
        run.AddInput(MakeTensorOf<float>({1, 2}, StorageDataKindFloat32, {0, 0}));
        run.AddOutput({1, 2}, StorageDataKindFloat32);
        EXPECT_FALSE(run.Compile<CpuRefB::KerCrop>());
    }
    {
        KernelRun run(OperatorKindCrop);
        run.Op().params.CropParams.axis = 1;
        SetArray(run.Op().params.CropParams.offsets, {1});
        run.Op().params.CropParams.activation.activationKind = ActivationKindReLU;
        run.AddInput(f);
        run.AddInput(MakeTensorOf<float>({1, 3}, StorageDataKindFloat32, {0, 0, 0}));
        const int out = run.AddOutput({1, 3}, StorageDataKindFloat32);
        // Offset 1 on axis 1 of [-1, 2, -3, 4] leaves [2, -3, 4], and the folded ReLU makes it [2,
        // 0, 4].
        ASSERT_TRUE(run.Compile<CpuRefB::KerCrop>());
        ASSERT_TRUE(run.Execute());
        EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{2, 0, 4}));
    }
    {
        KernelRun run(OperatorKindCrop);
        run.Op().params.CropParams.axis = 1;
        SetArray(run.Op().params.CropParams.offsets, {1});
        run.Op().params.CropParams.activation.activationKind = ActivationKindReLU;
        run.AddInput(i);
        run.AddInput(MakeTensorOf<int8_t>({1, 3}, StorageDataKindInt8, {0, 0, 0}));
        run.AddOutput({1, 3}, StorageDataKindInt8);
        // The same crop with ReLU on int8 data is refused at Compile.
        EXPECT_FALSE(run.Compile<CpuRefB::KerCrop>());
    }
}

TEST(RefMoveKernels, PermuteRefusesAnOrderThatIsNotAPermutation) {
    const CPUTensor x = MakeTensorOf<float>({2, 3}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6});
    KernelRun run(OperatorKindPermute);
    // Axis 1 appears twice and axis 0 never, so the order is not a permutation of [0, 1].
    SetArray(run.Op().params.PermuteParams.orders, {1, 1});
    run.AddInput(x);
    run.AddOutput({3, 2}, StorageDataKindFloat32);
    // Compile accepts the order, and Execute must reject it.
    ASSERT_TRUE(run.Compile<CpuRefB::KerPermute>());
    EXPECT_FALSE(run.Execute());
}

} // namespace general_move_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
