#pragma once

#include <cstdint>

namespace kova {

// Basic processor facts, read once per process: the checksums pick processor
// instructions by the feature bits, the NumPy files record the byte order.
struct CPUInfo {
    // The processor's SHA-1 instructions can be used.
    static constexpr uint32_t kFeatureSha1 = 0x800;
    // ARMv8.1-A level, which includes the CRC-32 instructions.
    static constexpr uint32_t kFeatureArmV81A = 0x10000;
    static constexpr uint32_t kFeatureNeon = 0x20000;

    uint32_t processorCount = 1;
    uint32_t features = 0;
    int64_t pageSize = 0;
    bool littleEndian = true;

    void Query();
};

class CPUInfoSingleton {
public:
    // Created on first use (thread-safe) and never changed afterwards.
    static const CPUInfo& Instance();
};

} // namespace kova
