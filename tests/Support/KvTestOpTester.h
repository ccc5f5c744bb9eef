#pragma once

// Runs one operator (or a small graph) through the whole road a model takes:
// model graph -> compilation on a CPU device whose kernel registry holds only
// the kernels the test registers -> execution -> output tensors, or the
// failing status. Kernel tests use it to check a kernel inside the real
// shape pass, memory plan and kernel loop:
//
//   OpTester t;
//   t.RegisterKernel<KerSigmoid>(TensorLayoutKindNCHW, StorageDataKindFloat32);
//   const int x = t.AddInput("x", MakeTensorOf<float>({1, 2, 3, 4}, StorageDataKindFloat32, values));
//   const int y = t.AddOutput("y");
//   t.SetOperator(dnn::OperatorKindActivation, "act", {x}, {y}).params = ...;
//   ASSERT_TRUE(t.Run().IsOk());
//   std::vector<float> out = ValuesOf<float>(t.Output(0));
//
//   EXPECT_TRUE(FailsWith(t.Run(), 0x8002001B, "Failed to execute kernel for Op[0]"));

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DNN/KvDnnCompilation.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnExecution.h"
#include "DNN/KvDnnModel.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvTensor.h"
#include "Support/KvTestGuard.h"

namespace kova {
namespace test {

class OpTester {
public:
    // A CPU device with the reference implementation and an empty registry.
    OpTester();
    ~OpTester();
    OpTester(const OpTester&) = delete;
    OpTester& operator=(const OpTester&) = delete;

    // Files KernelT under the CPU placement {layoutKind, dataKind} (0: any).
    template<typename KernelT>
    void RegisterKernel(int layoutKind = TensorLayoutKindNCHW, int dataKind = StorageDataKindAny) {
        mDevice.RegisterKernel<KernelT>(dnn::DnnPhyscLayout(layoutKind, DeviceKindCPU, dataKind));
    }

    // A model input fed with `value` (shared, not copied) on every Run; its
    // operand takes the tensor's shape and data kind.
    int AddInput(const std::string& name, const CPUTensor& value);
    // A model input stored channel-blocked in `layoutKind` (NCWcB, NCHWcB,
    // NCScB: [N, Cb, S..., B]; NWCc4, NHWCc4, NSCcB, NSCc4: [N, S..., Cb, B]),
    // its real channel count in value's packing (every lane counts when 0).
    // The operand takes the logical shape, the layout and the block size; with
    // automatic layouts off the blocked kernels then read the data as stored.
    int AddBlockedInput(const std::string& name, const CPUTensor& value, int layoutKind);
    // A read-write operand (an operator output); the shape pass sets its
    // shape at run time, `shape` is only the shape the compilation sees.
    int AddOutput(const std::string& name, EStorageDataKind kind = StorageDataKindFloat32,
                  const std::vector<int>& shape = {});
    // A read-only operand holding a copy of `value`.
    int AddWeight(const std::string& name, const CPUTensor& value);
    // Appends an operator in `layoutKind` (fp32 unless changed through the
    // returned reference, valid until the next call).
    dnn::DnnOperator& SetOperator(int kind, const std::string& name, const std::vector<int>& inputs,
                                  const std::vector<int>& outputs, const std::vector<int>& weights = {},
                                  int layoutKind = TensorLayoutKindNCHW);
    // Model outputs; by default the outputs of the last operator that no
    // operator consumes.
    void SetModelOutputs(const std::vector<int>& outputs) { mModelOutputs = outputs; }

    // Links the model and compiles it (done by Run when not yet done).
    Status Compile();
    // Makes the execution over the compilation (done by Run when not yet done).
    Status CreateExecution();
    // Feeds the inputs and runs once; the compilation and execution are kept
    // for later runs. `Input(i) = other` before a Run changes an input.
    Status Run();
    // The caller's tensor of model input `position`.
    CPUTensor& Input(size_t position) { return mInputTensors.at(position); }

    // A dense copy of model output `position` after a run, in the operand's
    // physical layout (channel-blocked outputs keep their blocks and packing).
    CPUTensor Output(size_t position);

    dnn::DnnCpuDevice& Device() { return mDevice; }
    dnn::DnnModel& Model() { return mModel; }
    dnn::DnnCompilationOptions& Options() { return mOptions; }
    dnn::DnnLayoutRequirements& Requirements() { return mRequirements; }
    dnn::DnnExecutionOptions& ExecutionOptions() { return mExecutionOptions; }
    dnn::DnnExecuteHook*& Hook() { return mpHook; }
    dnn::DnnCompilation& Compilation() { return *mpCompilation; }
    dnn::DnnExecution& Execution() { return *mpExecution; }

private:
    dnn::DnnCpuDevice mDevice;
    dnn::DnnModel mModel;
    dnn::DnnCompilationOptions mOptions;
    dnn::DnnLayoutRequirements mRequirements;
    dnn::DnnExecutionOptions mExecutionOptions;
    dnn::DnnExecuteHook* mpHook;
    std::vector<int> mInputs;
    std::vector<CPUTensor> mInputTensors;
    std::vector<int> mModelOutputs;
    std::unique_ptr<dnn::DnnCompilation> mpCompilation;
    std::unique_ptr<dnn::DnnExecution> mpExecution;
    bool mCompiled = false;
    bool mCreated = false;
};

// An execute hook that moves each operator's outputs, right before the
// operator runs, into buffers with guard bytes on both sides (contents,
// shape and packing kept), and checks the guards once it has run: a kernel
// that writes before or after an output fails the test and the run. The
// hook owns those buffers, and the workspace's output tensors point into
// them: declare it before the tester it is set on.
//
//   OutputGuardHook guard;
//   OpTester t;
//   t.Hook() = &guard;
class OutputGuardHook : public dnn::DnnExecuteHook {
public:
    OutputGuardHook() { mEnabled = true; }
    bool BeforeExecute(dnn::DnnKernelBase& kernel, dnn::DnnWorkspace& workspace) override;
    bool AfterExecute(dnn::DnnKernelBase& kernel, dnn::DnnWorkspace& workspace) override;

private:
    std::vector<std::unique_ptr<GuardedBuffer<uint8_t>>> mBuffers;
    size_t mFirstOfOperator = 0; // the buffers of the operator that runs
};

// Whether `status` failed with an item of `code` whose description is `desc`
// (anywhere in its chain); the message shows the whole chain otherwise.
::testing::AssertionResult FailsWith(const Status& status, uint32_t code, const std::string& desc);

} // namespace test
} // namespace kova
