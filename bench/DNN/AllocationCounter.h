#pragma once

// Counts every heap allocation of the benchmark process: the malloc family
// is replaced by wrappers that count and forward to glibc's own entry points
// (operator new calls malloc). Include from exactly one source file of a
// benchmark program; read AllocationCount() before and after the code
// measured.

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
inline long long AllocationCount() {
    return gAllocations.load(std::memory_order_relaxed);
}
} // namespace kova_bench

extern "C" {
void* malloc(size_t size) {
    kova_bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    kova_bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size) {
    kova_bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size) {
    kova_bench::gAllocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, size);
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
    __libc_free(p);
}
}
