#pragma once

// Scratch-buffer pool of a workspace. Kernels and reference algorithms take
// temporary memory from it while they run (AcquireBuffer) and hand it back
// when they are done (Release, done by the scoped buffer), so the per-run
// scratch requests turn into at most one allocation per distinct peak size.
//
// The pool is a stack: a request looks only at the storage released last; if
// that one is too small (or misaligned) it is replaced by a larger block.
// Without a device the pool hands out only memory it already holds.
//
// Not locked: one thread at a time (the thread running the workspace's
// kernels). Parallel code acquires before its loop and releases after it.

#include "Foundation/KvDevice.h"
#include "Foundation/KvStorage.h"

#include <cstddef>
#include <vector>

namespace kova {

// Synchronisation policy of a storage manager: what must happen before a
// pooled storage that may still be in use by a device is replaced.
template<bool NeedsSync>
class RequireSync;

template<>
class RequireSync<false> {
public:
    virtual ~RequireSync() = default;
    // CPU memory is never in flight: nothing to wait for.
    virtual bool Sync() { return true; }
};

template<>
class RequireSync<true> {
public:
    virtual ~RequireSync() = default;
    virtual bool Sync() = 0;
};

template<EDeviceKind D>
class StorageManager;

template<>
class StorageManager<DeviceKindCPU> : public RequireSync<false> {
public:
    using StorageType = Storage<DeviceKindCPU, ResourceKindBuffer>;
    using RequirementType = StorageRequirement<DeviceKindCPU, ResourceKindBuffer>;
    using DeviceType = KvDevice::Device<DeviceKindCPU>;

    // A storage taken from the pool; it goes back to the issuing manager when
    // the buffer goes out of scope (or at Reset), on every path, unless kept.
    class ScopedBuffer {
    public:
        ScopedBuffer() = default;
        ScopedBuffer(StorageManager* pManager, const StorageType& storage) : mpManager(pManager), mStorage(storage) {}
        ~ScopedBuffer() { Reset(); }

        ScopedBuffer(ScopedBuffer&& other) noexcept;
        ScopedBuffer& operator=(ScopedBuffer&& other) noexcept;
        ScopedBuffer(const ScopedBuffer&) = delete;
        ScopedBuffer& operator=(const ScopedBuffer&) = delete;

        // First byte of the scratch memory; null when the request was not met
        // (or asked for 0 bytes).
        void* Data() const { return mStorage.Data(); }
        template<typename T>
        T* DataAs() const {
            return static_cast<T*>(Data());
        }
        bool Empty() const { return Data() == nullptr; }

        StorageManager* GetManager() const { return mpManager; }
        const StorageType& GetStorage() const { return mStorage; }

        // While kept, the end of the scope does not hand the storage back.
        void SetKept(bool kept) { mKept = kept; }
        bool IsKept() const { return mKept; }

        // Hands the storage back now (unless kept) and drops this reference.
        void Reset();

    private:
        StorageManager* mpManager = nullptr;
        StorageType mStorage;
        bool mKept = false;
    };

    StorageManager() = default;
    ~StorageManager() override = default;
    StorageManager(const StorageManager&) = delete;
    StorageManager& operator=(const StorageManager&) = delete;

    // The device new blocks are created on; null forbids growth.
    void SetDevice(DeviceType* pDevice) { mpDevice = pDevice; }
    DeviceType* GetDevice() const { return mpDevice; }

    // Scratch of at least requirement.size bytes whose first byte is aligned to
    // requirement.alignment. Empty for size 0, and when the request can be met
    // neither from the last pooled storage nor by a new block.
    ScopedBuffer AcquireBuffer(const RequirementType& requirement);

    // Puts a storage that holds memory back on top of the pool; an empty one
    // is ignored.
    void Release(StorageType& storage);

    // Forgets the device and every pooled storage, and zeroes the counters.
    void Clear();

    size_t GetPooledCount() const { return mPool.size(); }
    const StorageType& GetPooled(size_t i) const { return mPool[i]; }

    // Requests served, and new blocks created for them.
    size_t GetAcquireCount() const { return mAcquireCount; }
    size_t GetAllocationCount() const { return mAllocationCount; }

private:
    DeviceType* mpDevice = nullptr;
    std::vector<StorageType> mPool;
    size_t mAcquireCount = 0;
    size_t mAllocationCount = 0;
};

using CpuStorageManager = StorageManager<DeviceKindCPU>;

} // namespace kova
