// ReLayout and the layout-specific kernels: channel-first, channel-last and
// channel-blocked Crop, ShuffleChannel, DepthToSpace, Concat, Split, Pad and
// Binary, run on tensors as stored in their layout (blocked inputs given in
// blocks), against NumPy.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/General/KerReLayout.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCS/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCS/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NCScB/KerSplit.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerCrop.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerDepthToSpace.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSC/KerShuffleCh.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerPad.h"
#include "DNN/Device/CPU/Reference/Kernels/General/NSCcB/KerSplit.h"
#include "DNN/DnnTestLog.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace layout_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;
using ::kova::test::ValuesOf;

// The source and destination layout kinds come from the case's src and dst attributes. The input
// data kind comes from the tensor and the output kind from the expected array, so a case can also
// change the data kind; ReLayoutParams holds the input kind, then the output kind.
TEST(RefLayoutKernels, ReLayoutMatchesNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("relayout");
    // A missing or empty case file would otherwise pass with no iteration run.
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        KernelRun run(OperatorKindReLayout);
        const CPUTensor in = ToTensor(c.inputs[0]);
        const EStorageDataKind outKind = KindOf(c.outputs[0]);
        run.Op().inLayouts = {DnnPhyscLayout(c.Int("src"), DeviceKindCPU, in.DataKind())};
        run.Op().outLayouts = {DnnPhyscLayout(c.Int("dst"), DeviceKindCPU, outKind)};
        run.Op().params.ReLayoutParams = {in.DataKind(), outKind};
        run.AddInput(in);
        const int out = run.AddOutput(ShapeOf(c.outputs[0]), outKind);
        ASSERT_TRUE(run.Compile<CpuRefB::KerReLayout>());
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, {out}, c);
    }
}

// Between a float kind and s8 the conversion is a quantisation, which this
// kernel does not do: it refuses at compile time rather than move input-size
// elements into a smaller output.
TEST(RefLayoutKernels, ReLayoutRefusesDataKindChangesItCannotDo) {
    // Each pair crosses float and int8, two integer widths, or float16 and uint8. Compile must
    // return false for every pair.
    const struct {
        EStorageDataKind in, out;
    } rows[] = {{StorageDataKindFloat32, StorageDataKindInt8},
                {StorageDataKindInt8, StorageDataKindFloat32},
                {StorageDataKindInt32, StorageDataKindInt64},
                {StorageDataKindFloat16, StorageDataKindUInt8}};
    for (const auto& row : rows) {
        KernelRun run(OperatorKindReLayout);
        run.Op().inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, row.in)};
        run.Op().outLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, row.out)};
        run.AddInput(::kova::test::MakeTensor({1, 2, 2, 2}, row.in));
        run.AddOutput({1, 2, 2, 2}, row.out);
        // The two kinds are streamed into the failure message so a failing row names itself.
        EXPECT_FALSE(run.Compile<CpuRefB::KerReLayout>()) << row.in << " -> " << row.out;
    }
}

// A good run comes first. NCHW [1,2,3,1] holding 1..6 has channel 0 = 1,2,3 and channel 1 = 4,5,6,
// and NHWC interleaves the channels at each position: 1,4,2,5,3,6. The same compiled run is then
// executed again with each bad row, so these shape errors surface at execute, not compile.
TEST(RefLayoutKernels, ReLayoutReportsIllegalOutputs) {
    const CPUTensor x = MakeTensorOf<float>({1, 2, 3, 1}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6});
    KernelRun run(OperatorKindReLayout);
    run.Op().inLayouts = {DnnPhyscLayout(TensorLayoutKindNCHW, DeviceKindCPU, StorageDataKindFloat32)};
    run.Op().outLayouts = {DnnPhyscLayout(TensorLayoutKindNHWC, DeviceKindCPU, StorageDataKindFloat32)};
    const int in = run.AddInput(x);
    const int out = run.AddOutput({1, 3, 1, 2}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerReLayout>());
    ASSERT_TRUE(run.Execute());
    EXPECT_EQ(ValuesOf<float>(run.Tensor(out)), (std::vector<float>{1, 4, 2, 5, 3, 6}));

    struct Row {
        const char* what;
        CPUTensor input;
        std::vector<int> outShape;
        const char* message;
    };
    const Row rows[] = {
        {"ranks differ", x, {1, 3, 2}, "Op[0] Kernel execute error: Illegal out dim"},
        {"rank other than the axes",
         MakeTensorOf<float>({2, 3, 1}, StorageDataKindFloat32, {1, 2, 3, 4, 5, 6}),
         {2, 1, 3},
         "Op[0] Kernel execute error: Illegal orders"},
        // The transpose writes the permuted input shape: a smaller output is refused.
        {"output smaller than the input", x, {1, 2, 1, 2}, "Op[0] Kernel execute error: Illegal out dim"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The input is swapped and the output's rank and dims are changed in place. UpdateStrides
        // must succeed so the strides match the new shape before the run.
        run.SetInput(in, row.input);
        run.Tensor(out).Shape().Set(static_cast<int>(row.outShape.size()), row.outShape.data());
        ASSERT_TRUE(run.Tensor(out).UpdateStrides());
        // The capture lives for one iteration, so each row's message is read on its own.
        LogCapture log;
        EXPECT_FALSE(run.Execute());
        EXPECT_EQ(log.SingleError(), row.message);
    }
}

// A kind that is not a logical layout (a blocked one) gives no permutation,
// so this kernel could never run the operator: it refuses it when compiled,
// naming it, instead of failing every run without a word.
TEST(RefLayoutKernels, ReLayoutWithoutAPermutationIsRefusedAtCompile) {
    // One row has a blocked destination and one a blocked source; compile must fail either way.
    // The operator name "to_blocks" is quoted in the expected message.
    const struct {
        int from, to;
        const char* text;
    } rows[] = {{TensorLayoutKindNCHW, TensorLayoutKindNCHWcB, "NCHW -> NCHWcB"},
                {TensorLayoutKindNCHWcB, TensorLayoutKindNHWC, "NCHWcB -> NHWC"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        KernelRun run(OperatorKindReLayout);
        run.Op().name = "to_blocks";
        run.Op().inLayouts = {DnnPhyscLayout(row.from, DeviceKindCPU, StorageDataKindFloat32)};
        run.Op().outLayouts = {DnnPhyscLayout(row.to, DeviceKindCPU, StorageDataKindFloat32)};
        run.AddInput(::kova::test::MakeTensor({1, 2, 2, 2}, StorageDataKindFloat32));
        run.AddOutput({1, 2, 2, 2}, StorageDataKindFloat32);
        LogCapture log;
        EXPECT_FALSE(run.Compile<CpuRefB::KerReLayout>());
        EXPECT_EQ(log.SingleError(), std::string("Op[0] Kernel compile error: failed to compile ReLayout 'to_blocks': "
                                                 "layouts = ") +
                                         row.text + ", only a permutation of plain layouts can run here");
    }
}

// Runs a layout kernel on the case's arrays as stored. Blocked operands get
// their logical channel-first shape (attribute c: channels, or cs: channels
// of every input then every output) and block size b.
template<typename KernelT>
void RunLayoutCase(const RefCase& c, int kind, int family, void (*setParams)(DnnOperator&, const RefCase&),
                   int weightInput = -1) {
    SCOPED_TRACE(c.name);
    // b is the block size read from the case. Family codes: 1 is channel-first, 2 channel-last, 7
    // NCHWcB, and any other value NHWCc4.
    const int b = c.Int("b");
    const int layout = family == 1   ? TensorLayoutKindNCHW
                       : family == 2 ? TensorLayoutKindNHWC
                       : family == 7 ? TensorLayoutKindNCHWcB
                                     : TensorLayoutKindNHWCc4;
    // cs lists one channel count per operand, inputs first and then outputs. next walks it in the
    // order logicShape is called, so the input loop must run before the output loop. Weights never
    // call logicShape and take no entry.
    std::vector<int> channels = c.Ints("cs");
    size_t next = 0;
    auto logicShape = [&](const NpyArray& a) {
        std::vector<int> s = ShapeOf(a);
        // Plain families store their logical shape as is.
        if (family != 7 && family != 8) return s;
        const int ch = channels.empty() ? c.Int("c") : channels[next++];
        // A blocked array has the lanes as its last axis and the block count in the channel slot.
        // Dropping the lanes and writing the true channel count back gives the logical shape:
        // stored [1,2,4,4,4] with c = 6 becomes [1,6,4,4].
        s.pop_back(); // the lanes
        if (family == 7) {
            s[1] = ch;
        } else {
            s.back() = ch;
        }
        return s;
    };
    // The operator's data kind is taken from the first input.
    KernelRun run(kind, layout, KindOf(c.inputs[0]));
    if (setParams) setParams(run.Op(), c);
    for (size_t i = 0; i < c.inputs.size(); ++i) {
        // The input at weightInput is added as a weight exactly as stored, with no layout or block
        // size; the default of -1 matches no input.
        if (static_cast<int>(i) == weightInput) {
            run.AddWeight(ToTensor(c.inputs[i]));
            continue;
        }
        const std::vector<int> shape = logicShape(c.inputs[i]);
        // For blocked families, ToTensor is passed the logical channel count (the channel axis of
        // the logical shape); plain families pass 0.
        const int ch = family == 7 ? shape[1] : family == 8 ? shape.back() : 0;
        run.AddInput(ToTensor(c.inputs[i], ch), shape, layout, b);
    }
    std::vector<int> outs;
    // Each output gets its logical shape, its own data kind, and the operator's layout and block
    // size.
    for (const NpyArray& e : c.outputs) outs.push_back(run.AddOutput(logicShape(e), KindOf(e), layout, b));
    ASSERT_TRUE(run.Compile<KernelT>());
    ASSERT_TRUE(run.Execute());
    ExpectOutputs(run, outs, c);
}

// useSpatialAxes = 1 selects the spatial form, the only form the layout crop kernels accept (see
// LayoutCropRefusesTheAxisForm). The offsets come from the case.
void SetCropOffsets(DnnOperator& op, const RefCase& c) {
    op.params.CropParams.useSpatialAxes = 1;
    const std::vector<int> offsets = c.Ints("offsets");
    op.params.CropParams.offsets.Set(static_cast<int>(offsets.size()), offsets.data());
}

TEST(RefLayoutKernels, SpatialCropShuffleAndDepthToSpaceMatchNumPy) {
    for (const RefCase& c : LoadRefCases("cropsp")) {
        // The "lay" attribute picks the kernel: 1 channel-first, 2 channel-last, any other value
        // the blocked one.
        switch (c.Int("lay")) {
        case 1: RunLayoutCase<CpuRefNCS::KerCrop>(c, OperatorKindCrop, 1, SetCropOffsets); break;
        case 2: RunLayoutCase<CpuRefNSC::KerCrop>(c, OperatorKindCrop, 2, SetCropOffsets); break;
        default: RunLayoutCase<CpuRefNCScB::KerCrop>(c, OperatorKindCrop, 7, SetCropOffsets); break;
        }
    }
    // These lambdas capture nothing, so they convert to the function pointer RunLayoutCase takes.
    auto groups = [](DnnOperator& op, const RefCase& c) { op.params.ShuffleChannelParams.groups = c.Int("groups"); };
    for (const RefCase& c : LoadRefCases("shuffle")) {
        switch (c.Int("lay")) {
        case 1: RunLayoutCase<CpuRefNCS::KerShuffleCh>(c, OperatorKindShuffleChannel, 1, groups); break;
        case 2: RunLayoutCase<CpuRefNSC::KerShuffleCh>(c, OperatorKindShuffleChannel, 2, groups); break;
        default: RunLayoutCase<CpuRefNCScB::KerShuffleCh>(c, OperatorKindShuffleChannel, 7, groups); break;
        }
    }
    for (const RefCase& c : LoadRefCases("d2s")) {
        RunLayoutCase<CpuRefNSC::KerDepthToSpace>(c, OperatorKindDepthToSpace, 2,
                                                  [](DnnOperator& op, const RefCase& c) {
                                                      // bs and mode fill DepthToSpaceParams in member
                                                      // order. Only the channel-last kernel is run here.
                                                      op.params.DepthToSpaceParams = {c.Int("bs"), c.Int("mode")};
                                                  });
    }
}

// The spatial crop kernels serve the spatial form only.
TEST(RefLayoutKernels, LayoutCropRefusesTheAxisForm) {
    KernelRun run(OperatorKindCrop, TensorLayoutKindNCHW, StorageDataKindFloat32);
    // The axis form: an axis and a second input. The channel-first spatial crop kernel must refuse
    // to compile it.
    run.Op().params.CropParams.axis = 2;
    run.AddInput(::kova::test::MakeTensor({1, 1, 2, 2}, StorageDataKindFloat32));
    run.AddInput(::kova::test::MakeTensor({1, 1, 1, 1}, StorageDataKindFloat32));
    run.AddOutput({1, 1, 1, 1}, StorageDataKindFloat32);
    EXPECT_FALSE(run.Compile<CpuRefNCS::KerCrop>());
}

TEST(RefLayoutKernels, BlockedMovesMatchNumPy) {
    // One setter serves both kernels by writing the axis into both the Concat and the Split
    // parameters.
    auto axis = [](DnnOperator& op, const RefCase& c) {
        op.params.ConcatParams.axis = c.Int("axis");
        op.params.SplitParams.axis = c.Int("axis");
    };
    auto pads = [](DnnOperator& op, const RefCase& c) {
        DnnOpPadParams& p = op.params.PadParams;
        const std::vector<int> v = c.Ints("pads");
        // The flat pads list holds all begins, then all ends, so the rank is half its length:
        // [0,1,0,0,0,2,0,0] gives padsB [0,1,0,0] and padsE [0,2,0,0].
        const int rank = static_cast<int>(v.size() / 2);
        // Both lists are cleared so that only the case's pads end up in them.
        p.padsB.Clear();
        p.padsE.Clear();
        for (int i = 0; i < rank; ++i) {
            p.padsB.PushBack(v[static_cast<size_t>(i)]);
            p.padsE.PushBack(v[static_cast<size_t>(i + rank)]);
        }
        p.boundaryMode = c.Int("mode");
        p.floatConstant = c.Float("fill");
    };
    // count spans all three case files, so the test fails if every file is empty instead of
    // passing with nothing run.
    int count = 0;
    for (const RefCase& c : LoadRefCases("bconcat")) {
        ++count;
        // lay 7 runs the NCHWcB kernel; any other value runs the NHWCc4 one.
        if (c.Int("lay") == 7) {
            RunLayoutCase<CpuRefNCScB::KerConcat>(c, OperatorKindConcat, 7, axis);
        } else {
            RunLayoutCase<CpuRefNSCcB::KerConcat>(c, OperatorKindConcat, 8, axis);
        }
    }
    for (const RefCase& c : LoadRefCases("bsplit")) {
        ++count;
        if (c.Int("lay") == 7) {
            RunLayoutCase<CpuRefNCScB::KerSplit>(c, OperatorKindSplit, 7, axis);
        } else {
            RunLayoutCase<CpuRefNSCcB::KerSplit>(c, OperatorKindSplit, 8, axis);
        }
    }
    for (const RefCase& c : LoadRefCases("bpad")) {
        ++count;
        if (c.Int("lay") == 7) {
            RunLayoutCase<CpuRefNCScB::KerPad>(c, OperatorKindPad, 7, pads);
        } else {
            RunLayoutCase<CpuRefNSCcB::KerPad>(c, OperatorKindPad, 8, pads);
        }
    }
    EXPECT_GT(count, 0);
}

// Channel-blocked Binary: two blocked inputs, or a weight re-laid into
// blocks once ([1, 6, 1, 1] per channel, one value broadcasting everywhere).
TEST(RefLayoutKernels, BlockedBinaryMatchesNumPy) {
    const std::vector<RefCase> cases = LoadRefCases("bbinary");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        // With const set, input 1 is passed as weightInput, so the test adds it unblocked and the
        // kernel must lay it into blocks itself.
        const bool constant = c.Int("const") != 0;
        RunLayoutCase<CpuRefNCScB::KerBinary>(
            c, OperatorKindBinary, 7,
            [](DnnOperator& op, const RefCase& c) { op.params.BinaryParams.binaryKind = c.Int("kind"); },
            constant ? 1 : -1);
    }
}

TEST(RefLayoutKernels, BlockedBinaryRelaysItsConstant) {
    struct Row {
        std::vector<int> weightShape;
        bool compiles;
        std::vector<int> constantShape;
    };
    // The input is [1,6,4,4] stored as [1,2,4,4,4] in blocks of 4. A per-channel weight becomes
    // ceil(6/4) = 2 blocks, giving [1,2,1,1,4], and a single value becomes one block. Shapes [6]
    // and [1,6] must fail to compile.
    const Row rows[] = {
        {{1, 6, 1, 1}, true, {1, 2, 1, 1, 4}},
        {{1, 1, 1, 1}, true, {1, 1, 1, 1, 4}},
        {{1}, true, {1, 1, 1, 1, 4}},
        {{6}, false, {}},
        {{1, 6}, false, {}},
    };
    for (const Row& row : rows) {
        // count is the product of the weight's dims. Filling 1..count makes each value's position
        // visible in the relaid constant.
        int count = 1;
        for (int s : row.weightShape) count *= s;
        std::vector<float> values(static_cast<size_t>(count));
        for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i + 1);
        const CPUTensor weight = MakeTensorOf<float>(row.weightShape, StorageDataKindFloat32, values);
        KernelRun run(OperatorKindBinary, TensorLayoutKindNCHWcB, StorageDataKindFloat32);
        run.AddInput(::kova::test::MakeTensor({1, 2, 4, 4, 4}, StorageDataKindFloat32), {1, 6, 4, 4},
                     TensorLayoutKindNCHWcB, 4);
        run.AddWeight(weight);
        run.AddOutput({1, 6, 4, 4}, StorageDataKindFloat32, TensorLayoutKindNCHWcB, 4);
        ASSERT_EQ(run.Compile<CpuRefNCScB::KerBinary>(), row.compiles) << row.weightShape.size();
        if (!row.compiles) continue;
        // KernelAs exposes the compiled kernel so its relaid constant can be read.
        const CPUTensor& constant = run.KernelAs<CpuRefNCScB::KerBinary>().Constant();
        EXPECT_EQ(std::vector<int>(constant.Shape().begin(), constant.Shape().end()), row.constantShape);
        // A different data pointer shows the kernel holds its own relaid buffer rather than the
        // weight's.
        EXPECT_NE(constant.Data(), weight.Data()) << "a buffer of the kernel's own";
        // Only the [1,6,1,1] row has six values.
        if (count == 6) {
            // Channels 0-3 in block 0, 4-5 and two zero lanes in block 1.
            EXPECT_EQ(ValuesOf<float>(constant), (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0}));
        }
    }
}

} // namespace layout_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
