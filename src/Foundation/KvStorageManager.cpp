#include "Foundation/KvStorageManager.h"

#include <new>
#include <utility>

namespace kova {

using CpuScopedBuffer = StorageManager<DeviceKindCPU>::ScopedBuffer;

CpuScopedBuffer::ScopedBuffer(ScopedBuffer&& other) noexcept
    : mpManager(other.mpManager), mStorage(std::move(other.mStorage)), mKept(other.mKept) {
    other.mpManager = nullptr;
    other.mStorage = StorageType();
}

CpuScopedBuffer& CpuScopedBuffer::operator=(ScopedBuffer&& other) noexcept {
    if (this != &other) {
        Reset();
        mpManager = other.mpManager;
        mStorage = std::move(other.mStorage);
        mKept = other.mKept;
        other.mpManager = nullptr;
        other.mStorage = StorageType();
    }
    return *this;
}

void CpuScopedBuffer::Reset() {
    if (mpManager != nullptr && !mKept) mpManager->Release(mStorage);
    mpManager = nullptr;
    mStorage = StorageType();
}

CpuScopedBuffer StorageManager<DeviceKindCPU>::AcquireBuffer(const RequirementType& requirement) {
    if (requirement.size == 0) return ScopedBuffer(this, StorageType());
    ++mAcquireCount;

    const bool hadPooled = !mPool.empty();
    StorageType storage;
    if (hadPooled) {
        storage = mPool.back();
        if (storage.Satisfy(requirement)) {
            mPool.pop_back();
            return ScopedBuffer(this, storage);
        }
        // The block is about to be replaced: whatever may still use it must be
        // done first.
        Sync();
    }

    if (mpDevice != nullptr && storage.Enlarge(requirement.size, requirement.alignment)) {
        ++mAllocationCount;
    } else {
        storage = StorageType();
    }
    // The last pooled storage is given up either way: replaced by the larger
    // block, or released when no block could be had.
    if (hadPooled) mPool.pop_back();
    return ScopedBuffer(this, storage);
}

void StorageManager<DeviceKindCPU>::Release(StorageType& storage) {
    if (!storage.HasData()) return;
    try {
        mPool.push_back(storage);
    } catch (const std::bad_alloc&) {
        // A pool that cannot grow just lets the block go; the next request will
        // allocate again.
    }
}

void StorageManager<DeviceKindCPU>::Clear() {
    mpDevice = nullptr;
    mPool.clear();
    mPool.shrink_to_fit();
    mAcquireCount = 0;
    mAllocationCount = 0;
}

} // namespace kova
