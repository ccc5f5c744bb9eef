#pragma once

#include "Foundation/Platform/Apple/UAppleHwInfo.h"

#include <cstdint>
#include <vector>

namespace kova {
namespace uarm {

// Processor feature bits.
enum ECPUFeature : int32_t {
    CPUFeatureNeon = 1,
    CPUFeatureDotProd = 2, // 8-bit dot product (ARMv8.4-A level)
    CPUFeatureI8MM = 4,    // 8-bit matrix multiply; selects kernels, never detected
    CPUFeatureFP16 = 8,    // half-precision arithmetic (ARMv8.2-A level)
    CPUFeatureAMX = 16,
    CPUFeatureAMXFamily462504D2 = 32, // always together with AMX
};

// A core's micro-architecture; 0 = not identified.
enum ECPUMicroArch : int32_t { CPUMicroArchUnknown = 0 };

// The cores a set of parallel threads ran on, one entry per thread.
struct CPUCoreSet {
    std::vector<uint64_t> coreIds;
    std::vector<ECPUMicroArch> microArchs;

    bool IsHeterogeneous() const;
    int GetBigCoreCount() const;
};

int GetCPUCount();
uint64_t GetMemSizeInBytes();
int64_t GetFreeMemSizeInBytes();
ECPUMicroArch GetCurrentCPUCoreMicroArch();
int32_t GetCPUFeatures();
int EstimateCPUProcesingPower();
CPUCoreSet GetCPUCoreSet();
// Runs min(threadCount, max parallel threads) iterations through the parallel
// loop, each recording its core; with startTogether all of them wait at one
// barrier, so each ran on a thread of its own.
CPUCoreSet GetCurrentCPUCoreSet(int threadCount, bool startTogether);

// Feature bits of an Apple device model: NEON always; FP16 with ARMv8.2-A,
// dot product with ARMv8.4-A, AMX (48 on family 0x462504D2, else 16).
int32_t CPUFeaturesOfDeviceModel(const uapple::AppleDeviceModel& model);

} // namespace uarm
} // namespace kova
