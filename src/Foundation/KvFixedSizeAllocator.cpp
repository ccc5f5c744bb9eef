#include "Foundation/KvFixedSizeAllocator.h"

#include "Foundation/KvMemory.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace KvMemory {

LockFreeFixedSizeAllocator::LockFreeFixedSizeAllocator(size_t blockSize, size_t blockAlignment)
    : mBlockSize(blockSize), mBlockAlignment(blockAlignment) {
    KV_CHECK(blockAlignment != 0 && (blockAlignment & (blockAlignment - 1)) == 0);
}

LockFreeFixedSizeAllocator::~LockFreeFixedSizeAllocator() {
    Trim();
}

void* LockFreeFixedSizeAllocator::Allocate() {
    void* p = nullptr;
    if (mFreeList.TryDequeue(p)) return p;
    return AlignedAllocator::Allocate(mBlockSize, mBlockAlignment);
}

void LockFreeFixedSizeAllocator::Deallocate(void* p) {
    if (p == nullptr) return;
    // When the free list cannot grow, give the block back to the system rather
    // than losing it.
    if (!mFreeList.Enqueue(p)) AlignedAllocator::Deallocate(p);
}

void LockFreeFixedSizeAllocator::Trim() {
    void* p = nullptr;
    while (mFreeList.TryDequeue(p)) AlignedAllocator::Deallocate(p);
}

} // namespace KvMemory
} // namespace kova
