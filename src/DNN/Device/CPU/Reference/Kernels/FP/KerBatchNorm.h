#pragma once

// BatchNorm on fp32 and fp16 tensors, any layout (CpuRefB) or channel-blocked
// (CpuRefNCScB). Each of scale, bias, mean and variance is a run-time input
// when its flag is set (inputs after the data, in that order) and otherwise
// the next weight, loaded in the kernel's element type.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnBatchNorm.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {

template<int Family, typename T>
class KerBatchNormOf : public DnnKernel<OperatorKindBatchNorm, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnBatchNorm<Family, T> mBatchNorm;
    CPUTensor mScaleTensor;
    CPUTensor mBiasTensor;
    CPUTensor mMeanTensor;
    CPUTensor mVarianceTensor;
};

extern template class KerBatchNormOf<0, float>;
extern template class KerBatchNormOf<0, KvFloat::Float16>;
extern template class KerBatchNormOf<7, float>;
extern template class KerBatchNormOf<7, KvFloat::Float16>;

namespace CpuRefB {
template<typename T>
class KerBatchNorm : public KerBatchNormOf<0, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindBatchNorm, KerBatchNorm)
} // namespace CpuRefB

namespace CpuRefNCScB {
template<typename T>
class KerBatchNorm : public KerBatchNormOf<7, T> {};
KOVA_CPUREF_FP_REGISTERER(OperatorKindBatchNorm, KerBatchNorm)
} // namespace CpuRefNCScB

} // namespace dnn
} // namespace kova
