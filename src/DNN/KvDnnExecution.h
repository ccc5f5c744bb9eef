#pragma once

// One runnable instance of a compiled model: the workspace with a tensor for
// every read-write operand, the per-thread scratch allocators, the execution
// parts of the device implementations, and the compilation whose kernels it
// runs (not owned: the compilation must outlive the execution). Any number
// of executions may share one compilation, each used by one thread at a time.
//
//   DnnExecution execution;
//   Status status = execution.Create(compilation, DnnExecutionOptions(), KvMemory::MtWorkspaceAllocator());
//   ... share the input tensors into execution.Workspace() ...
//   status = execution.Start(true, DnnExecuteHook::NoHook());
//   execution.Submit();
//   execution.Wait();

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/KvDnnDeviceImpl.h"
#include "DNN/KvDnnExecuteHook.h"
#include "DNN/KvDnnWorkspace.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvStatus.h"

namespace kova {
namespace dnn {

class DnnCompilation;

struct DnnExecutionOptions {
    bool denormalEnabled = false; // carried into a run's floating-point environment, not applied
    bool fpExceptEnabled = false; // false: runs start with cleared exception flags and no traps
    bool deviceFlag1 = true;      // device flags: handed to device execution parts, read by none
    bool deviceFlag2 = false;
    bool deviceFlag3 = false;
    bool deviceFlag4 = false;
    int32_t deviceInt = 0; // tuning switch of the model's tuning step
    bool deviceFlag5 = true;
};

class DnnExecution {
public:
    using CpuImpl = DnnExecutionImplBase<DeviceKindCPU>;
    using MtlImpl = DnnExecutionImplBase<DeviceKindMetal>;

    // One group of operators of a timing summary: those with the same
    // description.
    struct OpTimeSummaryItem {
        std::string name; // the description right-aligned in 30 columns
        int64_t numFlop = 0;
        int64_t numBytes = 0;
        double time = 0.0; // seconds
        int64_t count = 0;

        // Larger times first.
        bool operator<(const OpTimeSummaryItem& other) const { return time > other.time; }
    };

    // One operator of the last profiled run, ungrouped, with the class of
    // the kernel that ran it: what a profile shows to pick the operator
    // whose kernel to improve.
    struct OpTimeItem {
        int32_t opIndex = -1;
        std::string name;        // the operator's own name
        std::string type;        // its description, as the summary groups by (not padded)
        std::string kernelClass; // the kernel's class, demangled where the compiler can
        int64_t numFlop = 0;
        double time = 0.0; // seconds
    };

    DnnExecution() = default;
    ~DnnExecution();
    DnnExecution(const DnnExecution&) = delete;
    DnnExecution& operator=(const DnnExecution&) = delete;

    // Lays the workspace over the compilation's memory plan, computes the
    // outputs of the operators without inputs and runs the Const operators
    // once. `allocators` become the scratch allocators (shared), completed
    // with fresh ones up to the compilation's thread count. Starts from the
    // empty state every time; a failure leaves a partly made execution that
    // can only be destroyed or created again.
    Status Create(const DnnCompilation& compilation, const DnnExecutionOptions& options,
                  const KvMemory::MtWorkspaceAllocator& allocators);
    void Destroy();
    // Fresh execution parts from the compilation's implementations.
    bool CreateImpls(const DnnCompilation& compilation);
    void SetCpuTempAllocator(const KvMemory::MtWorkspaceAllocator& allocators);

    // One run on the calling thread: the floating-point environment is set
    // for the run (and the caller's restored after it), the model inputs'
    // shapes are picked up when `detectReshape`, and the kernel loop runs
    // every non-Const operator with `hook` around each.
    Status Start(bool detectReshape, DnnExecuteHook& hook);
    // Complete a run on asynchronous devices; the CPU is done when Start returns.
    bool Submit() { return true; }
    bool Wait() { return true; }
    // A tuning pass over every kernel (writes the compilation's tuning table:
    // no other execution of the compilation may run meanwhile).
    Status Tune(bool detectReshape);
    // Picks up new shapes of the model inputs (when `detectReshape`) and
    // checks that every input tensor can be read as its shape says.
    Status ProcessInputReshape(bool detectReshape);

    // Operator timing (KvDnnExecution_Timing.cpp). The switch is the
    // workspace profiler's enabled flag, off by default.
    void SetCpuProfilingEnabled(bool enabled) { mWorkspace.Profiler().SetEnabled(enabled); }
    bool IsCpuProfilingEnabled() const { return mWorkspace.Profiler().IsEnabled(); }
    void BeginCpuProfiling();
    // Ends the profiled run; with `log`, prints its profiler frame and the
    // CPU summary. The text is not used.
    void EndCpuProfiling(bool log, const char* unused);
    bool GenerateCpuOpTimeSummary(std::vector<OpTimeSummaryItem>& items) const;
    // Every operator the kernel loop runs (Const ones aside), in execution
    // order; false without a compilation or when an operator cannot be
    // described.
    bool GenerateCpuOpTimeList(std::vector<OpTimeItem>& items) const;
    bool GenerateMtlOpTimeSummary(std::vector<OpTimeSummaryItem>& items) const;
    bool GenerateOclOpTimeSummary(std::vector<OpTimeSummaryItem>& items) const;
    // Groups the operators that have a kernel by description; false without
    // a compilation or when an operator cannot be described.
    bool GenerateOpTimeSummary(std::vector<OpTimeSummaryItem>& items, const std::vector<double>& times) const;
    void LogCpuOpTimeSummary(const char* indent) const;
    void LogMtlOpTimeSummary(const char* indent) const;
    void LogOclOpTimeSummary(const char* indent) const {}
    // One INFO line per row; nothing for an empty list.
    void LogOpTimeSummary(const std::vector<OpTimeSummaryItem>& items, const char* title, const char* indent) const;

    const DnnCompilation* Compilation() const { return mpCompilation; }
    const DnnExecutionOptions& Options() const { return mOptions; }
    DnnWorkspace& Workspace() { return mWorkspace; }
    const DnnWorkspace& Workspace() const { return mWorkspace; }
    const std::vector<int32_t>& InputOperands() const { return mInputOperands; }
    const std::vector<int32_t>& OutputOperands() const { return mOutputOperands; }
    CpuImpl* GetCpuImpl() const { return mpCpuImpl.Get(); }

private:
    // The compilation is set and created: "Empty compilation", "Illegal compilation".
    Status CheckCompilation() const;
    // Every model input's tensor is dense and its memory holds its shape.
    Status CheckInputTensors() const;

    KvSmartPointer::UniquePtr<CpuImpl> mpCpuImpl;
    KvSmartPointer::UniquePtr<MtlImpl> mpMtlImpl; // no Metal implementation in this system
    const DnnCompilation* mpCompilation = nullptr;
    DnnExecutionOptions mOptions;
    DnnWorkspace mWorkspace;
    std::vector<int32_t> mInputOperands;
    std::vector<int32_t> mOutputOperands;
};

} // namespace dnn
} // namespace kova
