#pragma once

// The Metal scratch-storage pool. Its buffers may still be in use by
// submitted GPU work, so the owner's Sync must let that work finish before a
// pooled storage is replaced (RequireSync<true>).

#include <cstddef>
#include <vector>

#include "Driver/Metal/Utils/UMtlStorage.h"
#include "Foundation/KvStorageManager.h"

namespace kova {

template<>
class StorageManager<DeviceKindMetal> : public RequireSync<true> {
public:
    using DeviceType = KvDevice::MtlDevice;

    StorageManager() = default;
    ~StorageManager() override = default;
    StorageManager(const StorageManager&) = delete;
    StorageManager& operator=(const StorageManager&) = delete;

    // The device new storages are made on; null forbids growth.
    void SetDevice(DeviceType* pDevice) { mpDevice = pDevice; }
    DeviceType* GetDevice() const { return mpDevice; }

    // Forgets the device, releases every pooled buffer and texture, zeroes the counters.
    void Clear() {
        mpDevice = nullptr;
        mBuffers.clear();
        mTextures.clear();
        mAcquireCount = 0;
        mAllocationCount = 0;
    }

    size_t GetPooledCount() const { return mBuffers.size() + mTextures.size(); }

private:
    DeviceType* mpDevice = nullptr;
    std::vector<MtlBufferStorage> mBuffers;
    std::vector<MtlTextureStorage> mTextures;
    size_t mAcquireCount = 0;
    size_t mAllocationCount = 0;
};

} // namespace kova
