#include "Foundation/KvDevice.h"

namespace kova {
namespace KvDevice {

const char* GetDeviceKindName(int kind) {
    static const char* const kNames[DeviceKindCount] = {"*",     "CPU",   "RCI",   "CUDA",   "OpenCL", "OpenGL",
                                                        "D3D11", "D3D12", "Metal", "Vulkan", "Hexagon"};
    if (kind < 0 || kind >= DeviceKindCount) return "Invalid";
    return kNames[kind];
}

Device<DeviceKindCPU>& Device<DeviceKindCPU>::DefaultDevice() {
    // Never destroyed: tensors released during static destruction may still ask for it.
    static Device* const pDevice = new Device();
    return *pDevice;
}

} // namespace KvDevice
} // namespace kova
