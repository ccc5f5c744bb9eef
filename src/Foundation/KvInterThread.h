#pragma once

// Locks shared between threads that the engine starts itself (the Metal
// alarm clocks and their POSIX threads).

#include <pthread.h>

#include <atomic>

namespace kova {
namespace KvInterThread {

// A POSIX mutex that never reports: a failing POSIX call only sets the
// error flag, which stays set. Not recursive.
class Mutex {
public:
    Mutex();
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Tries the lock first and blocks on it only when it is busy.
    void Lock();
    void Unlock();

    // Whether any POSIX call on this mutex failed (a busy try does not count).
    bool HasError() const { return mError.load(std::memory_order_relaxed); }

private:
    // Records a failed POSIX call (`result` other than 0).
    void Note(int result) {
        if (result != 0) mError.store(true, std::memory_order_relaxed);
    }

    pthread_mutex_t mMutex;
    std::atomic<bool> mError{false};
};

// Holds a mutex (anything with Lock and Unlock) for its scope.
template<typename MutexT>
class ScopedLock {
public:
    explicit ScopedLock(MutexT& mutex) : mMutex(mutex) { mMutex.Lock(); }
    ~ScopedLock() { mMutex.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    MutexT& mMutex;
};

} // namespace KvInterThread
} // namespace kova
