/*
 * Lays out the Metal workspace's buffer and texture tensors over the plan's pools and saves them
 * as NumPy files, following the CPU manager without the byte limit or shape-only operands. Buffers
 * reuse satisfying storage or grow their operand's pool. Pooled textures are enlarged in place
 * through Enlarge after a Sync. Sync submits the command buffer and waits for it, and when
 * mCheckBackground is set, work encoded while the app is in the background is dropped rather than
 * submitted. SaveTensor syncs, then unpacks NCHW-packed textures into a CPU tensor or reads
 * buffers through their mapped contents.
 */
#include "DNN/KvDnnWorkspaceMetal.h"

#include <algorithm>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnPlanner.h"
#include "Driver/Metal/Utils/UMtlStoragePack.h"
#include "Foundation/KvFloat.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/Platform/Apple/UAppleAppMonitor.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

namespace kova {
namespace dnn {

// The CPU-Metal pair is the only one the Metal workspace's Sync accepts.
bool DnnTempStorageManager<DeviceKindMetal>::Sync() {
    return mpOwner != nullptr && mpOwner->Sync(DeviceKindCPU, DeviceKindMetal);
}

bool DnnPoolStorageManager<DeviceKindMetal>::Initialize(DeviceType* pDevice, uint64_t operandCount,
                                                        const WorkMemoryPlan& plan) {
    mpDevice = pDevice;
    mPoolDescs = plan.poolDescs;
    mRWOperandPools = plan.rwOperandPools;
    mRWTensorTs.resize(operandCount);
    mRWTensorBs.resize(operandCount);
    return mpDevice != nullptr && mpDevice->IsInitialized() && mpOwner != nullptr;
}

void DnnPoolStorageManager<DeviceKindMetal>::Clear() {
    mPoolDescs.clear();
    mRWOperandPools.clear();
    mRWTensorTs.clear();
    mRWTensorBs.clear();
    mPoolStorageTs.clear();
    mPoolStorageBs.clear();
}

bool DnnPoolStorageManager<DeviceKindMetal>::ZeroInitialize(MtlBufferTensor& tensor) {
    return tensor.GetStorage().FillZeros();
}

// Fails for every texture, so zeroInit on a non-empty texture makes re-creation return false.
bool DnnPoolStorageManager<DeviceKindMetal>::ZeroInitialize(MtlTextureTensor& tensor) {
    KV_LOGE << "Zero init is not supported on textures";
    return false;
}

bool DnnPoolStorageManager<DeviceKindMetal>::RecreateTensor(uint64_t idx, const DnnReadWriteOperand& operand,
                                                            bool zeroInit) {
    if (mpDevice == nullptr || !mpDevice->IsInitialized() || mpOwner == nullptr) return false;
    if (idx >= mRWTensorBs.size() || idx >= mRWTensorTs.size()) return false;
    TensorShape shape;
    PackingInfo packing;
    bool empty = false;
    if (!OperandTensorForm(operand, shape, packing, empty)) return false;
    const int dataKind = operand.tensorParams.dataKind;
    if (IsTextureLayoutKind(operand.physcLayout.layoutKind)) {
        return RecreateTextureTensor(idx, shape, dataKind, packing, empty, zeroInit);
    }
    return RecreateBufferTensor(idx, shape, dataKind, packing, empty, zeroInit);
}

bool DnnPoolStorageManager<DeviceKindMetal>::RecreateTextureTensor(uint64_t idx, const TensorShape& shape, int dataKind,
                                                                   const PackingInfo& packing, bool empty,
                                                                   bool zeroInit) {
    MtlTextureTensor& tensor = mRWTensorTs[idx];
    const EStorageDataKind kind = static_cast<EStorageDataKind>(dataKind);
    tensor.SetDataKind(kind);
    tensor.SetShape(shape);
    auto fail = [&tensor]() {
        tensor.Destroy();
        return false;
    };
    // Empty textures and workspaces without a plan get textures of their own.
    if (empty || mRWOperandPools.empty()) {
        if (!tensor.Create(*mpDevice, kind, packing, 64)) return fail();
    } else {
        int nchw[4];
        MtlTextureRequirement requirement;
        // The pooled need comes from the shape read as NCHW; a shape that cannot be read so fails
        // the tensor.
        if (!TextureShapeAsNCHW(shape, nchw) ||
            !CalcTexReqFromNCHW(requirement, nchw[0], nchw[1], nchw[2], nchw[3], dataKind, packing)) {
            return fail();
        }
        const uint64_t pool = idx < mRWOperandPools.size() ? mRWOperandPools[idx] : mPoolDescs.size();
        // Storage that satisfies is kept through Create; an operand mapped past the pools gets its
        // own texture.
        if (tensor.GetStorage().Satisfy(requirement, true) || pool >= mPoolDescs.size()) {
            if (!tensor.Create(*mpDevice, kind, packing, 64)) return fail();
        } else {
            if (mPoolStorageTs.size() < mPoolDescs.size()) mPoolStorageTs.resize(mPoolDescs.size());
            // Unlike buffers, the pooled texture path syncs before every Enlarge, whether or not
            // the storage changes.
            if (!mpOwner->Sync(DeviceKindCPU, DeviceKindMetal)) return fail();
            if (!mPoolStorageTs[pool].Enlarge(*mpDevice, requirement)) return fail();
            tensor.GetStorage() = mPoolStorageTs[pool];
            tensor.SetPacking(packing);
        }
    }
    // The tensor keeps its storage when zeroing fails, and the owner is not told.
    if (zeroInit && !empty && !ZeroInitialize(tensor)) return false;
    return mpOwner->OnRecreated(idx);
}

bool DnnPoolStorageManager<DeviceKindMetal>::RecreateBufferTensor(uint64_t idx, const TensorShape& shape, int dataKind,
                                                                  const PackingInfo& packing, bool empty,
                                                                  bool zeroInit) {
    MtlBufferTensor& tensor = mRWTensorBs[idx];
    const EStorageDataKind kind = static_cast<EStorageDataKind>(dataKind);
    tensor.SetDataKind(kind);
    tensor.SetShape(shape);
    auto fail = [&tensor]() {
        tensor.Destroy();
        return false;
    };
    // Empty buffers release their storage and keep the shape.
    if (empty) {
        tensor.Destroy();
        return mpOwner->OnRecreated(idx);
    }
    bool ownStorage = mRWOperandPools.empty();
    if (!ownStorage) {
        KvMemory::MemoryRequirement<uint64_t> requirement;
        // With a plan, a buffer whose size cannot be computed fails instead of falling back to own
        // storage.
        if (!PoolRequirement(requirement, shape, dataKind)) return fail();
        KvMemory::MemoryRequirement<size_t> need;
        need.size = requirement.size;
        need.alignment = requirement.alignment;
        const uint64_t pool = idx < mRWOperandPools.size() ? mRWOperandPools[idx] : mPoolDescs.size();
        if (tensor.GetStorage().Satisfy(need) || pool >= mPoolDescs.size()) {
            ownStorage = true;
        } else {
            if (mPoolStorageBs.size() < mPoolDescs.size()) mPoolStorageBs.resize(mPoolDescs.size());
            KvMemory::MemoryRequirement<uint64_t>& desc = mPoolDescs[pool];
            // Pools only grow, and no byte limit applies on this device.
            desc.size = std::max(desc.size, requirement.size);
            desc.alignment = std::max<uint64_t>(desc.alignment, 64);
            MtlBufferStorage& poolStorage = mPoolStorageBs[pool];
            KvMemory::MemoryRequirement<size_t> poolNeed;
            poolNeed.size = desc.size;
            poolNeed.alignment = desc.alignment;
            if (!poolStorage.Satisfy(poolNeed)) {
                // Submitted GPU work may still read the old buffer.
                if (!mpOwner->Sync(DeviceKindCPU, DeviceKindMetal)) return fail();
                if (!poolStorage.Create(*mpDevice, desc.size)) return fail();
            }
            if (!tensor.UpdateStrides()) return fail();
            tensor.GetStorage() = poolStorage;
            tensor.SetPacking(packing);
        }
    }
    if (ownStorage && !tensor.Create(*mpDevice, kind, packing, 64)) return fail();
    // Zeroes the whole storage, which for a pooled buffer is the pool's full size.
    if (zeroInit && !ZeroInitialize(tensor)) return false;
    return mpOwner->OnRecreated(idx);
}

bool DnnPoolStorageManager<DeviceKindMetal>::SaveTensor(uint64_t idx, const char* path, int layoutKind) const {
    if (idx >= mRWTensorBs.size() || idx >= mRWTensorTs.size()) return false;
    // Submits and waits for GPU work so the contents read below are final.
    if (mpOwner == nullptr || !mpOwner->Sync(DeviceKindCPU, DeviceKindMetal)) return false;
    if (IsTextureLayoutKind(layoutKind)) {
        const MtlTextureTensor& tensor = mRWTensorTs[idx];
        // Unpacking needs the four NCHW sizes, which a lower rank does not give.
        if (tensor.Rank() != 4 || !tensor.IsCreated() || path == nullptr) return false;
        // Only float and half texels can be unpacked here.
        if (tensor.DataKind() != StorageDataKindFloat32 && tensor.DataKind() != StorageDataKindFloat16) return false;
        // Other texture packings have no unpacking path here.
        if (tensor.Packing().method != PackingMethodTexNCHW) return false;
        CPUTensor plain;
        // A plain CPU tensor of the same shape and kind receives the unpacked values.
        if (!plain.Create(KvDevice::CPUDevice::DefaultDevice(), tensor.Shape(), tensor.DataKind())) return false;
        const TensorShape& s = tensor.Shape();
        using Helper = PackingHelper<PackingMethodTexNCHW>;
        const PackingInfo& packing = tensor.Packing();
        // Float tensors from float texels, half tensors from half texels.
        const bool unpacked =
            tensor.DataKind() == StorageDataKindFloat32
                ? Helper::UnpackTexToCpuBfrNCHW<float, float>(static_cast<float*>(plain.Data()), tensor.GetStorage(),
                                                              s[0], s[1], s[2], s[3], packing.param, packing.channels)
                : Helper::UnpackTexToCpuBfrNCHW<KvFloat::Float16, KvFloat::Float16>(
                      static_cast<KvFloat::Float16*>(plain.Data()), tensor.GetStorage(), s[0], s[1], s[2], s[3],
                      packing.param, packing.channels);
        if (!unpacked) return false;
        return unpy::SaveTensor(plain.Data(), path, plain.Rank(), plain.Shape().Data(), plain.Strides().Data(),
                                plain.DataKind());
    }
    // Buffers are read through their CPU-visible contents, which exist only
    // on a Metal device.
    const MtlBufferTensor& tensor = mRWTensorBs[idx];
    // Channel blocks are taken apart on the CPU, from the mapped buffer of a
    // Metal device; this build has none.
    if (IsChannelBlockedLayoutKind(layoutKind)) return false;
    const TensorShape& s = tensor.Shape();
    // Shapes with a 0 dimension are written from their shape alone, like the CPU path.
    if (std::find(s.begin(), s.end(), 0) != s.end()) {
        return unpy::SaveTensor(nullptr, path, tensor.Rank(), s.Data(), nullptr, tensor.DataKind());
    }
    if (!tensor.IsCreated()) return false;
    // Reads the buffer through its mapped contents with the tensor's own strides.
    return unpy::SaveTensor(tensor.Map(1), path, tensor.Rank(), s.Data(), tensor.Strides().Data(), tensor.DataKind());
}

bool DnnWorkspaceImpl<DeviceKindMetal>::EnsureCommandBufferInForeground() {
    // In the foreground nothing changes and the caller may submit.
    if (!uapple::AppleAppMonitor::Instance().IsInBackground()) return true;
    // Work encoded in the background must not reach the GPU: a fresh buffer
    // drops it.
    if (!mCmdBuffer.Recreate()) KV_LOGE << "Failed to re-create Metal command buffer in background";
    // Returns false even when re-creation succeeds, so callers skip submitting.
    return false;
}

bool DnnWorkspaceImpl<DeviceKindMetal>::FlushCommandBuffer() {
    if (mCheckBackground && !EnsureCommandBufferInForeground()) return false;
    if (!mCmdBuffer.Submit()) {
        KV_LOGE << "Failed to submit Metal commands";
        return false;
    }
    // The submitted buffer is replaced so later encoding goes into a fresh one.
    if (!mCmdBuffer.Recreate()) {
        KV_LOGE << "Failed to re-create Metal command buffer";
        return false;
    }
    return true;
}

bool DnnWorkspaceImpl<DeviceKindMetal>::Sync(int deviceKindA, int deviceKindB) {
    // Only the CPU-then-Metal order is accepted; the reverse or any other pair returns false.
    if (deviceKindA != DeviceKindCPU || deviceKindB != DeviceKindMetal) return false;
    if (!mCmdBuffer.IsCreated()) return false;
    if (mCheckBackground && !EnsureCommandBufferInForeground()) return false;
    if (!mCmdBuffer.Submit()) return false;
    // Blocks until the GPU finishes, then starts a new command buffer for further work.
    return mCmdBuffer.WaitUntilCompletedAndRecreate();
}

} // namespace dnn
} // namespace kova
