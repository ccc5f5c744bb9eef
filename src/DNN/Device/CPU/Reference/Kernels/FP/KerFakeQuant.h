#pragma once

// FakeQuantize on fp32 and fp16 tensors of any layout: quantise to the
// operator's integer range and back, with one scale and zero point for the
// whole tensor or one per channel along `axis`. The scales (weight 0) are
// kept as fp32 whatever the element type, the s8 zero points (weight 1) as
// stored.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnFakeQuant.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
class KerFakeQuant : public DnnKernel<OperatorKindFakeQuantize, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnFakeQuant<0, T> mFakeQuant;
    CPUTensor mScaleTensor;
    CPUTensor mZeroPointTensor;
};

extern template class KerFakeQuant<float>;
extern template class KerFakeQuant<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindFakeQuantize, KerFakeQuant)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
