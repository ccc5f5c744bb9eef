// Broken invariants of the reference kernels: states that graph validation
// and the operator kinds' data-kind step exclude for every model file, so
// only a caller driving a kernel by hand reaches them. Each stops the
// process with the failed expression.

#include <gtest/gtest.h>

#include "DNN/Device/CPU/Reference/Kernels/General/KerBinary.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerConcat.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerReshape.h"
#include "DNN/Device/CPU/Reference/Kernels/General/KerWhere.h"
#include "RefKernelRun.h"
#include "Support/KvTestCheck.h"
#include "Support/KvTestTensors.h"

namespace kova {
namespace dnn {
namespace test {
namespace kernel_invariant_death_test {

using ::kova::test::MakeTensorOf;

TEST(RefKernelInvariantDeathTest, AnUnboundKernelHasNoOperator) {
    CpuRefB::KerConcat kernel;
    DnnWorkspace workspace;
    KV_EXPECT_CHECK_FAILURE(kernel.Execute(workspace), "mpOperator");
}

TEST(RefKernelInvariantDeathTest, OperandCountsOutsideTheOperatorsRule) {
    const CPUTensor x = MakeTensorOf<float>({2}, StorageDataKindFloat32, {1, 2});
    {
        KernelRun run(OperatorKindConcat);
        run.AddOutput({2}, StorageDataKindFloat32);
        KV_EXPECT_CHECK_FAILURE(run.Compile<CpuRefB::KerConcat>(), "op.inputs.size() >= 1 && op.outputs.size() == 1");
    }
    {
        KernelRun run(OperatorKindBinary);
        run.AddInput(x);
        run.AddInput(x);
        run.AddInput(x);
        run.AddOutput({2}, StorageDataKindFloat32);
        KV_EXPECT_CHECK_FAILURE(run.Compile<CpuRefB::KerBinary>(),
                                "(numInputs == 1 || numInputs == 2) && op.outputs.size() == 1");
    }
    {
        KernelRun run(OperatorKindWhere);
        run.AddInput(x);
        run.AddOutput({2}, StorageDataKindFloat32);
        KV_EXPECT_CHECK_FAILURE(run.Compile<CpuRefB::KerWhere>(), "op.inputs.size() == 3 && op.outputs.size() == 1");
    }
}

// The workspace lays every tensor out densely; a strided view is a broken
// invariant of the alias kernels.
TEST(RefKernelInvariantDeathTest, AliasKernelsNeedDenseTensors) {
    KernelRun run(OperatorKindReshape);
    run.AddInput(MakeTensorOf<float>({2, 2}, StorageDataKindFloat32, {1, 2, 3, 4}));
    const int out = run.AddOutput({4}, StorageDataKindFloat32);
    ASSERT_TRUE(run.Compile<CpuRefB::KerReshape>());
    ASSERT_TRUE(run.Execute());
    run.Tensor(out).Strides().Data()[0] = 2;
    KV_EXPECT_CHECK_FAILURE(run.Execute(), "in.IsFullyPacked() && out.IsFullyPacked()");
}

} // namespace kernel_invariant_death_test
} // namespace test
} // namespace dnn
} // namespace kova
