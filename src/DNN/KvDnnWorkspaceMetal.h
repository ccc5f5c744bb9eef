#pragma once

// The Metal part of a workspace: operand tensors in Metal buffers and
// textures laid over the pools of the memory plan, the Metal scratch pool,
// and the command buffer whose completion the part waits for before memory
// the GPU may still use is replaced or read on the CPU.
//
// No Metal device implementation is registered in this library: the CPU
// device carries no Metal device, so this part is never initialised, no
// command buffer is installed, and every operation that needs the GPU
// returns false.

#include <cstdint>
#include <vector>

#include "DNN/KvDnnOperand.h"
#include "DNN/KvDnnWorkspaceImpl.h"
#include "Driver/Metal/Utils/UMtlCmdBuffer.h"
#include "Driver/Metal/Utils/UMtlStorage.h"
#include "Driver/Metal/Utils/UMtlStorageManager.h"
#include "Foundation/KvMemory.h"

namespace kova {
namespace dnn {

struct WorkMemoryPlan;

template<>
class DnnTempStorageManager<DeviceKindMetal> : public StorageManager<DeviceKindMetal> {
public:
    explicit DnnTempStorageManager(IDnnWorkspaceImpl* pOwner) : mpOwner(pOwner) {}
    // The owner's Sync(CPU, Metal); false without an owner.
    bool Sync() override;

    IDnnWorkspaceImpl* mpOwner;
};

template<>
class DnnPoolStorageManager<DeviceKindMetal> {
public:
    using DeviceType = KvDevice::MtlDevice;

    explicit DnnPoolStorageManager(IDnnWorkspaceImpl* pOwner) : mpOwner(pOwner) {}
    virtual ~DnnPoolStorageManager() = default;
    DnnPoolStorageManager(const DnnPoolStorageManager&) = delete;
    DnnPoolStorageManager& operator=(const DnnPoolStorageManager&) = delete;

    // As on the CPU: true when the device is initialised and there is an owner.
    bool Initialize(DeviceType* pDevice, uint64_t operandCount, const WorkMemoryPlan& plan);
    // As on the CPU, with textures for NTHW4 (packings 4 and 6 have no
    // texture requirement) and a wait for the GPU before a pool is replaced.
    // On failure the tensor is left without storage.
    bool RecreateTensor(uint64_t idx, const DnnReadWriteOperand& operand, bool zeroInit);
    // Writes operand i's tensor to a NumPy file after the GPU finished; a
    // texture tensor needs the four NCHW sizes: below rank 4 it is refused.
    bool SaveTensor(uint64_t idx, const char* path, int layoutKind) const;
    void Clear();

    // Zeros over a buffer tensor's storage.
    static bool ZeroInitialize(MtlBufferTensor& tensor);
    // Textures cannot be zero-initialised: logs at ERROR, false.
    static bool ZeroInitialize(MtlTextureTensor& tensor);

    DeviceType* mpDevice = nullptr;
    IDnnWorkspaceImpl* mpOwner;
    std::vector<KvMemory::MemoryRequirement<uint64_t>> mPoolDescs;
    std::vector<uint64_t> mRWOperandPools;
    std::vector<MtlTextureTensor> mRWTensorTs;
    std::vector<MtlBufferTensor> mRWTensorBs;
    std::vector<MtlTextureStorage> mPoolStorageTs;
    std::vector<MtlBufferStorage> mPoolStorageBs;

private:
    bool RecreateTextureTensor(uint64_t idx, const TensorShape& shape, int dataKind, const PackingInfo& packing,
                               bool empty, bool zeroInit);
    bool RecreateBufferTensor(uint64_t idx, const TensorShape& shape, int dataKind, const PackingInfo& packing,
                              bool empty, bool zeroInit);
};

template<>
class DnnWorkspaceImpl<DeviceKindMetal> : public DnnWorkspaceImplBase<DeviceKindMetal> {
public:
    explicit DnnWorkspaceImpl(DnnShapeManager* pShapeManager) : DnnWorkspaceImplBase<DeviceKindMetal>(pShapeManager) {}

    // Commits the pending work and starts a new command buffer from the same
    // queue, without waiting for the GPU. Refused in the background (while
    // the foreground check is on). Needs a command buffer: committing none is
    // a broken invariant.
    bool FlushCommandBuffer();
    // True in the foreground. In the background the pending work is dropped
    // (the command buffer is made anew from its queue) and the answer is
    // false, whether or not the new buffer could be made.
    bool EnsureCommandBufferInForeground();
    // (CPU, Metal) with a command buffer: commits it, waits until the GPU
    // completed it and starts a new one, so the CPU sees every result encoded
    // so far. Refused in the background (while the foreground check is on).
    // Every other pair, and no command buffer, is false.
    bool Sync(int deviceKindA, int deviceKindB) override;

    // The buffer Metal kernels encode into. Installed by the Metal device
    // implementation that runs them (none exists here), from a queue of the
    // workspace's Metal device.
    umtl::MtlCommandBuffer mCmdBuffer;
    // A measured Metal kernel runs once instead of repeatedly.
    bool mProfileSingleRun = false;
    // Whether GPU work is refused while the application is in the background.
    bool mCheckBackground = true;
};

} // namespace dnn
} // namespace kova
