// The inter-thread mutex: exclusion between threads (a count kept under the
// lock comes out exact, and the thread sanitizer sees every change ordered),
// a busy lock that waits for its holder, and no error flag in ordinary use.

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Foundation/KvInterThread.h"

namespace kova {
namespace kv_inter_thread_test {

using KvInterThread::Mutex;
using KvInterThread::ScopedLock;

TEST(KvInterThreadMutex, KeepsThreadsApart) {
    constexpr int kThreads = 4;
    constexpr int kIncrements = 20000;
    Mutex mutex;
    long count = 0; // plain: only the mutex orders the changes
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&]() {
            for (int i = 0; i < kIncrements; ++i) {
                ScopedLock<Mutex> lock(mutex);
                ++count;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(count, long{kThreads} * kIncrements);
    EXPECT_FALSE(mutex.HasError());
}

// A busy mutex makes Lock wait: the waiter sees what the holder wrote last.
TEST(KvInterThreadMutex, BusyLockWaitsForTheHolder) {
    Mutex mutex;
    int stage = 0;
    mutex.Lock();
    std::thread waiter([&]() {
        mutex.Lock();
        stage = stage == 2 ? 3 : -1;
        mutex.Unlock();
    });
    stage = 1;
    std::this_thread::yield();
    stage = 2;
    mutex.Unlock();
    waiter.join();
    EXPECT_EQ(stage, 3);
    EXPECT_FALSE(mutex.HasError());
}

} // namespace kv_inter_thread_test
} // namespace kova
