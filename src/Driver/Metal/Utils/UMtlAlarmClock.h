#pragma once

// The alarm clocks keep a Metal device busy on request: while at least one
// user has a device's clock started, its own thread keeps committing command
// buffers that each run a one-thread compute kernel, so the GPU always has
// work queued (and its clocks stay up) while kernels are tuned or timed.
// When nobody has it started the thread sleeps in 1 ms steps.
//
//   MtlComputeAlarmClockManager& clocks = MtlComputeAlarmClockManager::Instance();
//   clocks.RegisterImpl(device);     // once: the clock and its thread
//   clocks.StartImpl(device);        // any thread, any number of pairs
//   ...                              // GPU work to be measured
//   clocks.StopImpl(device);
//   clocks.UnregisterImpl(device);   // the thread ends and is joined
//
// A device without an MTLDevice is ignored by all four operations. The
// managers and clocks are the only Metal code with locks: the manager's
// mutex guards its map (and is held while a clock's thread is started or
// joined), then a clock's mutex guards its run count. The clock's thread
// takes no locks and touches only the clock's queue, buffer and pipeline.

#include <atomic>
#include <cstdint>
#include <map>

#include "Driver/Metal/Utils/UMtlCmdQueue.h"
#include "Driver/Metal/Utils/UMtlPipeline.h"
#include "Foundation/KvInterThread.h"
#include "Foundation/KvRefCounted.h"
#include "Foundation/Platform/Posix/UPosixThread.h"

namespace kova {
namespace umtl {

// The kernel the compute clock dispatches, compiled at run time.
extern const char* const kComputeAlarmSource;
extern const char* const kComputeAlarmFunction;

class MtlAlarmClock : public RefCounted {
public:
    MtlAlarmClock() = default;
    // Fatal when the thread was not joined: "Error: Thread is destroyed while
    // it is joinable!".
    ~MtlAlarmClock() override;

    // Builds the clock's Metal objects and starts its thread.
    virtual void StartAlarmClockThread(MtlDevice& device) = 0;

    // One more user; the thread dispatches while there is any.
    void Start();
    // One user less; never below 0.
    void Stop();

    uint32_t RunCount() const { return mRunCount.load(); }
    // Whether the clock's thread was started and not joined yet.
    bool Joinable() { return mThread.Joinable(); }

protected:
    // Tells the thread to end and joins it (the derived destructors, before
    // the objects the thread uses go).
    void StopAndJoin();

    MtlBuffer mBuffer;
    MtlCommandQueue mQueue;
    KvInterThread::Mutex mMutex;
    // Changed under mMutex; the thread reads both atomics without a lock, once
    // per pass, so a change shows at the latest in the next pass.
    std::atomic<uint32_t> mRunCount{0};
    uposix::PosixThread<KvInterThread::Mutex> mThread{2};
    uint32_t mMachThread = 0;
    std::atomic<bool> mStop{false};
};

class MtlComputeAlarmClock : public MtlAlarmClock {
public:
    ~MtlComputeAlarmClock() override;

    // Queue, the kernel's library, a 16-byte buffer, the pipeline, then the
    // thread with the default stack, stopping at the first failure; a failure
    // logs the WARNING "[Mtl] Failed to start the compute alarm clock" and
    // keeps what was made.
    void StartAlarmClockThread(MtlDevice& device) override;

    // The thread body; `clock` is the MtlComputeAlarmClock. Returns null.
    static void* AlarmClockThreadFunc(void* clock);

private:
    MtlComputePipeline mPipeline;
};

// A clock that never runs: nothing to start.
class MtlRenderAlarmClock : public MtlAlarmClock {
public:
    ~MtlRenderAlarmClock() override;
    void StartAlarmClockThread(MtlDevice& device) override {}
};

class MtlAlarmClockManager {
public:
    MtlAlarmClockManager() = default;
    // Destroys every clock, which ends and joins its thread.
    virtual ~MtlAlarmClockManager();
    MtlAlarmClockManager(const MtlAlarmClockManager&) = delete;
    MtlAlarmClockManager& operator=(const MtlAlarmClockManager&) = delete;

    // Makes sure the device has a clock with its thread; false only for a
    // device without an MTLDevice (and for kinds that register nothing).
    virtual bool RegisterImpl(MtlDevice& device) = 0;
    // One user more or less on the device's clock; nothing for a device that
    // is not registered.
    void StartImpl(MtlDevice& device);
    void StopImpl(MtlDevice& device);
    // Removes the device's clock; when this was its last reference the clock's
    // thread has ended when the call returns.
    void UnregisterImpl(MtlDevice& device);

    // The device's clock, empty when it has none (for inspection).
    ObjectRef<MtlAlarmClock> ClockOf(const MtlDevice& device);
    size_t ClockCount();

protected:
    // Orders the devices by their handle's address.
    struct ByAddress {
        bool operator()(const MtlRef<IMtlDevice>& a, const MtlRef<IMtlDevice>& b) const { return a.Get() < b.Get(); }
    };

    // The device holds its MTLDevice strongly, so a registered device stays
    // alive until its entry is erased.
    std::map<MtlRef<IMtlDevice>, ObjectRef<MtlAlarmClock>, ByAddress> mClocks;
    KvInterThread::Mutex mMutex;

private:
    // Runs `change` on the device's clock, holding a reference meanwhile.
    template<typename Change>
    void ChangeClock(MtlDevice& device, Change change);
};

class MtlComputeAlarmClockManager : public MtlAlarmClockManager {
public:
    // The process-wide manager, made on first use and destroyed at exit.
    static MtlComputeAlarmClockManager& Instance();

    bool RegisterImpl(MtlDevice& device) override;
};

// Registers nothing: render work has no clock.
class MtlRenderAlarmClockManager : public MtlAlarmClockManager {
public:
    static MtlRenderAlarmClockManager& Instance();

    bool RegisterImpl(MtlDevice& device) override { return false; }
};

} // namespace umtl
} // namespace kova
