/*
 * Implements the CPU buffer storage, which is a byte window (offset, size) onto a
 * reference-counted block. The window is made as a fresh block, as a view into another storage, or
 * over caller memory. Enlarge keeps the block when it already fits and otherwise calls the
 * fresh-block Create, so a view can never grow.
 */
#include "Foundation/KvStorage.h"

#include <cstdint>

namespace kova {

namespace {

bool IsAligned(const void* p, size_t alignment) {
    // An alignment of 0 means no requirement, so any address passes.
    return alignment == 0 || reinterpret_cast<uintptr_t>(p) % alignment == 0;
}

} // namespace

bool CPUStorage::Satisfy(const KvMemory::MemoryRequirement<size_t>& requirement) const {
    return mSize >= requirement.size && IsAligned(Data(), requirement.alignment);
}

bool CPUStorage::Create(size_t size, size_t alignment) {
    if (size == 0) return false;
    mOffset = 0;
    if (!mMemory.Create(size, alignment)) {
        mSize = 0;
        return false;
    }
    mSize = size;
    return true;
}

bool CPUStorage::Create(const Storage& other, size_t offset, size_t size) {
    // Offset is checked first so that mSize - offset cannot wrap; comparing against it avoids
    // computing offset + size.
    if (size == 0 || !other.HasData() || offset > other.mSize || size > other.mSize - offset) return false;
    // Offsets compose: a view at 8 of a view that starts at 16 begins at byte 24 of the shared
    // block.
    const size_t newOffset = other.mOffset + offset;
    mMemory = other.mMemory;
    mOffset = newOffset;
    mSize = size;
    return true;
}

bool CPUStorage::Create(KvDevice::Device<DeviceKindCPU>& device, void* memory,
                        const KvMemory::MemoryRequirement<size_t>& requirement) {
    if (memory == nullptr || requirement.size == 0 || !IsAligned(memory, requirement.alignment)) return false;
    mMemory.Wrap(memory, requirement.size);
    mOffset = 0;
    mSize = requirement.size;
    return true;
}

bool CPUStorage::Enlarge(size_t size, size_t alignment) {
    if (mOffset != 0) return false;
    if (mSize >= size && HasData() && IsAligned(Data(), alignment)) return true;
    // Example: mSize 64, a request for 32 at an alignment the data misses, gives a new block of 64
    // bytes.
    return Create(size > mSize ? size : mSize, alignment);
}

void CPUStorage::Destroy() {
    mMemory.Destroy();
    mOffset = 0;
    mSize = 0;
}

} // namespace kova
