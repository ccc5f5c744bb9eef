#pragma once

#include <cstdint>

namespace kova {
namespace uapple {

enum EAppleDeviceModelType : uint32_t {
    AppleDeviceModelUnknown = 0,
    AppleDeviceModelAppleTV = 1,
    AppleDeviceModelWatch = 2,
    AppleDeviceModeliPad = 3,
    AppleDeviceModeliPhone = 4,
    AppleDeviceModeliPod = 5,
    AppleDeviceModelX86_64 = 6,
    AppleDeviceModelArm64 = 7,
    AppleDeviceModelTypeCount = 8
};

const char* ToString(EAppleDeviceModelType type);

struct AppleCpuID {
    uint32_t cpuFamily = 0;
    uint32_t cpuType = 0;
    uint32_t cpuSubtype = 0;
};

// The device family and numbers of a machine identifier such as "iPhone12,1",
// with the processor's family codes.
struct AppleDeviceModel {
    EAppleDeviceModelType type = AppleDeviceModelUnknown;
    int32_t major = 0;
    int32_t minor = 0;
    uint32_t cpuFamily = 0;
    uint32_t cpuType = 0;
    uint32_t cpuSubtype = 0;

    bool IsSupportNeon() const;
    bool IsSupportARMv81A() const;
    bool IsSupportARMv82A() const;
    bool IsSupportARMv83A() const;
    bool IsSupportARMv84A() const;
    bool IsSupportAMX() const;
    bool IsSupportNPU() const;
};

// System value by key; the value is 0 and the result false (with a WARNING)
// when the system does not answer.
template<typename T>
bool GetSystemInfo(T& value, const char* key);

bool GetAppleCpuID(AppleCpuID& id);

// Reads the processor family codes and the machine identifier.
bool GetAppleDeviceModel(AppleDeviceModel& model);

// The pure part of GetAppleDeviceModel: fills type, major and minor from a
// machine identifier and copies the family codes. False when the identifier
// is empty or names no known family.
bool ParseAppleDeviceModel(const char* machine, const AppleCpuID& id, AppleDeviceModel& model);

} // namespace uapple
} // namespace kova
