/*
 * Implements the clocks and their managers. A manager maps each device handle to a
 * reference-counted clock. The compute manager's registration builds a compute clock and starts
 * its thread while the map's mutex is held. Start and Stop move the clock's run count under the
 * clock's own mutex. The thread polls that count and the stop flag once per pass, and while the
 * count is above zero it commits one single-thread dispatch into the clock's 16-byte buffer. Each
 * derived destructor calls StopAndJoin, so the thread has ended before the objects it reads are
 * destroyed.
 */
#include "Driver/Metal/Utils/UMtlAlarmClock.h"

#include <time.h>

#include "Driver/Metal/Utils/UMtlCmdEncoder.h"
#include "Foundation/KvLogging.h"

namespace kova {
namespace umtl {

// The kernel stores 0 into the first int of buffer 0, which gives each dispatch real work; the
// clock only binds that buffer and never reads it.
const char* const kComputeAlarmSource = "kernel void ComputeAlarmFunc(device int *pDst [[buffer(0)]])\n"
                                        "{\n"
                                        "    pDst[0] = 0;\n"
                                        "}\n";
// Must match the kernel name inside kComputeAlarmSource, because the pipeline looks the function
// up by this string.
const char* const kComputeAlarmFunction = "ComputeAlarmFunc";

namespace {

// Metal's MTLLanguageVersion1_2.
constexpr unsigned long kAlarmLanguageVersion = 0x10002;

void SleepOneMillisecond() {
    // The interval is 0 s plus 1,000,000 ns. The remaining-time argument is null, so a signal just
    // ends the sleep early and the loop runs its next pass sooner.
    const timespec interval{0, 1000000};
    nanosleep(&interval, nullptr);
}

} // namespace

// This runs after the derived destructor body, so it only fires when that destructor did not join
// the thread.
MtlAlarmClock::~MtlAlarmClock() {
    KV_CHECK_MSG(!Joinable(), "Error: Thread is destroyed while it is joinable!");
}

void MtlAlarmClock::Start() {
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    // Load and store are two separate steps; the mutex keeps concurrent Start and Stop calls from
    // losing an update, while the thread reads the count without the lock.
    mRunCount.store(mRunCount.load() + 1);
}

void MtlAlarmClock::Stop() {
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    const uint32_t count = mRunCount.load();
    // With no matching Start the count stays at 0 instead of wrapping the unsigned value to
    // 4294967295.
    if (count > 0) mRunCount.store(count - 1);
}

void MtlAlarmClock::StopAndJoin() {
    // The flag makes a repeated call return at once, so the thread is joined only once.
    if (mStop.load()) return;
    // A `continue` in the thread's do-while jumps to the condition, so even idle or failed passes
    // see the flag, and Join returns once the current pass ends.
    mStop.store(true);
    mThread.Join();
    mMachThread = 0;
}

MtlComputeAlarmClock::~MtlComputeAlarmClock() {
    // The thread uses mPipeline, so it is joined before the pipeline is released.
    StopAndJoin();
    mPipeline.mHandle.Release();
}

MtlRenderAlarmClock::~MtlRenderAlarmClock() {
    StopAndJoin();
}

void MtlComputeAlarmClock::StartAlarmClockThread(MtlDevice& device) {
    // Drops a queue left by an earlier call before making a new one.
    mQueue.mHandle.Release();
    MtlLibrary library;
    // The chain stops at the first failure, so the thread starts only after the queue, buffer and
    // pipeline all exist; the library wrapper is a local and goes at the end of the call.
    const bool started = mQueue.Create(device) &&
                         library.CreateFromSource(device, kComputeAlarmSource, kAlarmLanguageVersion, true, true) &&
                         mBuffer.Create(device, 16, 0) &&
                         mPipeline.Create(library, kComputeAlarmFunction, false, nullptr) &&
                         mThread.Start(&MtlComputeAlarmClock::AlarmClockThreadFunc, this, 0);
    if (!started) {
        KV_LOGW << "[Mtl] Failed to start the compute alarm clock";
        return;
    }
    // Reached only on success, so mMachThread stays 0 after any failure.
    mMachThread = uposix::MachThreadPortOf(mThread.Handle());
}

void* MtlComputeAlarmClock::AlarmClockThreadFunc(void* clock) {
    MtlComputeAlarmClock* self = static_cast<MtlComputeAlarmClock*>(clock);
    // Returns at once when StopAndJoin already ran before the thread began.
    if (self == nullptr || self->mStop.load()) return nullptr;
    // The buffer committed last pass: each pass waits until it was scheduled,
    // so at most two of the clock's buffers are in flight.
    MtlCommandBuffer previous;
    do {
        // Each pass's Metal objects go at its end, as an autorelease pool
        // around the pass would release them.
        if (!self->mBuffer.IsCreated() || !self->mQueue.IsCreated() || !self->mPipeline.IsCreated()) break;
        if (self->mRunCount.load() == 0) {
            SleepOneMillisecond();
            continue;
        }
        MtlCommandBuffer commandBuffer;
        MtlComputeCommandEncoder encoder;
        // Passing false asks for the retaining kind, so the bound buffer and pipeline stay alive
        // until the work completes.
        if (!commandBuffer.Create(self->mQueue, false) || !encoder.BeginRecording(commandBuffer)) {
            SleepOneMillisecond();
            continue;
        }
        encoder.SetPipeline(self->mPipeline);
        encoder.SetBuffer(0, self->mBuffer, 0);
        encoder.Dispatch(MtlSize{1, 1, 1}, MtlSize{1, 1, 1});
        encoder.EndRecording();
        // A failed commit skips the wait and keeps the older buffer as `previous`.
        if (!commandBuffer.Submit()) {
            SleepOneMillisecond();
            continue;
        }
        // The wait comes after the new commit, so new work is already queued while the thread
        // blocks: pass 1 commits A; pass 2 commits B and waits on A; pass 3 commits C and waits on
        // B.
        if (previous.IsCreated()) previous.mHandle->WaitUntilScheduled();
        previous = commandBuffer;
    } while (!self->mStop.load());
    return nullptr;
}

MtlAlarmClockManager::~MtlAlarmClockManager() {
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    // Each erased last reference destroys its clock, whose destructor joins the thread while this
    // lock is held.
    mClocks.clear();
}

template<typename Change>
void MtlAlarmClockManager::ChangeClock(MtlDevice& device, Change change) {
    if (!device.IsCreated()) return;
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    const auto entry = mClocks.find(device.mHandle);
    if (entry == mClocks.end()) return;
    const ObjectRef<MtlAlarmClock> clock = entry->second;
    // change runs with the manager's mutex held and Start/Stop then take the clock's mutex, so the
    // lock order is always manager, then clock.
    change(*clock);
}

void MtlAlarmClockManager::StartImpl(MtlDevice& device) {
    ChangeClock(device, [](MtlAlarmClock& clock) { clock.Start(); });
}

void MtlAlarmClockManager::StopImpl(MtlDevice& device) {
    ChangeClock(device, [](MtlAlarmClock& clock) { clock.Stop(); });
}

void MtlAlarmClockManager::UnregisterImpl(MtlDevice& device) {
    if (!device.IsCreated()) return;
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    // When the map held the last reference, the clock is destroyed here and its thread is joined
    // under the manager's mutex, so other manager calls wait for that join.
    mClocks.erase(device.mHandle);
}

ObjectRef<MtlAlarmClock> MtlAlarmClockManager::ClockOf(const MtlDevice& device) {
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    const auto entry = mClocks.find(device.mHandle);
    // The caller gets its own reference, so a clock kept this way survives UnregisterImpl and its
    // thread keeps running.
    return entry != mClocks.end() ? entry->second : ObjectRef<MtlAlarmClock>();
}

size_t MtlAlarmClockManager::ClockCount() {
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    return mClocks.size();
}

MtlComputeAlarmClockManager& MtlComputeAlarmClockManager::Instance() {
    // C++ makes the first call's construction thread-safe.
    static MtlComputeAlarmClockManager manager;
    return manager;
}

bool MtlComputeAlarmClockManager::RegisterImpl(MtlDevice& device) {
    if (!device.IsCreated()) return false;
    KvInterThread::ScopedLock<KvInterThread::Mutex> lock(mMutex);
    // A repeated registration returns true without making a second clock.
    if (mClocks.count(device.mHandle) != 0) return true;
    const ObjectRef<MtlAlarmClock> clock(new MtlComputeAlarmClock());
    // The entry is added before the thread starts, all under the mutex. If the start fails, the
    // entry stays and the call still returns true.
    mClocks.emplace(device.mHandle, clock);
    clock->StartAlarmClockThread(device);
    return true;
}

MtlRenderAlarmClockManager& MtlRenderAlarmClockManager::Instance() {
    static MtlRenderAlarmClockManager manager;
    return manager;
}

} // namespace umtl
} // namespace kova
