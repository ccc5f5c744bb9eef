// A scratch allocation and its release, as kernels do per call, against the
// system allocator.

#include "Foundation/KvMemory.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// One block is taken and given back on each iteration, at the allocator's own default alignment;
// Deallocate gets the same size and alignment that Allocate was given.
void BM_StWorkspaceAllocatePair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    kova::KvMemory::StWorkspaceAllocator ws;
    const size_t alignment = ws.GetDefaultAlignment();
    for (auto _ : state) {
        void* p = ws.Allocate(size, alignment);
        benchmark::DoNotOptimize(p);
        ws.Deallocate(p, size, alignment);
    }
}
// The sizes are 256 bytes, 64 KiB (64 << 10) and 4 MiB (4 << 20), the same three in all three
// benchmarks.
BENCHMARK(BM_StWorkspaceAllocatePair)->Arg(256)->Arg(64 << 10)->Arg(4 << 20);

void BM_MallocFreePair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        void* p = std::malloc(size);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}
BENCHMARK(BM_MallocFreePair)->Arg(256)->Arg(64 << 10)->Arg(4 << 20);

void BM_AlignedAllocatorPair(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        // A 64-byte alignment is asked for here, and Deallocate takes only the pointer, unlike the
        // workspace pair.
        void* p = kova::KvMemory::AlignedAllocator::Allocate(size, 64);
        benchmark::DoNotOptimize(p);
        kova::KvMemory::AlignedAllocator::Deallocate(p);
    }
}
BENCHMARK(BM_AlignedAllocatorPair)->Arg(256)->Arg(64 << 10)->Arg(4 << 20);

} // namespace
