#pragma once

// A compute device of the engine as compilation and the whole-model shape
// calculation see it. Only its kind is held for now: the kernel registry and
// the device implementation come with compilation.

#include "Foundation/KvDevice.h"

namespace kova {
namespace dnn {

class DnnDevice {
public:
    explicit DnnDevice(int deviceKind = DeviceKindAny) : mDeviceKind(deviceKind) {}
    int DeviceKind() const { return mDeviceKind; }

private:
    int mDeviceKind;
};

} // namespace dnn
} // namespace kova
