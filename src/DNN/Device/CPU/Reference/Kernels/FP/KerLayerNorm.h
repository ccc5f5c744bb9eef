#pragma once

// LayerNorm and LpNorm on fp32 and fp16 tensors of any layout. LayerNorm
// reads no weight: its scale and bias, when given, are run-time inputs 1 and
// 2, and without both the output is the plain normalisation.

#include "DNN/Device/CPU/Reference/DnnKernelCPURef.h"
#include "DNN/Reference/URefCnnLayerNorm.h"
#include "DNN/Reference/URefCnnLpNorm.h"
#include "Foundation/KvFloat.h"

namespace kova {
namespace dnn {
namespace CpuRefB {

template<typename T>
class KerLayerNorm : public DnnKernel<OperatorKindLayerNorm, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnLayerNorm<T> mLayerNorm;
};

template<typename T>
class KerLpNorm : public DnnKernel<OperatorKindLpNorm, 0> {
public:
    bool Compile(const DnnOperandsRef& operands, const DnnCompilationOptions& options) override;
    bool Execute(DnnWorkspace& workspace) const override;

protected:
    uref::RefCnnLpNorm<0, T> mLpNorm;
};

extern template class KerLayerNorm<float>;
extern template class KerLayerNorm<KvFloat::Float16>;
extern template class KerLpNorm<float>;
extern template class KerLpNorm<KvFloat::Float16>;
KOVA_CPUREF_FP_REGISTERER(OperatorKindLayerNorm, KerLayerNorm)
KOVA_CPUREF_FP_REGISTERER(OperatorKindLpNorm, KerLpNorm)

} // namespace CpuRefB
} // namespace dnn
} // namespace kova
