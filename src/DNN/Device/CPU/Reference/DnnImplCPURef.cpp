/*
 * Sets up the reference CPU device implementation: it fixes two device settings before the base
 * initialisation runs, creates its compilation part, and registers the shape-calculating and
 * CoreML kernels on the device it wraps.
 */
#include "DNN/Device/CPU/Reference/DnnImplCPURef.h"

#include "DNN/Device/CPU/Reference/DnnKernelSetsRef.h"
#include "DNN/Device/Vendor/Apple/CoreML/KerCoreml.h"

namespace kova {
namespace dnn {

bool DnnDeviceImpl<DnnImplKindReference>::Initialize() {
    mSupportFp16Arith = false;
    mBlockBytes = kBlockBytes;
    return DnnDeviceImplBase<DeviceKindCPU>::Initialize();
}

DnnCompilationImplBase<DeviceKindCPU>*
DnnDeviceImpl<DnnImplKindReference>::CreateCompilationImpl(DnnCompilation& compilation) const {
    return new DnnCompilationImpl<DnnImplKindReference>(compilation);
}

void DnnDeviceImpl<DnnImplKindReference>::RegisterShapeKernelsNCS() {
    // Registers the fp32 channel-first reference set on the device.
    RegisterShapeKernelsRef(Device());
}

void DnnDeviceImpl<DnnImplKindReference>::RegisterCoremlKernel() {
    KerCoreml::Register(Device());
}

} // namespace dnn
} // namespace kova
