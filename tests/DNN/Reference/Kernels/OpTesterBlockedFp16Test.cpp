// The reference kernels' channel-blocked and fp16 forms on the whole road a
// model takes (shape pass, compilation, memory plan, execution), with the
// layouts as stored (automatic layouts off): blocked model inputs are read
// under their logical shape, fp16 kernels take and give fp16 model data.
// The NumPy cases are the kernel tests' own (conv_norm_cases.txt).

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/KerChannelNorm.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvTrans.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerConvolution.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerPooling.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerAffine.h"
#include "RefKernelCases.h"
#include "Support/KvTestOpTester.h"

namespace kova {
namespace dnn {
namespace test {
namespace op_tester_blocked_fp16_test {

using ::kova::test::LoadRefCases;
using ::kova::test::OpTester;

// The case list every family in this file is loaded from, together with the family name, by
// LoadRefCases.
const char* kList = "conv_norm_cases.txt";

// Asserts that a Status is Ok and prints its full description if not. The do/while(0) keeps the
// macro a single statement. Because ASSERT_TRUE returns from the enclosing test, no later step
// runs after a failed Run.
#define ASSERT_OK(expression)                                                                                          \
    do {                                                                                                               \
        const ::kova::Status okStatus_ = (expression);                                                                 \
        ASSERT_TRUE(okStatus_.IsOk()) << okStatus_.FullDesc();                                                         \
    } while (0)

// An op tester that compiles with the layouts as stored.
void AsStored(OpTester& t) {
    // With automatic layouts off, the compilation works with the layouts the test writes on the
    // operator and its operands.
    t.Options().enableAutoLayouts = false;
    // Assigning a default-constructed value clears any layout requirements the tester starts with.
    t.Requirements() = DnnLayoutRequirements();
}

// One family's path through the tester. The family name is both the case family and the operator's
// name, and the operator kind is passed to SetOperator. Two lambdas register the kernel and fill
// the parameters for each case.
struct Road {
    const char* family;
    int kind;
    // Registers the kernel of the case's element type under `layout`.
    std::function<void(OpTester&, int layout, bool half)> registerKernel;
    // The operator's parameters from the case.
    std::function<void(DnnOperator&, const RefCase&)> setParams;
};

// Turns a kernel template into a registration that picks the element type when it is called. It
// registers K<Float16> with fp16 storage when half is true, and K<float> with fp32 storage
// otherwise. The layout is passed through unchanged.
template<template<typename> class K>
std::function<void(OpTester&, int, bool)> Kernel() {
    return [](OpTester& t, int layout, bool half) {
        if (half) {
            t.RegisterKernel<K<KvFloat::Float16>>(layout, StorageDataKindFloat16);
        } else {
            t.RegisterKernel<K<float>>(layout, StorageDataKindFloat32);
        }
    };
}

// Fills one spatial axis's filter with explicit padding. The case's "p" list holds every begin pad
// and then every end pad. So with a 2-D kernel (nd = 2), axis 1 takes p[1] as its begin pad and
// p[3] as its end pad.
void Filter1D(DnnOpFilter1DParams& f, int axis, const RefCase& c) {
    // nd is the number of spatial axes, read from the length of the kernel-size list.
    const int nd = static_cast<int>(c.Ints("k").size());
    f = {c.Ints("k")[axis],      PaddingKindExplicit, c.Ints("p")[axis],
         c.Ints("p")[nd + axis], c.Ints("s")[axis],   c.Ints("d")[axis]};
}

// Families run on channel-blocked data. The first test calls each entry's two lambdas once per
// case.
const Road kBlockedRoads[] = {
    {"pool1d", OperatorKindPooling1D, Kernel<CpuRefNCScB::KerPooling1D>(),
     [](DnnOperator& op, const RefCase& c) {
         // The leading {0, 0, 0} record stays zero. The filter takes a scalar k, s and d from the
         // case but two pads: p[0] to begin and p[1] to end. The pooling kind and "incl" also come
         // from the case, and the field between them is 0.
         op.params.Pooling1DParams = {
             {0, 0.0f, 0.0f},
             {c.Int("k"), PaddingKindExplicit, c.Ints("p")[0], c.Ints("p")[1], c.Int("s"), c.Int("d")},
             c.Int("kind"),
             0,
             c.Int("incl")};
     }},
    {"groupnorm", OperatorKindGroupNorm, Kernel<CpuRefNCScB::KerGroupNorm>(),
     [](DnnOperator& op, const RefCase& c) {
         op.params.GroupNormParams = {c.Float("eps"), c.Int("groups"), c.Int("affine")};
     }},
    {"instnorm", OperatorKindInstanceNorm, Kernel<CpuRefNCScB::KerInstNorm>(),
     [](DnnOperator& op, const RefCase& c) {
         op.params.InstanceNormParams = {c.Float("eps"), c.Int("affine")};
     }},
    {"normalize", OperatorKindNormalize, Kernel<CpuRefNCScB::KerNormalize>(),
     [](DnnOperator& op, const RefCase& c) {
         op.params.NormalizeParams = {c.Int("across"), c.Int("shared"), c.Float("eps")};
     }},
    {"bbias", OperatorKindBias, Kernel<CpuRefNCScB::KerBias>(),
     [](DnnOperator& op, const RefCase&) {
         // Bias reads nothing from the case; both fields are fixed at 1.
         op.params.BiasParams = {1, 1};
     }},
    {"bscale", OperatorKindScale, Kernel<CpuRefNCScB::KerScale>(),
     [](DnnOperator& op, const RefCase& c) {
         // The same two fixed fields as bias, plus the case's "bias" value as the third field.
         op.params.ScaleParams = {1, 1, c.Int("bias")};
     }},
    {"blpnorm", OperatorKindLpNorm, Kernel<CpuRefNCScB::KerLpNorm>(),
     [](DnnOperator& op, const RefCase& c) {
         // The first field is fixed at 1, and the norm order comes from the case's "p".
         op.params.LpNormParams = {1, c.Int("p")};
     }},
};

// Blocked data in, blocked data out (padding lanes included), in fp32 and
// fp16, as the blocked kernel sets would run them.
TEST(RefKernelsOnTheRoadAsStored, BlockedKernelsMatchNumPy) {
    // For each family, the test asserts that the list holds cases and expects at least one of them
    // to run blocked.
    for (const Road& road : kBlockedRoads) {
        const std::vector<RefCase> cases = LoadRefCases(road.family, kList);
        ASSERT_FALSE(cases.empty()) << road.family;
        int ran = 0;
        for (const RefCase& c : cases) {
            // Cases with a "lay" key run only when its value is 7. Cases without the key always
            // run.
            if (c.Has("lay") && c.Int("lay") != 7) continue;
            SCOPED_TRACE(c.name);
            ++ran;
            // The first input's element type decides fp16 or fp32 for the kernel and for the
            // output.
            const EStorageDataKind kind = KindOf(c.inputs[0]);
            // A blocked array is [N, C blocks, spatial..., lanes], so rank minus 3 is the spatial
            // count. For example, [1, 2, 8, 4] gives 1 and picks the 1-D blocked layout; any other
            // count picks the 2-D one.
            const int spatial = static_cast<int>(c.inputs[0].shape.size()) - 3;
            const int layout = spatial == 1 ? TensorLayoutKindNCWcB : TensorLayoutKindNCHWcB;
            OpTester t;
            AsStored(t);
            road.registerKernel(t, layout, kind == StorageDataKindFloat16);
            // The case's "c" is the logical channel count, so the blocked array is read under its
            // logical shape.
            const int x = t.AddBlockedInput("x", ToTensor(c.inputs[0], c.Int("c")), layout);
            std::vector<int> weights;
            // Array 0 is the data. Every further case array becomes a weight, named w1, w2 and so
            // on.
            for (size_t i = 1; i < c.inputs.size(); ++i) {
                weights.push_back(t.AddWeight("w" + std::to_string(i), ToTensor(c.inputs[i])));
            }
            const int y = t.AddOutput("y", kind);
            DnnOperator& op = t.SetOperator(road.kind, road.family, {x}, {y}, weights, layout);
            // The case's element type goes on the operator's physical layout. That same record
            // then becomes the only input and output layout, so the operator reads and writes
            // exactly that layout and type.
            op.physcLayout.dataKind = kind;
            op.inLayouts = {op.physcLayout};
            op.outLayouts = {op.physcLayout};
            road.setParams(op, c);
            ASSERT_OK(t.Run());
            const CPUTensor out = t.Output(0);
            // Counts are compared first so that ExpectArrayNear never gets arrays of different
            // lengths.
            ASSERT_EQ(out.ElementCount(), c.outputs[0].ElementCount());
            ::kova::test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 2e-5, 1e-2);
        }
        // Catches a family whose cases were all skipped by the "lay" filter.
        EXPECT_GT(ran, 0) << road.family;
    }
}

// The fp16 families, run channel-first.
const Road kFp16Roads[] = {
    {"conv1d", OperatorKindConv1D, Kernel<CpuRefNCS::KerConv1D>(),
     [](DnnOperator& op, const RefCase& c) {
         DnnOpConv1DParams& p = op.params.Conv1DParams;
         // Channel counts come from shapes. For an input [1, 4, 10] and a weight [8, 2, 3], the
         // input channel count is 4 and the output channel count is 8.
         const int inChannels = static_cast<int>(c.inputs[0].shape[1]);
         const int outChannels = static_cast<int>(c.inputs[1].shape[0]);
         // The filter is left empty in the aggregate and filled by Filter1D on the next line.
         p = {{c.Int("act"), c.Float("a"), c.Float("b")}, {}, inChannels, outChannels, c.Int("g"), c.Int("bias")};
         Filter1D(p.filter1DParams, 0, c);
     }},
    {"convt2d", OperatorKindConv2DTranspose, Kernel<CpuRefNCS::KerConv2DTrans>(),
     [](DnnOperator& op, const RefCase& c) {
         DnnOpConv2DTransposeParams& p = op.params.Conv2DTransposeParams;
         const int inChannels = static_cast<int>(c.inputs[0].shape[1]);
         const int outChannels = static_cast<int>(c.inputs[1].shape[0]);
         // Assigning through the base reference sets only the fields shared with the conv2d
         // parameters. The filter is then set per axis: height from axis 0 and width from axis 1.
         static_cast<DnnOpConv2DParams&>(p) = {
             {c.Int("act"), c.Float("a"), c.Float("b")}, {}, inChannels, outChannels, c.Int("g"), c.Int("bias")};
         Filter1D(p.filter2DParams.height, 0, c);
         Filter1D(p.filter2DParams.width, 1, c);
     }},
    {"groupnorm", OperatorKindGroupNorm, Kernel<CpuRefNCS::KerGroupNorm>(),
     [](DnnOperator& op, const RefCase& c) {
         op.params.GroupNormParams = {c.Float("eps"), c.Int("groups"), c.Int("affine")};
     }},
};

// fp16 channel-first kernels fed fp16 model inputs (fp32 weights converted
// at compile time) give fp16 model outputs.
TEST(RefKernelsOnTheRoadAsStored, Fp16KernelsTakeAndGiveFp16Data) {
    // No empty-list assert is made here. Only the ran > 0 check after the loop catches a family
    // with no usable case.
    for (const Road& road : kFp16Roads) {
        const std::vector<RefCase> cases = LoadRefCases(road.family, kList);
        int ran = 0;
        for (const RefCase& c : cases) {
            // Only cases with "lay" equal to 1 and fp16 data run.
            if (c.Int("lay") != 1 || KindOf(c.inputs[0]) != StorageDataKindFloat16) continue;
            SCOPED_TRACE(c.name);
            ++ran;
            // A rank-3 input [N, C, W] takes the 1-D channel-first layout; any other rank takes
            // the 2-D one.
            const int layout = c.inputs[0].shape.size() == 3 ? TensorLayoutKindNCW : TensorLayoutKindNCHW;
            OpTester t;
            AsStored(t);
            road.registerKernel(t, layout, true);
            const int x = t.AddInput("x", ToTensor(c.inputs[0]));
            // A channel-first model input, as the channel-first sets get it.
            t.Model().readWriteOperands[static_cast<size_t>(x)].physcLayout =
                DnnPhyscLayout(layout, DeviceKindCPU, StorageDataKindFloat16);
            std::vector<int> weights;
            for (size_t i = 1; i < c.inputs.size(); ++i) {
                weights.push_back(t.AddWeight("w" + std::to_string(i), ToTensor(c.inputs[i])));
            }
            // The output is requested as fp16, and the test asserts after the run that it is still
            // fp16.
            const int y = t.AddOutput("y", StorageDataKindFloat16);
            DnnOperator& op = t.SetOperator(road.kind, road.family, {x}, {y}, weights, layout);
            op.physcLayout.dataKind = StorageDataKindFloat16;
            op.inLayouts = {op.physcLayout};
            op.outLayouts = {op.physcLayout};
            road.setParams(op, c);
            ASSERT_OK(t.Run());
            // The tolerances passed below (0.0 and 3e-2) differ from the blocked test's (2e-5 and
            // 1e-2).
            const CPUTensor out = t.Output(0);
            ASSERT_EQ(out.DataKind(), StorageDataKindFloat16);
            ASSERT_EQ(out.ElementCount(), c.outputs[0].ElementCount());
            ::kova::test::ExpectArrayNear(c.name, out.Data(), c.outputs[0], 0.0, 3e-2);
        }
        EXPECT_GT(ran, 0) << road.family;
    }
}

// A blocked input whose blocks cannot hold its channel count is refused at
// the start of the run, not read under a wrong shape.
TEST(RefKernelsOnTheRoadAsStored, BlockedInputOfAnotherBlockSizeIsRefused) {
    // Compiles and runs once with a 4-lane input, then swaps in an 8-lane input and expects the
    // second Run to fail.
    OpTester t;
    AsStored(t);
    t.RegisterKernel<CpuRefNCScB::KerPooling1D<float>>(TensorLayoutKindNCWcB, StorageDataKindFloat32);
    // Builds a zero-filled fp32 array [1, 2, 8, lanes] read as 6 channels. With 4 lanes, 6
    // channels need exactly the array's 2 blocks (ceil(6/4) = 2). With 8 lanes they would need 1
    // block (ceil(6/8) = 1), so the 2-block shape no longer matches.
    auto blocked = [](int lanes) {
        NpyArray a;
        a.dtype = "<f4";
        a.shape = {1, 2, 8, lanes};
        // The byte count covers 2*8*lanes floats: 64 floats, or 256 bytes, for 4 lanes.
        a.bytes.assign(static_cast<size_t>(2 * 8 * lanes) * sizeof(float), 0);
        return ToTensor(a, 6);
    };
    const int x = t.AddBlockedInput("x", blocked(4), TensorLayoutKindNCWcB);
    const int y = t.AddOutput("y", StorageDataKindFloat32);
    DnnOperator& op = t.SetOperator(OperatorKindPooling1D, "pool", {x}, {y}, {}, TensorLayoutKindNCWcB);
    op.inLayouts = {op.physcLayout};
    op.outLayouts = {op.physcLayout};
    // Max pooling with a window of 2, explicit zero padding, stride 2 and dilation 1, so the
    // 8-wide axis becomes 4.
    op.params.Pooling1DParams = {{0, 0.0f, 0.0f}, {2, PaddingKindExplicit, 0, 0, 2, 1}, PoolingKindMax, 0, 0};
    // The first run must succeed, so the later failure can only come from the swapped input.
    ASSERT_OK(t.Run());
    // Only the model input changes between the two runs; the tester, kernel and operator stay the
    // same.
    t.Input(0) = blocked(8);
    EXPECT_FALSE(t.Run().IsOk());
}

} // namespace op_tester_blocked_fp16_test
} // namespace test
} // namespace dnn
} // namespace kova
