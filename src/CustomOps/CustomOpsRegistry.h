#pragma once

// Registration of the SDK's four custom operators (Trilu, PriorBox,
// Bucketize, OneHot): their creators in the process-wide custom-operator map,
// and their CPU kernels in a device's kernel registry.

#include "DNN/KvDnnDevice.h"

namespace kova {
namespace dnn {

// Sets (or resets) the creators of the four operators, taking the map's
// mutex once per operator: safe while other threads load models.
void RegisterCustomOps();

// Registers the operators' CPU kernels: Trilu, Bucketize and OneHot at
// (NoLayout, any data kind), PriorBox at NCHW, NCHWcB and NHWC for fp32.
void RegisterCpuKersForCustomOps(DnnDevice<DnnDeviceKindCPU>& device);

} // namespace dnn
} // namespace kova
