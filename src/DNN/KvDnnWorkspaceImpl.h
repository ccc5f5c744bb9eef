#pragma once

// The device parts of a workspace. Each device kind (the CPU, Metal) has one
// part: the pool storage manager that lays the operands' tensors over the
// pools of the memory plan, and the temp storage manager that kernels draw
// scratch memory from while they run. Both managers tell their owning part
// when a tensor was recreated and ask it to synchronise before they replace
// memory a device may still be using.

#include <cstdint>

#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnShapeMgr.h"
#include "Foundation/KvDevice.h"
#include "Foundation/KvMemory.h"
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

// True for the layout kinds whose tensor is a texture (NHxWCc4, HCxWNc4, NTHW4).
bool IsTextureLayoutKind(int layoutKind);

// How an operand's tensor is laid out on any device: its physical shape,
// whether that holds no element, and its packing (the real channel count
// for channel-blocked layouts; methods 4, 6 and 1 for the texture layouts).
// False when the physical shape or the channel count cannot be had. A layout
// kind outside the enumeration is a broken invariant.
bool OperandTensorForm(const DnnReadWriteOperand& operand, TensorShape& shape, PackingInfo& packing, bool& empty);

// {element size × element count, 64}, the need of a buffer laid over a pool;
// false for sizes below 1 after the first, element counts outside int32,
// kinds without an element size.
bool PoolRequirement(KvMemory::MemoryRequirement<uint64_t>& requirement, const TensorShape& shape, int dataKind);

template<EDeviceKind D>
class DnnPoolStorageManager;
template<EDeviceKind D>
class DnnTempStorageManager;

template<EDeviceKind D>
class DnnWorkspaceImplBase : public IDnnWorkspaceImpl {
public:
    explicit DnnWorkspaceImplBase(DnnShapeManager* pShapeManager)
        : mPoolStorageManager(this), mTempStorageManager(this), mpShapeManager(pShapeManager) {}
    DnnWorkspaceImplBase(const DnnWorkspaceImplBase&) = delete;
    DnnWorkspaceImplBase& operator=(const DnnWorkspaceImplBase&) = delete;

    bool OnRecreated(uint64_t idx) override { return true; }

    // Empties the pools and tensors and resets the scratch pool (no device,
    // nothing pooled, counters 0).
    void Clear() {
        mPoolStorageManager.Clear();
        mTempStorageManager.Clear();
    }

    DnnPoolStorageManager<D> mPoolStorageManager;
    DnnTempStorageManager<D> mTempStorageManager;
    DnnShapeManager* mpShapeManager;
};

template<EDeviceKind D>
class DnnWorkspaceImpl;

} // namespace dnn
} // namespace kova
