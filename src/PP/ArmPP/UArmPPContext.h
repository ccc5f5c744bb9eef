#pragma once

// What every ARM primitive receives: the device description it plans for
// (cache budgets, memory, alignments, threads, CPU features) when it is
// created, and the per-thread scratch allocators it takes memory from when it
// is created and when it runs. Primitives learn about the machine only through
// these, so a test can force any CPU feature combination by editing
// mDeviceConfig.mCpuFeatures.

#include <cstdint>
#include <vector>

#include "Foundation/KvMemory.h"

namespace kova {
namespace uarm {

// A plain description of the device, copied by value. Filled only by
// GetDefaultDeviceConfig (DNN/Device/CPU/ARM/DnnImplArm.h); tests build their
// own to force thread counts and feature bits.
struct DeviceConfiguration {
    uint64_t mL1CacheBudget = 0;      // bytes of L1 a primitive plans its blocking for
    uint64_t mL2CacheBudget = 0;      // bytes of L2 a primitive plans its blocking for
    uint64_t mMemSizeInBytes = 0;     // physical memory of the device
    uint64_t mCacheLineAlignment = 0; // bytes of alignment kind 1
    uint64_t mPageAlignment = 0;      // bytes of alignment kind 2
    uint32_t mThreadCount = 0;        // threads the primitive may use (1: single-threaded)
    uint32_t mCpuFeatures = 0;        // ECPUFeature bits (Foundation/Platform/ARM/UArmHwInfo.h)
};

// Handed to a primitive's create step. The allocators belong to the
// compilation and exist only while it compiles; a primitive copies what it
// keeps of the configuration and never keeps the context.
struct CreationContext {
    DeviceConfiguration mDeviceConfig;
    KvMemory::MtWorkspaceAllocator mWsAllocator; // element t serves parallel thread t

    // One single-threaded context per thread that can really run: as many as
    // the smaller of the thread count and the allocator count. Context i has
    // thread count 1, allocator i of this context alone, and otherwise the
    // same configuration (the L2 budget stays the one planned for the
    // multi-threaded case).
    std::vector<CreationContext> AsSingleThreadedContexts() const;
    // Context i of that list alone (fatal for an allocator the list lacks),
    // made without touching the heap.
    CreationContext SingleThreaded(int i) const;
};

// Handed to a primitive's execute step: the execution's scratch allocators.
// Workers inside a parallel loop share one context and each uses only the
// allocator of its parallel thread id, so scratch allocation takes no lock.
struct ExecutionContext {
    KvMemory::MtWorkspaceAllocator mWsAllocator; // element t serves parallel thread t

    // One context per allocator, in order; context i holds allocator i alone.
    std::vector<ExecutionContext> AsSingleThreadedContexts() const;
    // Context i of that list alone (fatal for an allocator the list lacks),
    // made without touching the heap: a worker inside a parallel loop that
    // runs a single-threaded primitive passes it the context of its parallel
    // thread ID, on every run.
    ExecutionContext SingleThreaded(int i) const;
};

} // namespace uarm
} // namespace kova
