// Broken invariants of the fp32 channel-last pooling and crop-and-resize
// kernels, reached only by driving a kernel by hand; each stops the process
// with the failed expression.

#include <gtest/gtest.h>

#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerCropAndResize.h"
#include "DNN/Device/CPU/ARM/Kernels/FP/NSC/KerPooling.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_channel_last_kernel_death_test {

// Compiles and runs once on a valid rank-4 input, then swaps in a rank-3 tensor, so the rank check
// is reached at execution rather than being refused at compile time.
TEST(ArmChannelLastKernelDeathTest, Pooling2DTakesFourDimensionalTensors) {
    KernelRun run(OperatorKindPooling2D, TensorLayoutKindNHWC, StorageDataKindFloat32);
    // Reading the fields as Filter below orders them (kernel, padding kind, before, after, stride,
    // dilation): a 2-wide, stride-2 window with no padding, which maps 4 x 4 to the 2 x 2 output.
    const DnnOpFilter1DParams axis = {2, PaddingKindExplicit, 0, 0, 2, 1};
    run.Op().params.Pooling2DParams = {{ActivationKindNone, 0.f, 0.f}, {axis, axis}, PoolingKindMax, 0, 0};
    const int x = run.AddInput(::kova::test::MakeTensor({1, 4, 4, 2}, StorageDataKindFloat32));
    run.AddOutput({1, 2, 2, 2}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<ArmNSC::KerPooling2D>());
    // The temporary allocator is set before the first Execute, so that run succeeds and only the
    // later input swap fails.
    run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
    ASSERT_TRUE(run.Execute());
    run.SetInput(x, ::kova::test::MakeTensor({4, 4, 2}, StorageDataKindFloat32));
    KV_EXPECT_CHECK_FAILURE(run.Execute(), "in.Rank() == 4 && out.Rank() == 4");
}

// The expected failed expression is the literal false, so Compile stops in a branch that aborts
// unconditionally rather than on a compared condition.
TEST(ArmChannelLastKernelDeathTest, CropAndResizeKnowsTwoResizeKinds) {
    KernelRun run(OperatorKindCropAndResize, TensorLayoutKindNHWC, StorageDataKindFloat32);
    run.Op().params.CropAndResizeParams = {2, 0, 2, 2, 0.f};
    // The three inputs are an fp32 [1, 2, 2, 1], an fp32 [1, 4] and an int32 [1] tensor.
    run.AddInput(::kova::test::MakeTensor({1, 2, 2, 1}, StorageDataKindFloat32));
    run.AddInput(::kova::test::MakeTensor({1, 4}, StorageDataKindFloat32));
    run.AddInput(::kova::test::MakeTensor({1}, StorageDataKindInt32));
    run.AddOutput({1, 2, 2, 1}, StorageDataKindFloat32);
    KV_EXPECT_CHECK_FAILURE(run.Compile<ArmNSC::KerCropAndResize2D>(), "false");
}

} // namespace arm_channel_last_kernel_death_test
} // namespace test
} // namespace dnn
} // namespace kova
