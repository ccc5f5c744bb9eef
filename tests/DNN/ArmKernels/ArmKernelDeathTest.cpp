// Broken invariants of the ARM kernels: states graph validation and the
// memory plan exclude, reached only by driving a kernel by hand. Each stops
// the process with the failed expression.

#include <gtest/gtest.h>

#include "DNN/Device/CPU/ARM/Kernels/General/KerArgMaxMin.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerUnary.h"
#include "DNN/Device/CPU/ARM/Kernels/General/KerWhere.h"
#include "DNN/Reference/Kernels/RefKernelRun.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace arm_kernel_death_test {

using ::kova::test::MakeTensorOf;

// A kernel built directly, never compiled, has no compilation to give a creation context from, so
// GetCreationContext stops on its compilation pointer.
TEST(ArmKernelInvariantDeathTest, AKernelNeverBoundHasNoCompilation) {
    ArmB::KerUnary kernel;
    KV_EXPECT_CHECK_FAILURE(uarm::GetCreationContext(kernel), "mpDnnCompilation");
}

// The workspace lays every tensor out densely; a strided one is a broken
// invariant of the kernels that hand raw pointers to their primitives.
TEST(ArmKernelInvariantDeathTest, PrimitivesNeedDenseTensors) {
    // The one 2x2 float input serves all four kernels; Binary and Where take it twice, as both
    // operands.
    const CPUTensor x = MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, -2, 3, -4});
    {
        KernelRun run(OperatorKindUnary);
        run.Op().params.UnaryParams.unaryKind = UnaryKindAbs;
        run.AddInput(x);
        const int out = run.AddOutput({2, 2}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<ArmB::KerUnary>());
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        // A first Execute on dense tensors must succeed, so the failure that follows comes from
        // the stride change alone.
        ASSERT_TRUE(run.Execute());
        // An outer stride of 4 over a [2,2] shape no longer matches a dense layout, so the output
        // stops being fully packed, which Execute checks at each run.
        run.Tensor(out).Strides().Data()[0] = 4;
        KV_EXPECT_CHECK_FAILURE(run.Execute(), "in.IsFullyPacked() && out.IsFullyPacked()");
    }
    {
        KernelRun run(OperatorKindArgMaxMin);
        run.Op().params.ArgMaxMinParams = {1, 1, 0, 1};
        run.AddInput(x);
        // The [2,1] int64 output holds one index for each row of the [2,2] input.
        const int out = run.AddOutput({2, 1}, StorageDataKindInt64);
        ASSERT_TRUE(run.Compile<ArmB::KerArgMaxMin>());
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(run.Execute());
        // Over the [2,1] output, an outer stride of 3 leaves gaps between rows and breaks packing.
        run.Tensor(out).Strides().Data()[0] = 3;
        KV_EXPECT_CHECK_FAILURE(run.Execute(), "in.IsFullyPacked() && out.IsFullyPacked()");
    }
    {
        KernelRun run(OperatorKindBinary);
        run.Op().params.BinaryParams.binaryKind = BinaryKindAdd;
        run.AddInput(x);
        run.AddInput(x);
        const int out = run.AddOutput({2, 2}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<ArmB::KerBinary>());
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(run.Execute());
        run.Tensor(out).Strides().Data()[0] = 4;
        // The expression names both inputs, but only the output is made strided; the conjunction
        // fails on the output's term alone.
        KV_EXPECT_CHECK_FAILURE(run.Execute(), "in0.IsFullyPacked() && in1.IsFullyPacked() && out.IsFullyPacked()");
    }
    {
        KernelRun run(OperatorKindWhere);
        // A uint8 condition of 1s and 0s chooses, element by element, between the two float
        // operands.
        run.AddInput(MakeTensorOf<uint8_t>({2, 2}, StorageDataKindUInt8, {1, 0, 0, 1}));
        run.AddInput(x);
        run.AddInput(x);
        const int out = run.AddOutput({2, 2}, StorageDataKindFloat32);
        ASSERT_TRUE(run.Compile<ArmB::KerWhere>());
        run.Workspace().SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator(1));
        ASSERT_TRUE(run.Execute());
        run.Tensor(out).Strides().Data()[0] = 4;
        // Two adjacent string literals join into the full checked expression that the failure
        // message must contain.
        KV_EXPECT_CHECK_FAILURE(run.Execute(), "condition.IsFullyPacked() && inX.IsFullyPacked() && "
                                               "inY.IsFullyPacked() && out.IsFullyPacked()");
    }
}

} // namespace arm_kernel_death_test
} // namespace test
} // namespace dnn
} // namespace kova
