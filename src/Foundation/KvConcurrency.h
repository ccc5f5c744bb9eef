#pragma once

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <cstddef>
#include <utility>

namespace kova {
namespace KvConcurrency {

// Lock-free multi-producer multi-consumer queue without a capacity limit
// (moodycamel's blocking concurrent queue: its queue plus a lightweight
// semaphore). Only the non-blocking operations are exposed.
template<typename T>
class UnboundedConcurrentQueue {
public:
    UnboundedConcurrentQueue() = default;
    UnboundedConcurrentQueue(const UnboundedConcurrentQueue&) = delete;
    UnboundedConcurrentQueue& operator=(const UnboundedConcurrentQueue&) = delete;

    // False only when the queue cannot grow (memory exhausted).
    bool Enqueue(const T& item) { return mQueue.enqueue(item); }
    bool Enqueue(T&& item) { return mQueue.enqueue(std::move(item)); }

    // Takes an item when one is available; never waits.
    bool TryDequeue(T& item) { return mQueue.try_dequeue(item); }

    // A snapshot; exact only when no other thread uses the queue.
    size_t SizeApprox() const { return mQueue.size_approx(); }

private:
    moodycamel::BlockingConcurrentQueue<T> mQueue;
};

} // namespace KvConcurrency
} // namespace kova
