/*
 * Lays out the CPU workspace's operand tensors over the pools of a memory plan and writes them to
 * NumPy files. Initialize copies the plan and sizes the tensor lists. MakePlannedPools may then
 * pre-create every pool. Each RecreateTensor derives the operand's shape and packing through
 * OperandTensorForm, then takes the texture path, which only accepts empty tensors, or the buffer
 * path. The buffer path keeps satisfying storage, else grows the operand's pool, else gives the
 * tensor storage of its own counted in mOwnStorageBytes, with mByteLimit bounding pools and own
 * storage together. The owner is asked to Sync before a pool block is replaced and before a tensor
 * is saved.
 */
#include "DNN/KvDnnWorkspaceCPU.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "DNN/KvDnnLayout.h"
#include "DNN/KvDnnPlanner.h"
#include "Foundation/KvLogging.h"
#include "Foundation/KvStorageDataKind.h"
#include "Foundation/KvTensorLayout.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/TensorOp/ToBlockedTensor.h"
#include "Foundation/Utils/Python/NumPy/UNumPyFileIO.h"

namespace kova {
namespace dnn {

namespace {

// Floor for every pool's and own tensor's alignment; a pool desc planned with a smaller alignment
// is raised to this when its storage is made or grown.
constexpr uint64_t kTensorAlignment = 64;

// A shape with no elements is written with null data and null strides, so it saves even though the
// tensor was given no storage; a non-empty tensor without storage fails instead.
bool SaveCpuTensor(const CPUTensor& tensor, const char* path) {
    if (tensor.ElementCount() == 0) {
        return unpy::SaveTensor(nullptr, path, tensor.Rank(), tensor.Shape().Data(), nullptr, tensor.DataKind());
    }
    if (!tensor.IsCreated()) return false;
    return unpy::SaveTensor(tensor.Data(), path, tensor.Rank(), tensor.Shape().Data(), tensor.Strides().Data(),
                            tensor.DataKind());
}

// Writes a zero byte in each 4 KiB page of a block (the smallest page of the
// systems the library runs on; a larger page is written several times, which
// costs nothing more), so that the system backs every page now.
void TouchPages(void* p, size_t size) {
    constexpr uintptr_t kPage = 4096;
    volatile unsigned char* const bytes = static_cast<unsigned char*>(p);
    if (bytes == nullptr || size == 0) return;
    bytes[0] = 0;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    // Starts at the first page boundary above begin, bytes[0] having covered the partial first
    // page; e.g. begin 0x1010, size 0x3000 writes offsets 0, 0xFF0, 0x1FF0 and 0x2FF0. The
    // volatile pointer keeps the compiler from dropping these stores.
    for (uintptr_t page = (begin + kPage) & ~(kPage - 1); page < begin + size; page += kPage) bytes[page - begin] = 0;
}

} // namespace

bool DnnTempStorageManager<DeviceKindCPU>::Sync() {
    return mpOwner != nullptr && mpOwner->Sync(DeviceKindCPU, DeviceKindCPU);
}

bool DnnPoolStorageManager<DeviceKindCPU>::Initialize(DeviceType* pDevice, uint64_t operandCount,
                                                      const WorkMemoryPlan& plan) {
    mpDevice = pDevice;
    mPoolDescs = plan.poolDescs;
    mRWOperandPools = plan.rwOperandPools;
    mRWTensorTs.resize(operandCount);
    mRWTensorBs.resize(operandCount);
    // The fields are set before the checks, so a false result still leaves the plan copied and the
    // lists resized.
    return mpDevice != nullptr && mpDevice->IsInitialized() && mpOwner != nullptr;
}

bool DnnPoolStorageManager<DeviceKindCPU>::MakePlannedPools() {
    // Own storage counts toward the same limit as the pools.
    uint64_t total = mOwnStorageBytes;
    for (const KvMemory::MemoryRequirement<uint64_t>& desc : mPoolDescs) total += desc.size;
    // Returns true with nothing made, so the limit failure is reported per tensor by
    // RecreateBufferTensor, which runs the same sum.
    if (mByteLimit != 0 && total > mByteLimit) return true;
    // Only grows the list, so storages already made for extra pools survive.
    if (mPoolStorageBs.size() < mPoolDescs.size()) mPoolStorageBs.resize(mPoolDescs.size());
    for (size_t pool = 0; pool < mPoolDescs.size(); ++pool) {
        const KvMemory::MemoryRequirement<uint64_t>& desc = mPoolDescs[pool];
        // The run lays the tensors over the pools as over pools it made
        // itself: a pool it finds large enough and aligned is kept.
        KvMemory::MemoryRequirement<size_t> need;
        need.size = size_t(desc.size);
        need.alignment = size_t(std::max(desc.alignment, kTensorAlignment));
        CPUStorage& storage = mPoolStorageBs[pool];
        // Zero-size pools stay unmade; a storage that already satisfies is kept, so a repeated
        // call allocates and touches nothing.
        if (need.size == 0 || storage.Satisfy(need)) continue;
        if (!storage.Create(need.size, need.alignment)) return false;
        TouchPages(storage.Data(), storage.Size());
    }
    return true;
}

void DnnPoolStorageManager<DeviceKindCPU>::Clear() {
    // Resetting the counter restarts the limit accounting, which otherwise never falls.
    mOwnStorageBytes = 0;
    mShapeOnlyOperands.clear();
    mPoolDescs.clear();
    mRWOperandPools.clear();
    mRWTensorTs.clear();
    mRWTensorBs.clear();
    mPoolStorageTs.clear();
    mPoolStorageBs.clear();
}

bool DnnPoolStorageManager<DeviceKindCPU>::RecreateTensor(uint64_t idx, const DnnReadWriteOperand& operand,
                                                          bool zeroInit) {
    if (mpDevice == nullptr || !mpDevice->IsInitialized() || mpOwner == nullptr) return false;
    const int layoutKind = operand.physcLayout.layoutKind;
    KV_CHECK(layoutKind >= 0 && layoutKind < TensorLayoutKindCount);
    // Initialize sizes both lists together, but idx is checked against each before either is
    // indexed.
    if (idx >= mRWTensorBs.size() || idx >= mRWTensorTs.size()) return false;

    TensorShape shape;
    PackingInfo packing;
    bool empty = false;
    if (!OperandTensorForm(operand, shape, packing, empty)) return false;
    const int dataKind = operand.tensorParams.dataKind;
    if (IsTextureLayoutKind(layoutKind)) return RecreateTextureTensor(idx, shape, dataKind, packing, empty);
    return RecreateBufferTensor(idx, shape, dataKind, packing, empty, zeroInit);
}

bool DnnPoolStorageManager<DeviceKindCPU>::RecreateTextureTensor(uint64_t idx, const TensorShape& shape, int dataKind,
                                                                 const PackingInfo& packing, bool empty) {
    CPUTextureTensor& tensor = mRWTensorTs[idx];
    // Data kind and shape are set before the empty check, so even a false result leaves the tensor
    // describing the operand.
    tensor.SetDataKind(static_cast<EStorageDataKind>(dataKind));
    tensor.SetShape(shape);
    // The CPU holds no texels: only an empty texture tensor can be made.
    tensor.Destroy();
    if (!empty) return false;
    tensor.SetPacking(packing);
    return mpOwner->OnRecreated(idx);
}

bool DnnPoolStorageManager<DeviceKindCPU>::RecreateBufferTensor(uint64_t idx, const TensorShape& shape, int dataKind,
                                                                const PackingInfo& packing, bool empty, bool zeroInit) {
    CPUTensor& tensor = mRWTensorBs[idx];
    tensor.SetDataKind(static_cast<EStorageDataKind>(dataKind));
    tensor.SetShape(shape);
    // A failure below must not leave the new shape over storage laid out for
    // an older, possibly smaller one: a kernel would write past its end.
    auto fail = [&tensor]() {
        tensor.Destroy();
        return false;
    };
    // The shape is kept while storage is released, so shape-only operands still report their size
    // to the owner.
    if (empty || IsShapeOnly(idx)) {
        tensor.Destroy();
        return mpOwner->OnRecreated(idx);
    }

    // Pools and the limit need the tensor's size; without either, Create
    // alone decides, as it always did.
    KvMemory::MemoryRequirement<uint64_t> requirement;
    const bool sized = PoolRequirement(requirement, shape, dataKind);
    // Without a computable size, neither the limit nor a pool can be checked, so the tensor fails
    // whenever either is in use.
    if (!sized && (mByteLimit != 0 || !mRWOperandPools.empty())) return fail();
    // What the pools hold, and would hold with this tensor's pool grown.
    const auto withinLimit = [this](uint64_t total) {
        if (mByteLimit == 0 || total <= mByteLimit) return true;
        KV_LOGE << "Tensor memory of " << total << " bytes is above the workspace limit of " << mByteLimit << " bytes";
        return false;
    };
    // Sums the planned pool sizes with one pool's size replaced; an index of mPoolDescs.size()
    // replaces none. E.g. descs {100, 200}, pool 1 grown to 300 gives 400.
    const auto poolBytes = [this](uint64_t pool, uint64_t grownSize) {
        uint64_t total = 0;
        for (size_t i = 0; i < mPoolDescs.size(); ++i) total += i == pool ? grownSize : mPoolDescs[i].size;
        return total;
    };

    KvMemory::MemoryRequirement<size_t> need;
    need.size = requirement.size;
    need.alignment = requirement.alignment;
    // Create below keeps storage that satisfies and sets the strides.
    const bool storageKept = sized && tensor.GetStorage().Satisfy(need);
    // Kept storage is reused even when a plan exists, so unchanged shapes never touch the pools.
    bool ownStorage = mRWOperandPools.empty() || storageKept;
    if (!ownStorage) {
        if (mPoolStorageBs.size() < mPoolDescs.size()) mPoolStorageBs.resize(mPoolDescs.size());
        // An operand past the plan's list, or mapped past the pools, falls back to own storage.
        const uint64_t pool = idx < mRWOperandPools.size() ? mRWOperandPools[idx] : mPoolDescs.size();
        if (pool >= mPoolDescs.size()) {
            ownStorage = true;
        } else {
            KvMemory::MemoryRequirement<uint64_t>& desc = mPoolDescs[pool];
            // A pool only grows: desc 1000 bytes and need 1500 gives 1500, need 800 keeps 1000.
            // The limit is checked before desc is changed, so a refusal leaves the plan untouched.
            const uint64_t grown = std::max(desc.size, requirement.size);
            if (!withinLimit(poolBytes(pool, grown) + mOwnStorageBytes)) return fail();
            desc.size = grown;
            desc.alignment = std::max(desc.alignment, kTensorAlignment);
            CPUStorage& poolStorage = mPoolStorageBs[pool];
            KvMemory::MemoryRequirement<size_t> poolNeed;
            poolNeed.size = desc.size;
            poolNeed.alignment = desc.alignment;
            if (!poolStorage.Satisfy(poolNeed)) {
                // The old block may still be read by work in flight.
                if (!mpOwner->Sync(DeviceKindCPU, DeviceKindCPU)) return fail();
                if (!poolStorage.Create(desc.size, desc.alignment)) return fail();
            }
            // Strides are set for the new shape before the tensor takes the pool's storage, which
            // begins at the pool's start.
            if (!tensor.UpdateStrides()) return fail();
            tensor.GetStorage() = poolStorage;
            tensor.SetPacking(packing);
        }
    }
    // Only newly made own storage is counted; kept storage was counted when first made. E.g. limit
    // 1000, pools 600, own 300, need 200 gives 1100 and fails.
    if (ownStorage && !storageKept && sized) {
        if (!withinLimit(poolBytes(mPoolDescs.size(), 0) + mOwnStorageBytes + requirement.size)) return fail();
        mOwnStorageBytes += requirement.size;
    }
    if (ownStorage && !tensor.Create(*mpDevice, static_cast<EStorageDataKind>(dataKind), packing, kTensorAlignment)) {
        return fail();
    }

    // Clears the whole storage size, which for kept or pooled storage can exceed this tensor's
    // bytes.
    if (zeroInit && tensor.Data() != nullptr) std::memset(tensor.Data(), 0, tensor.GetStorage().Size());
    return mpOwner->OnRecreated(idx);
}

bool DnnPoolStorageManager<DeviceKindCPU>::SaveTensor(uint64_t idx, const char* path, int layoutKind) const {
    if (idx >= mRWTensorBs.size() || idx >= mRWTensorTs.size()) return false;
    // Synchronising first lets the file see writes from any pending work.
    if (mpOwner == nullptr || !mpOwner->Sync(DeviceKindCPU, DeviceKindCPU)) return false;
    const CPUTensor& tensor = mRWTensorBs[idx];
    KvDevice::CPUDevice& device = KvDevice::CPUDevice::DefaultDevice();
    switch (layoutKind) {
    // Channel-blocked layouts are unblocked into a plain tensor using the real channel count the
    // packing kept, dropping the padded channels.
    case TensorLayoutKindNCWcB:
    case TensorLayoutKindNCHWcB:
    case TensorLayoutKindNCScB: {
        CPUTensor plain;
        if (!NCScB2NCSHelper<CPUTensor, CPUTensor>::Apply(plain, tensor, tensor.Packing().channels, device,
                                                          PackingInfo())) {
            return false;
        }
        return SaveCpuTensor(plain, path);
    }
    // These channel-last blocked layouts go through the matching unblocking helper before saving.
    case TensorLayoutKindNWCc4:
    case TensorLayoutKindNHWCc4: {
        CPUTensor plain;
        if (!NSCcB2NSCHelper<CPUTensor, CPUTensor>::Apply(plain, tensor, tensor.Packing().channels, device,
                                                          PackingInfo())) {
            return false;
        }
        return SaveCpuTensor(plain, path);
    }
    // These layouts have no CPU conversion here and are refused.
    case TensorLayoutKindNSCcB:
    case TensorLayoutKindNHxWCc4:
    case TensorLayoutKindHCxWNc4:
    case TensorLayoutKindNTHW4: return false;
    // Other layouts are saved as they are, with their own strides.
    default: return SaveCpuTensor(tensor, path);
    }
}

} // namespace dnn
} // namespace kova
