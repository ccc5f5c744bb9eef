#pragma once

// The CPU part of a workspace: operand tensors laid over the pools of the
// memory plan, and the scratch pool kernels draw on while they run.
//
// Every operand of a pool starts at the beginning of the pool's storage. A
// pool's storage is created when the first tensor is laid over it and
// replaced by a larger block when a later tensor needs more; tensors that
// still hold the previous block keep it until they are recreated. A tensor
// whose storage still satisfies its need keeps it, so runs with unchanged
// shapes allocate nothing.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnWorkspaceImpl.h"
#include "Foundation/KvMemory.h"
#include "Foundation/KvStorageManager.h"
#include "Foundation/KvTensor.h"

namespace kova {
namespace dnn {

struct WorkMemoryPlan;

template<>
class DnnTempStorageManager<DeviceKindCPU> : public StorageManager<DeviceKindCPU> {
public:
    explicit DnnTempStorageManager(IDnnWorkspaceImpl* pOwner) : mpOwner(pOwner) {}
    // The owner's Sync(CPU, CPU); false without an owner.
    bool Sync() override;

    IDnnWorkspaceImpl* mpOwner;
};

template<>
class DnnPoolStorageManager<DeviceKindCPU> {
public:
    using DeviceType = KvDevice::Device<DeviceKindCPU>;

    explicit DnnPoolStorageManager(IDnnWorkspaceImpl* pOwner) : mpOwner(pOwner) {}
    virtual ~DnnPoolStorageManager() = default;
    DnnPoolStorageManager(const DnnPoolStorageManager&) = delete;
    DnnPoolStorageManager& operator=(const DnnPoolStorageManager&) = delete;

    // Keeps the device, copies the plan and sizes the tensor lists to the
    // operand count (surplus tensors destroyed). The pool storages are not
    // touched. True when the device is initialised and there is an owner.
    bool Initialize(DeviceType* pDevice, uint64_t operandCount, const WorkMemoryPlan& plan);

    // Lays operand i's tensor out for the operand's current shape: storage
    // kept while it satisfies, else the operand's pool (grown as needed), else
    // storage of its own (no plan, or a pool index past the pools). A shape
    // with a size of 0 releases the storage. On failure the tensor is left
    // without storage, never with the new shape over smaller memory.
    bool RecreateTensor(uint64_t idx, const DnnReadWriteOperand& operand, bool zeroInit);

    // Writes operand i's tensor as a NumPy file; channel-blocked layouts are
    // unblocked first. False for NSCcB and texture layouts.
    bool SaveTensor(uint64_t idx, const char* path, int layoutKind) const;

    // Makes each planned pool's storage at its planned size and backs every
    // page of it, so that the first run finds the pools made and resident
    // instead of taking a page fault for every page it writes (on some hosts
    // as dear as the kernels' work on the page). Pools past mByteLimit are
    // left to the run, which fails there as before. False when a storage
    // cannot be had.
    bool MakePlannedPools();

    // Empties every list; tensors and pool storages are released.
    void Clear();

    DeviceType* mpDevice = nullptr;
    IDnnWorkspaceImpl* mpOwner;
    // The bytes the pools and the tensors' own storages may hold together; 0
    // sets no bound. Growth past it fails the tensor's re-creation with an
    // ERROR line. Storage a tensor of its own once took is still counted
    // after it is released, so the bound is for short-lived workspaces (a
    // shape calculation whose sizes come from a model file).
    uint64_t mByteLimit = 0;
    uint64_t mOwnStorageBytes = 0;
    // Per operand, 1 where its tensor takes its shape and no storage (a
    // shape-only run, for the operands no kernel reads values of); empty
    // when every tensor gets storage.
    std::vector<uint8_t> mShapeOnlyOperands;
    bool IsShapeOnly(uint64_t idx) const { return idx < mShapeOnlyOperands.size() && mShapeOnlyOperands[idx] != 0; }
    std::vector<KvMemory::MemoryRequirement<uint64_t>> mPoolDescs;
    std::vector<uint64_t> mRWOperandPools;
    std::vector<CPUTextureTensor> mRWTensorTs;
    std::vector<CPUTensor> mRWTensorBs;
    std::vector<CPUTextureStorage> mPoolStorageTs; // the CPU never pools textures
    std::vector<CPUStorage> mPoolStorageBs;

private:
    bool RecreateTextureTensor(uint64_t idx, const TensorShape& shape, int dataKind, const PackingInfo& packing,
                               bool empty);
    bool RecreateBufferTensor(uint64_t idx, const TensorShape& shape, int dataKind, const PackingInfo& packing,
                              bool empty, bool zeroInit);
};

template<>
class DnnWorkspaceImpl<DeviceKindCPU> : public DnnWorkspaceImplBase<DeviceKindCPU> {
public:
    explicit DnnWorkspaceImpl(DnnShapeManager* pShapeManager) : DnnWorkspaceImplBase<DeviceKindCPU>(pShapeManager) {}
    // True exactly when both kinds are the CPU: CPU memory is never in flight.
    bool Sync(int deviceKindA, int deviceKindB) override {
        return deviceKindA == DeviceKindCPU && deviceKindB == DeviceKindCPU;
    }
};

} // namespace dnn
} // namespace kova
