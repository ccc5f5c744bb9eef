#pragma once

#include <cstdint>

namespace kova {

// Where a tensor lives. Only the CPU and Metal have storage, workspaces and
// devices; the other kinds exist so that files and tuning tables can name them.
enum EDeviceKind : int32_t {
    DeviceKindAny = 0,
    DeviceKindCPU = 1,
    DeviceKindRCI = 2,
    DeviceKindCUDA = 3,
    DeviceKindOpenCL = 4,
    DeviceKindOpenGL = 5,
    DeviceKindD3D11 = 6,
    DeviceKindD3D12 = 7,
    DeviceKindMetal = 8,
    DeviceKindVulkan = 9,
    DeviceKindHexagon = 10,
    DeviceKindCount
};

// What kind of resource holds a tensor's memory on its device.
enum EResourceKind : int32_t {
    ResourceKindBuffer = 0,
    ResourceKindTexture = 1, // a texture or image
    ResourceKindCount
};

namespace KvDevice {

// "*", "CPU", "RCI", …, "Hexagon"; "Invalid" outside the enumeration.
const char* GetDeviceKindName(int kind);

class IDevice {
public:
    virtual ~IDevice() = default;
    virtual bool IsInitialized() const = 0;
    virtual EDeviceKind GetDeviceKind() const = 0;
};

template<EDeviceKind D>
class Device;

// The CPU device carries no state: it only tells storage and tensors that
// their memory is ordinary host memory.
template<>
class Device<DeviceKindCPU> : public IDevice {
public:
    bool IsInitialized() const override { return true; }
    EDeviceKind GetDeviceKind() const override { return DeviceKindCPU; }

    // The one process-wide CPU device, created on first use.
    static Device& DefaultDevice();
};

using CPUDevice = Device<DeviceKindCPU>;

} // namespace KvDevice
} // namespace kova
