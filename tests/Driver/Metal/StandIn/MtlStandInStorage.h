#pragma once

// A Metal device for the tensor storages over stand-in objects: a stand-in
// MTLDevice and, as its companion, a command queue of that device. The
// library never fills such a device; tests do.
//     ScopedStandInPlatform platform;   // descriptors and the system version
//     KvDevice::MtlDevice device = MakeStandInMetalDevice();

#include "Driver/Metal/Utils/UMtlStorage.h"
#include "MtlStandIn.h"

namespace kova {
namespace umtl {
namespace standin {

inline KvDevice::MtlDevice MakeStandInMetalDevice() {
    KvDevice::MtlDevice device;
    device.mMtlDevice.mHandle = MakeObjectRef<StandInDevice>();
    device.mCompanion = device.mMtlDevice.mHandle->NewCommandQueue();
    return device;
}

// The stand-in behind a storage's device, buffer or texture.
inline StandInDevice* StandInOf(const KvDevice::MtlDevice& device) {
    return static_cast<StandInDevice*>(device.mMtlDevice.mHandle.Get());
}

} // namespace standin
} // namespace umtl
} // namespace kova
