#pragma once

// The portable reference flavour of the CPU device implementation: no
// half-precision arithmetic, 16-byte channel blocks, and compilation and
// execution parts that change nothing. The ONNX importer and the TensorRT
// operator make devices with it.

#include "DNN/KvDnnDeviceImpl.h"

namespace kova {
namespace dnn {

template<>
class DnnDeviceImpl<DnnImplKindReference> : public DnnDeviceImplBase<DeviceKindCPU> {
public:
    explicit DnnDeviceImpl(DnnDevice<DnnDeviceKindCPU>& device) : DnnDeviceImplBase<DeviceKindCPU>(device) {}

    bool Initialize() override;
    void RegisterShapeKernelsNCS() override;
    void RegisterCoremlKernel() override;
    EDnnImplKind GetDnnImplKind() const override { return DnnImplKindReference; }
    DnnCompilationImplBase<DeviceKindCPU>* CreateCompilationImpl(DnnCompilation& compilation) const override;
};

using DnnDeviceImplRef = DnnDeviceImpl<DnnImplKindReference>;

} // namespace dnn
} // namespace kova
