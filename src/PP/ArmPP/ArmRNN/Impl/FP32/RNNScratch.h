#pragma once

// Per-run memory of the recurrent cells, from the scratch allocator of
// parallel thread 0.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Foundation/KvMemory.h"

namespace kova {
namespace uarm {
namespace fp32 {

// Scratch from a stacked allocator, released in reverse order of taking.
template<typename T>
class ImplArmRNNScratch {
public:
    ImplArmRNNScratch(KvMemory::StWorkspaceAllocator& allocator, int64_t count)
        : mAllocator(allocator), mBytes(static_cast<size_t>(std::max<int64_t>(count, 1)) * sizeof(T)),
          mAlignment(allocator.GetDefaultAlignment()) {
        mpData = static_cast<T*>(mAllocator.Allocate(mBytes, mAlignment));
    }
    ~ImplArmRNNScratch() { mAllocator.Deallocate(mpData, mBytes, mAlignment); }
    ImplArmRNNScratch(const ImplArmRNNScratch&) = delete;
    ImplArmRNNScratch& operator=(const ImplArmRNNScratch&) = delete;
    T* Data() const { return mpData; }

private:
    KvMemory::StWorkspaceAllocator& mAllocator;
    size_t mBytes;
    size_t mAlignment;
    T* mpData = nullptr;
};

} // namespace fp32
} // namespace uarm
} // namespace kova
