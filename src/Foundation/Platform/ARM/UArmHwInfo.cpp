/*
 * Reports facts about the processor for the ARM code: feature bits, CPU count, memory size, a
 * coarse power grade and sets of cores. The feature bits, CPU count, memory size and power grade
 * are each worked out on the first call and kept in a function-local static. GetCurrentCPUCoreSet
 * runs one task per thread through KvParallel. Each task records its core's micro-architecture and
 * can wait at a reusable barrier so that all tasks run at once. Free memory reads as 0 and the
 * current core as CPUMicroArchUnknown.
 */
#include "Foundation/Platform/ARM/UArmHwInfo.h"

#include "Foundation/KvLogging.h"
#include "Foundation/KvParallel.h"
#include "Foundation/Platform/Apple/UAppleSystem.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace kova {
namespace uarm {

namespace {

// Feature bits of the processor we run on. On Apple devices they follow the
// device model; elsewhere the kernel's hardware capabilities tell. Off ARM,
// only the NEON paths (through the portable intrinsics layer) are available.
int32_t DetectCPUFeatures() {
#if defined(__APPLE__)
    uapple::AppleDeviceModel model;
    if (!uapple::GetAppleDeviceModel(model)) {
        KV_LOGE << "Failed to get Apple device model";
        return CPUFeatureNeon;
    }
    return CPUFeaturesOfDeviceModel(model);
#elif defined(__aarch64__) && defined(__linux__)
    // NEON is assumed. FP16 needs both the scalar (FPHP) and the vector (ASIMDHP) half-precision
    // bits.
    const unsigned long hwcap = getauxval(AT_HWCAP);
    int32_t features = CPUFeatureNeon;
    if (hwcap & HWCAP_ASIMDDP) features |= CPUFeatureDotProd;
    if ((hwcap & HWCAP_FPHP) && (hwcap & HWCAP_ASIMDHP)) features |= CPUFeatureFP16;
    return features;
#else
    return CPUFeatureNeon;
#endif
}

// Barrier for the core probe: counts generations so it can be reused.
class GenerationBarrier {
public:
    explicit GenerationBarrier(int total) : mTotal(total), mRemaining(total) {}

    void ArriveAndWait() {
        std::unique_lock<std::mutex> lock(mMutex);
        // The generation is read before arriving. Waiters then wake only once it changes, so the
        // predicate ignores spurious wakeups and any later round.
        const uint64_t generation = mGeneration;
        // The last arrival resets the count for the next round and bumps the generation, which
        // releases the others.
        if (--mRemaining == 0) {
            mRemaining = mTotal;
            ++mGeneration;
            mCondition.notify_all();
            return;
        }
        mCondition.wait(lock, [&] { return mGeneration != generation; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    const int mTotal;
    int mRemaining;
    uint64_t mGeneration = 0;
};

} // namespace

bool CPUCoreSet::IsHeterogeneous() const {
    // A set with fewer than two cores is never heterogeneous. Otherwise it is heterogeneous if any
    // core differs from the first.
    if (microArchs.size() < 2) return false;
    return std::any_of(microArchs.begin(), microArchs.end(), [&](ECPUMicroArch m) { return m != microArchs[0]; });
}

int CPUCoreSet::GetBigCoreCount() const {
    if (microArchs.empty()) return 0;
    // Big cores are those with the highest enum value. For example, {A, B, B} with B above A gives
    // 2.
    const ECPUMicroArch biggest = *std::max_element(microArchs.begin(), microArchs.end());
    return static_cast<int>(std::count(microArchs.begin(), microArchs.end(), biggest));
}

int32_t CPUFeaturesOfDeviceModel(const uapple::AppleDeviceModel& model) {
    int32_t features = CPUFeatureNeon;
    if (model.IsSupportARMv82A()) features |= CPUFeatureFP16;
    if (model.IsSupportARMv84A()) features |= CPUFeatureDotProd;
    if (model.IsSupportAMX())
        features |= model.cpuFamily == 0x462504D2u ? (CPUFeatureAMX | CPUFeatureAMXFamily462504D2) : CPUFeatureAMX;
    return features;
}

int GetCPUCount() {
    static const int count = [] {
        int value = 0;
        uapple::GetSystemInfo(value, "hw.ncpu");
        // Falls back to 1 if the query fails or reports zero or less.
        return value > 0 ? value : 1;
    }();
    return count;
}

uint64_t GetMemSizeInBytes() {
    static const uint64_t bytes = uapple::sys::PhysicalMemory();
    return bytes;
}

int64_t GetFreeMemSizeInBytes() {
    return 0;
}

ECPUMicroArch GetCurrentCPUCoreMicroArch() {
    return CPUMicroArchUnknown;
}

int32_t GetCPUFeatures() {
    static const int32_t features = DetectCPUFeatures();
    return features;
}

int EstimateCPUProcesingPower() {
    static const int power = [] {
#if defined(__APPLE__)
        uapple::AppleDeviceModel model;
        if (!uapple::GetAppleDeviceModel(model)) {
            KV_LOGE << "Failed to get Apple device model";
            return 0;
        }
        // Grade 3 needs ARMv8.2-A and otherwise the grade is 2. A model that can't be read gives
        // 0, which is then cached.
        return model.IsSupportARMv82A() ? 3 : 2;
#else
        return (GetCPUFeatures() & CPUFeatureFP16) ? 3 : 2;
#endif
    }();
    return power;
}

CPUCoreSet GetCPUCoreSet() {
    CPUCoreSet set;
    set.coreIds = {0};
    set.microArchs = {CPUMicroArchUnknown};
    return set;
}

CPUCoreSet GetCurrentCPUCoreSet(int threadCount, bool startTogether) {
    // Clamps the count into [0, max parallel threads]. For example, asking for 16 with a maximum
    // of 8 gives 8, and a negative count gives an empty set.
    const int n = std::max(0, std::min(threadCount, KvParallel::GetMaxParallelThreadCount()));
    CPUCoreSet set;
    set.coreIds.assign(n, 0);
    set.microArchs.assign(n, CPUMicroArchUnknown);
    if (n == 0) return set;
    GenerationBarrier barrier(n);
    // Each task writes only its own slot i, so the set needs no lock.
    KvParallel::ParallelFor(n, KvParallel::ESchedulingKind(0), 0, 0, n, 1, [&](int i) {
        set.microArchs[i] = GetCurrentCPUCoreMicroArch();
        if (startTogether) barrier.ArriveAndWait();
    });
    return set;
}

} // namespace uarm
} // namespace kova
