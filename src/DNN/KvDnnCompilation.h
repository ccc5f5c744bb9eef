#pragma once

// A compilation turns a loaded model graph into something that can run: its
// own optimised copy of the model, the execution order, one kernel per
// operator, the kernels' memory requests and the memory plan, and the tuning
// table. It is bound for life to one CPU device, whose registry makes the
// kernels. The records that steer it (options, layout requirements, operand
// view) are in DNN/KvDnnCompilationOptions.h.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnCompilationOptions.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnModel.h"
#include "DNN/KvDnnPlanner.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvSmartPointer.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvTuning.h"

namespace kova {
namespace dnn {

class DnnKernelBase;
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

    DnnDevice<DnnDeviceKindCPU>& Device() const { return *mpDevice; }
    const DnnCompilationOptions& Options() const { return mOptions; }
    const DnnModel& Model() const { return mModel; }
    const std::vector<int>& ExecutionOrder() const { return mExecutionOrder; }
    const WorkMemoryReqs& GetWorkMemoryReqs() const { return mWorkMemoryReqs; }
    const WorkMemoryPlan& GetWorkMemoryPlan() const { return mWorkMemoryPlan; }
    KvTuning::TuningTable& GetTuningTable() { return mTuningTable; }
    const KvTuning::TuningTable& GetTuningTable() const { return mTuningTable; }
    const KvMemory::MtWorkspaceAllocator& WorkspaceAllocator() const { return mWorkspaceAllocator; }
    CpuImpl* GetCpuImpl() const { return mpCpuImpl.Get(); }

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

    KvSmartPointer::UniquePtr<CpuImpl> mpCpuImpl;
    KvSmartPointer::UniquePtr<MtlImpl> mpMtlImpl;                   // no Metal implementation in this system
    std::vector<KvSmartPointer::SharedPtr<DnnKernelBase>> mKernels; // index = operator index
    DnnDevice<DnnDeviceKindCPU>* mpDevice;
    DnnCompilationOptions mOptions;
    KvMemory::MtWorkspaceAllocator mWorkspaceAllocator; // one scratch allocator per thread while Create runs
    WorkMemoryReqs mWorkMemoryReqs;
    WorkMemoryPlan mWorkMemoryPlan;
    KvTuning::TuningTable mTuningTable;
    std::vector<int> mExecutionOrder;
    DnnModel mModel; // the compilation's own, optimised copy
    ETensorLayoutKind mFlatConvLayout = TensorLayoutKindNoLayout;
    bool mFlatConvOnlyIfFlat = false;
};

} // namespace dnn
} // namespace kova
