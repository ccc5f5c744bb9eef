#pragma once

#include "Foundation/KvDevice.h"
#include "Foundation/KvMemory.h"

#include <cstddef>

namespace kova {

// The bytes and alignment a storage of a device and resource kind must provide.
template<EDeviceKind D, EResourceKind R>
struct StorageRequirement;

template<>
struct StorageRequirement<DeviceKindCPU, ResourceKindBuffer> : KvMemory::MemoryRequirement<size_t> {};

// The memory of a tensor on a device; the Metal forms belong to the Metal driver.
template<EDeviceKind D, EResourceKind R>
class Storage;

// CPU buffer storage: a byte range (offset, size) of a reference-counted
// memory block. Copies share the block.
template<>
class Storage<DeviceKindCPU, ResourceKindBuffer> {
public:
    using Requirement = StorageRequirement<DeviceKindCPU, ResourceKindBuffer>;
    static constexpr EDeviceKind DeviceKind = DeviceKindCPU;
    static constexpr EResourceKind ResourceKind = ResourceKindBuffer;

    // The size is at least the required size and the first byte is aligned as required.
    bool Satisfy(const KvMemory::MemoryRequirement<size_t>& requirement) const;

    // A fresh block of `size` bytes; false for size 0 or when no memory is had
    // (the storage is then empty).
    bool Create(size_t size, size_t alignment);

    // A view of `size` bytes at `offset` into `other`; false, storage
    // unchanged, for size 0, an empty `other` or a range beyond it.
    bool Create(const Storage& other, size_t offset, size_t size);

    // Wraps caller memory without owning it; false for a null pointer, a
    // required size of 0 or memory not aligned as required.
    bool Create(KvDevice::Device<DeviceKindCPU>& device, void* memory,
                const KvMemory::MemoryRequirement<size_t>& requirement);

    // Makes room for `size` bytes at the alignment: false for a view (offset
    // not 0); unchanged when it already fits; otherwise a fresh block of
    // max(current size, size) bytes (contents not kept; other holders of the
    // old block keep it).
    bool Enlarge(size_t size, size_t alignment);

    // Drops the block; offset and size become 0.
    void Destroy();

    size_t Offset() const { return mOffset; }
    size_t Size() const { return mSize; }
    const KvMemory::RefCntMem& Memory() const { return mMemory; }
    bool HasData() const { return mMemory.Data() != nullptr; }
    // The first byte (block data + offset), null without memory.
    void* Data() const {
        return mMemory.Data() != nullptr ? static_cast<unsigned char*>(mMemory.Data()) + mOffset : nullptr;
    }

private:
    size_t mOffset = 0;
    size_t mSize = 0;
    KvMemory::RefCntMem mMemory;
};

using CPUStorage = Storage<DeviceKindCPU, ResourceKindBuffer>;

// CPU texture storage: a placeholder so that operands in texture layouts have
// a tensor on the CPU too. The CPU never lays out texels, so such a storage is
// only ever empty or a shared reference to a block made elsewhere.
template<>
class Storage<DeviceKindCPU, ResourceKindTexture> {
public:
    static constexpr EDeviceKind DeviceKind = DeviceKindCPU;
    static constexpr EResourceKind ResourceKind = ResourceKindTexture;

    void Destroy() { mMemory = KvMemory::RefCntMem(); }
    const KvMemory::RefCntMem& Memory() const { return mMemory; }
    KvMemory::RefCntMem& Memory() { return mMemory; }
    bool HasData() const { return mMemory.Data() != nullptr; }
    void* Data() const { return mMemory.Data(); }

private:
    KvMemory::RefCntMem mMemory;
};

using CPUTextureStorage = Storage<DeviceKindCPU, ResourceKindTexture>;

} // namespace kova
