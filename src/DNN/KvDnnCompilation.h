#pragma once

// A compilation turns a loaded model graph into something that can run: its
// own optimised copy of the model, the execution order, one kernel per
// operator, the kernels' memory requests and the memory plan, and the tuning
// table. It is bound for life to one CPU device, whose registry makes the
// kernels. The records that steer it (options, layout requirements, operand
// view) are in DNN/KvDnnCompilationOptions.h.

#include <cstdint>
#include <string>
#include <vector>

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnPlanner.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvTuning.h"

namespace kova {
namespace dnn {

class DnnExecuteHook;
class DnnKernelBase;
class DnnWorkspace;
struct OpStats;
template<EDeviceKind D>
class DnnCompilationImplBase;

class DnnCompilation {
public:
    using CpuImpl = DnnCompilationImplBase<DeviceKindCPU>;
    using MtlImpl = DnnCompilationImplBase<DeviceKindMetal>;

    // Bound to `device` for life; default options; no implementation parts yet.
    explicit DnnCompilation(DnnDevice<DnnDeviceKindCPU>& device);
    ~DnnCompilation();
    DnnCompilation(const DnnCompilation&) = delete;
    DnnCompilation& operator=(const DnnCompilation&) = delete;

    // The whole compilation of `model`: a deep copy of it is optimised, laid
    // out and given one kernel per operator, and the read-write operands'
    // memory is planned when the options ask for it. May be called again:
    // each call starts from the empty state. `allocator` (when it holds any
    // per-thread allocator) is used while kernels compile; it is topped up to
    // the options' thread count.
    Status Create(const DnnModel& model, const DnnLayoutRequirements& requirements,
                  const DnnCompilationOptions& options, const KvMemory::MtWorkspaceAllocator& allocator);
    // The device-independent part of Create (the options are already in
    // place); `support` tells which placements the device can compute.
    Status DefaultCreate(const DnnModel& model, const DnnLayoutRequirements& requirements, int blockBytes,
                         IFnIsSupportOperator& support);
    // Creates, binds and compiles the kernel of operator `index` and appends
    // it: its position, -1 when no kernel was made, -2 when binding or
    // compiling failed (`refusing` then names the kernel's class).
    int AddKernel(const DnnOperator& op, int index, const DnnOperandsRef& operands, std::string& refusing);
    // Back to the empty state, with fresh implementation parts.
    void Destroy();
    // Fresh implementation parts only.
    void ResetImpls();
    // The model copy is complete and every operator has its kernel.
    bool IsCreatedFromModel() const;

    // Operator kinds whose kernels neither compile nor execute when only
    // shapes are wanted (shapeInferenceOnly).
    static bool IsHeavyKind(int kind);
    // When only shapes are wanted, only the operators whose outputs' values
    // decide a shape further on compile and run their kernels (heavy kinds
    // never do), and only the read-write operands such values pass through
    // hold storage; every other operand gets its shape alone. Otherwise
    // every operator runs and every operand holds values.
    bool RunsKernel(int index) const;
    bool HoldsValues(int operand) const;
    // Per read-write operand, 1 where a shape-only run keeps it without
    // storage; empty when every operand holds values.
    const std::vector<uint8_t>& ShapeOnlyOperands() const { return mShapeOnlyOperands; }

    DnnDevice<DnnDeviceKindCPU>& Device() const { return *mpDevice; }
    const DnnCompilationOptions& Options() const { return mOptions; }
    const DnnModel& Model() const { return mModel; }
    const std::vector<int>& ExecutionOrder() const { return mExecutionOrder; }
    const WorkMemoryReqs& GetWorkMemoryReqs() const { return mWorkMemoryReqs; }
    const WorkMemoryPlan& GetWorkMemoryPlan() const { return mWorkMemoryPlan; }
    // What the kernels' scratch memory may take while the model runs: the
    // read-write memory limit less the planned read-write bytes, so that the
    // two together stay within the one limit.
    uint64_t ScratchByteLimit() const { return mScratchByteLimit; }
    KvTuning::TuningTable& GetTuningTable() { return mTuningTable; }
    const KvTuning::TuningTable& GetTuningTable() const { return mTuningTable; }
    const KvMemory::MtWorkspaceAllocator& WorkspaceAllocator() const { return mWorkspaceAllocator; }
    CpuImpl* GetCpuImpl() const { return mpCpuImpl.Get(); }
    size_t KernelCount() const { return mKernels.size(); }
    DnnKernelBase* Kernel(size_t index) const { return index < mKernels.size() ? mKernels[index].Get() : nullptr; }

    // Running against one execution's workspace (KvDnnCompilation_Run.cpp).
    // Everything but tuning is const: a run changes only the workspace, so
    // several executions may run one compilation on different threads.

    // The kernel of operator `index`; null outside the kernel list.
    DnnKernelBase* GetDnnKernel(int index) const;
    // The shape pass of one operator: output shapes (and costs into `stats`
    // when `withStats`), output tensors and the kernel's Reshape. Skipped
    // (true) for a static operator none of whose inputs changed shape, unless
    // `force`.
    bool CheckAndProcessReshape(int index, DnnWorkspace& workspace, OpStats& stats, bool withStats, bool force) const;
    // Shape pass, then the kernel's Execute inside a profiler block.
    Status ExecuteKernel(int index, DnnWorkspace& workspace) const;
    // The main loop of a run, in execution order, with the hook around each
    // kernel; Const operators only with `includeConst`.
    Status ExecuteAllKernels(DnnWorkspace& workspace, DnnExecuteHook& hook, bool includeConst) const;
    // Shape pass and the kernel's Tune; Const operators are skipped.
    bool TuneKernel(int index, DnnWorkspace& workspace);
    Status TuneAllKernels(DnnWorkspace& workspace);
    // The stored tuning table of the device (only a Metal implementation has
    // one: without it the table stays empty and saving stores nothing).
    bool LoadTuningTable(const DnnModel& model);
    bool SaveTuningTable(DnnModel& model) const;

    // Where the layout-conversion pass fixes flat convolutions (NoLayout: not
    // fixed), and whether only flat ones are fixed; set by the CPU part.
    ETensorLayoutKind FlatConvLayout() const { return mFlatConvLayout; }
    bool FlatConvOnlyIfFlat() const { return mFlatConvOnlyIfFlat; }
    void SetFlatConvLayout(ETensorLayoutKind layout, bool onlyIfFlat) {
        mFlatConvLayout = layout;
        mFlatConvOnlyIfFlat = onlyIfFlat;
    }

private:
    friend class DnnCompilationTestAccess;

    // Fills mValueOperators and mShapeOnlyOperands from the model copy.
    void MarkValuesThatDecideShapes();

    KvSmartPointer::UniquePtr<CpuImpl> mpCpuImpl;
    KvSmartPointer::UniquePtr<MtlImpl> mpMtlImpl;                   // no Metal implementation in this system
    std::vector<KvSmartPointer::SharedPtr<DnnKernelBase>> mKernels; // index = operator index
    DnnDevice<DnnDeviceKindCPU>* mpDevice;
    DnnCompilationOptions mOptions;
    KvMemory::MtWorkspaceAllocator mWorkspaceAllocator; // one scratch allocator per thread while Create runs
    WorkMemoryReqs mWorkMemoryReqs;
    WorkMemoryPlan mWorkMemoryPlan;
    uint64_t mScratchByteLimit = 0;
    KvTuning::TuningTable mTuningTable;
    std::vector<int> mExecutionOrder;
    DnnModel mModel; // the compilation's own, optimised copy
    // Shape-only compilations: 1 for the operators whose kernels run, and
    // for the operands that hold no values (see RunsKernel).
    std::vector<uint8_t> mValueOperators;
    std::vector<uint8_t> mShapeOnlyOperands;
    ETensorLayoutKind mFlatConvLayout = TensorLayoutKindNoLayout;
    bool mFlatConvOnlyIfFlat = false;
};

// "kova::dnn::ArmNCScB::KerConv2D<float>", or the compiler's own spelling
// where it cannot be demangled.
std::string KernelClassName(const DnnKernelBase& kernel);

} // namespace dnn
} // namespace kova
