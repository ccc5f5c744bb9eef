#pragma once

#include "Foundation/KvConcurrency.h"

#include <cstddef>

namespace kova {
namespace KvMemory {

// Blocks of one size and alignment, cached on a lock-free free list instead
// of going back to the system. Any number of threads may allocate and
// deallocate at once without locks.
class LockFreeFixedSizeAllocator {
public:
    // The alignment must be a power of two.
    LockFreeFixedSizeAllocator(size_t blockSize, size_t blockAlignment);
    ~LockFreeFixedSizeAllocator();
    LockFreeFixedSizeAllocator(const LockFreeFixedSizeAllocator&) = delete;
    LockFreeFixedSizeAllocator& operator=(const LockFreeFixedSizeAllocator&) = delete;

    // A cached block, or a new aligned one; null when the system has none.
    void* Allocate();
    // Caches the block for the next Allocate (null is ignored).
    void Deallocate(void* p);
    // Frees every cached block.
    void Trim();

    size_t GetBlockSize() const { return mBlockSize; }
    size_t GetBlockAlignment() const { return mBlockAlignment; }
    size_t GetCachedCountApprox() const { return mFreeList.SizeApprox(); }

private:
    size_t mBlockSize;
    size_t mBlockAlignment;
    KvConcurrency::UnboundedConcurrentQueue<void*> mFreeList;
};

} // namespace KvMemory
} // namespace kova
