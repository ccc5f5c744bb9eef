#pragma once

// A joinable POSIX thread with a stack size and a scheduling priority level,
// guarded by a mutex of the caller's kind (KvInterThread::Mutex).

#include <pthread.h>

#include <cstdint>

#include "Foundation/KvInterThread.h"
#include "Foundation/KvUtilities.h"

namespace kova {
namespace uposix {

// The POSIX scheduling priority of a priority level: 0 → 1, 1 → 5, 2 → 15,
// 3 → 25, 4 → 30, any other level → 15.
int SchedulingPriorityOfLevel(int level);

// Applies the level's priority to a running thread under its current policy
// (policy 2 when the policy cannot be read). The result is not checked: a
// policy without priorities, or a process without the right, keeps the
// thread as it was.
void ApplyPriorityLevel(pthread_t thread, int level);

// The Mach port of a thread where the system has Mach ports; 0 elsewhere.
uint32_t MachThreadPortOf(pthread_t thread);

template<typename MutexT>
class PosixThread {
public:
    using ThreadFunc = void* (*)(void*);

    explicit PosixThread(int priorityLevel = 2) : mPriorityLevel(priorityLevel) {}
    PosixThread(const PosixThread&) = delete;
    PosixThread& operator=(const PosixThread&) = delete;

    // Starts pFunc(arg) on a new thread: with a stack of `stackSize` bytes
    // when it is at least 1, the system's default stack for 0. The object
    // must not hold a thread that was not joined yet. True when the thread
    // was created.
    bool Start(ThreadFunc pFunc, void* arg, int64_t stackSize) {
        KvInterThread::ScopedLock<MutexT> lock(mMutex);
        KV_CHECK(!mJoinable);
        KV_CHECK(pFunc && stackSize >= 0);
        pthread_attr_t attributes;
        pthread_attr_t* pAttributes = nullptr;
        if (stackSize >= 1 && pthread_attr_init(&attributes) == 0) {
            pAttributes = &attributes;
            pthread_attr_setstacksize(pAttributes, static_cast<size_t>(stackSize));
        }
        mJoinable = pthread_create(&mThread, pAttributes, pFunc, arg) == 0;
        if (mJoinable) mThreadCopy = mThread;
        if (pAttributes != nullptr) pthread_attr_destroy(pAttributes);
        if (mJoinable) ApplyPriorityLevel(mThread, mPriorityLevel);
        return mJoinable;
    }

    // Waits for a started thread to end; nothing when none was started or it
    // was joined already.
    void Join() {
        KvInterThread::ScopedLock<MutexT> lock(mMutex);
        if (!mJoinable) return;
        pthread_join(mThread, nullptr);
        mJoinable = false;
        mThreadCopy = pthread_t();
    }

    // Whether a started thread has not been joined yet.
    bool Joinable() {
        KvInterThread::ScopedLock<MutexT> lock(mMutex);
        return mJoinable;
    }

    // The running thread's handle (meaningful only while Joinable()).
    pthread_t Handle() {
        KvInterThread::ScopedLock<MutexT> lock(mMutex);
        return mThreadCopy;
    }

    int PriorityLevel() const { return mPriorityLevel; }

private:
    pthread_t mThread = pthread_t();
    pthread_t mThreadCopy = pthread_t();
    int mPriorityLevel;
    MutexT mMutex;
    bool mJoinable = false;
};

} // namespace uposix
} // namespace kova
