#pragma once

// The loops the converting relayouts share: the memory-bound thread test,
// the per-image transposes, and the two-dimensional loop over (image, start).

#include <algorithm>

#include "Foundation/KvParallel.h"
#include "Foundation/KvUtilities.h"
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace uarm {
namespace any {

inline int CeilDiv(int a, int b) {
    return (a + b - 1) / b;
}

// The caller's threads when `bytes` moved pass the memory-bound test, else 1.
inline int MemoryBoundThreads(double bytes, int threads) {
    if (threads < 2) return threads;
    return WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(bytes) ? threads : 1;
}

// transposeImage(context, n, threads) for every image n. One image: the
// caller's context and threads (the transpose makes its own split). Several:
// one image per claim on `threads` workers (already through the memory-bound
// test), each transposing single-threaded on the context of its thread id.
template<typename F>
void ForEachImageTranspose(ExecutionContext& ctx, int N, int oneImageThreads, int threads, const F& transposeImage) {
    if (N <= 0) return;
    if (N == 1) {
        transposeImage(ctx, 0, oneImageThreads);
        return;
    }
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, N, 1, [&](int n) {
        ExecutionContext single = ctx.SingleThreaded(*KvParallel::impl::ParallelThreadID());
        transposeImage(single, n, 1);
    });
}

// body(n, start) for every image n and start = 0, step, 2·step, ... below
// end; runs of about a quarter of a thread's share are claimed at a time.
// Callers never pass an empty axis or a step of 0.
template<typename Body>
void ForEachImageAndStart(int threads, int N, int end, int step, const Body& body) {
    KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 1, 0, N, 1, 0, end, step, body);
}

} // namespace any
} // namespace uarm
} // namespace kova
