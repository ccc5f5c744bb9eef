/*
 * Passes every POSIX mutex call's result to Note, which sets the lasting error flag on any
 * failure.
 */
#include "Foundation/KvInterThread.h"

#include <cerrno>

namespace kova {
namespace KvInterThread {

Mutex::Mutex() {
    Note(pthread_mutex_init(&mMutex, nullptr));
}

Mutex::~Mutex() {
    Note(pthread_mutex_destroy(&mMutex));
}

void Mutex::Lock() {
    const int tried = pthread_mutex_trylock(&mMutex);
    // EBUSY only means another thread holds the lock, so it is not noted; the blocking lock's
    // result is.
    if (tried == EBUSY) {
        Note(pthread_mutex_lock(&mMutex));
    } else {
        Note(tried);
    }
}

void Mutex::Unlock() {
    Note(pthread_mutex_unlock(&mMutex));
}

} // namespace KvInterThread
} // namespace kova
