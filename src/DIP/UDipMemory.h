#pragma once

// Scratch memory of the image operations. Each operation builds a handle for
// its thread count and takes the scratch allocators of the ARM primitives
// from Get(): the allocator a caller installed on this thread (kept, with its
// grown chunks, across calls), else the handle's own fresh allocators, which
// live only as long as the operation.
//
//   KvMemory::MtWorkspaceAllocator keep(4);
//   udip::ScopedTLSWsAllocatorInstaller install(&keep);
//   ... image operations on this thread reuse `keep` ...

#include "Foundation/KvMemory.h"

namespace kova {
namespace udip {

namespace impl {
// The calling thread's installed allocator; null until something installs one.
extern thread_local KvMemory::MtWorkspaceAllocator* gTlsWsAllocator;
// Stores `allocator` in the calling thread's slot; returns what it replaced.
KvMemory::MtWorkspaceAllocator* SetTLSWsAllocator(KvMemory::MtWorkspaceAllocator* allocator);
} // namespace impl

// One fresh single-thread allocator per thread (none reserves memory before
// its first allocation).
class TLSWsAllocatorHandle : public KvMemory::MtWorkspaceAllocator {
public:
    explicit TLSWsAllocatorHandle(int threadCount);

    // The thread's installed allocator when there is one, else this handle.
    KvMemory::MtWorkspaceAllocator* Get();
};

// Installs an allocator on the calling thread for a scope and puts back what
// the slot held before. Installers nest: the innermost wins. Ending one while
// an installation made after it is still in place is fatal, after the
// previous allocator has been restored.
class ScopedTLSWsAllocatorInstaller {
public:
    explicit ScopedTLSWsAllocatorInstaller(KvMemory::MtWorkspaceAllocator* wsAllocator);
    ~ScopedTLSWsAllocatorInstaller();
    ScopedTLSWsAllocatorInstaller(const ScopedTLSWsAllocatorInstaller&) = delete;
    ScopedTLSWsAllocatorInstaller& operator=(const ScopedTLSWsAllocatorInstaller&) = delete;

private:
    KvMemory::MtWorkspaceAllocator* mWsAllocator;
    KvMemory::MtWorkspaceAllocator* mPrevWsAllocator;
};

} // namespace udip
} // namespace kova
