#pragma once

#include "Foundation/KvUtilities.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// Data-parallel loops. Iterations are handed out in chunks, from one shared
// atomic counter, to a few invocations that run on a persistent worker pool
// and on the calling thread. Each invocation knows its index through the
// thread-local parallel thread id (impl::ParallelThreadID), which kernels use
// to pick their per-thread scratch allocator. A process-wide maximum thread
// count (default 2) caps every loop; creating a session of N threads raises
// it to N (RaiseMaxParallelThreadCount).
//
//   KvParallel::ParallelFor(threads, KvParallel::SchedulingKindGrain, 0, 0, n, 1,
//                           [&](int i) { out[i] = f(in[i]); });

namespace kova {
namespace KvParallel {

// How many iterations one claim takes (never fewer than 1):
enum ESchedulingKind : int32_t {
    SchedulingKindAuto = 0,        // ceil(iterations / (2 × threads)); the grain is ignored
    SchedulingKindGrainOrAuto = 1, // the grain, or automatic when it is 0
    SchedulingKindGrain = 2,       // the grain as given (and every kind above)
    SchedulingKindCount
};

// The process-wide maximum number of threads of one loop (default 2). Loops
// read it as they start, so it may change while others run (a session
// created on one thread while another runs its model); a loop keeps the
// count it started with.
int GetMaxParallelThreadCount();
void SetMaxParallelThreadCount(int count);
// Raises the maximum to `count` when that is higher; never lowers it, so
// raising for one session leaves every other's loops bounded by their own
// thread counts. Concurrent raises keep the highest.
void RaiseMaxParallelThreadCount(int count);

namespace impl {

std::atomic<int>* GetMaxParallelThreadCountImpl();

// The calling thread's parallel thread id: 0 … threads − 1 inside a loop
// body, 0 in a one-thread loop, −1 outside any loop.
int* ParallelThreadID();

// Sets the calling thread's parallel thread id for its lifetime.
class ParallelThreadIDScope {
public:
    explicit ParallelThreadIDScope(int id) : mpId(ParallelThreadID()), mSaved(*mpId) { *mpId = id; }
    ~ParallelThreadIDScope() { *mpId = mSaved; }
    ParallelThreadIDScope(const ParallelThreadIDScope&) = delete;
    ParallelThreadIDScope& operator=(const ParallelThreadIDScope&) = delete;

private:
    int* mpId;
    int mSaved;
};

// Runs fn(ctx, i) for i in [0, n) concurrently (the caller takes part) and
// returns when all have finished.
void DispatchApply(int n, void* ctx, void (*fn)(void*, size_t));

// The thread count a loop uses: the request capped by the process maximum, at least 1.
int EffectiveThreadCount(int threads);

// Iterations per claim for `kind` (at least 1).
int64_t CalcChunk(ESchedulingKind kind, int grain, int64_t iterations, int threads);

inline int64_t RangeCount(int64_t begin, int64_t end, int64_t step) {
    return end > begin ? (end - begin + step - 1) / step : 0;
}

template<typename F>
struct LoopContext {
    const F* pBody;
    std::atomic<int64_t> counter;
    int64_t end;
    int64_t step;
    int64_t span; // chunk × step
};

template<typename F>
void RunLoopInvocation(void* pContext, size_t index) {
    LoopContext<F>& ctx = *static_cast<LoopContext<F>*>(pContext);
    ParallelThreadIDScope id(static_cast<int>(index));
    for (;;) {
        const int64_t start = ctx.counter.fetch_add(ctx.span, std::memory_order_acq_rel);
        if (start >= ctx.end) break;
        const int64_t stop = std::min(start + ctx.span, ctx.end);
        for (int64_t i = start; i < stop; i += ctx.step) (*ctx.pBody)(i);
    }
}

// The one-dimensional loop over 64-bit indices; body(int64_t).
template<typename F>
void ParallelForRange(int threads, ESchedulingKind kind, int grain, int64_t begin, int64_t end, int64_t step,
                      const F& body) {
    int t = EffectiveThreadCount(threads);
    const int64_t iterations = RangeCount(begin, end, step);
    int64_t chunk = 1;
    if (t > 1) {
        chunk = CalcChunk(kind, grain, iterations, t);
        // Invocations beyond the number of chunks would find nothing to do.
        const int64_t chunks = (iterations + chunk - 1) / chunk;
        if (chunks < t) t = static_cast<int>(chunks);
    }
    if (t <= 1) {
        ParallelThreadIDScope id(0);
        for (int64_t i = begin; i < end; i += step) body(i);
        return;
    }
    LoopContext<F> ctx;
    ctx.pBody = &body;
    ctx.counter.store(begin, std::memory_order_relaxed);
    ctx.end = end;
    ctx.step = step;
    ctx.span = chunk * step;
    DispatchApply(t, &ctx, &RunLoopInvocation<F>);
}

// Nested loops over N ranges, flattened row-major (the last range fastest)
// and cut into runs of consecutive points: all points for one thread, else
// ceil(total / (4 × threads)) per run. visit(index) is called with the N
// coordinates of each point, a run's points in order.
template<int N, typename Visit>
void ParallelForNested(int threads, const int64_t (&begins)[N], const int64_t (&ends)[N], const int64_t (&steps)[N],
                       const Visit& visit) {
    int64_t counts[N];
    int64_t total = 1;
    for (int k = 0; k < N; ++k) {
        counts[k] = RangeCount(begins[k], ends[k], steps[k]);
        total *= counts[k];
        if (total == 0) return;
    }
    const int64_t perThread = threads < 1 ? 1 : threads;
    const int64_t run = perThread == 1 ? total : (total + 4 * perThread - 1) / (4 * perThread);
    ParallelForRange(threads, SchedulingKindGrain, 1, 0, total, run, [&](int64_t s) {
        int64_t index[N];
        int64_t rest = s;
        for (int k = N - 1; k >= 0; --k) {
            index[k] = begins[k] + steps[k] * (rest % counts[k]);
            rest /= counts[k];
        }
        const int64_t stop = std::min(s + run, total);
        for (int64_t p = s; p < stop; ++p) {
            visit(index);
            for (int k = N - 1; k >= 0; --k) {
                index[k] += steps[k];
                if (index[k] < ends[k] || k == 0) break;
                index[k] = begins[k];
            }
        }
    });
}

} // namespace impl

// Calls body(i) for i = begin, begin + step, … below end, spread over up to
// min(threads, GetMaxParallelThreadCount()) invocations; returns when every
// call has finished. With one thread the calls run in order on the calling
// thread with parallel thread id 0. A step below 1 is fatal.
template<typename F>
void ParallelFor(int threads, ESchedulingKind kind, int grain, int begin, int end, int step0, const F& body) {
    KV_CHECK(step0 > 0);
    impl::ParallelForRange(threads, kind, grain, begin, end, step0, [&body](int64_t i) { body(static_cast<int>(i)); });
}

// body(i0, i1) for every pair of the two ranges. The scheduling kind and
// grain are accepted for symmetry; runs of points are claimed one at a time.
template<typename F>
void ParallelFor(int threads, ESchedulingKind kind, int grain, int begin0, int end0, int step0, int begin1, int end1,
                 int step1, const F& body) {
    KV_CHECK(step0 > 0);
    KV_CHECK(step1 > 0);
    const int64_t begins[2] = {begin0, begin1};
    const int64_t ends[2] = {end0, end1};
    const int64_t steps[2] = {step0, step1};
    impl::ParallelForNested<2>(threads, begins, ends, steps,
                               [&body](const int64_t* i) { body(static_cast<int>(i[0]), static_cast<int>(i[1])); });
}

template<typename F>
void ParallelFor(int threads, ESchedulingKind kind, int grain, int begin0, int end0, int step0, int begin1, int end1,
                 int step1, int begin2, int end2, int step2, const F& body) {
    KV_CHECK(step0 > 0);
    KV_CHECK(step1 > 0);
    KV_CHECK(step2 > 0);
    const int64_t begins[3] = {begin0, begin1, begin2};
    const int64_t ends[3] = {end0, end1, end2};
    const int64_t steps[3] = {step0, step1, step2};
    impl::ParallelForNested<3>(threads, begins, ends, steps, [&body](const int64_t* i) {
        body(static_cast<int>(i[0]), static_cast<int>(i[1]), static_cast<int>(i[2]));
    });
}

template<typename F>
void ParallelFor(int threads, ESchedulingKind kind, int grain, int begin0, int end0, int step0, int begin1, int end1,
                 int step1, int begin2, int end2, int step2, int begin3, int end3, int step3, const F& body) {
    KV_CHECK(step0 > 0);
    KV_CHECK(step1 > 0);
    KV_CHECK(step2 > 0);
    KV_CHECK(step3 > 0);
    const int64_t begins[4] = {begin0, begin1, begin2, begin3};
    const int64_t ends[4] = {end0, end1, end2, end3};
    const int64_t steps[4] = {step0, step1, step2, step3};
    impl::ParallelForNested<4>(threads, begins, ends, steps, [&body](const int64_t* i) {
        body(static_cast<int>(i[0]), static_cast<int>(i[1]), static_cast<int>(i[2]), static_cast<int>(i[3]));
    });
}

// Marks a stretch of back-to-back parallel loops, such as a model run, for
// its lifetime. While any such scope is alive, the workers its loops use
// (min(threads, GetMaxParallelThreadCount()) − 1 of them) keep spinning
// between loops for up to about a millisecond instead of falling asleep after
// a few microseconds, so a threaded loop after a stretch of serial work does
// not pay for waking them. Scopes may nest and overlap (concurrent sessions);
// when the last one ends the workers sleep again, and its end waits for none.
// A scope of one thread does nothing.
class ParallelBusyScope {
public:
    explicit ParallelBusyScope(int threads);
    ~ParallelBusyScope();
    ParallelBusyScope(const ParallelBusyScope&) = delete;
    ParallelBusyScope& operator=(const ParallelBusyScope&) = delete;

private:
    int mWorkers;
};

// True while any ParallelBusyScope of more than one thread is alive.
bool IsParallelBusy();

// Runs func(i) once for every i in 0 … GetMaxParallelThreadCount() − 1, all
// at the same time (they may wait for each other), each with its parallel
// thread id equal to i. An empty function is fatal.
void RunOnEachParallelThread(const std::function<void(int)>& func);

} // namespace KvParallel
} // namespace kova
