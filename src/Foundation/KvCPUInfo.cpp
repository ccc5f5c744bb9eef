#include "Foundation/KvCPUInfo.h"

#include <unistd.h>

#if defined(__aarch64__) && defined(__linux__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace kova {

namespace {

// The feature bits come from what the kernel reports of this processor; a
// processor it does not describe gets none, so every user takes its portable path.
uint32_t QueryFeatureBits() {
    uint32_t features = 0;
#if defined(__aarch64__) && defined(__linux__)
    const unsigned long hwcap = getauxval(AT_HWCAP);
    if (hwcap & HWCAP_SHA1) features |= CPUInfo::kFeatureSha1;
    if (hwcap & HWCAP_CRC32) features |= CPUInfo::kFeatureArmV81A;
    if (hwcap & HWCAP_ASIMD) features |= CPUInfo::kFeatureNeon;
#endif
    return features;
}

} // namespace

void CPUInfo::Query() {
    const long count = sysconf(_SC_NPROCESSORS_CONF);
    processorCount = count > 0 ? static_cast<uint32_t>(count) : 1u;
    const long page = sysconf(_SC_PAGESIZE);
    pageSize = page > 0 ? page : 0;
    features = QueryFeatureBits();
    littleEndian = true;
}

const CPUInfo& CPUInfoSingleton::Instance() {
    static const CPUInfo info = [] {
        CPUInfo queried;
        queried.Query();
        return queried;
    }();
    return info;
}

} // namespace kova
