#pragma once

// Drives one reference kernel by hand, below the compilation: the operator
// and its operands are built up, the kernel is made by a device registry
// holding only it, bound and compiled, then executed on a workspace whose
// input tensors share the test's values. Tests read the kernel's compile
// result, its members and the output tensors directly.
//
//   KernelRun run(OperatorKindConcat);
//   run.Op().params.ConcatParams.axis = 1;
//   run.AddInput(a); run.AddInput(b);
//   int out = run.AddOutput({2, 8}, StorageDataKindFloat32);
//   ASSERT_TRUE(run.Compile<CpuRefB::KerConcat>());
//   ASSERT_TRUE(run.Execute());
//   run.Tensor(out) ...

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnKernel.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {
namespace test {

class KernelRun {
public:
    explicit KernelRun(int kind, int layoutKind = TensorLayoutKindNoLayout, int dataKind = StorageDataKindAny);

    DnnOperator& Op() { return mOp; }
    DnnCompilationOptions& Options() { return mOptions; }

    // A run-time input holding `value` (shared at every Execute). Its logical
    // shape is the value's unless given (blocked layouts); `layoutKind` and
    // `B` describe the operand's placement. Returns the operand index.
    int AddInput(const CPUTensor& value, std::vector<int> logicShape = {}, int layoutKind = TensorLayoutKindNoLayout,
                 int B = 0);
    // An output operand of that logical shape; its tensor is laid out by the
    // workspace for the placement.
    int AddOutput(std::vector<int> logicShape, EStorageDataKind kind, int layoutKind = TensorLayoutKindNoLayout,
                  int B = 0);
    // An operand that is not one of the operator's (to shift indices).
    int AddSpareOperand();
    // A weight holding `value`.
    void AddWeight(const CPUTensor& value);
    // Replaces the value an input shares on the next Execute.
    void SetInput(int operand, const CPUTensor& value);

    // Registers KernelT alone under the operator's placement, makes the
    // kernel through the registry, binds and compiles it.
    template<typename KernelT>
    bool Compile() {
        mDevice.RegisterKernel<KernelT>(mOp.physcLayout);
        return CompileRegistered();
    }
    bool CompileRegistered();

    // First call: workspace set up, outputs laid out. Every call: inputs
    // shared, then the kernel's Execute.
    bool Execute();

    DnnKernelBase* Kernel() const { return mKernel.get(); }
    template<typename KernelT>
    KernelT& KernelAs() const {
        return *dynamic_cast<KernelT*>(mKernel.get());
    }
    CPUTensor& Tensor(int operand) { return mWorkspace.CpuTensorB(operand); }
    DnnWorkspace& Workspace() { return mWorkspace; }
    const WorkMemoryReqs& Reqs() const { return mReqs; }
    std::vector<DnnReadOnlyOperand>& Weights() { return mReadOnly; }
    // The read-write operand `index` as Compile sees it (quantisation, ...).
    DnnReadWriteOperand& RWOperand(int index) { return mReadWrite.at(static_cast<size_t>(index)); }

private:
    DnnDevice<DnnDeviceKindCPU> mDevice;
    DnnCompilation mCompilation;
    DnnCompilationOptions mOptions;
    DnnOperator mOp;
    std::vector<DnnReadWriteOperand> mReadWrite;
    std::vector<DnnReadOnlyOperand> mReadOnly;
    std::vector<std::pair<int, CPUTensor>> mInputValues;
    WorkMemoryReqs mReqs;
    std::unique_ptr<DnnKernelBase> mKernel;
    DnnWorkspace mWorkspace;
    bool mWorkspaceReady = false;
};

} // namespace test
} // namespace dnn
} // namespace kova
