/*
 * Identifies an Apple device and decides which ARM feature levels its processor has.
 * GetAppleDeviceModel reads three processor codes through GetSystemInfo, which wraps
 * sys::SysctlByName. It then reads the machine identifier and hands both to ParseAppleDeviceModel,
 * which fills the device type and the generation numbers. Each IsSupport query first looks the
 * family code up in a fixed table; only families missing from it fall back to comparing the major
 * number against a per-type threshold.
 */
#include "Foundation/Platform/Apple/UAppleHwInfo.h"

#include "Foundation/KvLogging.h"
#include "Foundation/Platform/Apple/UAppleSystem.h"

#include <cstdlib>
#include <cstring>

namespace kova {
namespace uapple {

namespace {

// Processor families whose feature levels are known outright.
struct FamilyFeatures {
    uint32_t family;
    bool v81a, v82a, v83a, v84a, amx, npu;
};

// Rows match by exact family code, and a listed family's flags are final, even all-false ones: a
// new row overrides the generation fallback for that family.
constexpr FamilyFeatures kFamilies[] = {
    {0x1E2D6381u, false, false, false, false, false, false}, {0x37A09642u, false, false, false, false, false, false},
    {0x2C91A47Eu, false, false, false, false, false, false}, {0x92FB37C8u, false, false, false, false, false, false},
    {0x67CEEE93u, true, false, false, false, false, false},  {0xE81E7EF6u, true, true, false, false, false, false},
    {0x07D34B9Fu, true, true, true, false, false, true},     {0x462504D2u, true, true, true, true, true, true},
    {0x1B588BB3u, true, true, true, true, true, true},       {0xDA33D83Du, true, true, true, true, true, true},
    {0x8765EDEAu, true, true, true, true, true, true},
};

// A linear scan; it returns null for any unlisted code, including 0 when the family could not be
// read.
const FamilyFeatures* FindFamily(uint32_t family) {
    for (const FamilyFeatures& f : kFamilies)
        if (f.family == family) return &f;
    return nullptr;
}

// For other families: the first device generation (major number, compared
// unsigned) of AppleTV, iPad and iPhone that has the feature; -1 = none.
struct GenerationThresholds {
    int64_t appleTV, iPad, iPhone; // feature holds when major > threshold
};

// Only AppleTV, iPad and iPhone have thresholds; every other type, Unknown included, answers
// false.
bool ByGeneration(const AppleDeviceModel& m, GenerationThresholds t) {
    // Compared as unsigned, so a negative major such as -1 becomes 4294967295 and passes any
    // non-negative threshold.
    const uint32_t major = static_cast<uint32_t>(m.major);
    int64_t threshold;
    switch (m.type) {
    case AppleDeviceModelAppleTV: threshold = t.appleTV; break;
    case AppleDeviceModeliPad: threshold = t.iPad; break;
    case AppleDeviceModeliPhone: threshold = t.iPhone; break;
    default: return false;
    }
    // kNever (-1) never holds. Example with {kNever, 11, 11}: an iPhone with major 11 gives 11 >
    // 11, false; major 12 gives true.
    return threshold >= 0 && major > static_cast<uint64_t>(threshold);
}

constexpr int64_t kNever = -1;

} // namespace

const char* ToString(EAppleDeviceModelType type) {
    static const char* const kNames[] = {"Unknown", "AppleTV", "Watch", "iPad", "iPhone", "iPod", "x86_64", "arm64"};
    // Indexes follow enum values 0 to 7; any value from AppleDeviceModelTypeCount up gives
    // "Invalid".
    return static_cast<uint32_t>(type) < AppleDeviceModelTypeCount ? kNames[type] : "Invalid";
}

bool AppleDeviceModel::IsSupportNeon() const {
    return cpuType == 0x0100000Cu || cpuSubtype == 13;
}

bool AppleDeviceModel::IsSupportARMv81A() const {
    if (const FamilyFeatures* f = FindFamily(cpuFamily)) return f->v81a;
    return ByGeneration(*this, {5, 6, 8});
}

bool AppleDeviceModel::IsSupportARMv82A() const {
    if (const FamilyFeatures* f = FindFamily(cpuFamily)) return f->v82a;
    return ByGeneration(*this, {10, 10, 9});
}

bool AppleDeviceModel::IsSupportARMv83A() const {
    if (const FamilyFeatures* f = FindFamily(cpuFamily)) return f->v83a;
    return ByGeneration(*this, {10, 10, 10});
}

bool AppleDeviceModel::IsSupportARMv84A() const {
    if (const FamilyFeatures* f = FindFamily(cpuFamily)) return f->v84a;
    return ByGeneration(*this, {kNever, 11, 11});
}

bool AppleDeviceModel::IsSupportAMX() const {
    if (const FamilyFeatures* f = FindFamily(cpuFamily)) return f->amx;
    return ByGeneration(*this, {kNever, 11, 11});
}

bool AppleDeviceModel::IsSupportNPU() const {
    if (const FamilyFeatures* f = FindFamily(cpuFamily)) return f->npu;
    return ByGeneration(*this, {10, 10, 10});
}

template<typename T>
bool GetSystemInfo(T& value, const char* key) {
    // Zeroed first, so every failing path, null key included, leaves 0.
    value = 0;
    if (key == nullptr) return false;
    T answer = 0;
    // The size must match what the key answers: hw.ncpu needs a 4-byte T and hw.memsize an 8-byte
    // one, otherwise the query gives -1.
    size_t size = sizeof(T);
    if (sys::SysctlByName(key, &answer, &size) != 0) {
        KV_LOGW << "Failed to invoke sysctlbyname(\"" << key << "\")";
        return false;
    }
    value = answer;
    return true;
}

// These explicit instantiations are the only types that callers in other files can use with the
// header's declaration.
template bool GetSystemInfo<int>(int&, const char*);
template bool GetSystemInfo<unsigned int>(unsigned int&, const char*);
template bool GetSystemInfo<long long>(long long&, const char*);
template bool GetSystemInfo<unsigned long long>(unsigned long long&, const char*);

bool GetAppleCpuID(AppleCpuID& id) {
    // Short-circuits, so after the first failing key the later fields are left as they were.
    return GetSystemInfo(id.cpuFamily, "hw.cpufamily") && GetSystemInfo(id.cpuType, "hw.cputype") &&
           GetSystemInfo(id.cpuSubtype, "hw.cpusubtype");
}

bool ParseAppleDeviceModel(const char* machine, const AppleCpuID& id, AppleDeviceModel& model) {
    // Fields are reset and the codes copied before the input check, so a false result still leaves
    // a filled model.
    model.type = AppleDeviceModelUnknown;
    model.major = 0;
    model.minor = 0;
    model.cpuFamily = id.cpuFamily;
    model.cpuType = id.cpuType;
    model.cpuSubtype = id.cpuSubtype;
    if (machine == nullptr || machine[0] == '\0') return false;

    static const char* const kFamilies[] = {"AppleTV", "Watch", "iPad", "iPhone", "iPod", "x86_64", "arm64"};
    // Families are tried in list order as substrings anywhere in the identifier, and the first hit
    // wins.
    for (size_t i = 0; i < sizeof kFamilies / sizeof kFamilies[0]; ++i) {
        const char* found = std::strstr(machine, kFamilies[i]);
        if (found == nullptr) continue;
        // List position i maps to enum value i+1, so the list must keep the enum's order.
        model.type = static_cast<EAppleDeviceModelType>(i + 1);
        // Without a comma, major and minor stay 0 but the result is true. "iPhone12,1" gives major
        // 12 (digits after the family name) and minor 1.
        if (const char* comma = std::strchr(machine, ',')) {
            model.major = std::atoi(found + std::strlen(kFamilies[i]));
            model.minor = std::atoi(comma + 1);
        }
        return true;
    }
    return false;
}

bool GetAppleDeviceModel(AppleDeviceModel& model) {
    model.type = AppleDeviceModelUnknown;
    model.major = 0;
    model.minor = 0;
    AppleCpuID id;
    // Each code goes into the model once its read succeeds; a failure returns with type Unknown,
    // numbers 0 and the later codes unchanged.
    if (!GetSystemInfo(id.cpuFamily, "hw.cpufamily")) return false;
    model.cpuFamily = id.cpuFamily;
    if (!GetSystemInfo(id.cpuType, "hw.cputype")) return false;
    model.cpuType = id.cpuType;
    if (!GetSystemInfo(id.cpuSubtype, "hw.cpusubtype")) return false;
    model.cpuSubtype = id.cpuSubtype;
    char machine[256];
    if (!sys::MachineIdentifier(machine, sizeof machine)) return false;
    return ParseAppleDeviceModel(machine, id, model);
}

} // namespace uapple
} // namespace kova
