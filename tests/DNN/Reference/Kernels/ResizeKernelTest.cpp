// Resize2D and CropAndResize kernels: ONNX Resize (nearest / linear with the
// asymmetric, align-corners and half-pixel transforms) and TensorFlow's
// crop-and-resize, computed in NumPy, for every layout family and both
// element types; the inputs that only carry sizes are never read.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCS/KerResize2D.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NCScB/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/NSC/KerResize2D.h"
#include "RefKernelCases.h"

namespace kova {
namespace dnn {
namespace test {
namespace resize_kernel_test {

using ::kova::test::LoadRefCases;
using ::kova::test::MakeTensorOf;

// Chooses the instantiation from the run-time data kind: Float16 gives KernelT<KvFloat::Float16>,
// and every other kind gives KernelT<float>.
template<template<typename> class KernelT>
bool CompileOnElementType(KernelRun& run, EStorageDataKind kind) {
    return kind == StorageDataKindFloat16 ? run.Compile<KernelT<KvFloat::Float16>>() : run.Compile<KernelT<float>>();
}

TEST(RefResizeKernels, Resize2DMatchesOnnx) {
    // An empty case set fails here instead of letting the loop pass without checking anything.
    const std::vector<RefCase> cases = LoadRefCases("resize");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        // With and without the (unread) size input.
        for (bool sizeInput : {false, true}) {
            SCOPED_TRACE(c.name + (sizeInput ? " with size input" : ""));
            // A "lay" of 1 selects NCHW and the NCS kernel; any other value selects NHWC and the
            // NSC kernel.
            const int family = c.Int("lay");
            const CPUTensor in = ToTensor(c.inputs[0]);
            // The placement takes the input's data kind, so the operator's key matches the entry
            // that Compile registers.
            KernelRun run(OperatorKindResize2D, family == 1 ? TensorLayoutKindNCHW : TensorLayoutKindNHWC,
                          in.DataKind());
            DnnOpResize2DParams& p = run.Op().params.Resize2DParams;
            p.resizeKind = c.Int("kind");
            p.alignCorners = c.Int("ac") * 2; // any non-zero value sets a flag
            p.halfPixel = c.Int("hp");
            // The -1 fields here and the size input {1000, -5} are sizes no case could use, so
            // matching the expected arrays shows the kernel took its output size from elsewhere.
            p.outH = p.outW = -1;
            run.AddInput(in);
            // The size input is an Int64 tensor of two values, added as the second input.
            if (sizeInput) run.AddInput(MakeTensorOf<int64_t>({2}, StorageDataKindInt64, {1000, -5}));
            const std::vector<int> outs = AddOutputsLike(run, c);
            ASSERT_TRUE(family == 1 ? CompileOnElementType<CpuRefNCS::KerResize2D>(run, in.DataKind())
                                    : CompileOnElementType<CpuRefNSC::KerResize2D>(run, in.DataKind()));
            ASSERT_TRUE(run.Execute());
            // fp16: the blend rounds once at the store, the inputs are within 4.
            ExpectOutputs(run, outs, c, 1e-5, 4e-3);
        }
    }
}

// The 2x2 to 4x4 shapes are ordinary, so resizeKind 2 alone makes Compile fail, before any
// Execute.
TEST(RefResizeKernels, Resize2DRefusesAnUnknownKind) {
    KernelRun run(OperatorKindResize2D, TensorLayoutKindNCHW, StorageDataKindFloat32);
    run.Op().params.Resize2DParams.resizeKind = 2;
    run.AddInput(::kova::test::MakeTensor({1, 1, 2, 2}, StorageDataKindFloat32));
    run.AddOutput({1, 1, 4, 4}, StorageDataKindFloat32);
    EXPECT_FALSE(run.Compile<CpuRefNCS::KerResize2D<float>>());
}

TEST(RefResizeKernels, CropAndResizeMatchesTensorFlow) {
    const std::vector<RefCase> cases = LoadRefCases("cropresize");
    ASSERT_FALSE(cases.empty());
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int family = c.Int("lay");
        // A non-zero "dyn" makes the crop size come from a fourth input, as the input-count test
        // below requires.
        const bool dynamic = c.Int("dyn") != 0;
        const EStorageDataKind kind = KindOf(c.inputs[0]);
        // A "lay" of 1 is NCHW, 2 is NHWC, and any other value is the blocked NCHWcB layout, which
        // the family-7 branch builds.
        const int layout = family == 1   ? TensorLayoutKindNCHW
                           : family == 2 ? TensorLayoutKindNHWC
                                         : TensorLayoutKindNCHWcB;
        KernelRun run(OperatorKindCropAndResize, layout, kind);
        DnnOpCropAndResizeParams& p = run.Op().params.CropAndResizeParams;
        p.resizeKind = c.Int("kind");
        p.useDynamicCropSize = dynamic ? 1 : 0;
        p.cropH = dynamic ? 77 : c.Int("oh"); // a dynamic size is the output's, never this field
        p.cropW = dynamic ? 77 : c.Int("ow");
        p.extrapolationValue = -1.0f;
        std::vector<int> outShape = ShapeOf(c.outputs[0]);
        // Blocked arrays carry a trailing block dimension. Dropping it and restoring channel count
        // c gives the logical shape: for example [1, 1, 5, 5, 8] with c = 3 becomes [1, 3, 5, 5].
        if (family == 7) {
            const int b = c.Int("b");
            std::vector<int> imageShape = ShapeOf(c.inputs[0]);
            imageShape.pop_back();
            imageShape[1] = c.Int("c");
            // ToTensor is given c, so the blocked tensor records the logical channel count; the
            // other inputs are added unblocked.
            run.AddInput(ToTensor(c.inputs[0], c.Int("c")), imageShape, layout, b);
            outShape.pop_back();
            outShape[1] = c.Int("c");
            for (size_t i = 1; i < c.inputs.size(); ++i) run.AddInput(ToTensor(c.inputs[i]));
            const int out = run.AddOutput(outShape, kind, layout, b);
            ASSERT_TRUE(CompileOnElementType<CpuRefNCScB::KerCropAndResize>(run, kind));
            ASSERT_TRUE(run.Execute());
            ExpectOutputs(run, {out}, c, 1e-5, 4e-3);
            // The blocked case is finished; continue skips the unblocked path below.
            continue;
        }
        // Every input, including a dynamic size input, is added unblocked in NumPy order, with its
        // own shape as the logical one.
        for (const NpyArray& in : c.inputs) run.AddInput(ToTensor(in));
        const std::vector<int> outs = AddOutputsLike(run, c);
        ASSERT_TRUE(family == 1 ? CompileOnElementType<CpuRefNCS::KerCropAndResize>(run, kind)
                                : CompileOnElementType<CpuRefNSC::KerCropAndResize>(run, kind));
        ASSERT_TRUE(run.Execute());
        ExpectOutputs(run, outs, c, 1e-5, 4e-3);
    }
}

// Three inputs compile only without the dynamic flag, and four only with it; the other two
// pairings are refused at Compile.
TEST(RefResizeKernels, CropAndResizeInputCountMustMatchTheDynamicFlag) {
    for (bool dynamic : {false, true}) {
        for (int inputs : {3, 4}) {
            KernelRun run(OperatorKindCropAndResize, TensorLayoutKindNHWC, StorageDataKindFloat32);
            run.Op().params.CropAndResizeParams.useDynamicCropSize = dynamic ? 1 : 0;
            run.AddInput(::kova::test::MakeTensor({1, 2, 2, 1}, StorageDataKindFloat32));
            run.AddInput(MakeTensorOf<float>({1, 4}, StorageDataKindFloat32, {0, 0, 1, 1}));
            run.AddInput(MakeTensorOf<int32_t>({1}, StorageDataKindInt32, {0}));
            // The fourth input is an Int32 crop size of 2 by 2, matching the output's spatial
            // size.
            if (inputs == 4) run.AddInput(MakeTensorOf<int32_t>({2}, StorageDataKindInt32, {2, 2}));
            run.AddOutput({1, 2, 2, 1}, StorageDataKindFloat32);
            // The expected result is true exactly when the input count is 4 for dynamic and 3
            // otherwise.
            EXPECT_EQ(run.Compile<CpuRefNSC::KerCropAndResize<float>>(), inputs == (dynamic ? 4 : 3))
                << dynamic << " " << inputs;
        }
    }
}

} // namespace resize_kernel_test
} // namespace test
} // namespace dnn
} // namespace kova
