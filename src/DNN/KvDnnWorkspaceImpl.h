#pragma once

// The device parts of a workspace. Each device kind (the CPU, Metal) has one
// part: the pool storage manager that lays the operands' tensors over the
// pools of the memory plan, and the temp storage manager that kernels draw
// scratch memory from while they run. Both managers tell their owning part
// when a tensor was recreated and ask it to synchronise before they replace
// memory a device may still be using.

#include <cstdint>

#include "DNN/KvDnnShapeMgr.h"
#include "Foundation/KvDevice.h"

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
