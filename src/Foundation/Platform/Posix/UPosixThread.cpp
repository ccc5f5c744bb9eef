/*
 * Maps priority levels to POSIX scheduling priorities, applies them to threads, and gives a
 * thread's Mach port where the platform has one.
 */
#include "Foundation/Platform/Posix/UPosixThread.h"

#include <sched.h>

namespace kova {
namespace uposix {

int SchedulingPriorityOfLevel(int level) {
    switch (level) {
    case 0: return 1;
    case 1: return 5;
    case 3: return 25;
    case 4: return 30;
    default: return 15;
    }
}

void ApplyPriorityLevel(pthread_t thread, int level) {
    int policy = 0;
    sched_param parameters{};
    // After a failed read, policy 2 is used with zeroed parameters, and only the priority below is
    // set.
    if (pthread_getschedparam(thread, &policy, &parameters) != 0) policy = 2;
    parameters.sched_priority = SchedulingPriorityOfLevel(level);
    pthread_setschedparam(thread, policy, &parameters);
}

uint32_t MachThreadPortOf(pthread_t thread) {
#if defined(__APPLE__)
    return static_cast<uint32_t>(pthread_mach_thread_np(thread));
#else
    (void)thread;
    return 0;
#endif
}

} // namespace uposix
} // namespace kova
