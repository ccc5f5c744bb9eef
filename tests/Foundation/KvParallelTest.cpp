#include "Foundation/KvParallel.h"

#include "Foundation/Platform/Posix/UPosixWorkerPool.h"
#include "Support/KvTestCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace kova {
namespace KvParallel {
namespace kv_parallel_test {

// Sets the process-wide thread count for one test and restores it.
class ThreadCountScope {
public:
    explicit ThreadCountScope(int count) : mSaved(GetMaxParallelThreadCount()) { SetMaxParallelThreadCount(count); }
    ~ThreadCountScope() { SetMaxParallelThreadCount(mSaved); }

private:
    int mSaved;
};

// Runs fn on another thread and fails (instead of hanging the suite) when it
// does not finish in time; a deadlocked loop is reported, the process then
// ends with the stuck thread.
template<typename Fn>
void RunWithTimeout(Fn fn, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([fn, done] {
        fn();
        done->set_value();
    }).detach();
    if (finished.wait_for(timeout) != std::future_status::ready) {
        ADD_FAILURE() << "parallel loop did not finish: deadlock";
        std::_Exit(1);
    }
}

TEST(KvParallel, DefaultsAndIdOutsideLoops) {
    EXPECT_EQ(GetMaxParallelThreadCount(), 2);
    EXPECT_EQ(*impl::ParallelThreadID(), -1);
    EXPECT_EQ(impl::GetMaxParallelThreadCountImpl(), impl::GetMaxParallelThreadCountImpl());
}

// Raising never lowers, and concurrent raises (sessions created on several
// threads) keep the highest count asked for.
TEST(KvParallel, RaisingTheMaximumNeverLowersIt) {
    ThreadCountScope scope(2);
    RaiseMaxParallelThreadCount(4);
    EXPECT_EQ(GetMaxParallelThreadCount(), 4);
    RaiseMaxParallelThreadCount(3);
    EXPECT_EQ(GetMaxParallelThreadCount(), 4);
    RaiseMaxParallelThreadCount(0);
    EXPECT_EQ(GetMaxParallelThreadCount(), 4);

    SetMaxParallelThreadCount(2);
    std::vector<std::thread> raisers;
    for (int count = 3; count <= 10; ++count) {
        raisers.emplace_back([count] {
            for (int i = 0; i < 1000; ++i) RaiseMaxParallelThreadCount(count);
        });
    }
    for (std::thread& t : raisers) t.join();
    EXPECT_EQ(GetMaxParallelThreadCount(), 10);
}

TEST(KvParallel, ChunkSizesOfTheSchedulingKinds) {
    struct Case {
        ESchedulingKind kind;
        int grain;
        int64_t iterations;
        int threads;
        int64_t chunk;
    };
    const Case cases[] = {
        {SchedulingKindAuto, 7, 100, 2, 25},       {SchedulingKindAuto, 0, 4, 4, 1},
        {SchedulingKindAuto, 0, 101, 2, 26},       {SchedulingKindGrainOrAuto, 0, 100, 2, 25},
        {SchedulingKindGrainOrAuto, 7, 100, 2, 7}, {SchedulingKindGrain, 0, 100, 2, 1},
        {SchedulingKindGrain, 9, 100, 8, 9},       {static_cast<ESchedulingKind>(5), 3, 100, 2, 3},
        {SchedulingKindGrain, -4, 100, 2, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(impl::CalcChunk(c.kind, c.grain, c.iterations, c.threads), c.chunk)
            << c.kind << " grain " << c.grain << " iterations " << c.iterations << " threads " << c.threads;
    }
}

// Every index visited exactly once, ids unique and in range, for many
// combinations of thread count, scheduling kind, grain, range and step.
TEST(KvParallel, EveryIndexExactlyOnce) {
    for (int maxThreads : {1, 2, 3, 8}) {
        ThreadCountScope scope(maxThreads);
        for (int threads : {1, 2, 4, 8, 16}) {
            for (ESchedulingKind kind : {SchedulingKindAuto, SchedulingKindGrainOrAuto, SchedulingKindGrain}) {
                for (int grain : {0, 1, 3, 64}) {
                    for (auto range :
                         {std::make_tuple(0, 100, 1), std::make_tuple(-7, 50, 3), std::make_tuple(5, 6, 1),
                          std::make_tuple(0, 1000, 7), std::make_tuple(3, 3, 1), std::make_tuple(9, 2, 1)}) {
                        const int begin = std::get<0>(range), end = std::get<1>(range), step = std::get<2>(range);
                        const int span = end > begin ? end - begin : 0;
                        std::vector<std::atomic<int>> visits(static_cast<size_t>(span));
                        std::atomic<int> badId{0};
                        const int expectedThreads = std::max(1, std::min(threads, GetMaxParallelThreadCount()));
                        ParallelFor(threads, kind, grain, begin, end, step, [&](int i) {
                            visits[static_cast<size_t>(i - begin)].fetch_add(1);
                            const int id = *impl::ParallelThreadID();
                            if (id < 0 || id >= expectedThreads) badId.fetch_add(1);
                        });
                        for (int i = 0; i < span; ++i) {
                            const int expected = i % step == 0 ? 1 : 0;
                            ASSERT_EQ(visits[static_cast<size_t>(i)].load(), expected)
                                << "index " << begin + i << " max " << maxThreads << " threads " << threads << " kind "
                                << kind << " grain " << grain << " range [" << begin << ", " << end << ") step "
                                << step;
                        }
                        EXPECT_EQ(badId.load(), 0);
                        EXPECT_EQ(*impl::ParallelThreadID(), -1);
                    }
                }
            }
        }
    }
}

TEST(KvParallel, ClaimsFollowTheChunkSize) {
    ThreadCountScope scope(2);
    // 100 iterations over 2 threads in automatic chunks of 25: each call sees
    // runs that start at multiples of 25 and never cross one.
    std::mutex mutex;
    std::vector<std::pair<int, int>> visits; // (index, thread id)
    ParallelFor(8, SchedulingKindAuto, 0, 0, 100, 1, [&](int i) {
        std::lock_guard<std::mutex> lock(mutex);
        visits.emplace_back(i, *impl::ParallelThreadID());
    });
    ASSERT_EQ(visits.size(), 100u);
    std::set<int> ids;
    for (int chunk = 0; chunk < 4; ++chunk) {
        int owner = -2;
        for (const auto& v : visits) {
            if (v.first / 25 != chunk) continue;
            if (owner == -2) owner = v.second;
            EXPECT_EQ(v.second, owner) << "chunk " << chunk << " split across threads";
        }
        ids.insert(owner);
    }
    for (int id : ids) EXPECT_TRUE(id == 0 || id == 1);
}

TEST(KvParallel, StepVisitsStartsOfSteps) {
    ThreadCountScope scope(4);
    std::mutex mutex;
    std::multiset<int> seen;
    ParallelFor(4, SchedulingKindGrainOrAuto, 0, 0, 10, 3, [&](int i) {
        std::lock_guard<std::mutex> lock(mutex);
        seen.insert(i);
    });
    EXPECT_EQ(seen, (std::multiset<int>{0, 3, 6, 9}));
}

TEST(KvParallel, OneThreadRunsInOrderOnTheCaller) {
    ThreadCountScope scope(8);
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<int> order;
    bool sameThread = true;
    ParallelFor(1, SchedulingKindAuto, 0, 0, 10, 1, [&](int i) {
        order.push_back(i * 10 + *impl::ParallelThreadID());
        sameThread = sameThread && std::this_thread::get_id() == caller;
    });
    EXPECT_TRUE(sameThread);
    EXPECT_EQ(order, (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90}));
    EXPECT_EQ(*impl::ParallelThreadID(), -1);
}

TEST(KvParallel, NonPositiveThreadCountStillRunsTheLoop) {
    ThreadCountScope scope(2);
    std::atomic<int> calls{0};
    ParallelFor(0, SchedulingKindAuto, 0, 0, 5, 1, [&](int) { calls.fetch_add(1); });
    EXPECT_EQ(calls.load(), 5);
    ThreadCountScope zero(0);
    ParallelFor(4, SchedulingKindAuto, 0, 0, 5, 1, [&](int) { calls.fetch_add(1); });
    EXPECT_EQ(calls.load(), 10);
}

TEST(KvParallel, RangeNearIntMaxDoesNotOverflow) {
    ThreadCountScope scope(4);
    std::atomic<int> calls{0};
    std::atomic<int> last{0};
    ParallelFor(4, SchedulingKindGrain, 2, INT32_MAX - 10, INT32_MAX, 3, [&](int i) {
        calls.fetch_add(1);
        // An atomic maximum: a plain load-then-store lets a smaller index
        // from another worker overwrite the largest one.
        int seen = last.load();
        while (i > seen && !last.compare_exchange_weak(seen, i)) {
        }
    });
    EXPECT_EQ(calls.load(), 4);
    EXPECT_EQ(last.load(), INT32_MAX - 1);
}

TEST(KvParallelDeathTest, NonPositiveStepIsFatal) {
    KV_EXPECT_CHECK_FAILURE(ParallelFor(2, SchedulingKindAuto, 0, 0, 10, 0, [](int) {}), "step0 > 0");
    KV_EXPECT_CHECK_FAILURE(ParallelFor(2, SchedulingKindAuto, 0, 0, 2, 1, 0, 2, -1, [](int, int) {}), "step1 > 0");
}

TEST(KvParallel, NestedTwoRangesInRowMajorOrderWithOneThread) {
    std::vector<std::pair<int, int>> calls;
    ParallelFor(1, SchedulingKindAuto, 0, 0, 3, 1, 0, 2, 1, [&](int i0, int i1) {
        EXPECT_EQ(*impl::ParallelThreadID(), 0);
        calls.emplace_back(i0, i1);
    });
    const std::vector<std::pair<int, int>> expected = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    EXPECT_EQ(calls, expected);
}

TEST(KvParallel, NestedFormsVisitEveryPointOnce) {
    ThreadCountScope scope(4);
    for (int threads : {1, 2, 4, 7}) {
        std::mutex mutex;
        std::multiset<std::tuple<int, int, int, int>> seen;
        ParallelFor(threads, SchedulingKindAuto, 0, 1, 4, 1, -2, 5, 3, 0, 7, 2, 5, 7, 1,
                    [&](int a, int b, int c, int d) {
                        std::lock_guard<std::mutex> lock(mutex);
                        seen.emplace(a, b, c, d);
                    });
        std::multiset<std::tuple<int, int, int, int>> expected;
        for (int a = 1; a < 4; ++a)
            for (int b = -2; b < 5; b += 3)
                for (int c = 0; c < 7; c += 2)
                    for (int d = 5; d < 7; ++d) expected.emplace(a, b, c, d);
        EXPECT_EQ(seen, expected) << threads;

        std::atomic<int> calls3{0};
        ParallelFor(threads, SchedulingKindAuto, 0, 0, 5, 2, 0, 3, 1, 0, 4, 1,
                    [&](int a, int b, int c) { calls3.fetch_add(1 + a * 100 + b * 10 + c); });
        int expected3 = 0;
        for (int a = 0; a < 5; a += 2)
            for (int b = 0; b < 3; ++b)
                for (int c = 0; c < 4; ++c) expected3 += 1 + a * 100 + b * 10 + c;
        EXPECT_EQ(calls3.load(), expected3);
    }
}

TEST(KvParallel, NestedFormWithEmptyRangeCallsNothing) {
    int calls = 0;
    ParallelFor(2, SchedulingKindAuto, 0, 0, 3, 1, 4, 4, 1, [&](int, int) { ++calls; });
    ParallelFor(2, SchedulingKindAuto, 0, 5, 0, 1, 0, 4, 1, 0, 2, 1, [&](int, int, int) { ++calls; });
    EXPECT_EQ(calls, 0);
}

TEST(KvParallel, NestedLoopsInsideBodiesNeverDeadlock) {
    ThreadCountScope scope(8);
    RunWithTimeout([] {
        for (int round = 0; round < 20; ++round) {
            std::atomic<int> total{0};
            ParallelFor(8, SchedulingKindGrain, 1, 0, 16, 1, [&](int) {
                const int outerId = *impl::ParallelThreadID();
                ParallelFor(8, SchedulingKindAuto, 0, 0, 50, 1, [&](int) {
                    ParallelFor(3, SchedulingKindGrain, 0, 0, 4, 1, [&](int) { total.fetch_add(1); });
                });
                // The inner loop restores the outer id.
                if (*impl::ParallelThreadID() != outerId) total.fetch_add(1000000);
            });
            ASSERT_EQ(total.load(), 16 * 50 * 4);
        }
    });
}

TEST(KvParallel, ConcurrentLoopsFromSeveralThreads) {
    ThreadCountScope scope(4);
    RunWithTimeout([] {
        std::vector<std::thread> callers;
        std::atomic<int64_t> sum{0};
        for (int t = 0; t < 4; ++t) {
            callers.emplace_back([&sum] {
                for (int round = 0; round < 50; ++round) {
                    ParallelFor(4, SchedulingKindAuto, 0, 0, 1000, 1, [&](int i) { sum.fetch_add(i); });
                }
            });
        }
        for (std::thread& t : callers) t.join();
        EXPECT_EQ(sum.load(), 4LL * 50 * (999 * 1000 / 2));
    });
}

TEST(KvParallel, RunOnEachParallelThreadRunsAllAtOnce) {
    for (int count : {1, 2, 5}) {
        ThreadCountScope scope(count);
        RunWithTimeout([count] {
            // A barrier that only opens when every invocation runs at the same time.
            std::mutex mutex;
            std::condition_variable cv;
            int arrived = 0;
            std::vector<int> ids(static_cast<size_t>(count), -1);
            RunOnEachParallelThread([&](int index) {
                ids[static_cast<size_t>(index)] = *impl::ParallelThreadID();
                std::unique_lock<std::mutex> lock(mutex);
                ++arrived;
                cv.notify_all();
                cv.wait(lock, [&] { return arrived == count; });
            });
            for (int i = 0; i < count; ++i) EXPECT_EQ(ids[static_cast<size_t>(i)], i);
        });
        EXPECT_EQ(*impl::ParallelThreadID(), -1);
    }
}

// The busy state lasts while any scope of more than one effective thread is
// alive, whatever the order scopes end in, and a scope ends what it began
// even when the process maximum changed meanwhile.
TEST(KvParallel, BusyScopesNestAndKeepTheStateUntilTheLastEnds) {
    ASSERT_FALSE(IsParallelBusy());
    struct Case {
        int maxThreads;
        int outerThreads;
        int innerThreads;
        bool outerBusy; // after the inner scope ended
        bool innerBusy;
    };
    const Case cases[] = {
        {4, 4, 4, true, true},    // nested sessions of four threads
        {4, 4, 2, true, true},    // an inner loop group of two
        {4, 1, 4, false, true},   // a one-thread outer scope begins nothing
        {4, 4, 1, true, true},    // nor a one-thread inner one
        {4, 1, 1, false, false},  // one-thread sessions only
        {1, 4, 4, false, false},  // a process maximum of one thread
        {4, 0, -3, false, false}, // counts below one act as one
    };
    for (const Case& c : cases) {
        ThreadCountScope scope(c.maxThreads);
        {
            const ParallelBusyScope outer(c.outerThreads);
            {
                const ParallelBusyScope inner(c.innerThreads);
                EXPECT_EQ(IsParallelBusy(), c.outerBusy || c.innerBusy)
                    << "max " << c.maxThreads << " outer " << c.outerThreads << " inner " << c.innerThreads;
                // The maximum changing under live scopes must not unbalance their ends.
                SetMaxParallelThreadCount(c.maxThreads == 1 ? 8 : 1);
            }
            EXPECT_EQ(IsParallelBusy(), c.outerBusy)
                << "max " << c.maxThreads << " outer " << c.outerThreads << " inner " << c.innerThreads;
        }
        EXPECT_FALSE(IsParallelBusy()) << "max " << c.maxThreads << " outer " << c.outerThreads << " inner "
                                       << c.innerThreads;
    }
}

// Sessions running on several threads at once: each holds its own scope and
// leaves in turn; the state ends only with the last one, and loops run inside
// the scopes meanwhile.
TEST(KvParallel, ConcurrentBusyScopesKeepTheStateUntilTheLastEnds) {
    ThreadCountScope scope(4);
    constexpr int kHolders = 4;
    RunWithTimeout([] {
        std::mutex mutex;
        std::condition_variable cv;
        int entered = 0;
        int released = 0; // holders [0, released) may leave
        int left = 0;
        std::vector<bool> busyAfterLeave(kHolders, false);
        std::vector<std::thread> holders;
        std::atomic<int64_t> sum{0};
        for (int h = 0; h < kHolders; ++h) {
            holders.emplace_back([&, h] {
                {
                    const ParallelBusyScope busy(4);
                    ParallelFor(4, SchedulingKindAuto, 0, 0, 1000, 1, [&](int i) { sum.fetch_add(i); });
                    std::unique_lock<std::mutex> lock(mutex);
                    ++entered;
                    cv.notify_all();
                    cv.wait(lock, [&] { return released > h; });
                }
                // Read under the lock so the next holder cannot leave in between.
                std::lock_guard<std::mutex> lock(mutex);
                busyAfterLeave[static_cast<size_t>(h)] = IsParallelBusy();
                ++left;
                cv.notify_all();
            });
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            cv.wait(lock, [&] { return entered == kHolders; });
            for (int h = 0; h < kHolders; ++h) {
                released = h + 1;
                cv.notify_all();
                cv.wait(lock, [&] { return left == h + 1; });
            }
        }
        for (std::thread& t : holders) t.join();
        for (int h = 0; h < kHolders; ++h) {
            EXPECT_EQ(busyAfterLeave[static_cast<size_t>(h)], h + 1 < kHolders) << "holder " << h;
        }
        EXPECT_FALSE(IsParallelBusy());
        EXPECT_EQ(sum.load(), int64_t{kHolders} * (999 * 1000 / 2));
    });
}

// Workers spin between the loops of a busy stretch; once its last scope has
// ended, every idle worker must fall asleep again (a pool that kept spinning
// would burn the cores of an idle application). The bound is generous: this
// checks that they sleep at all, not how fast.
TEST(KvParallel, WorkersSleepAgainAfterTheLastBusyScopeEnds) {
    ThreadCountScope scope(4);
    RunWithTimeout([] {
        {
            const ParallelBusyScope outer(4);
            const ParallelBusyScope inner(4);
            for (int round = 0; round < 20; ++round) {
                std::atomic<int> total{0};
                ParallelFor(4, SchedulingKindGrain, 1, 0, 64, 1, [&](int) { total.fetch_add(1); });
                ASSERT_EQ(total.load(), 64);
            }
        }
        ASSERT_GT(uposix::GetWorkerPoolThreadCount(), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (uposix::GetWorkerPoolSleepingCount() != uposix::GetWorkerPoolThreadCount() &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(uposix::GetWorkerPoolSleepingCount(), uposix::GetWorkerPoolThreadCount());
    });
}

// Opening a busy scope wakes the sleeping workers it keeps spinning, so the
// run's first threaded loop need not wake them itself. A called worker
// leaves the sleeping count at once, and one with no work sleeps again after
// the scope's spin bound (about a millisecond), so the test watches the
// count closely for that dip, and tries again a few times in case this
// thread itself was descheduled through it; without the wake-up the count
// never dips at all. The count must first settle at every worker: workers
// called earlier and not yet run must not count as asleep.
TEST(KvParallel, OpeningABusyScopeWakesSleepingWorkers) {
    ThreadCountScope scope(4);
    RunWithTimeout([] {
        std::atomic<int> total{0};
        ParallelFor(4, SchedulingKindGrain, 1, 0, 4, 1, [&](int) { total.fetch_add(1); });
        ASSERT_EQ(total.load(), 4);
        const int threads = uposix::GetWorkerPoolThreadCount();
        ASSERT_GE(threads, 3);
        bool dipped = false;
        for (int attempt = 0; attempt < 20 && !dipped; ++attempt) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (uposix::GetWorkerPoolSleepingCount() != threads && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(uposix::GetWorkerPoolSleepingCount(), threads);
            const ParallelBusyScope busy(4);
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
            while (!dipped && std::chrono::steady_clock::now() < deadline) {
                dipped = uposix::GetWorkerPoolSleepingCount() <= threads - 3;
            }
        }
        EXPECT_TRUE(dipped) << "no sleeping worker woke when the scope opened";
    });
}

// The scope changes only how long threads wait: every loop form gives the
// same values inside one as outside, checked against a serial computation.
TEST(KvParallel, LoopsInsideABusyScopeGiveTheSameResults) {
    ThreadCountScope scope(8);
    const int n = 4099;
    std::vector<float> expected(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) expected[static_cast<size_t>(i)] = 0.5f * float(i) - 3.0f;
    for (int threads : {2, 3, 4, 8}) {
        for (bool busy : {false, true}) {
            const ParallelBusyScope busyScope(busy ? threads : 1);
            std::vector<float> flat(static_cast<size_t>(n), -1.0f);
            ParallelFor(threads, SchedulingKindAuto, 0, 0, n, 1,
                        [&](int i) { flat[static_cast<size_t>(i)] = 0.5f * float(i) - 3.0f; });
            std::vector<float> nested(static_cast<size_t>(n), -1.0f);
            ParallelFor(threads, SchedulingKindGrain, 1, 0, 17, 1, 0, 242, 1, [&](int row, int col) {
                const int i = row * 242 + col;
                if (i < n) nested[static_cast<size_t>(i)] = 0.5f * float(i) - 3.0f;
            });
            EXPECT_EQ(flat, expected) << "threads " << threads << " busy " << busy;
            EXPECT_EQ(nested, expected) << "threads " << threads << " busy " << busy;
        }
    }
    EXPECT_FALSE(IsParallelBusy());
}

// Barrier-style calls from several threads at once, while workers still spin
// from earlier loops: every invocation of each call must get a thread of its
// own, so the pool may count on awake workers only for work no other call
// has taken.
TEST(KvParallel, ConcurrentBarrierCallsAllGetTheirThreads) {
    ThreadCountScope scope(3);
    RunWithTimeout([] {
        std::vector<std::thread> callers;
        std::atomic<int> completed{0};
        for (int t = 0; t < 4; ++t) {
            callers.emplace_back([&completed] {
                for (int round = 0; round < 50; ++round) {
                    std::atomic<int> loopSum{0};
                    ParallelFor(3, SchedulingKindGrain, 1, 0, 3, 1, [&](int i) { loopSum.fetch_add(i); });
                    std::mutex mutex;
                    std::condition_variable cv;
                    int arrived = 0;
                    RunOnEachParallelThread([&](int) {
                        std::unique_lock<std::mutex> lock(mutex);
                        ++arrived;
                        cv.notify_all();
                        cv.wait(lock, [&] { return arrived == 3; });
                    });
                    if (loopSum.load() == 3) completed.fetch_add(1);
                }
            });
        }
        for (std::thread& t : callers) t.join();
        EXPECT_EQ(completed.load(), 4 * 50);
    });
}

TEST(KvParallelDeathTest, RunOnEachParallelThreadWithEmptyFunctionIsFatal) {
    KV_EXPECT_CHECK_FAILURE(RunOnEachParallelThread(std::function<void(int)>()), "func");
}

} // namespace kv_parallel_test
} // namespace KvParallel
} // namespace kova
