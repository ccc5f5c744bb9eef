/*
 * Checks hardware and platform queries: parsing Apple machine identifiers into a device model, the
 * feature bitmask derived from that model, live system and CPU queries, the core-set probe run
 * through KvParallel, the break-even rules that pick a thread count, the filter output range clear
 * of padding, the RCI device model's names and 64-bit hash, and the app monitor that follows
 * background notifications. Several tests change process-wide settings, such as the parallel
 * thread cap, the split-any-work switch and posted notifications, and put them back before they
 * return.
 */
#include "Foundation/Platform/ARM/UArmCommon.h"
#include "Foundation/Platform/ARM/UArmHwInfo.h"
#include "Foundation/Platform/Apple/UAppleAppMonitor.h"
#include "Foundation/Platform/Apple/UAppleHwInfo.h"
#include "Foundation/RCI/KvRciDeviceModel.h"
#include "Foundation/KvParallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace kova {
namespace kv_hw_info_test {

using uapple::AppleCpuID;
using uapple::AppleDeviceModel;

// Each row gives an identifier and the expected outcome; a failed parse leaves type Unknown and
// major and minor at zero.
TEST(AppleDeviceModel, ParsesMachineIdentifiers) {
    struct Case {
        const char* machine;
        bool ok;
        uapple::EAppleDeviceModelType type;
        int major, minor;
    } cases[] = {
        {"iPhone12,1", true, uapple::AppleDeviceModeliPhone, 12, 1},
        {"iPad8,1", true, uapple::AppleDeviceModeliPad, 8, 1},
        {"arm64", true, uapple::AppleDeviceModelArm64, 0, 0},
        {"AppleTV11,1", true, uapple::AppleDeviceModelAppleTV, 11, 1},
        {"aarch64", false, uapple::AppleDeviceModelUnknown, 0, 0},
        {"", false, uapple::AppleDeviceModelUnknown, 0, 0},
    };
    for (const Case& c : cases) {
        AppleDeviceModel model;
        // The same CPU ID is passed for every row, including the rows that fail to parse.
        EXPECT_EQ(uapple::ParseAppleDeviceModel(c.machine, AppleCpuID{7, 8, 9}, model), c.ok) << c.machine;
        EXPECT_EQ(model.type, c.type) << c.machine;
        EXPECT_EQ(model.major, c.major) << c.machine;
        EXPECT_EQ(model.minor, c.minor) << c.machine;
        // cpuFamily comes from the first field of the CPU ID and is set even for "aarch64" and the
        // empty string, so it does not depend on the parse succeeding.
        EXPECT_EQ(model.cpuFamily, 7u);
    }
}

TEST(AppleDeviceModel, FamilyNames) {
    EXPECT_STREQ(uapple::ToString(uapple::AppleDeviceModeliPhone), "iPhone");
    EXPECT_STREQ(uapple::ToString(uapple::AppleDeviceModelX86_64), "x86_64");
    // A value with no name of its own, here 8, maps to "Invalid" rather than failing.
    EXPECT_STREQ(uapple::ToString(static_cast<uapple::EAppleDeviceModelType>(8)), "Invalid");
}

// Builds a model with only family, type and major set and every other field at its default, so
// each case below varies only what the feature lookup reads.
AppleDeviceModel Model(uint32_t family, uapple::EAppleDeviceModelType type = uapple::AppleDeviceModeliPhone,
                       int major = 0) {
    AppleDeviceModel m;
    m.cpuFamily = family;
    m.type = type;
    m.major = major;
    return m;
}

// The first four families map to fixed masks. The last four rows share one family and differ only
// in type and major, which then decide the mask: an iPhone of major 12 gets 27, an iPhone of major
// 10 gets 9, any AppleTV gets 9 and any Watch gets 1.
TEST(AppleDeviceModel, FeatureBitsByFamilyAndGeneration) {
    struct Case {
        AppleDeviceModel model;
        int32_t features;
    } cases[] = {
        {Model(0x462504D2u), 59},
        {Model(0x1B588BB3u), 27},
        {Model(0xE81E7EF6u), 9},
        {Model(0x67CEEE93u), 1},
        {Model(0x12345678u, uapple::AppleDeviceModeliPhone, 12), 27},
        {Model(0x12345678u, uapple::AppleDeviceModeliPhone, 10), 9},
        {Model(0x12345678u, uapple::AppleDeviceModelAppleTV, 99), 9},
        {Model(0x12345678u, uapple::AppleDeviceModelWatch, 99), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(uarm::CPUFeaturesOfDeviceModel(c.model), c.features)
            << std::hex << c.model.cpuFamily << " type " << c.model.type << " major " << std::dec << c.model.major;

    const AppleDeviceModel iPhone10 = Model(0x12345678u, uapple::AppleDeviceModeliPhone, 10);
    // With that shared family, an iPhone of major 10 reaches ARMv8.1-A but not ARMv8.3-A.
    EXPECT_TRUE(iPhone10.IsSupportARMv81A());
    EXPECT_FALSE(iPhone10.IsSupportARMv83A());
    EXPECT_TRUE(Model(0x07D34B9Fu).IsSupportNPU());
    // The generation is compared unsigned: a negative major reads as a very late device.
    EXPECT_TRUE(Model(0x12345678u, uapple::AppleDeviceModeliPhone, -1).IsSupportARMv84A());
}

TEST(AppleDeviceModel, NeonByProcessorType) {
    AppleDeviceModel m;
    // This cpuType alone is enough for NEON.
    m.cpuType = 0x0100000Cu;
    EXPECT_TRUE(m.IsSupportNeon());
    // With cpuType 7 the subtype decides: 13 passes and 3 does not.
    m.cpuType = 7;
    m.cpuSubtype = 13;
    EXPECT_TRUE(m.IsSupportNeon());
    m.cpuSubtype = 3;
    EXPECT_FALSE(m.IsSupportNeon());
}

// Reads live values from the running system, so the test checks only relations between them.
TEST(SystemInfo, AnswersWhatThisSystemKnows) {
    int ncpu = -1;
    // The "hw.ncpu" count must match what uarm::GetCPUCount reports.
    EXPECT_TRUE(uapple::GetSystemInfo(ncpu, "hw.ncpu"));
    EXPECT_GE(ncpu, 1);
    EXPECT_EQ(uarm::GetCPUCount(), ncpu);
    unsigned int family = 5;
    // A null name fails and still zeroes the output, which started at 5.
    EXPECT_FALSE(uapple::GetSystemInfo(family, nullptr));
    EXPECT_EQ(family, 0u);
    EXPECT_GT(uarm::GetMemSizeInBytes(), 0u);
    // GetFreeMemSizeInBytes gives 0 rather than a measured amount.
    EXPECT_EQ(uarm::GetFreeMemSizeInBytes(), 0);
}

TEST(CPUFeatures, ReportWhatTheProcessorHas) {
    const int32_t features = uarm::GetCPUFeatures();
    EXPECT_NE(features & uarm::CPUFeatureNeon, 0);
    // Detection never sets I8MM, whatever the processor.
    EXPECT_EQ(features & uarm::CPUFeatureI8MM, 0) << "never detected";
#if !defined(__aarch64__)
    EXPECT_EQ(features, uarm::CPUFeatureNeon) << "x86 runs the NEON paths through the portable layer only";
#endif
    // The power estimate follows FP16 alone: 3 with it and 2 without.
    EXPECT_EQ(uarm::EstimateCPUProcesingPower(), (features & uarm::CPUFeatureFP16) ? 3 : 2);
}

// microArchs holds one entry per core; an empty set is neither heterogeneous nor has any big
// cores.
TEST(CPUCoreSet, HeterogeneityAndBigCores) {
    uarm::CPUCoreSet same;
    same.microArchs = {uarm::ECPUMicroArch(0), uarm::ECPUMicroArch(0)};
    EXPECT_FALSE(same.IsHeterogeneous());
    EXPECT_EQ(same.GetBigCoreCount(), 2);
    uarm::CPUCoreSet mixed;
    mixed.microArchs = {uarm::ECPUMicroArch(1), uarm::ECPUMicroArch(2), uarm::ECPUMicroArch(2)};
    EXPECT_TRUE(mixed.IsHeterogeneous());
    // With micro-archs {1, 2, 2}, two of the three cores count as big.
    EXPECT_EQ(mixed.GetBigCoreCount(), 2);
    uarm::CPUCoreSet empty;
    EXPECT_FALSE(empty.IsHeterogeneous());
    EXPECT_EQ(empty.GetBigCoreCount(), 0);
}

// The probe's result is bounded by KvParallel's thread cap, which is process-wide, so the test
// saves the cap first.
TEST(CPUCoreSet, ProbeRunsEveryThreadAtOnce) {
    const int saved = KvParallel::GetMaxParallelThreadCount();
    KvParallel::SetMaxParallelThreadCount(2);
    // With the cap at 2, asking for 8 gives only 2 entries, and asking for 0 gives none.
    EXPECT_EQ(uarm::GetCurrentCPUCoreSet(8, true).microArchs.size(), 2u);
    EXPECT_EQ(uarm::GetCurrentCPUCoreSet(0, true).microArchs.size(), 0u);
    KvParallel::SetMaxParallelThreadCount(4);
    // With the barrier, four iterations can only finish when four threads run them.
    const uarm::CPUCoreSet four = uarm::GetCurrentCPUCoreSet(4, true);
    EXPECT_EQ(four.coreIds.size(), 4u);
    EXPECT_FALSE(four.IsHeterogeneous());
    // Restoring the saved cap keeps later tests from running with a cap of 4.
    KvParallel::SetMaxParallelThreadCount(saved);
}

// Each threshold is exclusive: the value itself gives no, and one more gives yes.
TEST(ThreadingHeuristics, BreakEvenPoints) {
    // The memory-bound threshold is 72000 bytes.
    EXPECT_FALSE(uarm::WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(72000));
    EXPECT_TRUE(uarm::WouldMultiThreadingBeBeneficialForMemoryBoundAlgorithm(72001));
    // The compute-bound threshold is 268800 operations.
    EXPECT_FALSE(uarm::WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(268800));
    EXPECT_TRUE(uarm::WouldMultiThreadingBeBeneficialForComputeBoundAlgorithm(268801));
}

// Each thread gets at least the minimum share; below two shares the work
// stays on one thread.
TEST(ThreadingHeuristics, ThreadsForTheWorkGetTheMinimumShareEach) {
    // Each row feeds both functions, scaling shares by each one's own per-thread minimum, so one
    // table checks both.
    struct Row {
        int threads;
        double shares; // the work in minimum shares
        int want;
    };
    // The result is the whole number of shares clamped to [1, threads]: 3.5 shares on 4 threads
    // gives 3, 7.9 on 8 gives 7 and 1e6 on 4 gives 4. Zero or negative threads and zero or
    // negative work all give 1.
    const Row rows[] = {{4, 0.0, 1}, {4, 1.0, 1}, {4, 1.99, 1}, {4, 2.0, 2},  {4, 3.5, 3}, {4, 4.0, 4},
                        {4, 1e6, 4}, {1, 1e6, 1}, {0, 1e6, 1},  {-3, 1e6, 1}, {8, 7.9, 7}, {4, -5.0, 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.threads << " threads, " << row.shares << " shares");
        EXPECT_EQ(uarm::ThreadsForMemoryBoundWork(row.threads, row.shares * uarm::kMinBytesPerThread), row.want);
        EXPECT_EQ(uarm::ThreadsForComputeBoundWork(row.threads, row.shares * uarm::kMinOperationsPerThread), row.want);
    }
    // NaN work also falls back to a single thread.
    EXPECT_EQ(uarm::ThreadsForComputeBoundWork(4, std::nan("")), 1);
    // The tests' switch: any work gets every thread given, and off again the
    // minimum holds.
    uarm::SetSplitAnyWork(true);
    EXPECT_EQ(uarm::ThreadsForMemoryBoundWork(4, 1.0), 4);
    EXPECT_EQ(uarm::ThreadsForComputeBoundWork(3, 0.0), 3);
    // Even with the switch on, a single thread stays a single thread.
    EXPECT_EQ(uarm::ThreadsForComputeBoundWork(1, 1e9), 1);
    // The switch is process-wide; turning it off here keeps later tests on the minimum-share rule.
    uarm::SetSplitAnyWork(false);
    EXPECT_EQ(uarm::ThreadsForMemoryBoundWork(4, 1.0), 1);
}

TEST(FilterRange, OutputsClearOfPadding) {
    int begin = -1, end = -1;
    // In this call each window starts at o - 1 and spans 3 inputs, so o = 1..8 stays inside [0,
    // 10) and the exclusive end is 9.
    uarm::CalculateFilterOutputRangeForNoPadding(begin, end, 10, 3, 1, 1, 1);
    EXPECT_EQ(begin, 1);
    EXPECT_EQ(end, 9);
    uarm::CalculateFilterOutputRangeForNoPadding(begin, end, 10, 3, 1, 2, 2);
    // windows start at 2*o - 1 and span 5 inputs: o = 1..3 stay inside [0, 10)
    EXPECT_EQ(begin, 1);
    EXPECT_EQ(end, 4);
}

TEST(RciDeviceModel, NamesHashesAndTensorCores) {
    // An arch value with no name maps to "Unknown".
    EXPECT_STREQ(rci::ToString(rci::ERciDeviceArch(60009)), "Unknown");
    EXPECT_STREQ(rci::ToString(rci::NvidiaHopper), "NvidiaHopper");
    EXPECT_STREQ(rci::ToString(rci::AppleCustomA), "AppleCustomA");
    EXPECT_STREQ(rci::ToString(rci::Adreno7XX), "Adreno7XX");

    rci::RciDeviceModel model{rci::ERciDeviceArch(22001), 14, 3};
    // The hash puts arch 22001 (0x55F1) from bit 32 up and major 14 (0xE) in bits 16 to 31; the
    // minor fills the low 16 bits only when asked for.
    EXPECT_EQ(model.ToHash(false), 0x000055F1000E0000ull);
    EXPECT_EQ(model.ToHash(true), 0x000055F1000E0003ull);
    rci::RciDeviceModel back;
    // Decoding a hash made without the minor gives minor 0, so this round trip loses the 3.
    back.FromHash(model.ToHash(false));
    EXPECT_EQ(back.arch, 22001);
    EXPECT_EQ(back.major, 14);
    EXPECT_EQ(back.minor, 0);
    back.FromHash(model.ToHash(true));
    EXPECT_EQ(back.minor, 3);

    struct Case {
        int arch, size;
        bool expected;
    } cases[] = {{60005, 2, false}, {60006, 2, true}, {60007, 4, false}, {60008, 4, true}, {60010, 8, false}};
    // Each arch supports tensor-core floating point in its own set of sizes; each case pins one
    // yes or no.
    for (const Case& c : cases)
        EXPECT_EQ((rci::RciDeviceModel{rci::ERciDeviceArch(c.arch), 0, 0}.HasTensorCoreFPInSize(c.size)), c.expected)
            << c.arch << " size " << c.size;
}

// Notifications are posted statically and reach a live monitor; after Destroy the monitor reports
// foreground whatever was posted before.
TEST(AppleAppMonitor, FollowsNotificationsUntilDestroyed) {
    uapple::AppleAppMonitor monitor;
    EXPECT_FALSE(monitor.IsInBackground()) << "a process without a UI framework is active";
    uapple::AppleAppMonitor::PostNotification(uapple::AppleAppMonitor::DidEnterBackground);
    EXPECT_TRUE(monitor.IsInBackground());
    uapple::AppleAppMonitor::PostNotification(uapple::AppleAppMonitor::WillEnterForeground);
    EXPECT_FALSE(monitor.IsInBackground());
    uapple::AppleAppMonitor::PostNotification(uapple::AppleAppMonitor::DidEnterBackground);
    // Destroy follows a background notification, yet afterwards the monitor still reports
    // foreground.
    monitor.Destroy();
    EXPECT_FALSE(monitor.IsInBackground());
    // Ending on a foreground notification leaves the last posted state active for whatever runs
    // next.
    uapple::AppleAppMonitor::PostNotification(uapple::AppleAppMonitor::WillEnterForeground);
}

// Destroy while other threads ask and notifications arrive: under
// ThreadSanitizer (and AddressSanitizer) a reader must never see the
// observer freed under it.
TEST(AppleAppMonitor, DestroyWhileOtherThreadsAsk) {
    // Fifty rounds give the race between Destroy, the readers and the poster many chances to show.
    for (int round = 0; round < 50; ++round) {
        uapple::AppleAppMonitor monitor;
        // stop ends the readers, and answers lets the main thread wait until the readers have
        // actually run.
        std::atomic<bool> stop{false};
        std::atomic<int> answers{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&] {
                while (!stop.load()) {
                    monitor.IsInBackground();
                    answers.fetch_add(1);
                }
            });
        }
        // The poster alternates background and foreground notifications while Destroy may happen
        // in the middle.
        std::thread poster([&] {
            for (int i = 0; i < 20; ++i) {
                uapple::AppleAppMonitor::PostNotification(i % 2 ? uapple::AppleAppMonitor::WillEnterForeground
                                                                : uapple::AppleAppMonitor::DidEnterBackground);
            }
        });
        while (answers.load() < 10) std::this_thread::yield();
        // Destroy runs only after at least ten answers, so the readers are mid-loop when the
        // monitor goes.
        monitor.Destroy();
        poster.join();
        // The readers are stopped only after Destroy and the poster have finished, so they keep
        // asking across both.
        stop.store(true);
        for (std::thread& r : readers) r.join();
        // Once destroyed, the monitor answers foreground whichever notification came last.
        EXPECT_FALSE(monitor.IsInBackground());
    }
    // The test again ends on a foreground notification so the last posted state is active.
    uapple::AppleAppMonitor::PostNotification(uapple::AppleAppMonitor::WillEnterForeground);
}

// Instance returns one shared monitor, so a thread other than the one asking now must get the same
// answer.
TEST(AppleAppMonitor, SingletonFromAnotherThreadSeesTheSameState) {
    bool fromThread = true;
    // The join makes the write to fromThread visible before the comparison.
    std::thread([&] { fromThread = uapple::AppleAppMonitor::Instance().IsInBackground(); }).join();
    EXPECT_EQ(fromThread, uapple::AppleAppMonitor::Instance().IsInBackground());
}

} // namespace kv_hw_info_test
} // namespace kova
