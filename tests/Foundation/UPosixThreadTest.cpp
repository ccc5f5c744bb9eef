// POSIX threads with a stack size and a priority level: the function runs
// with its argument on a new thread, joining ends the thread's life in the
// object, the stack asked for is the stack the thread gets (the system's
// default for 0), the priority levels' mapping, and the fatal checks of a
// second start before a join and of a missing function or negative stack.

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>

#include "Foundation/KvInterThread.h"
#include "Foundation/Platform/Posix/UPosixThread.h"
#include "../Support/KvTestCheck.h"

namespace kova {
namespace uposix_thread_test {

using Thread = uposix::PosixThread<KvInterThread::Mutex>;

void* Increment(void* arg) {
    static_cast<std::atomic<int>*>(arg)->fetch_add(1);
    return nullptr;
}

// The stack size the calling thread was given.
void* ReadStackSize(void* arg) {
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    *static_cast<size_t*>(arg) = size;
    return nullptr;
}

TEST(UPosixThread, RunsTheFunctionAndJoins) {
    Thread thread;
    EXPECT_EQ(thread.PriorityLevel(), 2);
    EXPECT_FALSE(thread.Joinable());
    thread.Join(); // nothing started: nothing to wait for
    std::atomic<int> runs{0};
    for (int round = 1; round <= 3; ++round) {
        ASSERT_TRUE(thread.Start(&Increment, &runs, 0));
        EXPECT_TRUE(thread.Joinable());
        thread.Join();
        EXPECT_FALSE(thread.Joinable());
        EXPECT_EQ(runs.load(), round) << "joined: the run is complete";
    }
}

TEST(UPosixThread, StackSizeAsAsked) {
    size_t defaultSize = 0;
    pthread_t plain;
    ASSERT_EQ(pthread_create(&plain, nullptr, &ReadStackSize, &defaultSize), 0);
    pthread_join(plain, nullptr);
    ASSERT_GT(defaultSize, 0u);

    // A stack asked for is given at least its size (a sanitizer may add its
    // own share to small stacks) and stays below the default; 0 gives the
    // default.
    const int64_t asked[] = {0, 256 << 10, 1 << 20};
    for (const int64_t stackSize : asked) {
        SCOPED_TRACE(stackSize);
        Thread thread(0);
        size_t size = 0;
        ASSERT_TRUE(thread.Start(&ReadStackSize, &size, stackSize));
        thread.Join();
        if (stackSize == 0) {
            EXPECT_EQ(size, defaultSize);
        } else {
            EXPECT_GE(size, static_cast<size_t>(stackSize));
            EXPECT_LT(size, defaultSize);
        }
    }
}

TEST(UPosixThread, PriorityLevels) {
    struct Case {
        int level, priority;
    };
    const Case cases[] = {{0, 1}, {1, 5}, {2, 15}, {3, 25}, {4, 30}, {5, 15}, {-1, 15}, {100, 15}};
    for (const Case& c : cases) {
        EXPECT_EQ(uposix::SchedulingPriorityOfLevel(c.level), c.priority) << "level " << c.level;
    }
}

TEST(UPosixThreadDeathTest, SecondStartBeforeJoinIsFatal) {
    KV_EXPECT_CHECK_FAILURE(
        {
            Thread thread;
            std::atomic<int> runs{0};
            thread.Start(&Increment, &runs, 0);
            thread.Start(&Increment, &runs, 0);
        },
        "!mJoinable");
}

TEST(UPosixThreadDeathTest, MissingFunctionOrNegativeStackIsFatal) {
    std::atomic<int> runs{0};
    KV_EXPECT_CHECK_FAILURE(Thread().Start(nullptr, &runs, 0), "pFunc && stackSize >= 0");
    KV_EXPECT_CHECK_FAILURE(Thread().Start(&Increment, &runs, -1), "pFunc && stackSize >= 0");
}

} // namespace uposix_thread_test
} // namespace kova
