#pragma once

// The ARM flavour of the CPU device implementation, and the device
// description every ARM kernel hands its primitives.

#include <cstdint>

#include "DNN/KvDnnDeviceImpl.h"
#include "PP/ArmPP/UArmPPContext.h"

namespace kova {
namespace dnn {

struct DnnCompilationOptions;

// Half-precision arithmetic when the processor has it; 16-byte channel
// blocks; its compilation parts fix flat convolutions to NHWC. The inference
// model installs this flavour.
template<>
class DnnDeviceImpl<DnnImplKindArm> : public DnnDeviceImplBase<DeviceKindCPU> {
public:
    explicit DnnDeviceImpl(DnnDevice<DnnDeviceKindCPU>& device) : DnnDeviceImplBase<DeviceKindCPU>(device) {}

    bool Initialize() override;
    // The reference fp32 channel-first set, then the accelerated fp32
    // channel-first convolutions over its Conv1D and Conv2D entries
    // (UnregisterShapeKernelsNCS drops both again).
    void RegisterShapeKernelsNCS() override;
    void RegisterCoremlKernel() override;
    EDnnImplKind GetDnnImplKind() const override { return DnnImplKindArm; }
    // A compilation part on which flat convolutions are fixed to NHWC, and
    // only when they are flat.
    DnnCompilationImplBase<DeviceKindCPU>* CreateCompilationImpl(DnnCompilation& compilation) const override;

    // Processor feature bits give half-precision arithmetic through the FP16
    // bit alone.
    static bool SupportsFp16Arith(int32_t cpuFeatures);
};

using DnnDeviceImplArm = DnnDeviceImpl<DnnImplKindArm>;

} // namespace dnn

namespace uarm {

// The device description every ARM kernel hands its primitives: fixed cache
// budgets for blocking (L2 halved when two or more threads share it), the
// physical memory, the cache-line and page alignments, the thread count and
// the processor's feature bits. The options are accepted for the interface's
// sake and not read.
DeviceConfiguration GetDefaultDeviceConfig(unsigned threadCount, const dnn::DnnCompilationOptions& options);

} // namespace uarm
} // namespace kova
