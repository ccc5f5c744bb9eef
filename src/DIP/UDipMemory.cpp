#include "DIP/UDipMemory.h"

#include <algorithm>

#include "Foundation/KvUtilities.h"

namespace kova {
namespace udip {

namespace impl {
thread_local KvMemory::MtWorkspaceAllocator* gTlsWsAllocator = nullptr;

KvMemory::MtWorkspaceAllocator* SetTLSWsAllocator(KvMemory::MtWorkspaceAllocator* allocator) {
    KvMemory::MtWorkspaceAllocator* previous = gTlsWsAllocator;
    gTlsWsAllocator = allocator;
    return previous;
}
} // namespace impl

TLSWsAllocatorHandle::TLSWsAllocatorHandle(int threadCount)
    : KvMemory::MtWorkspaceAllocator(std::max(threadCount, 0)) {}

KvMemory::MtWorkspaceAllocator* TLSWsAllocatorHandle::Get() {
    return impl::gTlsWsAllocator != nullptr ? impl::gTlsWsAllocator : this;
}

ScopedTLSWsAllocatorInstaller::ScopedTLSWsAllocatorInstaller(KvMemory::MtWorkspaceAllocator* wsAllocator)
    : mWsAllocator(wsAllocator), mPrevWsAllocator(impl::SetTLSWsAllocator(wsAllocator)) {}

ScopedTLSWsAllocatorInstaller::~ScopedTLSWsAllocatorInstaller() {
    // Restore first, so a report of a mismatch leaves the slot as it was
    // before this installer.
    KvMemory::MtWorkspaceAllocator* wsAllocator = impl::SetTLSWsAllocator(mPrevWsAllocator);
    KV_CHECK(wsAllocator == mWsAllocator);
}

} // namespace udip
} // namespace kova
