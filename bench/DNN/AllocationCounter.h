#pragma once

// Counts every heap allocation of the benchmark process: the malloc family
// is replaced by wrappers that count and forward to glibc's own entry points
// (operator new calls malloc). Include from exactly one source file of a
// benchmark program; read AllocationCount() before and after the code
// measured. The wrappers also keep the bytes in use (glibc's usable size of
// each block) and their peak: ResetPeakBytes() before the code measured,
// PeakBytes() after it.

// The library's declarations come first: the definitions below then take
// their exception specifications.
#include <malloc.h>
#include <stdlib.h>
#if __has_include(<mm_malloc.h>)
#include <mm_malloc.h>
#endif

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace kova_bench {
inline std::atomic<long long> gAllocations{0};
inline std::atomic<long long> gBytesInUse{0};
inline std::atomic<long long> gPeakBytes{0};
inline long long AllocationCount() {
    return gAllocations.load(std::memory_order_relaxed);
}
inline long long BytesInUse() {
    return gBytesInUse.load(std::memory_order_relaxed);
}
inline long long PeakBytes() {
    return gPeakBytes.load(std::memory_order_relaxed);
}
inline void ResetPeakBytes() {
    gPeakBytes.store(BytesInUse(), std::memory_order_relaxed);
}
// Books a block that came back from glibc (null: nothing) and returns it.
inline void* Counted(void* p) {
    if (p == nullptr) return p;
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    const long long now =
        gBytesInUse.fetch_add(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed) +
        static_cast<long long>(malloc_usable_size(p));
    long long peak = gPeakBytes.load(std::memory_order_relaxed);
    while (now > peak && !gPeakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}
inline void Released(void* p) {
    if (p != nullptr) gBytesInUse.fetch_sub(static_cast<long long>(malloc_usable_size(p)), std::memory_order_relaxed);
}
} // namespace kova_bench

extern "C" {
void* malloc(size_t size) {
    return kova_bench::Counted(__libc_malloc(size));
}
void* calloc(size_t count, size_t size) {
    return kova_bench::Counted(__libc_calloc(count, size));
}
void* realloc(void* p, size_t size) {
    // The old block is gone once realloc succeeds (or size is 0).
    const long long before = p != nullptr ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, size);
    if (q == nullptr && size != 0) return q;
    kova_bench::gBytesInUse.fetch_sub(before, std::memory_order_relaxed);
    return kova_bench::Counted(q);
}
void* memalign(size_t alignment, size_t size) {
    return kova_bench::Counted(__libc_memalign(alignment, size));
}
void* aligned_alloc(size_t alignment, size_t size) {
    return memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == nullptr) return 12; // ENOMEM
    *out = p;
    return 0;
}
void free(void* p) {
    kova_bench::Released(p);
    __libc_free(p);
}
}
