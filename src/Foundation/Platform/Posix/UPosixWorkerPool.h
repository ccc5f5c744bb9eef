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

// Number of workers asleep, waiting to be woken for work (for tests and
// diagnostics); the others run an invocation or spin for the next one.
int GetWorkerPoolSleepingCount();

// A busy period asks `workers` idle workers (and callers waiting for their
// calls' ends) to keep spinning between calls for up to about a millisecond
// instead of falling asleep after a few microseconds; periods may overlap and
// nest, their workers add up. Ending one only lowers the count: spinning
// workers notice it and sleep, nothing waits for them. Every begin needs its
// end with the same count.
void BeginBusyPeriod(int workers);
void EndBusyPeriod(int workers);
// True while any busy period is open.
bool InBusyPeriod();

} // namespace uposix
} // namespace kova
