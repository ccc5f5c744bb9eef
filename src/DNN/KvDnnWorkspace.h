#pragma once

// Everything that changes from one run of a compiled model to the next: the
// run-time shapes of the read-write operands (through the shape manager), one
// tensor per read-write operand laid over the storage pools of the memory
// plan, the kernels' run-time data, the per-thread scratch allocators,
// per-operator cost counters and times, and the CPU profiler. Kernels are
// const objects of the compilation: whatever they keep between runs lives
// here, so one compilation serves several executions.
//
//   DnnWorkspace ws;
//   ws.Initialize(device, operators.size(), readWrite, readOnly, plan);
//   ws.RWOperand(i).tensorParams.logicShape = shape;   // a shape pass
//   ws.RecreateTensor(i, false);                        // storage kept when it fits

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "DNN/KvDnnWorkspaceCPU.h"
#include "DNN/KvDnnWorkspaceMetal.h"
#include "DNN/KvDnnDevice.h"
#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnShapeMgr.h"
#include "DNN/KvDnnUtilities.h"
#include "DNN/KvDnnWorkspaceImpl.h"
#include "Foundation/KvAny.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvProfiling.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

struct WorkMemoryPlan;

class DnnWorkspace : public IDnnWorkspaceImpl {
public:
    DnnWorkspace();
    ~DnnWorkspace() override = default;
    DnnWorkspace(const DnnWorkspace&) = delete;
    DnnWorkspace& operator=(const DnnWorkspace&) = delete;

    // Sizes the per-operator lists, copies the read-write operands into the
    // shape manager (all flagged as changed), keeps the address of the
    // read-only operands (they must outlive the workspace), and readies the
    // CPU pools over `plan` and the CPU scratch pool on the default CPU
    // device. No tensor is created here: the first run recreates them all.
    // False for an empty operand list or a device part that cannot start.
    bool Initialize(const DnnCpuDevice& device, uint64_t operatorCount,
                    const std::vector<DnnReadWriteOperand>& readWrite, const std::vector<DnnReadOnlyOperand>& readOnly,
                    const WorkMemoryPlan& plan);
    // The same for shapes computed on a bare model: no device, no plan, so
    // every tensor gets storage of its own.
    bool Initialize(uint64_t operatorCount, const std::vector<DnnReadWriteOperand>& readWrite,
                    const std::vector<DnnReadOnlyOperand>& readOnly);
    // Forgets the operands, releases tensors, pools, scratch storages,
    // kernel data and scratch allocators; statistics and times stay.
    void Clear();

    // The shape manager's copy of the read-write operands (run-time shapes).
    std::vector<DnnReadWriteOperand>& ReadWriteOperands() { return mShapeManager.mReadWriteOperands; }
    const std::vector<DnnReadWriteOperand>& ReadWriteOperands() const { return mShapeManager.mReadWriteOperands; }
    // Checked access: "idx < mReadWriteOperands.size()".
    DnnReadWriteOperand& RWOperand(int index);
    const DnnReadWriteOperand& RWOperand(int index) const;
    // The model's read-only operands: "mpReadOnlyOperands" when missing.
    const std::vector<DnnReadOnlyOperand>& ReadOnlyOperands() const;
    // Checked access: "IsROOperandIndexValid(idx)".
    const DnnReadOnlyOperand& ROOperand(int index) const;

    uint64_t OperatorCount() const { return mOperatorCount; }
    bool IsOperatorIndexValid(int idx) const { return idx >= 0 && static_cast<uint64_t>(idx) < mOperatorCount; }
    // Checked access: "IsOperatorIndexValid(idx)".
    OpStats& GetOpStats(int idx);
    std::vector<double>& CpuTimes() { return mCpuTimes; }
    std::vector<double>& MtlTimes() { return mMtlTimes; }
    const std::vector<double>& CpuTimes() const { return mCpuTimes; }
    const std::vector<double>& MtlTimes() const { return mMtlTimes; }
    const OpStats& GetOpStats(int idx) const;

    // The CPU profiler; off by default, the execution's CPU profiling switch.
    KvProfiling::Profiler& Profiler() { return mProfiler; }
    const KvProfiling::Profiler& Profiler() const { return mProfiler; }
    // Run-time data a kernel prepares in Reshape and reads in Execute, keyed
    // by the kernel's operator index. The values are owned.
    std::unordered_map<int32_t, KvAny::Any>& KernelData() { return mKernelData; }
    // One scratch allocator per parallel thread, set by the execution.
    KvMemory::MtWorkspaceAllocator& CpuTempAllocator() { return mCpuTempAllocator; }
    void SetCpuTempAllocator(KvMemory::MtWorkspaceAllocator allocator) { mCpuTempAllocator = std::move(allocator); }
    // The CPU part: its pools and tensors, and the scratch pool kernels use.
    DnnWorkspaceImpl<DeviceKindCPU>& CpuWorkspace() { return mCpuWorkspace; }
    const DnnWorkspaceImpl<DeviceKindCPU>& CpuWorkspace() const { return mCpuWorkspace; }
    DnnTempStorageManager<DeviceKindCPU>& CpuTempStorageManager() { return mCpuWorkspace.mTempStorageManager; }
    // The Metal part; never initialised while no Metal device implementation exists.
    DnnWorkspaceImpl<DeviceKindMetal>& MtlWorkspace() { return mMtlWorkspace; }

    DnnShapeManager& ShapeManager() { return mShapeManager; }
    const DnnShapeManager& ShapeManager() const { return mShapeManager; }

    // The CPU buffer tensor of operand idx: "idx < mRWTensorBs.size()".
    CPUTensor& CpuTensorB(int idx);
    // The CPU texture tensor of operand idx: "idx < mRWTensorTs.size()".
    CPUTextureTensor& CpuTensorT(int idx);

    // Picks up the shape of an operand's tensor that the caller set (model
    // inputs). Status 0x80020019 for a bad index, a missing tensor or a
    // tensor whose data kind is not the operand's.
    Status DetectReshape(uint64_t idx);
    // Records the operand's current parameters (DetectUpdate) and lays its
    // tensor out again for the current shape, keeping the storage when it is
    // large enough; `zeroInit` clears the data. False for a bad index, a
    // device other than the CPU or a shape no tensor can hold.
    bool RecreateTensor(uint64_t idx, bool zeroInit);
    // Gives an operand a new logical shape at run time and recreates its
    // tensor when the shape changed.
    bool ReshapeImpl(uint64_t idx, const DnnSizeLimitedArray<int, 8>& shape);
    // Whether the CPU buffer tensor of an operand can be used as it is: dense
    // row-major strides and storage for every element of its shape (an empty
    // shape needs none). Operands in texture layouts or on other devices, and
    // those a shape-only run keeps without storage, have no CPU buffer to
    // check: true. False for a bad index.
    bool CpuTensorHoldsItsShape(uint64_t idx) const;
    // Replaces a model input's tensor by one that shares the caller's memory.
    bool ShareInputTensor(uint64_t idx, const CPUTensor& tensor);

    bool OnRecreated(uint64_t idx) override;
    bool Sync(int deviceKindA, int deviceKindB) override;

    // The CPU tensor that holds an operand's current data: its own tensor
    // for a CPU operand in a logical layout, otherwise one shared tensor
    // without storage. "idx < mReadWriteOperands.size()" for a bad index.
    CPUTensor& SyncGetCpuTensorBImpl(int idx);

    // Writes an operand's tensor to a NumPy file (debug dumps): channel
    // blocks are taken apart first. False for a bad index, an operand on a
    // device without a part, NSCcB and texture layouts.
    bool SaveTensor(uint64_t idx, const char* path) const;

private:
    bool InitializeCommon(KvDevice::MtlDevice* pMtlDevice, uint64_t operatorCount,
                          const std::vector<DnnReadWriteOperand>& readWrite,
                          const std::vector<DnnReadOnlyOperand>& readOnly, const WorkMemoryPlan& plan);

    DnnWorkspaceImpl<DeviceKindCPU> mCpuWorkspace;
    DnnWorkspaceImpl<DeviceKindMetal> mMtlWorkspace;
    KvProfiling::Profiler mProfiler;
    DnnShapeManager mShapeManager;
    uint64_t mOperatorCount = 0;
    const std::vector<DnnReadOnlyOperand>* mpReadOnlyOperands = nullptr;
    std::unordered_map<int32_t, KvAny::Any> mKernelData;
    KvMemory::MtWorkspaceAllocator mCpuTempAllocator;
    std::vector<OpStats> mOpStats;
    std::vector<double> mCpuTimes;
    std::vector<double> mMtlTimes;
};

} // namespace dnn
} // namespace kova
