#pragma once

// Everything that changes from one run of a compiled model to the next: the
// run-time shapes of the read-write operands (through the shape manager), one
// tensor per read-write operand, per-operator cost counters and times. The
// shape members of the operator kinds read and reshape operands through it.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnShapeMgr.h"
#include "DNN/KvDnnUtilities.h"
#include "Foundation/KvStatus.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

// The interface of a device part of the workspace and of the workspace itself.
class IDnnWorkspaceImpl {
public:
    virtual ~IDnnWorkspaceImpl() = default;
    // Told after the tensor of an operand was recreated.
    virtual bool OnRecreated(uint64_t idx) = 0;
    // Brings the tensors of two devices in step.
    virtual bool Sync(int deviceKindA, int deviceKindB) = 0;
};

class DnnWorkspace : public IDnnWorkspaceImpl {
public:
    DnnWorkspace() = default;
    ~DnnWorkspace() override = default;
    DnnWorkspace(const DnnWorkspace&) = delete;
    DnnWorkspace& operator=(const DnnWorkspace&) = delete;

    // Sizes the per-operator lists, copies the read-write operands into the
    // shape manager (all flagged as changed) and keeps the address of the
    // read-only operands, which must outlive the workspace. No tensor is
    // created here. False for an empty operand list.
    bool Initialize(uint64_t operatorCount, const std::vector<DnnReadWriteOperand>& readWrite,
                    const std::vector<DnnReadOnlyOperand>& readOnly);
    // Forgets the operands and releases the tensors; statistics stay.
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

    DnnShapeManager& ShapeManager() { return mShapeManager; }
    const DnnShapeManager& ShapeManager() const { return mShapeManager; }

    // The CPU buffer tensor of operand idx: "idx < mRWTensorBs.size()".
    CPUTensor& CpuTensorB(int idx);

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
    // Replaces a model input's tensor by one that shares the caller's memory.
    bool ShareInputTensor(uint64_t idx, const CPUTensor& tensor);

    bool OnRecreated(uint64_t idx) override;
    bool Sync(int deviceKindA, int deviceKindB) override;

    // The CPU tensor that holds an operand's current data: its own tensor
    // for a CPU operand in a logical layout, otherwise one shared tensor
    // without storage. "idx < mReadWriteOperands.size()" for a bad index.
    CPUTensor& SyncGetCpuTensorBImpl(int idx);

private:
    DnnShapeManager mShapeManager;
    uint64_t mOperatorCount = 0;
    const std::vector<DnnReadOnlyOperand>* mpReadOnlyOperands = nullptr;
    std::vector<CPUTensor> mRWTensorBs;
    std::vector<OpStats> mOpStats;
    std::vector<double> mCpuTimes;
    std::vector<double> mMtlTimes;
};

} // namespace dnn
} // namespace kova
