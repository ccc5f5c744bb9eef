#pragma once

#include <cstddef>

namespace kova {
namespace uposix {

// Apply-style dispatch over a persistent pool of POSIX worker threads: runs
// fn(ctx, i) once for every i in [0, n) and returns when all have finished.
//
// - The calling thread runs invocations too, so a call made from inside an
//   invocation (a nested loop) always completes, even when every worker is busy.
// - Invocations of one call may wait for each other (a barrier): the pool
//   keeps enough threads that all n run at the same time.
// - Threads are created only when the demand exceeds every earlier demand and
//   then stay; a call allocates nothing on the heap.
void DispatchApply(size_t n, void* ctx, void (*fn)(void* ctx, size_t index));

// Number of worker threads the pool holds (for tests and diagnostics).
int GetWorkerPoolThreadCount();

} // namespace uposix
} // namespace kova
