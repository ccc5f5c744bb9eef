// The alarm clocks against the platform stand-in: what registration builds
// (queue, kernel library, 16-byte buffer, pipeline, one thread), what the
// thread dispatches while the clock is started, the counting rules of the
// managers, starts that fail, and many threads registering, starting,
// stopping and unregistering at once (its threads must all be joined: the
// thread sanitizer reports any left behind).
//
// Dispatching is seen through the device's count of committed command
// buffers. A wait for commits has no time limit: a clock that never
// dispatches ends the test through the test runner's timeout. Idleness is
// checked one-sidedly: after the last stop at most the pass in progress may
// still commit, however late the thread runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Driver/Metal/Utils/UMtlAlarmClock.h"
#include "MtlStandIn.h"
#include "MtlStandInEncoder.h"
#include "../../../DNN/DnnTestLog.h"

namespace kova {
namespace mtl_alarm_clock_test {

using namespace umtl;
using namespace umtl::standin;
using dnn::test::LogCapture;
using Strings = std::vector<std::string>;

// A stand-in platform and a device holding a stand-in MTLDevice.
struct World {
    World() {
        ResetTimeline();
        RestartLabels();
        device.mHandle = MakeObjectRef<StandInDevice>();
    }
    StandInDevice& Device() const { return *AsStandIn<StandInDevice>(device); }

    ScopedStandInPlatform platform;
    MtlDevice device;
};

void WaitForCommits(const StandInDevice& device, unsigned long atLeast) {
    while (device.Committed() < atLeast) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Commits after `committedAtStop`, given the thread a while to run: at most
// the pass that was under way when the clock stopped.
unsigned long CommitsAfterStop(const StandInDevice& device, unsigned long committedAtStop) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    return device.Committed() - committedAtStop;
}

uint32_t RunCountOf(MtlAlarmClockManager& manager, const MtlDevice& device) {
    const ObjectRef<MtlAlarmClock> clock = manager.ClockOf(device);
    return clock ? clock->RunCount() : ~0u;
}

TEST(MtlAlarmClockRegister, BuildsTheKernelBufferPipelineAndOneThread) {
    World w;
    MtlComputeAlarmClockManager manager;
    {
        LogCapture log;
        EXPECT_TRUE(manager.RegisterImpl(w.device));
        EXPECT_TRUE(log.Warnings().empty());
    }
    EXPECT_EQ(w.Device().Selectors(),
              (Strings{"newCommandQueue", "newLibraryWithSource:options:error:", "newBufferWithLength:options:",
                       "newComputePipelineStateWithFunction:error:"}));
    EXPECT_EQ(w.Device().Calls()[2].args, (std::vector<unsigned long>{16, 0}));
    EXPECT_EQ(w.Device().mLastSource, "kernel void ComputeAlarmFunc(device int *pDst [[buffer(0)]])\n"
                                      "{\n"
                                      "    pDst[0] = 0;\n"
                                      "}\n");
    const StandInCompileOptions& options = *w.platform.Platform().mLastCompileOptions;
    EXPECT_EQ(options.mLanguageVersion, (1ul << 16) + 2) << "Metal language 1.2";
    EXPECT_TRUE(options.mFastMath);
    {
        const ObjectRef<MtlAlarmClock> clock = manager.ClockOf(w.device);
        ASSERT_TRUE(clock);
        EXPECT_TRUE(clock->Joinable());
        EXPECT_EQ(clock->RunCount(), 0u);
    }
    // Registered but not started: the thread sleeps and commits nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(w.Device().Committed(), 0u);
    manager.UnregisterImpl(w.device);
    EXPECT_EQ(manager.ClockCount(), 0u);
}

// Each pass: a retaining command buffer, one compute encoder with the
// pipeline, the buffer at index 0 and one group of one thread, the commit;
// from the second pass on, a wait until the buffer before was scheduled.
TEST(MtlAlarmClockThread, DispatchesOneThreadPerCommandBuffer) {
    World w;
    w.Device().mKeepCommitted = true;
    MtlComputeAlarmClockManager manager;
    ASSERT_TRUE(manager.RegisterImpl(w.device));
    manager.StartImpl(w.device);
    WaitForCommits(w.Device(), 3);
    manager.UnregisterImpl(w.device);

    const std::vector<MtlRef<StandInCommandBuffer>>& buffers = w.Device().mCommittedBuffers;
    ASSERT_GE(buffers.size(), 3u);
    for (size_t i = 0; i < buffers.size(); ++i) {
        SCOPED_TRACE(i);
        const StandInCommandBuffer& buffer = *buffers[i];
        EXPECT_TRUE(buffer.mRetainedReferences);
        ASSERT_EQ(buffer.mComputeEncoders.size(), 1u);
        const auto& encoder = *static_cast<const StandInComputeEncoder*>(buffer.mComputeEncoders[0].Get());
        EXPECT_EQ(encoder.Selectors(), (Strings{"setComputePipelineState:", "setBuffer:offset:atIndex:",
                                                "dispatchThreadgroups:threadsPerThreadgroup:", "endEncoding"}));
        EXPECT_EQ(encoder.Calls()[1].args, (std::vector<unsigned long>{0, 0}));
        EXPECT_EQ(encoder.Calls()[2].args, (std::vector<unsigned long>{1, 1, 1, 1, 1, 1}));
        // Each buffer is waited on by the pass that committed the next one,
        // without its error being read again; the last one is never waited on.
        const Strings expected = i + 1 < buffers.size()
                                     ? Strings{"computeCommandEncoder", "commit", "error", "waitUntilScheduled"}
                                     : Strings{"computeCommandEncoder", "commit", "error"};
        EXPECT_EQ(buffer.Selectors(), expected);
    }
    // The buffers keep the queue, and the queue the device: let them go.
    w.Device().mCommittedBuffers.clear();
}

// The rules of the run count on a registered clock: a sequence of starts
// (+) and stops (-), the count it leaves, and whether the thread then
// dispatches.
TEST(MtlAlarmClockCount, StartsAndStopsTable) {
    struct Case {
        const char* steps;
        uint32_t runCount;
        bool dispatching;
    };
    const Case cases[] = {
        {"", 0, false},     {"-", 0, false},  // a stop at 0 stays at 0
        {"-+", 1, true},                      // and a later start dispatches again
        {"+", 1, true},     {"++-", 1, true}, // one user left keeps it dispatching
        {"++--", 0, false},                   // the last stop returns it to sleeping
        {"+--+", 1, true},                    // an extra stop is not remembered
        {"+-+-", 0, false},
    };
    ScopedJournalingOff quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("steps \"") + c.steps + "\"");
        World w;
        MtlComputeAlarmClockManager manager;
        ASSERT_TRUE(manager.RegisterImpl(w.device));
        for (const char* step = c.steps; *step != '\0'; ++step) {
            if (*step == '+') {
                manager.StartImpl(w.device);
            } else {
                manager.StopImpl(w.device);
            }
        }
        EXPECT_EQ(RunCountOf(manager, w.device), c.runCount);
        const unsigned long committed = w.Device().Committed();
        if (c.dispatching) {
            WaitForCommits(w.Device(), committed + 3);
        } else {
            EXPECT_LE(CommitsAfterStop(w.Device(), committed), 1u);
        }
        manager.UnregisterImpl(w.device);
    }
}

TEST(MtlAlarmClockCount, SecondStopEndsDispatchingWithinOnePass) {
    ScopedJournalingOff quiet;
    World w;
    MtlComputeAlarmClockManager manager;
    ASSERT_TRUE(manager.RegisterImpl(w.device));
    manager.StartImpl(w.device);
    manager.StartImpl(w.device);
    WaitForCommits(w.Device(), 2);
    manager.StopImpl(w.device);
    WaitForCommits(w.Device(), w.Device().Committed() + 2);
    manager.StopImpl(w.device);
    EXPECT_LE(CommitsAfterStop(w.Device(), w.Device().Committed()), 1u);
    manager.UnregisterImpl(w.device);
}

TEST(MtlAlarmClockManager, RegisteringTwiceMakesOneClockAndKeepsItsCount) {
    ScopedJournalingOff quiet;
    World w;
    MtlComputeAlarmClockManager manager;
    EXPECT_TRUE(manager.RegisterImpl(w.device));
    manager.StartImpl(w.device);
    const ObjectRef<MtlAlarmClock> first = manager.ClockOf(w.device);
    EXPECT_TRUE(manager.RegisterImpl(w.device));
    EXPECT_EQ(manager.ClockCount(), 1u);
    EXPECT_EQ(manager.ClockOf(w.device), first);
    EXPECT_EQ(first->RunCount(), 1u);
    EXPECT_EQ(w.platform.Platform().mCalls, (Strings{"new MTLCompileOptions"})) << "one kernel compilation";
    manager.StopImpl(w.device);
}

TEST(MtlAlarmClockManager, UnregisteredDevicesAreLeftAlone) {
    ScopedJournalingOff quiet;
    World w;
    World other;
    MtlComputeAlarmClockManager manager;
    // Before registration a start is not remembered.
    manager.StartImpl(w.device);
    manager.StopImpl(w.device);
    manager.UnregisterImpl(w.device);
    EXPECT_EQ(manager.ClockCount(), 0u);
    ASSERT_TRUE(manager.RegisterImpl(w.device));
    EXPECT_EQ(RunCountOf(manager, w.device), 0u);
    // Another device's calls do not reach this clock.
    manager.StartImpl(other.device);
    EXPECT_EQ(RunCountOf(manager, w.device), 0u);
    EXPECT_FALSE(manager.ClockOf(other.device));
    manager.UnregisterImpl(w.device);
    EXPECT_EQ(w.Device().Committed() + other.Device().Committed(), 0u);
}

TEST(MtlAlarmClockManager, DeviceWithoutMetalDeviceIsIgnored) {
    MtlDevice none;
    MtlComputeAlarmClockManager compute;
    MtlRenderAlarmClockManager render;
    for (MtlAlarmClockManager* manager :
         {static_cast<MtlAlarmClockManager*>(&compute), static_cast<MtlAlarmClockManager*>(&render)}) {
        EXPECT_FALSE(manager->RegisterImpl(none));
        manager->StartImpl(none);
        manager->StopImpl(none);
        manager->UnregisterImpl(none);
        EXPECT_EQ(manager->ClockCount(), 0u);
    }
}

TEST(MtlAlarmClockManager, RenderManagerRegistersNothing) {
    World w;
    MtlRenderAlarmClockManager manager;
    EXPECT_FALSE(manager.RegisterImpl(w.device));
    manager.StartImpl(w.device);
    manager.StopImpl(w.device);
    EXPECT_EQ(manager.ClockCount(), 0u);
    EXPECT_TRUE(w.Device().Calls().empty());
    EXPECT_TRUE(Timeline().empty());
}

// Unregistering joins the thread: once the call returns the clock's queue
// is gone (its command buffers with it) and no stand-in hears from the
// thread again.
TEST(MtlAlarmClockManager, UnregisterWhileRunningReturnsAfterTheThreadEnded) {
    World w;
    MtlComputeAlarmClockManager manager;
    ASSERT_TRUE(manager.RegisterImpl(w.device));
    manager.StartImpl(w.device);
    WaitForCommits(w.Device(), 2);
    manager.UnregisterImpl(w.device);
    EXPECT_EQ(manager.ClockCount(), 0u);
    const Strings timeline = Timeline();
    ASSERT_FALSE(timeline.empty());
    EXPECT_NE(std::find(timeline.begin(), timeline.end(), "commandQueue#1 dealloc"), timeline.end());
    const unsigned long committed = w.Device().Committed();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Timeline().size(), timeline.size());
    EXPECT_EQ(w.Device().Committed(), committed);
}

// A start that fails at any step: registration still succeeds, one warning
// after the wrapper's own line, no thread; the count still changes.
TEST(MtlAlarmClockRegister, FailedStartLeavesAClockWithoutThread) {
    struct Case {
        const char* name;
        std::function<void(StandInDevice&)> fault;
        size_t wrapperErrors;
    };
    const Case cases[] = {
        {"no queue", [](StandInDevice& d) { d.ReturnNilFor("newCommandQueue"); }, 1},
        {"kernel does not compile", [](StandInDevice& d) { d.mCompileErrors = "program_source:1: error"; }, 1},
        {"no buffer", [](StandInDevice& d) { d.ReturnNilFor("newBufferWithLength:options:"); }, 1},
        {"no pipeline", [](StandInDevice& d) { d.mPipelineError = "pipeline refused"; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        World w;
        c.fault(w.Device());
        MtlComputeAlarmClockManager manager;
        LogCapture log;
        EXPECT_TRUE(manager.RegisterImpl(w.device));
        EXPECT_EQ(log.Warnings(), (Strings{"[Mtl] Failed to start the compute alarm clock"}));
        EXPECT_EQ(log.Errors().size(), c.wrapperErrors);
        const ObjectRef<MtlAlarmClock> clock = manager.ClockOf(w.device);
        ASSERT_TRUE(clock);
        EXPECT_FALSE(clock->Joinable());
        manager.StartImpl(w.device);
        EXPECT_EQ(clock->RunCount(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(w.Device().Committed(), 0u);
        manager.StopImpl(w.device);
        EXPECT_EQ(clock->RunCount(), 0u);
        manager.UnregisterImpl(w.device);
    }
}

// Several threads drive the process-wide manager over a few devices at
// once, each starting and stopping around short waits and unregistering
// and registering again. Afterwards every clock is gone; a thread left
// unjoined would be reported by the thread sanitizer at exit.
TEST(MtlAlarmClockStress, ThreadsRegisterStartStopAndUnregisterAtOnce) {
    ScopedJournalingOff quiet;
    ScopedStandInPlatform platform;
    constexpr int kDevices = 3;
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<MtlDevice> devices(kDevices);
    for (MtlDevice& device : devices) device.mHandle = MakeObjectRef<StandInDevice>();
    MtlComputeAlarmClockManager& manager = MtlComputeAlarmClockManager::Instance();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            for (int round = 0; round < kRounds; ++round) {
                MtlDevice& device = devices[(t + round) % kDevices];
                manager.RegisterImpl(device);
                manager.StartImpl(device);
                std::this_thread::sleep_for(std::chrono::microseconds(100));
                manager.StopImpl(device);
                if ((round + t) % 5 == 0) manager.UnregisterImpl(device);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (MtlDevice& device : devices) manager.UnregisterImpl(device);
    EXPECT_EQ(manager.ClockCount(), 0u);
}

} // namespace mtl_alarm_clock_test
} // namespace kova
