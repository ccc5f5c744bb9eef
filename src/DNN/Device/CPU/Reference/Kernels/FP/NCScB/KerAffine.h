#pragma once

// Bias, Scale and LpNorm on channel-blocked tensors in fp32 and fp16. Unlike
// the any-layout kernels, the bias and the scale are always weights (one
// value per logical channel, loaded in the kernel's element type): an
// operator that brings one as a second input does not compile here.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Device/CPU/Reference/Kernels/FP/KerScale.h"
#include "DNN/Reference/URefCnnLpNorm.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefNCScB {

// The blocked forms of the Bias and Scale kernels (see KerScale.h).
template<typename T>
class KerBias : public KerBiasOf<7, T> {};
template<typename T>
class KerScale : public KerScaleOf<7, T> {};

template<typename T>
class KerLpNorm : public DnnKernel<OperatorKindLpNorm, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnLpNorm<7, T> mLpNorm;
};

extern template class KerLpNorm<float>;
extern template class KerLpNorm<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindBias, KerBias)
KOVA_CPUREF_FP_REGISTERER(OperatorKindScale, KerScale)
KOVA_CPUREF_FP_REGISTERER(OperatorKindLpNorm, KerLpNorm)

} // namespace CpuRefNCScB
} // namespace dnn
} // namespace kova
