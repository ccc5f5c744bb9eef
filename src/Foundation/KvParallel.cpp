/*
 * Backs the parallel-loop header with process-wide state and the POSIX worker pool. The maximum
 * thread count lives in one function-local atomic, and each thread's parallel id lives in a
 * thread-local int that stays −1 until a scope sets it. Loops cap their request with
 * EffectiveThreadCount, size their claims with CalcChunk and hand the invocations to
 * DispatchApply. Busy scopes and per-thread runs are forwarded to the pool in the same way.
 */
#include "Foundation/KvParallel.h"

#include "Foundation/Platform/Posix/UPosixWorkerPool.h"

namespace kova {
namespace KvParallel {

namespace impl {

std::atomic<int>* GetMaxParallelThreadCountImpl() {
    static std::atomic<int> threadCount{2};
    return &threadCount;
}

int* ParallelThreadID() {
    static thread_local int threadId = -1;
    return &threadId;
}

void DispatchApply(int n, void* ctx, void (*fn)(void*, size_t)) {
    if (n <= 0) return;
    uposix::DispatchApply(static_cast<size_t>(n), ctx, fn);
}

int EffectiveThreadCount(int threads) {
    const int t = std::min(threads, GetMaxParallelThreadCount());
    // A count of 0 or below would otherwise run no invocation at all and skip the loop.
    return t < 1 ? 1 : t;
}

// Auto gives about two claims per thread: 100 iterations on 4 threads make perRound 8 and a chunk
// of ceil(100 / 8) = 13. Zero iterations, or a grain of 0 or below under Grain, give a chunk of 1
// after the clamp.
int64_t CalcChunk(ESchedulingKind kind, int grain, int64_t iterations, int threads) {
    int64_t chunk;
    if (kind == SchedulingKindAuto || (kind == SchedulingKindGrainOrAuto && grain == 0)) {
        const int64_t perRound = 2 * static_cast<int64_t>(threads);
        chunk = (iterations + perRound - 1) / perRound;
    } else {
        chunk = grain;
    }
    return chunk < 1 ? 1 : chunk;
}

} // namespace impl

// Relaxed: the count orders nothing else; a loop only needs some value the
// maximum had.
int GetMaxParallelThreadCount() {
    return impl::GetMaxParallelThreadCountImpl()->load(std::memory_order_relaxed);
}

void SetMaxParallelThreadCount(int count) {
    impl::GetMaxParallelThreadCountImpl()->store(count, std::memory_order_relaxed);
}

void RaiseMaxParallelThreadCount(int count) {
    std::atomic<int>& maximum = *impl::GetMaxParallelThreadCountImpl();
    int current = maximum.load(std::memory_order_relaxed);
    // On failure compare_exchange_weak reloads `current`, so the loop ends once the stored value
    // is at least `count` or the store succeeds; spurious failures simply retry.
    while (current < count && !maximum.compare_exchange_weak(current, count, std::memory_order_relaxed)) {}
}

// A one-thread scope gives zero workers. The destructor hands the pool the same count the
// constructor began with.
ParallelBusyScope::ParallelBusyScope(int threads) : mWorkers(impl::EffectiveThreadCount(threads) - 1) {
    uposix::BeginBusyPeriod(mWorkers);
}

ParallelBusyScope::~ParallelBusyScope() {
    uposix::EndBusyPeriod(mWorkers);
}

bool IsParallelBusy() {
    return uposix::InBusyPeriod();
}

namespace {

// Trampoline from the pool's C-style callback. The id scope restores the worker's previous id when
// the call returns.
void RunOnThread(void* ctx, size_t index) {
    const std::function<void(int)>& func = *static_cast<const std::function<void(int)>*>(ctx);
    impl::ParallelThreadIDScope id(static_cast<int>(index));
    func(static_cast<int>(index));
}

} // namespace

void RunOnEachParallelThread(const std::function<void(int)>& func) {
    KV_CHECK(func);
    const int n = GetMaxParallelThreadCount();
    // The const_cast only lets the function pass through the void* context; RunOnThread reads it
    // back as const.
    impl::DispatchApply(n < 1 ? 1 : n, const_cast<std::function<void(int)>*>(&func), &RunOnThread);
}

} // namespace KvParallel
} // namespace kova
