/*
 * Replaces every global operator new and delete form so a test can fail one chosen allocation.
 * Each request passes through ShouldFail, which either counts down to the n-th call or fails the
 * first request of at least a set size, then records that a failure happened and whether the
 * caller used a nothrow form. FailAllocation or FailAllocationOfAtLeast arms the shared atomic
 * counters before the code under test runs. Blocks come from malloc or posix_memalign.
 */
#include "FailingAllocator.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace kova {
namespace test {
namespace {

std::atomic<long> gCountdown{0}; // > 0: allocations until the one that fails
std::atomic<long> gCount{0};
std::atomic<bool> gFailed{false};
std::atomic<bool> gFailedNothrow{false};
std::atomic<std::size_t> gFailAtLeast{0}; // > 0: the first allocation this large fails

// True for the allocation chosen to fail.
bool ShouldFail(std::size_t size) {
    gCount.fetch_add(1, std::memory_order_relaxed);
    const std::size_t atLeast = gFailAtLeast.load(std::memory_order_relaxed);
    if (atLeast > 0 && size >= atLeast) {
        // The exchange lets only one of two racing large requests take the failure; the loser
        // reads 0 and allocates normally, and later large requests pass because the threshold is
        // now 0.
        if (gFailAtLeast.exchange(0, std::memory_order_relaxed) == 0) return false;
        gFailed.store(true, std::memory_order_relaxed);
        return true;
    }
    // The size rule is checked first, but FailAllocationOfAtLeast zeroes the countdown, so only
    // one rule is armed at a time.
    if (gCountdown.load(std::memory_order_relaxed) <= 0) return false;
    // Example: after FailAllocation(3), the first two calls turn 3 into 2 and then 1. The third
    // call's fetch_sub returns 1, so that call fails. Afterwards the countdown reads 0 and every
    // request passes at the check above.
    if (gCountdown.fetch_sub(1, std::memory_order_relaxed) != 1) return false;
    gFailed.store(true, std::memory_order_relaxed);
    return true;
}

void* Allocate(std::size_t size, std::size_t alignment, bool nothrow) {
    if (ShouldFail(size)) {
        // Recorded for each failure so a test can tell a null the caller may tolerate from a
        // thrown bad_alloc.
        gFailedNothrow.store(nothrow, std::memory_order_relaxed);
        return nullptr;
    }
    // malloc(0) may return null, which would look like a failure and make the throwing forms
    // throw.
    if (size == 0) size = 1;
    // Both malloc and posix_memalign blocks are released with free, so no delete form needs to
    // know the alignment.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    void* p = nullptr;
    return posix_memalign(&p, alignment, size) == 0 ? p : nullptr;
}

void* AllocateOrThrow(std::size_t size, std::size_t alignment) {
    void* p = Allocate(size, alignment, false);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

} // namespace

void FailAllocation(long n) {
    gFailAtLeast.store(0);
    gFailed.store(false);
    gFailedNothrow.store(false);
    gCount.store(0);
    gCountdown.store(n);
}

void FailAllocationOfAtLeast(std::size_t bytes) {
    // Clears the counters and the countdown first, so the size threshold stored next is the only
    // rule left.
    FailAllocation(0);
    gFailAtLeast.store(bytes);
}

long AllocationCount() {
    return gCount.load();
}

bool AllocationFailed() {
    return gFailed.load();
}

bool FailedAllocationWasNothrow() {
    return gFailedNothrow.load();
}

} // namespace test
} // namespace kova

using kova::test::Allocate;
using kova::test::AllocateOrThrow;
// The plain forms ask for this alignment, so Allocate sends them to malloc.
constexpr std::size_t kPlain = alignof(std::max_align_t);

void* operator new(std::size_t size) {
    return AllocateOrThrow(size, kPlain);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size, kPlain);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kPlain, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size, kPlain, true);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateOrThrow(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment), true);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return Allocate(size, static_cast<std::size_t>(alignment), true);
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
