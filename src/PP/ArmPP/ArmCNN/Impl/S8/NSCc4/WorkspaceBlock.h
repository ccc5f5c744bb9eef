#pragma once

// A temporary block of scratch memory from a workspace allocator, returned
// when it goes out of scope, so that blocks taken one after another are
// released last in first out on every path.

#include <algorithm>
#include <cstddef>

#include "Foundation/KvMemory.h"

namespace kova {
namespace uarm {
namespace s8 {

// `count` elements of T at the allocator's default alignment. Requests are
// rounded up to two elements so an empty block still has an address. Get()
// is null when the allocator could not serve the block.
template<typename T>
class WorkspaceBlock {
public:
    WorkspaceBlock(KvMemory::StWorkspaceAllocator& allocator, size_t count)
        : mAllocator(allocator), mBytes(std::max<size_t>(count, 2) * sizeof(T)),
          mAlignment(allocator.GetDefaultAlignment()),
          mp(static_cast<T*>(allocator.Allocate(mBytes, mAlignment))) {}
    ~WorkspaceBlock() { mAllocator.Deallocate(mp, mBytes, mAlignment); }
    WorkspaceBlock(const WorkspaceBlock&) = delete;
    WorkspaceBlock& operator=(const WorkspaceBlock&) = delete;
    T* Get() const { return mp; }

private:
    KvMemory::StWorkspaceAllocator& mAllocator;
    size_t mBytes;
    size_t mAlignment;
    T* mp;
};

} // namespace s8
} // namespace uarm
} // namespace kova
