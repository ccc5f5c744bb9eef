#include "Foundation/Platform/Posix/UPosixWorkerPool.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace kova {
namespace uposix {

namespace {

// Waiting threads spin this long before they sleep: back-to-back parallel
// loops (one per kernel of a model run) then hand work over without a
// futex round trip, while an idle pool costs nothing after a few microseconds.
constexpr std::chrono::microseconds kSpinTime{50};

// Inside a busy period (a model run in progress) waiting threads spin up to
// this long in all: a threaded operator after a stretch of one-thread ones
// then finds its workers awake instead of paying a 60-100 us wake-up. The
// bound keeps a run that stalls between loops (a hook, a slow serial
// operator) from burning its cores, and the period's end cuts it short.
constexpr std::chrono::microseconds kBusySpinTime{1000};

// Beyond this many threads barrier-style calls may wait for a free thread;
// plain loops still complete, since their callers run invocations themselves.
constexpr int kMaxThreads = 256;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    __asm__ __volatile__("yield");
#endif
}

// Whether a spin gives its core to the system's other runnable threads
// between rounds of checks.
enum class SpinYield { Never, BetweenRounds };

// Spins until pred() holds or `time` is over; true when it holds. A long
// spin yields between rounds: the scheduler may queue a thread it wakes (a
// sleeping worker called for a loop, another process's) on a core where a
// spinner runs, even with another core idle, and a spinner that never
// yields keeps that core for its whole time slice, about a millisecond,
// while the queued thread may hold the very invocation it waits for.
template<typename Pred>
bool SpinUntil(std::chrono::microseconds time, SpinYield yield, const Pred& pred) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;) {
        for (int i = 0; i < 32; ++i) {
            if (pred()) return true;
            CpuRelax();
        }
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        if (yield == SpinYield::BetweenRounds) std::this_thread::yield();
    }
}

// One apply call; lives on the caller's stack until every invocation ended.
struct ApplyJob {
    void (*fn)(void*, size_t);
    void* ctx;
    size_t count;
    size_t nextIndex;             // guarded by the pool mutex
    std::atomic<size_t> finished; // written under the pool mutex, read by spinning callers
    ApplyJob* pNext;              // queue link while indices remain unclaimed
};

class WorkerPool {
public:
    static WorkerPool& Instance() {
        // Never destroyed: workers may still be parked when the process exits.
        static WorkerPool* const pPool = new WorkerPool();
        return *pPool;
    }

    void Apply(size_t n, void* ctx, void (*fn)(void*, size_t));

    int ThreadCount() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreadCount;
    }

    int SleepingCount() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mSleepingCount;
    }

    void BeginBusyPeriod(int workers);
    void EndBusyPeriod(int workers) { mBusySpinSlots.fetch_sub(workers, std::memory_order_relaxed); }
    bool InBusyPeriod() const { return mBusySpinSlots.load(std::memory_order_relaxed) > 0; }

private:
    void WorkerMain();
    // A worker's wait for new work before it sleeps; true when work came.
    // `woken`: just woken, with no work yet (by a busy period's start). Such
    // a worker yields from its first round on: the scheduler may have put
    // it on the core where the run's first, maybe serial, operator runs.
    bool SpinForWork(bool woken);
    // A caller's wait for the other invocations of its call; true when they ended.
    bool SpinForFinish(const ApplyJob& job, size_t n);
    // Claims one of the busy periods' spinning places; false when all are taken.
    bool TakeBusySpinPlace();
    void EnqueueLocked(ApplyJob* pJob);
    // Takes the next index of pJob and unlinks it when none remain.
    size_t ClaimLocked(ApplyJob* pJob);
    void FinishLocked(ApplyJob* pJob, size_t count);
    // Calls up to `workers` parked workers.
    void WakeLocked(int workers);

    std::mutex mMutex;
    std::condition_variable mWorkCv;
    std::condition_variable mDoneCv;
    ApplyJob* mpHead = nullptr;
    ApplyJob* mpTail = nullptr;
    size_t mUnclaimed = 0;                 // unclaimed invocations of all queued jobs
    std::atomic<size_t> mUnclaimedHint{0}; // the same, for spinning workers
    int mThreadCount = 0;
    int mBusyCount = 0;     // workers running an invocation
    // Parked workers not yet called. A called worker leaves this count at
    // once, not when the scheduler runs it: counting it as asleep until then
    // made later loops call more sleepers than they needed, and made the
    // count look settled while called workers were still on their way.
    int mSleepingCount = 0;
    int mWakeCalls = 0; // calls no parked worker has taken yet; spurious wake-ups find none
    // Relaxed counters: they steer only how long threads spin, never what
    // they see of a job (that goes through the mutex and the atomics above).
    std::atomic<int> mBusySpinSlots{0}; // workers the open busy periods keep spinning
    std::atomic<int> mBusySpinners{0};  // workers spinning in those places now
};

bool WorkerPool::TakeBusySpinPlace() {
    int spinners = mBusySpinners.load(std::memory_order_relaxed);
    do {
        if (spinners >= mBusySpinSlots.load(std::memory_order_relaxed)) return false;
    } while (!mBusySpinners.compare_exchange_weak(spinners, spinners + 1, std::memory_order_relaxed));
    return true;
}

void WorkerPool::BeginBusyPeriod(int workers) {
    mBusySpinSlots.fetch_add(workers, std::memory_order_relaxed);
    // Wake the sleepers the period keeps spinning now, so a run's first
    // threaded loop finds them awake instead of waking them itself (60-100
    // us); the caller only signals, it does not wait for them.
    std::lock_guard<std::mutex> lock(mMutex);
    WakeLocked(workers);
}

void WorkerPool::WakeLocked(int workers) {
    const int wake = workers < mSleepingCount ? workers : mSleepingCount;
    mSleepingCount -= wake;
    mWakeCalls += wake;
    for (int i = 0; i < wake; ++i) mWorkCv.notify_one();
}

bool WorkerPool::SpinForWork(bool woken) {
    const auto hasWork = [this] { return mUnclaimedHint.load(std::memory_order_acquire) != 0; };
    if (!woken && SpinUntil(kSpinTime, SpinYield::Never, hasWork)) return true;
    // Only as many workers as the busy periods' loops use keep spinning: a
    // pool grown by a wider session earlier leaves its extra workers asleep.
    if (!TakeBusySpinPlace()) return false;
    SpinUntil(woken ? kBusySpinTime : kBusySpinTime - kSpinTime, SpinYield::BetweenRounds,
              [&] { return hasWork() || !InBusyPeriod(); });
    mBusySpinners.fetch_sub(1, std::memory_order_relaxed);
    return hasWork();
}

bool WorkerPool::SpinForFinish(const ApplyJob& job, size_t n) {
    const auto finished = [&job, n] { return job.finished.load(std::memory_order_acquire) == n; };
    if (SpinUntil(kSpinTime, SpinYield::Never, finished)) return true;
    if (!InBusyPeriod()) return false;
    SpinUntil(kBusySpinTime - kSpinTime, SpinYield::BetweenRounds, [&] { return finished() || !InBusyPeriod(); });
    return finished();
}

void WorkerPool::EnqueueLocked(ApplyJob* pJob) {
    pJob->pNext = nullptr;
    if (mpTail != nullptr) {
        mpTail->pNext = pJob;
    } else {
        mpHead = pJob;
    }
    mpTail = pJob;
    mUnclaimed += pJob->count;
    mUnclaimedHint.store(mUnclaimed, std::memory_order_release);
}

size_t WorkerPool::ClaimLocked(ApplyJob* pJob) {
    const size_t index = pJob->nextIndex++;
    --mUnclaimed;
    mUnclaimedHint.store(mUnclaimed, std::memory_order_release);
    if (pJob->nextIndex == pJob->count) {
        // Unlink; the queue is short (one entry per concurrent call).
        ApplyJob* pPrev = nullptr;
        for (ApplyJob* p = mpHead; p != nullptr; pPrev = p, p = p->pNext) {
            if (p != pJob) continue;
            if (pPrev != nullptr) {
                pPrev->pNext = p->pNext;
            } else {
                mpHead = p->pNext;
            }
            if (mpTail == p) mpTail = pPrev;
            break;
        }
    }
    return index;
}

void WorkerPool::FinishLocked(ApplyJob* pJob, size_t count) {
    // The job may vanish as soon as the count is complete: touch nothing of it after.
    if (pJob->finished.fetch_add(1, std::memory_order_acq_rel) + 1 == count) mDoneCv.notify_all();
}

void WorkerPool::Apply(size_t n, void* ctx, void (*fn)(void*, size_t)) {
    if (n == 0) return;
    if (n == 1) {
        fn(ctx, 0);
        return;
    }
    ApplyJob job;
    job.fn = fn;
    job.ctx = ctx;
    job.count = n;
    job.nextIndex = 0;
    job.finished.store(0, std::memory_order_relaxed);
    job.pNext = nullptr;

    std::unique_lock<std::mutex> lock(mMutex);
    EnqueueLocked(&job);
    // Every unclaimed invocation needs a thread of its own for barrier-style
    // calls; callers cover one, idle workers the rest, new threads any shortfall.
    const size_t needed = mUnclaimed - 1;
    while (static_cast<size_t>(mThreadCount - mBusyCount) < needed && mThreadCount < kMaxThreads) {
        try {
            std::thread([this] { WorkerMain(); }).detach();
        } catch (...) {
            break; // out of threads: the caller runs what no worker takes
        }
        ++mThreadCount;
    }
    // Awake idle workers (spinning, or about to look at the queue before they
    // sleep, which they do under this lock) take queued work by themselves:
    // wake sleepers only for the rest. Waking more would put threads that
    // find nothing on cores the working ones need, as when a pool grown by a
    // wider session runs a narrower one's loops.
    const size_t awakeIdle = static_cast<size_t>(mThreadCount - mBusyCount - mSleepingCount);
    const size_t shortfall = needed > awakeIdle ? needed - awakeIdle : 0;
    WakeLocked(static_cast<int>(shortfall < static_cast<size_t>(mThreadCount) ? shortfall : mThreadCount));

    // Take part: run indices of this call until none remain unclaimed.
    while (job.nextIndex < job.count) {
        const size_t index = ClaimLocked(&job);
        lock.unlock();
        fn(ctx, index);
        lock.lock();
        FinishLocked(&job, n);
    }
    if (job.finished.load(std::memory_order_acquire) == n) return;
    lock.unlock();
    if (SpinForFinish(job, n)) return;
    lock.lock();
    mDoneCv.wait(lock, [&job, n] { return job.finished.load(std::memory_order_acquire) == n; });
}

void WorkerPool::WorkerMain() {
    std::unique_lock<std::mutex> lock(mMutex);
    bool woken = false;
    for (;;) {
        if (mpHead != nullptr) {
            woken = false;
            ApplyJob* pJob = mpHead;
            const size_t count = pJob->count;
            const size_t index = ClaimLocked(pJob);
            ++mBusyCount;
            lock.unlock();
            pJob->fn(pJob->ctx, index);
            lock.lock();
            --mBusyCount;
            FinishLocked(pJob, count);
            continue;
        }
        lock.unlock();
        SpinForWork(woken && InBusyPeriod());
        lock.lock();
        if (mpHead != nullptr) continue;
        ++mSleepingCount;
        mWorkCv.wait(lock, [this] { return mWakeCalls > 0; });
        --mWakeCalls;
        woken = true;
    }
}

} // namespace

void DispatchApply(size_t n, void* ctx, void (*fn)(void* ctx, size_t index)) {
    WorkerPool::Instance().Apply(n, ctx, fn);
}

int GetWorkerPoolThreadCount() {
    return WorkerPool::Instance().ThreadCount();
}

int GetWorkerPoolSleepingCount() {
    return WorkerPool::Instance().SleepingCount();
}

void BeginBusyPeriod(int workers) {
    if (workers > 0) WorkerPool::Instance().BeginBusyPeriod(workers);
}

void EndBusyPeriod(int workers) {
    if (workers > 0) WorkerPool::Instance().EndBusyPeriod(workers);
}

bool InBusyPeriod() {
    return WorkerPool::Instance().InBusyPeriod();
}

} // namespace uposix
} // namespace kova
